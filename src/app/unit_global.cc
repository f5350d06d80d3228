/*
 * Small helpers the list and inventory code share: version labels read from a file's version
 * resource, listing a folder, and trimming and padding text. Trimming treats every byte up to 32
 * as blank; padding counts UTF-16 units.
 */
#include "app/unit_global.h"

#include <exception>

#include "platform/codepage.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/version_info.h"

namespace atualiza::app {

std::string VersionComponent(unsigned number) {
  // Written behind "100", the digits start at the fourth character; keep two of them.
  std::string joined = "100" + std::to_string(number);
  // 5 gives "1005", so "5"; 12 gives "12"; 123 gives "100123", so "12".
  return joined.substr(3, 2);
}

std::string FileVersionLabel(const std::string& path) {
  try {
    std::optional<std::string> info = platform::ReadVersionInfo(path);
    if (!info) return kNoVersionLabel;
    std::optional<platform::FixedFileInfo> fixed = platform::QueryRootBlock(*info);
    if (!fixed) return kNoVersionLabel;
    return VersionComponent(fixed->file_version_ms >> 16) + "." +
           VersionComponent(fixed->file_version_ms & 0xFFFF) + "." +
           VersionComponent(fixed->file_version_ls >> 16) + "." +
           VersionComponent(fixed->file_version_ls & 0xFFFF);
  } catch (const std::exception&) {
    // Any failure while reading gives the same label as a file without version information.
    return kNoVersionLabel;
  }
}

std::vector<std::string> ListFiles(const std::string& mask) {
  std::vector<std::string> files;
  std::string folder = platform::FolderPart(mask);
  for (const platform::DirectoryEntry& entry : platform::EnumerateDirectory(mask)) {
    // Hidden entries and folders are skipped; each name is prefixed with the mask's folder part.
    if (entry.is_hidden || entry.is_folder) continue;
    files.push_back(folder + entry.name);
  }
  return files;
}

std::string NameBeforeDot(std::string_view text) {
  auto dot = text.find('.');
  // Text without a dot yields an empty string, not the whole text.
  return dot == std::string_view::npos ? std::string() : std::string(text.substr(0, dot));
}

std::string TrimControls(std::string_view text) {
  // Every character of code 32 or less is a single byte in UTF-8, so trimming bytes is exact.
  auto is_control = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_control(text[begin])) ++begin;
  while (end > begin && is_control(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string PadText(std::string_view text, char16_t fill, int width, int mode) {
  std::string trimmed = TrimControls(text);
  long long n =
      static_cast<long long>(width) - static_cast<long long>(platform::Utf8ToUtf16(trimmed).size());
  // Text already at least `width` units wide, or an unknown mode, comes back trimmed but unpadded.
  if (n <= 0 || mode < 0 || mode > 2) return trimmed;
  std::string fill_utf8 = platform::Utf16ToUtf8(std::u16string(1, fill));
  auto repeat = [&](long long count) {
    std::string out;
    for (long long i = 0; i < count; ++i) out += fill_utf8;
    return out;
  };
  switch (mode) {
    case 0:
      return repeat(n) + trimmed;
    case 1:
      return trimmed + repeat(n);
    // Mode 2 puts half the fill, rounded down, before the text and none after: "ab" padded to
    // width 7 gets two fill characters in front.
    default:
      return repeat(n / 2) + trimmed;
  }
}

}  // namespace atualiza::app

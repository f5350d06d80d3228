/*
 * Turns update-list bytes into text lines and fixed-width records, and builds the inventory lines
 * written back in the same layout. Reading decodes the whole text to UTF-16 first, so columns
 * count code units; writing converts each line to the ANSI code page.
 */
#include "app/list_records.h"

#include "app/unit_global.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace atualiza::app {
namespace {

constexpr std::size_t kNameColumns = 50;
constexpr std::size_t kVersionColumns = 20;

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // An odd trailing byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    text += static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  return text;
}

std::u16string DecodeListText(std::string_view bytes) {
  // The byte-order mark is stripped before decoding; text with none is read as ANSI.
  if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return platform::Utf8ToUtf16(platform::ToUtf8(bytes.substr(3), platform::CodePage::kUtf8));
  }
  return platform::Utf8ToUtf16(platform::ToUtf8(bytes, platform::CodePage::kAnsi));
}

std::string Columns(const std::u16string& line, std::size_t first, std::size_t count) {
  // Columns are numbered from 1; a line that ends before `first` yields an empty field, and substr
  // clips a field that runs past the end, so a 55-unit line gives a 5-unit version.
  if (line.size() < first) return std::string();
  return TrimControls(platform::Utf16ToUtf8(std::u16string_view(line).substr(first - 1, count)));
}

}  // namespace

std::vector<std::string> ReadUpdateListLines(std::string_view bytes) {
  std::u16string text = DecodeListText(bytes);
  // Everything from the first NUL on is dropped before the text is split.
  if (auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(platform::Utf16ToUtf8(std::u16string_view(text).substr(start, i - start)));
    // CR LF counts as one break, so "a\r\nb\n" gives "a" and "b", while "a\r\r\n" gives "a" and an
    // empty line.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) {
    lines.push_back(platform::Utf16ToUtf8(std::u16string_view(text).substr(start)));
  }
  return lines;
}

std::vector<std::string> ReadUpdateListFile(const std::string& path) {
  return ReadUpdateListLines(platform::ReadFileBytes(path));
}

UpdateListRecord ParseUpdateListRecord(std::string_view line) {
  std::u16string wide = platform::Utf8ToUtf16(line);
  // Name from units 1-50, version from units 51-70, each trimmed of characters up to 32.
  return {Columns(wide, 1, kNameColumns), Columns(wide, kNameColumns + 1, kVersionColumns)};
}

std::string InventoryLine(std::string_view file_name, std::string_view label) {
  return PadText(NameBeforeDot(file_name), u' ', kNameColumns, 1) + " " + std::string(label);
}

std::vector<std::string> BuildInventory(const std::string& folder) {
  std::string prefix = folder;
  // The separator is added only when missing, so the mask never holds a doubled one.
  if (!prefix.empty() && prefix.back() != platform::kPathSeparator) {
    prefix += platform::kPathSeparator;
  }
  std::vector<std::string> lines;
  for (const std::string& path : ListFiles(prefix + "*.exe")) {
    lines.push_back(InventoryLine(platform::NamePart(path), FileVersionLabel(path)));
  }
  return lines;
}

std::string InventoryFileBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += platform::FromUtf8(line, platform::CodePage::kAnsi);
    bytes += "\r\n";
  }
  return bytes;
}

void WriteInventoryFile(const std::string& path, const std::vector<std::string>& lines) {
  platform::WriteFileBytes(path, InventoryFileBytes(lines));
}

}  // namespace atualiza::app

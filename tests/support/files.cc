/*
 * Reads, writes and compares files through binary streams, and turns a folder tree into a map from
 * UTF-8 relative path to content. FilesBelow reads each regular file with ReadBytes.
 * FileDifference reads both files side by side in blocks of 1 MiB. PatternBytes gives a repeatable
 * pseudo-random byte string from a seed.
 */
#include "support/files.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace atualiza::testing {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // Streaming the whole rdbuf copies the file in one step; when the file failed to open, nothing
  // is inserted and the result is empty.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  // Parent folders are made first, and create_directories throws when it cannot make them; a bare
  // file name has no parent, so nothing is made.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checking the stream after close catches a failed open, a short write and a failed flush alike.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::map<std::string, std::string> FilesBelow(const fs::path& root,
                                              const std::vector<std::string>& skip) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Names in UTF-8 with '/' between folders, as archives and the tests write them on every
    // platform (on Windows, string() would give the ANSI code page and backslashes).
    const std::u8string utf8 = fs::relative(it->path(), root).generic_u8string();
    const std::string relative(utf8.begin(), utf8.end());
    // An entry is skipped only when its whole relative path matches; disabling the pending
    // recursion also drops everything below it.
    if (std::find(skip.begin(), skip.end(), relative) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    // The symlink test comes first, and the iterator does not follow links to folders by default,
    // so such a link is recorded as its target and not walked.
    if (it->is_symlink()) {
      files[relative] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      files[relative] = ReadBytes(it->path());
    } else if (!it->is_directory()) {
      files[relative] = "?";
    }
  }
  return files;
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string FileDifference(const std::string& expected_path, const std::string& actual_path) {
  std::ifstream expected(expected_path, std::ios::binary);
  std::ifstream actual(actual_path, std::ios::binary);
  if (!actual) return actual_path + " is missing";
  // Each pass reads the same amount from each file, so index i in both buffers holds the byte at
  // offset + i.
  std::vector<char> a(1 << 20), b(1 << 20);
  std::uint64_t offset = 0;
  for (;;) {
    expected.read(a.data(), static_cast<std::streamsize>(a.size()));
    actual.read(b.data(), static_cast<std::streamsize>(b.size()));
    const auto got_a = static_cast<std::size_t>(expected.gcount());
    const auto got_b = static_cast<std::size_t>(actual.gcount());
    for (std::size_t i = 0; i < std::min(got_a, got_b); ++i) {
      if (a[i] != b[i]) return "first different byte at offset " + std::to_string(offset + i);
    }
    // One read coming back shorter means that file ended first; the message gives the full size of
    // each file.
    if (got_a != got_b) {
      std::error_code ignored;
      return "sizes differ after offset " + std::to_string(offset) + ": expected " +
             std::to_string(fs::file_size(expected_path, ignored)) + " bytes, got " +
             std::to_string(fs::file_size(actual_path, ignored));
    }
    // Both reads came back empty together: every byte matched and both files ended at the same
    // offset.
    if (got_a == 0) return "";
    offset += got_a;
  }
}

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (char& c : bytes) {
    // A seed of 0 stays 0 through every shift, which would give all-zero bytes.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace atualiza::testing

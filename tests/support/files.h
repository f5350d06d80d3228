// Reading and comparing what a test leaves on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::testing {

// The bytes of `path`; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
// Writes `bytes` to `path`, creating the folders it names; throws when it cannot.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Every file below `root` by its path relative to `root`: a regular file's bytes, a symbolic
// link as "->" and its target, anything else but a folder as "?". Nothing when `root` does not
// exist. The folders named in `skip` (relative to `root`) are passed over with what they hold.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& root,
                                              const std::vector<std::string>& skip = {});

// The names in `folder` itself.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

// Empty when both files hold the same bytes; else where they first differ.
std::string FileDifference(const std::string& expected_path, const std::string& actual_path);

// `size` bytes of a repeatable pseudo-random pattern (xorshift32 from `seed`, which must not be
// 0), for data whose every byte must arrive in its place.
std::string PatternBytes(std::size_t size, std::uint32_t seed);

}  // namespace atualiza::testing

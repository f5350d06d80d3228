// Version resources: the equivalent of asking a file's version-information size, reading the
// version-information block and querying its root block (the fixed file information).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace atualiza::platform {

// The fixed file information at the root of a version-information block.
struct FixedFileInfo {
  std::uint32_t struct_version = 0;
  std::uint32_t file_version_ms = 0;
  std::uint32_t file_version_ls = 0;
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;
  std::uint32_t file_flags_mask = 0;
  std::uint32_t file_flags = 0;
  std::uint32_t file_os = 0;
  std::uint32_t file_type = 0;
  std::uint32_t file_subtype = 0;
  std::uint32_t file_date_ms = 0;
  std::uint32_t file_date_ls = 0;
};

// Size in bytes of the file's version-information block; 0 when it has none or cannot be read.
std::uint32_t VersionInfoSize(const std::string& path);
// The file's version-information block (the version resource of the first language found), or
// nothing.
std::optional<std::string> ReadVersionInfo(const std::string& path);
// The root block of a version-information block: the fixed file information, when the block
// holds a valid one.
std::optional<FixedFileInfo> QueryRootBlock(std::string_view version_info);

}  // namespace atualiza::platform

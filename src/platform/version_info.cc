/*
 * Finds a file's version resource through ResourceSet and parses the fixed file information from
 * the root of that block. ReadVersionInfo yields the raw block, VersionInfoSize its length, and
 * QueryRootBlock decodes it from bytes alone, checking every offset against the block's own
 * length.
 */
#include "platform/version_info.h"

#include <cstring>

#include "platform/resources.h"

namespace atualiza::platform {
namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// Thirteen 32-bit words: the signature followed by the twelve fields of FixedFileInfo.
constexpr std::size_t kFixedFileInfoSize = 13 * 4;

// Little-endian read of two bytes at `at`; callers check that both bytes lie inside `b`.
std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t U32(std::string_view b, std::size_t at) {
  return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

}  // namespace

std::optional<std::string> ReadVersionInfo(const std::string& path) {
  ResourceSet resources = ResourceSet::FromFile(path);
  const Resource* version = resources.FindFirst(kResourceTypeVersion);
  if (!version || version->data.empty()) return std::nullopt;
  return std::string(version->data);
}

std::uint32_t VersionInfoSize(const std::string& path) {
  std::optional<std::string> info = ReadVersionInfo(path);
  return info ? static_cast<std::uint32_t>(info->size()) : 0;
}

// The block starts with its length, the length of its value, its type and the key
// "VS_VERSION_INFO" in UTF-16, padded to 4 bytes; the value is the fixed file information.
std::optional<FixedFileInfo> QueryRootBlock(std::string_view info) {
  if (info.size() < 6) return std::nullopt;
  std::size_t length = U16(info, 0);
  std::size_t value_length = U16(info, 2);
  // The value must be able to hold the whole fixed information, and the block must fit inside
  // `info`.
  if (length < 6 || length > info.size() || value_length < kFixedFileInfoSize) return std::nullopt;
  std::string_view block = info.substr(0, length);
  std::size_t pos = 6;
  // Skips the UTF-16 key up to and including its zero terminator; a key without one is refused.
  for (;;) {
    if (pos + 2 > block.size()) return std::nullopt;
    bool end_of_key = U16(block, pos) == 0;
    pos += 2;
    if (end_of_key) break;
  }
  // Rounds up to a multiple of 4: a key ending at 38 puts the value at 40, while 40 stays 40.
  pos = (pos + 3) & ~std::size_t{3};
  if (pos > block.size() || block.size() - pos < kFixedFileInfoSize) return std::nullopt;
  if (U32(block, pos) != kFixedFileInfoSignature) return std::nullopt;
  FixedFileInfo fixed;
  std::uint32_t* fields[] = {&fixed.struct_version,     &fixed.file_version_ms,
                             &fixed.file_version_ls,    &fixed.product_version_ms,
                             &fixed.product_version_ls, &fixed.file_flags_mask,
                             &fixed.file_flags,         &fixed.file_os,
                             &fixed.file_type,          &fixed.file_subtype,
                             &fixed.file_date_ms,       &fixed.file_date_ls};
  // The twelve fields follow the signature in declaration order, starting at pos + 4.
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = U32(block, pos + 4 + 4 * i);
  return fixed;
}

}  // namespace atualiza::platform

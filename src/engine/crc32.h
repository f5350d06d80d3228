// The CRC-32 of ZIP entries, and the form messages show it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace atualiza::engine {

// CRC-32 (ISO-HDLC) continued from `crc` over `size` bytes.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// Eight upper-case hex digits.
inline std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace atualiza::engine

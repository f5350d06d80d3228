// Little-endian field access and the CRC-32 of ZIP entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace atualiza::engine {

inline std::uint16_t Le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t Le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint64_t Le64(const char* p) {
  return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

inline std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// CRC-32 (ISO-HDLC) continued from `crc` over `size` bytes.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace atualiza::engine

// Little-endian fields of archive records.
#pragma once

#include <cstdint>

namespace atualiza::archive {

inline std::uint16_t Le16(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Le32(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t Le64(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

}  // namespace atualiza::archive

// Archives made by hand for the engine's tests, byte by byte, for the faults no archiver writes:
// lying sizes and CRCs, entries sharing their data, local names that differ from the directory's,
// extra fields of any kind. Deflated entries are compressed by zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/deflate.h"

namespace atualiza::engine_test {

struct Crafted {
  std::string name;
  std::string data;
  std::uint16_t method = 0;  // 0 stored, 8 deflated (raw deflate from zlib), other: data as is
  std::uint16_t made_by = 0x0314;                // Unix host
  std::optional<std::uint64_t> size;             // declared uncompressed size
  std::optional<std::uint64_t> compressed_size;  // declared compressed size
  std::optional<std::uint32_t> crc;
  int share_data_of = -1;  // >= 0: no local record; the directory points at that entry's
  std::optional<std::string> local_name = {};  // the local header's name when it differs
  std::string local_extra = {};                // the local header's extra fields
  std::string central_extra = {};              // the directory record's extra fields
};

inline void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A Unicode Path extra field (0x7075): version 1, the CRC-32 of the stored name it stands for,
// the name in UTF-8.
inline std::string UnicodePath(const std::string& stored_name, const std::string& utf8) {
  std::string field;
  Put16(field, 0x7075);
  Put16(field, static_cast<unsigned>(5 + utf8.size()));
  field += '\x01';
  Put32(field, static_cast<std::uint32_t>(::crc32(
                   0, reinterpret_cast<const Bytef*>(stored_name.data()), stored_name.size())));
  return field + utf8;
}

inline std::string BuildZip(const std::vector<Crafted>& entries) {
  std::string zip, central;
  std::vector<std::uint32_t> offsets;
  for (const Crafted& e : entries) {
    std::string body =
        e.method == 8 ? atualiza::testing::Deflate(e.data, {.window_bits = -15}) : e.data;
    std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())));
    auto size = static_cast<std::uint32_t>(e.size.value_or(e.data.size()));
    auto csize = static_cast<std::uint32_t>(e.compressed_size.value_or(body.size()));
    std::uint32_t offset;
    if (e.share_data_of >= 0) {
      offset = offsets[static_cast<std::size_t>(e.share_data_of)];
    } else {
      offset = static_cast<std::uint32_t>(zip.size());
      Put32(zip, 0x04034b50);
      Put16(zip, 20);
      Put16(zip, 0);
      Put16(zip, e.method);
      Put16(zip, 0x6000);
      Put16(zip, 0x5A21);
      Put32(zip, crc);
      Put32(zip, csize);
      Put32(zip, size);
      const std::string& local_name = e.local_name ? *e.local_name : e.name;
      Put16(zip, static_cast<unsigned>(local_name.size()));
      Put16(zip, static_cast<unsigned>(e.local_extra.size()));
      zip += local_name;
      zip += e.local_extra;
      zip += body;
    }
    offsets.push_back(offset);
    Put32(central, 0x02014b50);
    Put16(central, e.made_by);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, e.method);
    Put16(central, 0x6000);
    Put16(central, 0x5A21);
    Put32(central, crc);
    Put32(central, csize);
    Put32(central, size);
    Put16(central, static_cast<unsigned>(e.name.size()));
    Put16(central, static_cast<unsigned>(e.central_extra.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0100644u << 16);
    Put32(central, offset);
    central += e.name;
    central += e.central_extra;
  }
  auto cd_offset = static_cast<std::uint32_t>(zip.size());
  zip += central;
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<unsigned>(entries.size()));
  Put16(zip, static_cast<unsigned>(entries.size()));
  Put32(zip, static_cast<std::uint32_t>(central.size()));
  Put32(zip, cd_offset);
  Put16(zip, 0);
  return zip;
}

}  // namespace atualiza::engine_test

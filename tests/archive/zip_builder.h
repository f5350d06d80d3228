// Builds ZIP archives byte by byte for tests, with knobs for the damaged and hostile shapes real
// archivers never write.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::archive::testing {

inline void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint32_t Crc32Of(std::string_view s) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// One extra record (tag, data).
inline std::string ExtraField(std::uint16_t tag, std::string_view data) {
  std::string out;
  Put16(out, tag);
  Put16(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  return out;
}

// A Unicode Path (or Comment) field: version, CRC-32 of `crc_of`, UTF-8 text.
inline std::string UnicodeField(std::uint16_t tag, std::string_view crc_of, std::string_view utf8,
                                std::uint8_t version = 1) {
  std::string data(1, static_cast<char>(version));
  Put32(data, Crc32Of(crc_of));
  data += utf8;
  return ExtraField(tag, data);
}

struct TestEntry {
  std::string name;  // raw bytes
  std::string data;
  std::uint16_t version_made_by = 0x031E;  // Unix host, version 3.0
  std::uint16_t version_needed = 20;
  std::uint16_t flags = 0;
  std::string central_extra;
  std::string comment;
  bool zip64_sizes = false;  // store sizes and offset as placeholders with a ZIP64 field
  int local_of = -1;         // >= 0: no local record; the directory points at that entry's
};

class ZipBuilder {
 public:
  ZipBuilder& Add(TestEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }
  ZipBuilder& Add(std::string name, std::string data = "x") {
    TestEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return Add(std::move(e));
  }

  // Shapes of the end records.
  std::string comment;
  std::string prefix;      // bytes before the first local header (an executable stub)
  bool zip64_end = false;  // write ZIP64 end record and locator, placeholders in the end
  std::uint16_t zip64_version_needed = 45;
  std::uint32_t zip64_parts = 1;  // parts the ZIP64 records claim; the directory is on the last
  std::int64_t stated_offset_delta = 0;  // added to the stated directory offset
  std::int64_t stated_count = -1;        // overrides the entry count in the end record(s)
  int broken_signature_at = -1;          // central header whose signature is damaged
  std::string trailing;                  // bytes after the end record and its comment

  std::string Build() const {
    std::string out = prefix;
    std::vector<std::uint64_t> offsets;
    for (const TestEntry& e : entries_) {
      if (e.local_of >= 0) {
        offsets.push_back(offsets[static_cast<std::size_t>(e.local_of)]);
        continue;
      }
      offsets.push_back(out.size());
      Put32(out, 0x04034b50);
      Put16(out, e.version_needed);
      Put16(out, e.flags);
      Put16(out, 0);  // stored
      Put32(out, 0);
      Put32(out, Crc32Of(e.data));
      Put32(out, static_cast<std::uint32_t>(e.data.size()));
      Put32(out, static_cast<std::uint32_t>(e.data.size()));
      Put16(out, static_cast<std::uint32_t>(e.name.size()));
      Put16(out, 0);
      out += e.name;
      out += e.data;
    }
    const std::uint64_t central_start = out.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const TestEntry& e = entries_[i];
      std::string extra = e.central_extra;
      if (e.zip64_sizes) {
        std::string z;
        Put64(z, e.data.size());
        Put64(z, e.data.size());
        Put64(z, offsets[i]);
        extra = ExtraField(0x0001, z) + extra;
      }
      Put32(out, static_cast<int>(i) == broken_signature_at ? 0x02014b51 : 0x02014b50);
      Put16(out, e.version_made_by);
      Put16(out, e.zip64_sizes && e.version_needed < 45 ? 45 : e.version_needed);
      Put16(out, e.flags);
      Put16(out, 0);
      Put32(out, 0);
      Put32(out, Crc32Of(e.data));
      Put32(out, e.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.data.size()));
      Put32(out, e.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.data.size()));
      Put16(out, static_cast<std::uint32_t>(e.name.size()));
      Put16(out, static_cast<std::uint32_t>(extra.size()));
      Put16(out, static_cast<std::uint32_t>(e.comment.size()));
      Put16(out, 0);
      Put16(out, 0);
      Put32(out, 0);
      Put32(out, e.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(offsets[i]));
      out += e.name;
      out += extra;
      out += e.comment;
    }
    const std::uint64_t central_size = out.size() - central_start;
    const std::uint64_t count =
        stated_count >= 0 ? static_cast<std::uint64_t>(stated_count) : entries_.size();
    const std::uint64_t stated =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(central_start) + stated_offset_delta);
    if (zip64_end) {
      const std::uint64_t z64_at = out.size();
      Put32(out, 0x06064b50);
      Put64(out, 44);
      Put16(out, 45);
      Put16(out, zip64_version_needed);
      Put32(out, zip64_parts - 1);
      Put32(out, zip64_parts - 1);
      Put64(out, count);
      Put64(out, count);
      Put64(out, central_size);
      Put64(out, stated);
      Put32(out, 0x07064b50);
      Put32(out, zip64_parts - 1);
      Put64(out, z64_at);
      Put32(out, zip64_parts);
    }
    Put32(out, 0x06054b50);
    const std::uint32_t last_part =
        zip64_end ? std::min<std::uint32_t>(zip64_parts - 1, 0xFFFF) : 0;
    Put16(out, last_part);
    Put16(out, last_part);
    Put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    Put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    Put32(out, static_cast<std::uint32_t>(central_size));
    Put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(stated));
    Put16(out, static_cast<std::uint32_t>(comment_length_override >= 0 ? comment_length_override
                                                                       : comment.size()));
    out += comment;
    out += trailing;
    return out;
  }

  std::int64_t comment_length_override = -1;  // a stated comment length that differs

 private:
  std::vector<TestEntry> entries_;
};

// The 22-byte end record of an empty archive.
inline std::string EmptyArchive(std::uint16_t comment_length = 0) {
  std::string out;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put16(out, comment_length);
  return out;
}

}  // namespace atualiza::archive::testing

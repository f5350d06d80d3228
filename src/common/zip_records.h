// The ZIP records as an archive stores them: little-endian fields, the record signatures and
// fixed sizes, a decoder per record that turns its fixed part into plain fields, and the walk
// over a record's extra fields. The archive component reads the directory with it and the
// extraction engine reads directory, end records and local headers with it; the engine is a
// self-contained library, so this layer is header-only and needs the standard library alone.
//
// The decoders judge nothing: they read the bytes they are given (the caller has checked that
// the fixed part is there) and leave what a wrong signature or a bad field means to the caller,
// which reports it in its own terms. Each fills its struct in place, field by field: the archive
// component's directory records are CentralHeaders and are filled where they lie. A decoded
// temporary copied over a record would be read back in wide words right after its narrow fields
// were written, which the processor cannot forward from its store buffer: that stall made the
// directory loop of a 100,000-entry archive some 10 % slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace atualiza::zip {

// Little-endian fields at `at`, which needs no alignment.
inline std::uint16_t Le16(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t Le32(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint64_t Le64(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return Le32(b) | (static_cast<std::uint64_t>(Le32(b + 4)) << 32);
}

// Record signatures, the first four bytes of each record.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// Optional in front of a data descriptor; also the first four bytes of a split archive.
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

// Sizes of the fixed parts, signature included.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;  // the ZIP64 end record up to its extensible data
inline constexpr std::size_t kMaxCommentLength = 65535;  // the archive comment after the end record

// Extra field tags.
inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;
inline constexpr std::uint16_t kExtendedTimestampTag = 0x5455;
inline constexpr std::uint16_t kUnicodePathTag = 0x7075;

// The fixed part of a central directory header. The sizes and the local header offset are held
// 64 bits wide and the disk number 32 bits wide, so that a ZIP64 field can widen them in place.
struct CentralHeader {
  std::uint16_t version_made_by = 0;  // high byte: host system
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t date_time = 0;  // MS-DOS time (low half) and date (high half)
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t disk_start = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_offset = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  std::uint16_t comment_length = 0;
};

// Decodes the central header whose kCentralHeaderSize bytes start at `at` (at its signature).
inline void ReadCentralHeader(const void* at, CentralHeader& h) {
  const auto* p = static_cast<const unsigned char*>(at);
  h.version_made_by = Le16(p + 4);
  h.version_needed = Le16(p + 6);
  h.flags = Le16(p + 8);
  h.method = Le16(p + 10);
  h.date_time = Le32(p + 12);
  h.crc32 = Le32(p + 16);
  h.compressed_size = Le32(p + 20);
  h.uncompressed_size = Le32(p + 24);
  h.name_length = Le16(p + 28);
  h.extra_length = Le16(p + 30);
  h.comment_length = Le16(p + 32);
  h.disk_start = Le16(p + 34);
  h.internal_attributes = Le16(p + 36);
  h.external_attributes = Le32(p + 38);
  h.local_offset = Le32(p + 42);
}

// The fixed part of a local header; the sizes are held 64 bits wide like the central header's.
struct LocalHeader {
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t date_time = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
};

// Decodes the local header whose kLocalHeaderSize bytes start at `at` (at its signature).
inline void ReadLocalHeader(const void* at, LocalHeader& h) {
  const auto* p = static_cast<const unsigned char*>(at);
  h.version_needed = Le16(p + 4);
  h.flags = Le16(p + 6);
  h.method = Le16(p + 8);
  h.date_time = Le32(p + 10);
  h.crc32 = Le32(p + 14);
  h.compressed_size = Le32(p + 18);
  h.uncompressed_size = Le32(p + 22);
  h.name_length = Le16(p + 26);
  h.extra_length = Le16(p + 28);
}

// The end of central directory record (its fixed part; the comment follows it).
struct EndRecord {
  std::uint16_t this_disk = 0;
  std::uint16_t central_disk = 0;  // the disk the central directory starts on
  std::uint16_t entries_on_disk = 0;
  std::uint16_t total_entries = 0;
  std::uint32_t central_size = 0;
  std::uint32_t central_offset = 0;
  std::uint16_t comment_length = 0;
};

// Decodes the end record whose kEndRecordSize bytes start at `at` (at its signature).
inline void ReadEndRecord(const void* at, EndRecord& r) {
  const auto* p = static_cast<const unsigned char*>(at);
  r.this_disk = Le16(p + 4);
  r.central_disk = Le16(p + 6);
  r.entries_on_disk = Le16(p + 8);
  r.total_entries = Le16(p + 10);
  r.central_size = Le32(p + 12);
  r.central_offset = Le32(p + 16);
  r.comment_length = Le16(p + 20);
}

// The ZIP64 end of central directory locator, which stands right in front of the end record.
struct Zip64Locator {
  std::uint32_t end_disk = 0;    // the disk holding the ZIP64 end record
  std::uint64_t end_offset = 0;  // where the ZIP64 end record starts
  std::uint32_t total_disks = 0;
};

// Decodes the locator whose kZip64LocatorSize bytes start at `at` (at its signature).
inline void ReadZip64Locator(const void* at, Zip64Locator& l) {
  const auto* p = static_cast<const unsigned char*>(at);
  l.end_disk = Le32(p + 4);
  l.end_offset = Le64(p + 8);
  l.total_disks = Le32(p + 16);
}

// The ZIP64 end of central directory record up to its extensible data.
struct Zip64EndRecord {
  std::uint64_t record_size = 0;  // the bytes after this field, extensible data included
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint32_t this_disk = 0;
  std::uint32_t central_disk = 0;
  std::uint64_t entries_on_disk = 0;
  std::uint64_t total_entries = 0;
  std::uint64_t central_size = 0;
  std::uint64_t central_offset = 0;
};

// Decodes the ZIP64 end record whose kZip64EndSize bytes start at `at` (at its signature).
inline void ReadZip64EndRecord(const void* at, Zip64EndRecord& r) {
  const auto* p = static_cast<const unsigned char*>(at);
  r.record_size = Le64(p + 4);
  r.version_made_by = Le16(p + 12);
  r.version_needed = Le16(p + 14);
  r.this_disk = Le32(p + 16);
  r.central_disk = Le32(p + 20);
  r.entries_on_disk = Le64(p + 24);
  r.total_entries = Le64(p + 32);
  r.central_size = Le64(p + 40);
  r.central_offset = Le64(p + 48);
}

// The extra fields of a record in their stored order: each is a 16-bit tag, a 16-bit size and
// that many bytes of data. The walk ends with the block, and at a field whose stated size runs
// past the block: that field and whatever follows it are damaged and never visited.
class ExtraFields {
 public:
  explicit ExtraFields(std::string_view block) : rest_(block) {}

  // The next field's tag and data; false when there is none.
  bool Next(std::uint16_t& tag, std::string_view& data) {
    if (rest_.size() < 4) return false;
    const std::size_t size = Le16(rest_.data() + 2);
    if (size > rest_.size() - 4) return false;
    tag = Le16(rest_.data());
    data = rest_.substr(4, size);
    rest_.remove_prefix(4 + size);
    return true;
  }

 private:
  std::string_view rest_;
};

// Calls `visit(tag, data)` for each field of the walk.
template <typename Visit>
void ForEachExtraField(std::string_view block, Visit&& visit) {
  ExtraFields fields(block);
  std::uint16_t tag;
  std::string_view data;
  while (fields.Next(tag, data)) visit(tag, data);
}

// The data of the first field with `tag` the walk reaches.
inline std::optional<std::string_view> FindExtraField(std::string_view block, std::uint16_t tag) {
  ExtraFields fields(block);
  std::uint16_t this_tag;
  std::string_view data;
  while (fields.Next(this_tag, data)) {
    if (this_tag == tag) return data;
  }
  return std::nullopt;
}

// The values of a ZIP64 extended information field. They are stored in a fixed order
// (uncompressed size, compressed size, local header offset, disk number), each one only when
// its place in the fixed record holds the placeholder (0xFFFFFFFF, 0xFFFF): the caller takes the
// ones its record needs, in that order.
class Zip64Values {
 public:
  explicit Zip64Values(std::string_view data) : rest_(data) {}

  // The next 8-byte (or 4-byte) value; false, with nothing taken, when fewer bytes remain.
  bool Take64(std::uint64_t& value) {
    if (rest_.size() < 8) return false;
    value = Le64(rest_.data());
    rest_.remove_prefix(8);
    return true;
  }
  bool Take32(std::uint32_t& value) {
    if (rest_.size() < 4) return false;
    value = Le32(rest_.data());
    rest_.remove_prefix(4);
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace atualiza::zip

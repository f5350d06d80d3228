// Reading a ZIP archive for extraction: the end records (ZIP64 included), the central
// directory into a compact entry list, and each entry's local header, checked against the
// directory so that an entry's data are exactly where and as large as the directory says.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace atualiza::engine {

// A fault of the archive as a whole: `code` is a ZE_MSG_* number, the text says what and where.
class ArchiveError : public std::runtime_error {
 public:
  ArchiveError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A fault of one entry (its local header, sizes or data): the entry is skipped with
// `skip_type` (ZE_SKIP_*) and `code` (ZE_MSG_*), the run goes on unless the host says stop.
class EntryError : public std::runtime_error {
 public:
  EntryError(int code, int skip_type, const std::string& text)
      : std::runtime_error(text), code_(code), skip_type_(skip_type) {}
  int code() const { return code_; }
  int skip_type() const { return skip_type_; }

 private:
  int code_;
  int skip_type_;
};

struct Entry {
  std::string raw_name;      // bytes as stored
  std::string name;          // decoded to UTF-8, "/" separators
  std::string unicode_path;  // the directory's valid Unicode Path field (0x7075), else empty
  std::uint32_t index = 0;   // position in the central directory
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;  // already corrected for data in front of the archive
  std::uint32_t external_attributes = 0;
  bool has_unix_mtime = false;
  std::int64_t unix_mtime = 0;
  bool strong_encryption = false;  // flag bit 6, or the AES method
  // Where the next local header (or the central directory) begins: the entry's data must end
  // before it (overlapping entries are how archive bombs multiply their output).
  std::uint64_t limit = 0;

  bool encrypted() const { return (flags & 1) != 0; }
  bool has_descriptor() const { return (flags & 8) != 0; }
  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens `path` and reads its directory, decoding names with the ZE_ENC_* `encoding`. Throws
  // ArchiveError.
  void Open(const std::string& path, int encoding);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& path() const { return path_; }
  std::uint64_t file_size() const { return file_size_; }

  // Reads the entry's local header and returns the offset of its data. Throws EntryError when
  // the header is missing, contradicts the directory or its data would leave the entry's room.
  std::uint64_t LocateData(const Entry& entry) const;
  // Checks the data descriptor behind the entry's data, when the entry has one.
  void CheckDescriptor(const Entry& entry, std::uint64_t data_offset) const;

  // Reads exactly `size` bytes at `offset`; throws EntryError (read error) otherwise.
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size, const std::string& what) const;

 private:
  // Whether a local header's name (its bytes, extra fields and flags) names `entry`.
  bool SameName(const Entry& entry, const std::string& local_raw, const std::string& local_extra,
                std::uint16_t local_flags) const;
  void ReadDirectory(std::uint64_t cd_offset, std::uint64_t cd_size, std::uint64_t count,
                     std::uint64_t cd_end, int encoding);
  // Reads up to `size` bytes at `offset`; the count read (short at the end or on a read error).
  std::size_t PRead(std::uint64_t offset, void* buffer, std::size_t size) const;

  std::string path_;
  int encoding_ = 0;  // ZE_ENC_*
  platform::FileHandle file_;
  std::uint64_t file_size_ = 0;
  std::vector<Entry> entries_;
};

// Decodes a stored name to UTF-8 with the rules of the component's `Encoding` (ZE_ENC_*).
std::string DecodeName(const std::string& raw, std::uint16_t flags, std::uint16_t made_by,
                       const std::string& extra, int encoding);

}  // namespace atualiza::engine

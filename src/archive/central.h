// The central directory in memory: one record per central header, read by TZACentral, indexed
// by name in TZAZipFile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_names.h"
#include "archive/name_hash.h"
#include "archive/work_file.h"
#include "common/zip_records.h"

namespace atualiza::archive {

// Status bits of a record.
inline constexpr std::uint32_t kStatusSearchMark = 0x08;  // marked while a search runs
inline constexpr std::uint32_t kStatusDirOnly = 0x10;     // the raw name ends in "/"
inline constexpr std::uint32_t kStatusEditMark = 0x40;
inline constexpr std::uint32_t kStatusEditDrop = 0x80;  // 0xC0 together: ignored by count/copy
inline constexpr std::uint32_t kStatusHashValid = 0x100;
inline constexpr int kStatusEncodingShift = 16;  // bits 16-18: cached encoding, 0 = undecided
inline constexpr std::uint32_t kStatusEncodingMask = 0x7u << kStatusEncodingShift;

// The fixed part of a central header, as the ZIP record layer decodes it (sizes, offset and disk
// widened for the ZIP64 field).
using TZADirEntry = zip::CentralHeader;

// A record's stored bytes and status. The name, extra field and comment lie back to back in the
// directory's storage, exactly as stored in the archive.
struct TZADirRec : TZADirEntry {
  const char* stored = nullptr;
  std::uint32_t status = 0;

  std::string_view raw_name() const { return {stored, name_length}; }
  std::string_view extra() const { return {stored + name_length, extra_length}; }
  std::string_view comment() const { return {stored + name_length + extra_length, comment_length}; }
  bool IsDirOnly() const { return status & kStatusDirOnly; }
  TZAEncodingOpts CachedEncoding() const {
    return static_cast<TZAEncodingOpts>((status & kStatusEncodingMask) >> kStatusEncodingShift);
  }
};

// Adds what finding a record needs: its cached name hash and decoded name.
struct TZAIRec : TZADirRec {
  std::uint32_t hash = 0;  // valid when status has kStatusHashValid
  std::uint32_t decoded_length = 0;
  const char* decoded = nullptr;  // the decoded name; none = not decoded yet

  std::string_view decoded_name() const { return {decoded, decoded_length}; }
  void SetDecodedName(std::string_view name) {
    decoded = name.data();
    decoded_length = static_cast<std::uint32_t>(name.size());
  }
};

// One central record.
struct TZAZRec final : TZAIRec {
  // The stored name as the local header must repeat it.
  std::string_view header_name() const { return raw_name(); }
};

// Storage for the bytes the records point into: blocks that never move, sized by what is read
// (a small archive gets small blocks).
class ByteArena {
 public:
  char* Allocate(std::size_t size);
  std::string_view Store(std::string_view bytes);
  void Clear();

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t next_block_size_ = 4096;
  char* free_ = nullptr;
  std::size_t free_size_ = 0;
};

// What TZACentral tells the visible list.
enum class TZACentralChange { kCleared, kCapacity, kAdded, kDone };

class TZACentralObserver {
 public:
  virtual ~TZACentralObserver() = default;
  virtual void CentralChanged(TZACentralChange change, std::int64_t value) = 0;
};

class TZACentral : public TZAEOC, public TZAHashRecords {
 public:
  static constexpr std::uint32_t kCentralSignature = zip::kCentralHeaderSignature;
  static constexpr int kCentralHeaderSize = static_cast<int>(zip::kCentralHeaderSize);

  explicit TZACentral(TCustomZipArchiver& owner) : TZAEOC(owner) {}

  void SetObserver(TZACentralObserver* observer) { observer_ = observer; }

  // Reads every central record; raises EZipArchiver on errors (records read so far stay).
  void ReadCentralDirectory();
  // Reads one record at the current position: negative = error code, 1 = ZIP64 field used, 0.
  int ReadCentralRecord(TZAZRec& record);
  // Widens the sizes, offset and disk from the ZIP64 extra field: -code, 1 used, 0 not.
  static int ApplyZip64Extra(TZAZRec& record);

  int Count() const { return static_cast<int>(records_.size()); }
  // The record at `index`; raises EZipArchiver 199 ("Index (%d) outside range 0..%d").
  TZAZRec& Record(int index);
  const std::vector<TZAZRec>& Records() const { return records_; }
  void ClearRecords();

  // Decoded name, encoding and hash of record `index` (computed on first request, cached).
  std::string_view DecodedName(int index);
  TZAEncodingOpts EncodingOf(int index);
  std::uint32_t HashOf(int index);
  // Drops every record's decoded name, decided encoding and hash (after an Encoding change).
  virtual void DropNameCaches();

  std::uint32_t Generation() const { return generation_; }
  std::int64_t ActualStart() const { return actual_start_; }
  std::uint64_t SmallestLocalOffset() const { return smallest_local_offset_; }

  // TZAHashRecords.
  int RecordCount() const override { return Count(); }
  std::uint32_t RecordHash(int index) override { return HashOf(index); }
  std::string_view RecordName(int index) override { return DecodedName(index); }
  bool RecordMarked(int index) const override {
    return records_[static_cast<std::size_t>(index)].status & kStatusEditDrop;
  }

 protected:
  // Called before reading `count` records and for each record appended (the name hash hooks in
  // here).
  virtual void RecordsExpected(std::uint32_t count) { (void)count; }
  virtual void RecordAppended(int index) { (void)index; }
  void Notify(TZACentralChange change, std::int64_t value = 0) {
    if (observer_) observer_->CentralChanged(change, value);
  }

  std::vector<TZAZRec> records_;

 private:
  TZACentralObserver* observer_ = nullptr;
  ByteArena stored_;  // raw names, extra fields, comments
  ByteArena names_;   // decoded names that differ from the stored bytes
  // Up to `size` bytes at the read position; `got` tells how many there were.
  const char* Take(std::size_t size, std::size_t& got);
  // Reads from part `part` (0-based) of a split archive from now on; raises EZipArchiver naming
  // the part when it is missing or cannot be opened.
  void SwitchToPart(std::uint32_t part);
  // Reads 4 bytes at the read position: true when they are a central header's signature.
  bool HoldsCentralSignature();

  std::string_view block_;  // the directory loaded in one read
  std::size_t block_used_ = 0;
  std::uint32_t generation_ = 0;
  std::int64_t actual_start_ = 0;
  std::uint64_t smallest_local_offset_ = 0;
};

class TZAZipFile : public TZACentral {
 public:
  explicit TZAZipFile(TCustomZipArchiver& owner);

  // Opens the archive and reads its directory: negative = error code (message id in the low 9
  // bits), else warning bits 0x01 and 0x02 (already reported). Errors of the record loop raise
  // EZipArchiver.
  int OpenArchive();
  int LastOpenResult() const { return last_open_result_; }
  std::int64_t ArchiveFileTime() const { return archive_file_time_; }

  // Whether duplicate detection and name look-ups go through the hash (on by default). The hash
  // is built when a name is first looked up (or the hash asked for), from the records in order,
  // and from then on follows every record read: the same chains, duplicates and answers as
  // adding each name as its record arrives, without hashing names nobody looks up.
  bool HashEnabled() const { return hash_enabled_; }
  void SetHashEnabled(bool enabled) { hash_enabled_ = enabled; }
  TZADirHashList& Hash();
  // Index of the first record of that name (case ignored), or -1.
  int FindName(std::string_view name, bool include_marked = false);
  // Index of the record for a file specification: without "*", "?" or "|" a name look-up,
  // otherwise the first record matching it ("|" separates alternatives). -1 when none.
  int FindSpec(std::string_view mask, bool include_marked = false);
  // Records found as duplicates of an earlier name while reading.
  int DuplicateCount();

  void DropNameCaches() override;

 protected:
  void RecordsExpected(std::uint32_t count) override;
  void RecordAppended(int index) override;

 private:
  int MultiPartResult(int located, bool zip64_step_failed);

  void EnsureHash();

  enum HashState : std::uint8_t {
    kHashPending,   // not built yet: built on first use
    kHashLive,      // follows the records
    kHashReleased,  // dropped after an Encoding change: look-ups scan until the next load
  };
  TZADirHashList hash_;
  bool hash_enabled_ = true;
  HashState hash_state_ = kHashPending;
  std::uint32_t expected_records_ = 0;
  std::int64_t archive_file_time_ = 0;
  int last_open_result_ = 0;
};

// Wildcard comparison of file specifications: both sides upper-cased, "*" any run, "?" one
// character, "|" separates alternatives; the folder and file parts are matched separately.
bool FileSpecMatch(std::string_view mask, std::string_view name);

}  // namespace atualiza::archive

// Archive files as the component's workers see them:
//   TZAWorkFile  one open file, read through a read-ahead buffer, counting bytes moved; its
//                progress reports are filtered by its progress mode;
//   TZAWorkZip   an archive that may be one part of several, on a drive (TZAWorkDrive);
//   TZAEOC       the end-of-central-directory data: locating the end record, ZIP64 records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/work.h"
#include "common/zip_records.h"
#include "platform/file_handle.h"
#include "platform/files.h"

namespace atualiza::archive {

class TZAWorkFile : public TZACore {
 public:
  // Progress modes: 0 = directory reading (only ticks), 1 = everything, 2 = as a secondary task.
  enum ProgressMode : std::uint8_t { kProgressTicksOnly = 0, kProgressAll = 1, kProgressExtra = 2 };
  enum class OpenMode : std::uint8_t { kNone, kReadShared };

  explicit TZAWorkFile(TCustomZipArchiver& owner) : TZACore(owner) {}

  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string name) { file_name_ = std::move(name); }
  // A name to show in place of the file name (empty = none).
  const std::string& Alias() const { return alias_; }
  void SetAlias(std::string alias) { alias_ = std::move(alias); }

  // Opens FileName read-only. False when it cannot be opened; LastOsError tells why.
  bool Open();
  // Reads from `path` instead from now on (another part of the same archive): FileName, the
  // file time and the byte counts stay; position, size and read-ahead are the new file's. False
  // when it cannot be opened (LastOsError tells why); the file is closed then.
  bool SwitchFile(const std::string& path);
  void Close();
  bool IsOpen() const { return open_; }
  OpenMode Mode() const { return mode_; }
  int LastOsError() const { return last_os_error_; }

  // Reads up to `size` bytes at the current position; returns the count (short at the end of
  // the file), or -1 when the read failed.
  std::int64_t Read(void* buffer, std::size_t size);
  // Moves the position; -1 when the new position would be negative or the file is not open.
  std::int64_t Seek(std::int64_t offset, platform::File::Whence whence);
  std::int64_t Position() const { return position_; }
  // The file's size when it was opened.
  std::int64_t FileSize() const { return size_; }
  // Last modification time of the open file (seconds since 1970).
  std::int64_t FileTime() const { return file_time_; }

  std::int64_t BytesRead() const { return bytes_read_; }
  std::int64_t BytesWritten() const { return bytes_written_; }

  std::uint8_t ProgressModeValue() const { return progress_mode_; }
  void SetProgressMode(std::uint8_t mode) { progress_mode_ = mode; }
  bool ReportProgress(int code, int message_id, std::int64_t value,
                      const std::string& text) override;

 private:
  // Opens `path` as the file read from; its modification time goes to `modified` when given.
  bool OpenHandle(const std::string& path, std::int64_t* modified);

  std::string file_name_;
  std::string alias_;
  platform::FileHandle file_;
  bool open_ = false;
  OpenMode mode_ = OpenMode::kNone;
  int last_os_error_ = 0;
  std::int64_t size_ = 0;
  std::int64_t file_time_ = 0;
  std::int64_t position_ = 0;
  std::int64_t bytes_read_ = 0;
  std::int64_t bytes_written_ = 0;
  std::uint8_t progress_mode_ = kProgressTicksOnly;
  // Read-ahead: buffer_ holds the bytes at [buffer_start_, buffer_start_ + buffer_length_).
  std::vector<char> buffer_;
  std::int64_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
};

// The drive an archive lives on. Removable diskette drives (A: and B:) had to answer a volume
// query before use; this platform has none, so every drive counts as fixed.
class TZAWorkDrive {
 public:
  bool IsFixed() const { return true; }
  bool VolumeReady() const { return true; }
};

class TZAWorkZip : public TZAWorkFile {
 public:
  explicit TZAWorkZip(TCustomZipArchiver& owner) : TZAWorkFile(owner) {}

  const TZAWorkDrive& Drive() const { return drive_; }
  bool IsMultiPart() const { return multi_part_; }
  void SetMultiPart(bool value) { multi_part_ = value; }
  // The file name of part `disk` (0-based) of a split archive whose last part is FileName:
  // "name.z01", "name.z02", ... for all parts but the last.
  std::string PartFileName(std::uint32_t disk, std::uint32_t total_disks) const;

 protected:
  bool multi_part_ = false;

 private:
  TZAWorkDrive drive_;
};

class TZAEOC : public TZAWorkZip {
 public:
  static constexpr std::uint32_t kLocalSignature = zip::kLocalHeaderSignature;
  static constexpr std::uint32_t kSpanMarker = zip::kDataDescriptorSignature;
  static constexpr std::uint32_t kEndSignature = zip::kEndSignature;
  static constexpr std::uint32_t kZip64LocatorSignature = zip::kZip64LocatorSignature;
  static constexpr std::uint32_t kZip64EndSignature = zip::kZip64EndSignature;
  static constexpr int kEndRecordSize = static_cast<int>(zip::kEndRecordSize);
  static constexpr int kMaxCommentLength = static_cast<int>(zip::kMaxCommentLength);

  // Result bits of LocateEndOfCentral and ReadZip64End.
  static constexpr int kWarnComment = 0x01;    // bytes after the comment, or a cut comment
  static constexpr int kWarnStructure = 0x02;  // a prefix (or a gap) before the directory
  static constexpr int kAtEnd = 0x08;          // the end record ends the file exactly
  static constexpr int kNeedsZip64 = 0x40;     // a field holds its ZIP64 placeholder

  enum ArchiveKind : std::uint8_t { kUnknown = 0, kLocalHeader = 1, kSpanned = 2, kExecutable = 3 };

  explicit TZAEOC(TCustomZipArchiver& owner) : TZAWorkZip(owner) {}

  // Finds the end record; opens the file. Negative = error code; else bits 0x01, 0x02, 0x40.
  int LocateEndOfCentral();
  // Reads the ZIP64 locator and end record (when `result` carries 0x40) and computes the prefix
  // size. Returns the result reduced to bits 0x01 and 0x02, or a negative error code.
  int ReadZip64End(int result);
  void ResetEndOfCentral();

  ArchiveKind Kind() const { return kind_; }
  std::int64_t LogicalSize() const { return logical_size_; }
  std::int64_t EndPosition() const { return end_position_; }
  std::uint32_t ThisDisk() const { return this_disk_; }
  std::uint32_t TotalDisks() const { return total_disks_; }
  std::uint32_t CentralDisk() const { return central_disk_; }
  std::uint32_t EntriesOnDisk() const { return entries_on_disk_; }
  std::uint32_t TotalEntries() const { return total_entries_; }
  std::uint64_t CentralSize() const { return central_size_; }
  std::uint64_t CentralOffset() const { return central_offset_; }
  bool IsZip64() const { return zip64_; }
  std::uint64_t Zip64EndLength() const { return zip64_end_length_; }
  std::uint16_t Zip64MadeBy() const { return zip64_made_by_; }
  std::uint16_t Zip64Needed() const { return zip64_needed_; }
  const std::string& Comment() const { return comment_; }
  std::int64_t PrefixSize() const { return prefix_size_; }

 protected:
  ArchiveKind kind_ = kUnknown;
  std::int64_t logical_size_ = 0;
  std::int64_t end_position_ = 0;
  std::uint32_t this_disk_ = 0;
  std::uint32_t total_disks_ = 0;
  std::uint32_t central_disk_ = 0;
  std::uint32_t entries_on_disk_ = 0;
  std::uint32_t total_entries_ = 0;
  std::uint64_t central_size_ = 0;
  std::uint64_t central_offset_ = 0;
  bool zip64_ = false;
  std::uint64_t zip64_end_length_ = 0;
  std::uint16_t zip64_made_by_ = 0;
  std::uint16_t zip64_needed_ = 0;
  std::string comment_;
  std::int64_t prefix_size_ = 0;
};

}  // namespace atualiza::archive

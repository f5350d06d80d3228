#include "archive/work_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "archive/zip_archiver.h"
#include "common/zip_records.h"

namespace atualiza::archive {
namespace {

constexpr int kZAUnit = kUnitEndOfCentral;
constexpr std::size_t kMaxReadAhead = 256 * 1024;
constexpr std::size_t kMinReadAhead = 512;

// Reads up to `size` bytes at `offset`; the count read (short only at the end of the file), or
// -1 on a read error.
std::int64_t ReadAt(const platform::FileHandle& file, char* out, std::size_t size,
                    std::int64_t offset) {
  std::size_t done = 0;
  if (file.ReadAt(static_cast<std::uint64_t>(offset), out, size, &done) != 0) return -1;
  return static_cast<std::int64_t>(done);
}

}  // namespace

bool TZAWorkFile::Open() { return OpenHandle(file_name_, &file_time_); }

bool TZAWorkFile::SwitchFile(const std::string& path) { return OpenHandle(path, nullptr); }

bool TZAWorkFile::OpenHandle(const std::string& path, std::int64_t* modified) {
  Close();
  platform::EntryStatus status;
  int error = file_.OpenForReading(path);
  if (error == 0) error = file_.Status(&status);
  if (error == 0 && status.kind == platform::EntryKind::kFolder) error = EISDIR;
  if (error != 0) {
    last_os_error_ = error;
    file_.Close();
    return false;
  }
  size_ = static_cast<std::int64_t>(status.size);
  if (modified != nullptr) *modified = status.modified;
  open_ = true;
  mode_ = OpenMode::kReadShared;
  position_ = 0;
  buffer_.resize(
      std::clamp<std::size_t>(static_cast<std::size_t>(size_), kMinReadAhead, kMaxReadAhead));
  buffer_start_ = 0;
  buffer_length_ = 0;
  return true;
}

void TZAWorkFile::Close() {
  file_.Close();
  open_ = false;
  mode_ = OpenMode::kNone;
  buffer_.clear();
  buffer_.shrink_to_fit();
  buffer_length_ = 0;
}

std::int64_t TZAWorkFile::Read(void* buffer, std::size_t size) {
  if (!open_) return -1;
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    if (position_ >= buffer_start_ &&
        position_ < buffer_start_ + static_cast<std::int64_t>(buffer_length_)) {
      auto offset = static_cast<std::size_t>(position_ - buffer_start_);
      std::size_t take = std::min(size - done, buffer_length_ - offset);
      std::memcpy(out + done, buffer_.data() + offset, take);
      done += take;
      position_ += static_cast<std::int64_t>(take);
      continue;
    }
    std::size_t want = size - done;
    if (want >= buffer_.size()) {
      std::int64_t n = ReadAt(file_, out + done, want, position_);
      if (n < 0) return -1;
      done += static_cast<std::size_t>(n);
      position_ += n;
      break;
    }
    std::int64_t n = ReadAt(file_, buffer_.data(), buffer_.size(), position_);
    if (n < 0) return -1;
    buffer_start_ = position_;
    buffer_length_ = static_cast<std::size_t>(n);
    if (n == 0) break;
  }
  bytes_read_ += static_cast<std::int64_t>(done);
  return static_cast<std::int64_t>(done);
}

std::int64_t TZAWorkFile::Seek(std::int64_t offset, platform::File::Whence whence) {
  if (!open_) return -1;
  std::int64_t base = whence == platform::File::Whence::kBegin     ? 0
                      : whence == platform::File::Whence::kCurrent ? position_
                                                                   : size_;
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) ||
      base + offset < 0) {
    return -1;
  }
  position_ = base + offset;
  return position_;
}

bool TZAWorkFile::ReportProgress(int code, int message_id, std::int64_t value,
                                 const std::string& text) {
  switch (progress_mode_) {
    case kProgressTicksOnly:
      if (code == kProgressNewItem || code == kProgressTotalCount || code == kProgressNewExtra) {
        return Options().cancel != 0;
      }
      if (code >= kProgressBytes && code <= kProgressExtraBytes) code = kProgressTick;
      break;
    case kProgressExtra:
      if (code == kProgressNewItem || code == kProgressTotalCount) return Options().cancel != 0;
      if (code == kProgressBytes) code = kProgressExtraBytes;
      if (code == kProgressTotalSize) code = kProgressNewExtra;
      break;
    default:
      break;
  }
  return TZACore::ReportProgress(code, message_id, value, text);
}

std::string TZAWorkZip::PartFileName(std::uint32_t disk, std::uint32_t total_disks) const {
  if (disk + 1 >= total_disks) return FileName();
  std::string base = FileName();
  auto dot = base.rfind('.');
  auto slash = base.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  std::string number = std::to_string(disk + 1);
  if (number.size() < 2) number.insert(0, 1, '0');
  return base + ".z" + number;
}

void TZAEOC::ResetEndOfCentral() {
  kind_ = kUnknown;
  logical_size_ = 0;
  end_position_ = 0;
  this_disk_ = total_disks_ = central_disk_ = 0;
  entries_on_disk_ = total_entries_ = 0;
  central_size_ = central_offset_ = 0;
  zip64_ = false;
  zip64_end_length_ = 0;
  zip64_made_by_ = zip64_needed_ = 0;
  comment_.clear();
  prefix_size_ = 0;
  multi_part_ = false;
}

int TZAEOC::LocateEndOfCentral() {
  ResetEndOfCentral();
  if (!Open()) {
    // Something by that name that cannot be opened (no rights, a folder) is not "missing".
    const bool exists = platform::FileExists(FileName()) || platform::FolderExists(FileName());
    return -(exists ? ZA_CODE(kMsgCannotOpen) : ZA_CODE(kMsgInputMissing));
  }
  auto fail = [this](int code) {
    Close();
    return -code;
  };
  unsigned char head[8];
  if (Read(head, 4) != 4) return fail(ZA_CODE(kMsgNotAZip));
  std::uint32_t first = zip::Le32(head);
  if (first == kLocalSignature) {
    kind_ = kLocalHeader;
  } else if (first == kSpanMarker) {
    if (Read(head + 4, 4) == 4 && zip::Le32(head + 4) == kLocalSignature) {
      kind_ = kSpanned;
      multi_part_ = true;
    }
  } else if (head[0] == 'M' && head[1] == 'Z') {
    kind_ = kExecutable;
  }

  const std::int64_t size = FileSize();
  logical_size_ = size;
  if (Seek(size - kEndRecordSize, platform::File::Whence::kBegin) < 0) {
    return fail(ZA_CODE(kMsgNotAZip));  // shorter than an end record
  }
  unsigned char tail[kEndRecordSize];
  if (Read(tail, kEndRecordSize) != kEndRecordSize) return fail(ZA_CODE(kMsgEndOfCentralRead));

  int result;
  zip::EndRecord end;
  std::string scan;  // the searched tail of the file, when the record is not at the very end
  if (zip::Le32(tail) == kEndSignature) {
    end_position_ = size - kEndRecordSize;
    zip::ReadEndRecord(tail, end);
    result = kAtEnd;
    // A comment length here would run past the end of the file: there is no comment.
    if (end.comment_length != 0) result = kWarnComment;
  } else {
    const std::int64_t length = std::min<std::int64_t>(size, kMaxCommentLength + kEndRecordSize);
    if (Seek(size - length, platform::File::Whence::kBegin) < 0) {
      return fail(ZA_CODE(kMsgSeekInput));
    }
    scan.resize(static_cast<std::size_t>(length));
    if (Read(scan.data(), scan.size()) != length) return fail(ZA_CODE(kMsgEndOfCentralRead));
    // The record nearest the end wins; the last 22 bytes were checked above.
    std::int64_t found = -1;
    for (std::int64_t p = length - kEndRecordSize - 1; p >= 0; --p) {
      if (zip::Le32(scan.data() + p) == kEndSignature) {
        found = p;
        break;
      }
    }
    if (found < 0) return fail(ZA_CODE(kMsgNotAZip));
    end_position_ = size - length + found;
    zip::ReadEndRecord(scan.data() + found, end);
    const std::int64_t after = length - found - kEndRecordSize;
    const std::uint16_t stored = end.comment_length;
    const std::int64_t kept = std::min<std::int64_t>(stored, after);
    comment_.assign(scan.data() + found + kEndRecordSize, static_cast<std::size_t>(kept));
    if (stored != after) {
      logical_size_ = end_position_ + kEndRecordSize + kept;
      result = kWarnComment;
    } else {
      result = kAtEnd;
    }
  }

  this_disk_ = end.this_disk;
  total_disks_ = this_disk_ + 1;
  multi_part_ = multi_part_ || this_disk_ != 0;
  central_disk_ = end.central_disk;
  entries_on_disk_ = end.entries_on_disk;
  total_entries_ = end.total_entries;
  central_size_ = end.central_size;
  central_offset_ = end.central_offset;
  if (this_disk_ == 0xFFFF || central_disk_ == 0xFFFF || entries_on_disk_ == 0xFFFF ||
      total_entries_ == 0xFFFF || central_size_ == 0xFFFFFFFF || central_offset_ == 0xFFFFFFFF) {
    result |= kNeedsZip64;
  }
  return result & (kWarnComment | kWarnStructure | kNeedsZip64);
}

namespace {

// A 64-bit entry count from a ZIP64 end record as the component keeps it (entries are indexed by
// int): counts past that are not cut off but held at the largest.
std::uint32_t ClampedCount(std::uint64_t count) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

int TZAEOC::ReadZip64End(int result) {
  // Where the directory should end: just before the end record, or before the ZIP64 end record
  // and its locator when the archive has them.
  std::int64_t directory_end = end_position_;
  const std::int64_t locator_at = end_position_ - static_cast<std::int64_t>(zip::kZip64LocatorSize);
  if ((result & kNeedsZip64) && locator_at >= 0) {
    if (Seek(locator_at, platform::File::Whence::kBegin) < 0) return -ZA_CODE(kMsgSeekInput);
    unsigned char locator_bytes[zip::kZip64LocatorSize];
    if (Read(locator_bytes, sizeof locator_bytes) !=
        static_cast<std::int64_t>(sizeof locator_bytes)) {
      return -ZA_CODE(kMsgEndOfCentralRead);
    }
    zip::Zip64Locator locator;
    zip::ReadZip64Locator(locator_bytes, locator);
    if (zip::Le32(locator_bytes) == kZip64LocatorSignature &&
        !(this_disk_ == 0xFFFF && locator.total_disks < 0xFFFF)) {
      total_disks_ = locator.total_disks;
      this_disk_ = locator.total_disks - 1;
      if (locator.end_disk + 1 != total_disks_) return -ZA_CODE(kMsgEndOfCentralRead);
      const std::uint64_t end_at = locator.end_offset;
      if (end_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          Seek(static_cast<std::int64_t>(end_at), platform::File::Whence::kBegin) < 0) {
        return -ZA_CODE(kMsgSeekInput);
      }
      unsigned char end_bytes[zip::kZip64EndSize];
      if (Read(end_bytes, sizeof end_bytes) != static_cast<std::int64_t>(sizeof end_bytes)) {
        return -ZA_CODE(kMsgEndOfCentralRead);
      }
      if (zip::Le32(end_bytes) == kZip64EndSignature) {
        zip::Zip64EndRecord end;
        zip::ReadZip64EndRecord(end_bytes, end);
        const std::uint64_t record_size = end.record_size;
        zip64_needed_ = end.version_needed;
        if ((zip64_needed_ & 0xFF) > 45 || record_size < 44) {
          return -ZA_CODE(kMsgUnsupportedVersion);
        }
        zip64_made_by_ = end.version_made_by;
        zip64_end_length_ = record_size + 12;
        if (central_disk_ == 0xFFFF) central_disk_ = end.central_disk;
        // Counts are 64-bit here and 32-bit in the component. Cutting off the high half would
        // turn a claim of 2^40 entries into none at all, a directory read as empty without a
        // word; kept at the largest count instead, the directory is read until its records run
        // out and that is reported.
        if (total_entries_ == 0xFFFF) total_entries_ = ClampedCount(end.total_entries);
        if (entries_on_disk_ == 0xFFFF) entries_on_disk_ = ClampedCount(end.entries_on_disk);
        if (central_size_ == 0xFFFFFFFF) central_size_ = end.central_size;
        if (central_offset_ == 0xFFFFFFFF) central_offset_ = end.central_offset;
        zip64_ = true;
        if (zip64_end_length_ <= static_cast<std::uint64_t>(locator_at)) {
          directory_end = locator_at - static_cast<std::int64_t>(zip64_end_length_);
        }
      }
    }
  }
  // Bytes before the directory that its stated offset does not count (an executable prefix, or
  // a damaged offset). Computed in unsigned arithmetic: hostile sizes must not overflow. A
  // directory that starts in an earlier part of a split archive has its offset in that part, so
  // this part's size tells nothing about a prefix.
  prefix_size_ = central_disk_ != this_disk_
                     ? 0
                     : static_cast<std::int64_t>(static_cast<std::uint64_t>(directory_end) -
                                                 central_size_ - central_offset_);
  if (prefix_size_ != 0) result |= kWarnStructure;
  return result & (kWarnComment | kWarnStructure);
}

}  // namespace atualiza::archive

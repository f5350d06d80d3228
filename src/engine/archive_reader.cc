/*
 * Opens a ZIP archive, finds its end record and any ZIP64 end record, reads the central directory
 * into `entries_` and checks it, then verifies each entry's local header and data descriptor
 * against that directory when asked. Open must run first: it sets `path_`, `encoding_`, `file_`
 * and `file_size_`, shifts each `local_offset` by any data in front of the archive, and gives each
 * entry the `limit` that LocateData and CheckDescriptor rely on. ReadDirectory decodes names
 * through DecodeName, and SameName repeats that decoding for local headers. Faults of the whole
 * archive throw ArchiveError; faults of one entry throw EntryError so that entry alone can be
 * skipped.
 */
#include "archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/zip_records.h"
#include "crc32.h"
#include "name_rules.h"
#include "platform/codepage.h"
#include "zipeng/zipeng.h"

namespace atualiza::engine {
namespace {

using zip::Le32;
using zip::Le64;

constexpr std::uint16_t kAesMethod = 99;

// The directory is read into memory whole; these bounds keep that (and the entry list built
// from it) well inside the engine's memory budget whatever an archive claims.
constexpr std::uint64_t kMaxDirectoryBytes = 16u << 20;
constexpr std::uint64_t kMaxEntries = 200000;

std::string Quoted(const std::string& text) { return QuotedName(text); }

// True when any byte lies outside 31..126. A name made only of bytes in that range reads the same
// in every code page, so DecodeName returns it unchanged.
bool HasHighOrControl(const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c > 126 || c < 31) return true;
  }
  return false;
}

// Returns the text of a Unicode Path field only when its version byte is 1, its stored CRC matches
// the CRC-32 of `raw`, and the rest is valid UTF-8. Otherwise it returns an empty string. When
// several such fields pass these checks, the last one wins, because `found` is overwritten on each
// match.
std::string UnicodePathField(const std::string& raw, const std::string& extra) {
  std::string found;
  zip::ForEachExtraField(extra, [&](std::uint16_t tag, std::string_view data) {
    if (tag != zip::kUnicodePathTag || data.size() < 5 ||
        static_cast<unsigned char>(data[0]) != 1) {
      return;
    }
    // The CRC ties the field to these exact name bytes. If a tool renamed the entry without
    // updating the field, the CRC no longer matches and the field is ignored.
    if (Le32(data.data() + 1) != Crc32(0, raw.data(), raw.size())) return;
    std::string text(data.substr(5));
    if (platform::IsValidUtf8(text)) found = text;
  });
  return found;
}

}  // namespace

// With ZE_ENC_AUTO the choice runs in this order: UTF-8 flag, then a valid Unicode Path field,
// then the made-by value, then whether the raw bytes are valid UTF-8. Any other `encoding` is used
// as given. For example, raw bytes that are not valid UTF-8, with flag 0x800 set, choose UTF-8
// first but fall through to the ANSI conversion below.
std::string DecodeName(const std::string& raw, std::uint16_t flags, std::uint16_t made_by,
                       const std::string& extra, int encoding) {
  std::string upath;
  // The Unicode Path field is looked up only when it may be used, so a caller-chosen OEM, ANSI or
  // UTF-8 decoding ignores it.
  if (encoding == ZE_ENC_AUTO || encoding == ZE_ENC_UPATH) upath = UnicodePathField(raw, extra);
  int use = encoding;
  if (use == ZE_ENC_AUTO) {
    // General-purpose bit 11 (0x800) marks the stored name as UTF-8.
    if (flags & 0x800) {
      use = ZE_ENC_UTF8;
    } else if (!upath.empty()) {
      use = ZE_ENC_UPATH;
    } else if (made_by <= 255 || (made_by >= 1536 && made_by <= 1791) || made_by == 2866) {
      use = ZE_ENC_OEM;
    } else if (platform::IsValidUtf8(raw)) {
      // Unix archivers store names in the system's encoding, today UTF-8, without marking it;
      // ANSI names with letters beyond ASCII practically never form valid UTF-8.
      use = ZE_ENC_UTF8;
    } else {
      use = ZE_ENC_ANSI;
    }
  }
  std::string name;
  // If the caller forces ZE_ENC_UPATH but no valid field exists, this falls through. Since `use`
  // is then neither OEM nor UTF-8, a name with high or control bytes ends in the ANSI branch.
  if (use == ZE_ENC_UPATH && !upath.empty()) {
    name = upath;
  } else if (!HasHighOrControl(raw)) {
    name = raw;
  } else if (use == ZE_ENC_OEM) {
    name = platform::ToUtf8(raw, platform::CodePage::kOem);
  } else if (use == ZE_ENC_UTF8 && platform::IsValidUtf8(raw)) {
    name = raw;
  } else {
    name = platform::ToUtf8(raw, platform::CodePage::kAnsi);
  }
  return name;
}

// Ignores the error code: callers only compare the returned count with the size they asked for.
std::size_t ArchiveReader::PRead(std::uint64_t offset, void* buffer, std::size_t size) const {
  std::size_t done = 0;
  file_.ReadAt(offset, buffer, size, &done);
  return done;
}

void ArchiveReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                           const std::string& what) const {
  std::size_t got = 0;
  const int error = file_.ReadAt(offset, buffer, size, &got);
  // A full read succeeds even if an error code is set. A short read becomes a read error when the
  // platform reports one, and an unexpected end of the archive when it does not.
  if (got == size) return;
  if (error != 0) {
    throw EntryError(ZE_MSG_READ, ZE_SKIP_READ_ERROR,
                     "cannot read " + what + " at offset " + std::to_string(offset) + " of " +
                         Quoted(path_) + ": " + std::strerror(error));
  }
  throw EntryError(ZE_MSG_UNEXPECTED_END, ZE_SKIP_READ_ERROR,
                   "archive " + Quoted(path_) + " ends at " + std::to_string(file_size_) +
                       " bytes, inside " + what + " (" + std::to_string(size) +
                       " bytes at offset " + std::to_string(offset) + ")");
}

void ArchiveReader::Open(const std::string& path, int encoding) {
  path_ = path;
  encoding_ = encoding;
  // Every later read goes through `file_`, so a failure here stops Open before any state beyond
  // `path_` and `encoding_` is set.
  if (const int error = file_.OpenForReading(path); error != 0) {
    throw ArchiveError(ZE_MSG_OPEN_ZIP,
                       "cannot open archive " + Quoted(path) + ": " + std::strerror(error));
  }
  platform::EntryStatus status;
  if (file_.Status(&status) != 0 || status.kind != platform::EntryKind::kFile) {
    throw ArchiveError(ZE_MSG_OPEN_ZIP, "archive " + Quoted(path) + " is not a regular file");
  }
  file_size_ = status.size;
  // A file too short for the fixed end record cannot be a ZIP archive, and the tail arithmetic
  // below would underflow.
  if (file_size_ < zip::kEndRecordSize) {
    throw ArchiveError(ZE_MSG_EMPTY_ZIP, "archive " + Quoted(path) + " has " +
                                             std::to_string(file_size_) +
                                             " bytes, fewer than a ZIP end record (22 bytes)");
  }

  // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
  std::size_t tail_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(file_size_, zip::kEndRecordSize + zip::kMaxCommentLength));
  // For files shorter than the end record plus the largest comment, the tail is the whole file and
  // `tail_start` is 0.
  std::uint64_t tail_start = file_size_ - tail_size;
  std::string tail(tail_size, '\0');
  std::size_t got = 0;
  if (const int error = file_.ReadAt(tail_start, tail.data(), tail_size, &got); got != tail_size) {
    throw ArchiveError(ZE_MSG_READ, "cannot read the end of archive " + Quoted(path) + ": " +
                                        std::strerror(error));
  }
  std::size_t end_pos = std::string::npos;
  // Scans backwards from the last position where a whole end record fits. With `tail_size` 22 the
  // loop runs once, with `i` 0.
  for (std::size_t i = tail_size - zip::kEndRecordSize + 1; i-- > 0;) {
    if (Le32(tail.data() + i) != zip::kEndSignature) continue;
    zip::EndRecord candidate;
    zip::ReadEndRecord(tail.data() + i, candidate);
    std::size_t comment = candidate.comment_length;
    // A candidate whose comment ends exactly at the end of the file is taken at once. This rejects
    // signature bytes that happen to appear inside a comment.
    if (i + zip::kEndRecordSize + comment == tail_size) {
      end_pos = i;
      break;
    }
    // Otherwise the candidate nearest the end whose comment still fits is kept as a fallback, in
    // case the file carries trailing bytes after the comment.
    if (end_pos == std::string::npos && i + zip::kEndRecordSize + comment <= tail_size) end_pos = i;
  }
  if (end_pos == std::string::npos) {
    throw ArchiveError(ZE_MSG_NO_CENTRAL, "no end of central directory record in the last " +
                                              std::to_string(tail_size) + " bytes of " +
                                              Quoted(path) + " (truncated, or not a ZIP archive)");
  }
  zip::EndRecord end;
  zip::ReadEndRecord(tail.data() + end_pos, end);
  std::uint64_t end_offset = tail_start + end_pos;
  std::uint32_t disk = end.this_disk;
  std::uint32_t cd_disk = end.central_disk;
  std::uint64_t count = end.total_entries;
  std::uint64_t cd_size = end.central_size;
  std::uint64_t cd_offset = end.central_offset;
  std::uint64_t cd_end = end_offset;

  // ZIP64: a locator right in front of the end record points at the ZIP64 end record.
  if (end_offset >= zip::kZip64LocatorSize + zip::kZip64EndSize) {
    char locator_bytes[zip::kZip64LocatorSize];
    if (PRead(end_offset - zip::kZip64LocatorSize, locator_bytes, zip::kZip64LocatorSize) ==
            zip::kZip64LocatorSize &&
        Le32(locator_bytes) == zip::kZip64LocatorSignature) {
      zip::Zip64Locator locator;
      zip::ReadZip64Locator(locator_bytes, locator);
      // Only a locator naming disk 0 and at most one disk describes a single-file archive.
      if (locator.end_disk != 0 || locator.total_disks > 1) {
        throw ArchiveError(ZE_MSG_MULTI_PART, "archive " + Quoted(path) + " spans " +
                                                  std::to_string(locator.total_disks) +
                                                  " parts; only single-part archives are read");
      }
      std::uint64_t rec_offset = locator.end_offset;
      std::uint64_t expected = end_offset - zip::kZip64LocatorSize - zip::kZip64EndSize;
      char rec[zip::kZip64EndSize];
      // The stored offset is used only if the ZIP64 end record found there ends at or before the
      // classic end record.
      bool found = rec_offset + zip::kZip64EndSize <= end_offset &&
                   PRead(rec_offset, rec, zip::kZip64EndSize) == zip::kZip64EndSize &&
                   Le32(rec) == zip::kZip64EndSignature;
      // `expected` is where the record must sit when it directly precedes the locator, which is
      // the place it lands after the whole archive was shifted.
      if (!found && PRead(expected, rec, zip::kZip64EndSize) == zip::kZip64EndSize &&
          Le32(rec) == zip::kZip64EndSignature) {
        // Data in front of the archive (a self-extractor stub) moved everything.
        found = true;
        rec_offset = expected;
      }
      if (!found) {
        throw ArchiveError(ZE_MSG_INVALID_ZIP, "ZIP64 end record of " + Quoted(path) +
                                                   " not found at offset " +
                                                   std::to_string(rec_offset));
      }
      zip::Zip64EndRecord end64;
      zip::ReadZip64EndRecord(rec, end64);
      disk = end64.this_disk;
      cd_disk = end64.central_disk;
      count = end64.total_entries;
      cd_size = end64.central_size;
      cd_offset = end64.central_offset;
      // In a ZIP64 archive the directory ends where the ZIP64 end record begins, not at the
      // classic end record.
      cd_end = rec_offset;
    }
  }
  if (disk != 0 || cd_disk != 0) {
    throw ArchiveError(ZE_MSG_MULTI_PART, "archive " + Quoted(path) + " is part " +
                                              std::to_string(disk + 1) +
                                              " of a multi-part archive");
  }
  // `entries_` stays empty, and no directory or overlap checks run.
  if (count == 0) return;  // an empty archive: the caller reports it
  if (cd_size > cd_end) {
    throw ArchiveError(ZE_MSG_INVALID_ZIP, "central directory of " + Quoted(path) + " (" +
                                               std::to_string(cd_size) +
                                               " bytes) is larger than the " +
                                               std::to_string(cd_end) + " bytes before its end");
  }
  // The directory is taken to end at `cd_end`, so its actual start is `cd_end - cd_size`. For
  // example, with `cd_end` 1000, `cd_size` 200 and stored `cd_offset` 600, `expected_start` is
  // 800. This means 200 bytes of data precede the archive.
  std::uint64_t expected_start = cd_end - cd_size;
  if (expected_start != cd_offset) {
    // Either data were put in front of the archive (offsets shift by the difference) or the
    // directory's position is wrong; the signature at the expected place decides.
    char sig[4];
    if (PRead(expected_start, sig, 4) != 4 || Le32(sig) != zip::kCentralHeaderSignature) {
      throw ArchiveError(ZE_MSG_INVALID_ZIP, "central directory of " + Quoted(path) +
                                                 " not found at offset " +
                                                 std::to_string(cd_offset) + " nor at " +
                                                 std::to_string(expected_start));
    }
  }
  // The directory is read at `expected_start`, where the signature was confirmed or where it
  // coincides with the stored offset.
  ReadDirectory(expected_start, cd_size, count, cd_end, encoding);
  // Local header offsets are stored relative to the unshifted archive, so each moves by the same
  // difference as the directory. In the example above, each moves by +200.
  if (expected_start > cd_offset) {
    for (Entry& e : entries_) e.local_offset += expected_start - cd_offset;
  } else if (expected_start < cd_offset) {
    for (Entry& e : entries_) {
      // Refuses an offset that would drop below zero when shifted down, rather than letting the
      // subtraction wrap.
      if (e.local_offset < cd_offset - expected_start) {
        throw ArchiveError(ZE_MSG_INVALID_ZIP, "entry " + Quoted(e.name) +
                                                   " has a local header offset before the "
                                                   "start of the archive");
      }
      e.local_offset -= cd_offset - expected_start;
    }
  }

  // Every entry's local header must begin before the directory, and no two entries may share
  // bytes: sorted by offset, each entry ends before the next begins.
  std::vector<std::uint32_t> order(entries_.size());
  // Sorting indices rather than entries keeps `entries_` in directory order, so `index` and the
  // caller's view stay unchanged.
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries_[a].local_offset < entries_[b].local_offset;
  });
  for (std::size_t k = 0; k < order.size(); ++k) {
    Entry& e = entries_[order[k]];
    // The last entry by offset is bounded by the start of the central directory.
    std::uint64_t next =
        k + 1 < order.size() ? entries_[order[k + 1]].local_offset : expected_start;
    // This is the least space an entry can take: the fixed local header plus the directory's name
    // length. The local extra field is unknown until LocateData reads it. For example, an entry at
    // 0 with a 10-byte name has `least_end` 40, since the local header is 30 bytes.
    std::uint64_t least_end = e.local_offset + zip::kLocalHeaderSize + e.raw_name.size();
    // The subtraction happens only after `least_end <= next` is known, so it cannot wrap. Two
    // entries at the same offset fail here, because `least_end` exceeds `next`. In the example
    // above, with `next` at 100, up to 60 compressed bytes pass.
    if (least_end > next || e.compressed_size > next - least_end) {
      if (k + 1 < order.size()) {
        throw ArchiveError(ZE_MSG_INVALID_ZIP,
                           "entries " + Quoted(e.name) + " and " +
                               Quoted(entries_[order[k + 1]].name) + " of " + Quoted(path) +
                               " overlap (offsets " + std::to_string(e.local_offset) + " and " +
                               std::to_string(next) + ", " + std::to_string(e.compressed_size) +
                               " compressed bytes): refused as a possible archive bomb");
      }
      throw ArchiveError(
          ZE_MSG_INVALID_ZIP,
          "entry " + Quoted(e.name) + " of " + Quoted(path) + " (offset " +
              std::to_string(e.local_offset) + ", " + std::to_string(e.compressed_size) +
              " compressed bytes) runs into the central directory at " + std::to_string(next));
    }
    // LocateData and CheckDescriptor later hold the entry's actual data and descriptor within this
    // bound.
    e.limit = next;
  }
}

void ArchiveReader::ReadDirectory(std::uint64_t cd_offset, std::uint64_t cd_size,
                                  std::uint64_t count, std::uint64_t cd_end, int encoding) {
  (void)cd_end;
  if (cd_size > kMaxDirectoryBytes || count > kMaxEntries) {
    throw ArchiveError(ZE_MSG_INVALID_ZIP,
                       "central directory of " + Quoted(path_) + " holds " + std::to_string(count) +
                           " entries in " + std::to_string(cd_size) +
                           " bytes; this engine reads at most " + std::to_string(kMaxEntries) +
                           " entries and " + std::to_string(kMaxDirectoryBytes) + " bytes");
  }
  // Each record takes at least the fixed header size, so a larger count cannot be true. Refusing
  // it also keeps the `reserve` below from following an inflated claim.
  if (count > cd_size / zip::kCentralHeaderSize) {
    throw ArchiveError(ZE_MSG_INVALID_ZIP, "end record of " + Quoted(path_) + " claims " +
                                               std::to_string(count) +
                                               " entries, more than fit in a directory of " +
                                               std::to_string(cd_size) + " bytes");
  }
  std::string cd(static_cast<std::size_t>(cd_size), '\0');
  if (PRead(cd_offset, cd.data(), cd.size()) != cd.size()) {
    throw ArchiveError(ZE_MSG_UNEXPECTED_END, "cannot read the central directory of " +
                                                  Quoted(path_) + " (" + std::to_string(cd_size) +
                                                  " bytes at " + std::to_string(cd_offset) + ")");
  }
  entries_.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  // Exactly `count` records are parsed. Bytes left in the directory after them are not examined.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string where = "central directory record " + std::to_string(i + 1) + " of " +
                        Quoted(path_) + " (offset " + std::to_string(cd_offset + pos) + ")";
    if (pos + zip::kCentralHeaderSize > cd.size() ||
        Le32(cd.data() + pos) != zip::kCentralHeaderSignature) {
      throw ArchiveError(ZE_MSG_INVALID_ZIP, where + " is missing or has no signature");
    }
    const char* r = cd.data() + pos;
    zip::CentralHeader h;
    zip::ReadCentralHeader(r, h);
    std::size_t name_len = h.name_length, extra_len = h.extra_length,
                comment_len = h.comment_length;
    // Checks the whole record, including its variable parts, before any of them is copied out of
    // `cd`.
    if (pos + zip::kCentralHeaderSize + name_len + extra_len + comment_len > cd.size()) {
      throw ArchiveError(ZE_MSG_INVALID_ZIP, where + " runs past the directory's end");
    }
    Entry e;
    e.index = static_cast<std::uint32_t>(i);
    e.made_by = h.version_made_by;
    e.flags = h.flags;
    e.method = h.method;
    // The packed DOS stamp holds the time in its low 16 bits and the date in its high 16 bits.
    e.dos_time = static_cast<std::uint16_t>(h.date_time);
    e.dos_date = static_cast<std::uint16_t>(h.date_time >> 16);
    e.crc = h.crc32;
    e.compressed_size = h.compressed_size;
    e.size = h.uncompressed_size;
    std::uint32_t disk = h.disk_start;
    e.external_attributes = h.external_attributes;
    e.local_offset = h.local_offset;
    e.raw_name.assign(r + zip::kCentralHeaderSize, name_len);
    std::string extra(r + zip::kCentralHeaderSize + name_len, extra_len);

    // A 32-bit all-ones size or offset, or a 16-bit all-ones disk number, means the real value is
    // in the ZIP64 extra field.
    bool need_size = e.size == 0xFFFFFFFFu, need_csize = e.compressed_size == 0xFFFFFFFFu,
         need_offset = e.local_offset == 0xFFFFFFFFu, need_disk = disk == 0xFFFF;
    zip::ForEachExtraField(extra, [&](std::uint16_t tag, std::string_view data) {
      if (tag == zip::kZip64ExtraTag) {
        // Each value the record needs, as far as the field holds it.
        zip::Zip64Values values(data);
        // The ZIP64 field holds only the values marked as needed, in this fixed order. Taking them
        // in any other order would misread the field. Once a value is taken, a later ZIP64 field
        // does not override it.
        if (need_size && values.Take64(e.size)) need_size = false;
        if (need_csize && values.Take64(e.compressed_size)) need_csize = false;
        if (need_offset && values.Take64(e.local_offset)) need_offset = false;
        if (need_disk && values.Take32(disk)) need_disk = false;
      } else if (tag == zip::kExtendedTimestampTag && data.size() >= 5 && (data[0] & 1)) {
        e.has_unix_mtime = true;
        // The value is read as signed 32-bit, so stamps before 1970 stay negative when widened.
        e.unix_mtime = static_cast<std::int32_t>(Le32(data.data() + 1));
      }
    });
    // A marked value that no ZIP64 field supplied would leave the all-ones placeholder in place as
    // if it were a real size or offset.
    if (need_size || need_csize || need_offset) {
      throw ArchiveError(ZE_MSG_INVALID_ZIP,
                         where + " marks its sizes or offset as ZIP64 but has no ZIP64 field");
    }
    if (disk != 0 && !need_disk) {
      throw ArchiveError(ZE_MSG_MULTI_PART, where + " has its data on part " +
                                                std::to_string(disk + 1) +
                                                "; only single-part archives are read");
    }
    // Flag bit 6 or the AES method marks strong encryption. The traditional encryption bit 0 is
    // reported separately by `encrypted()`.
    e.strong_encryption = (e.flags & 0x40) != 0 || e.method == kAesMethod;
    e.name = DecodeName(e.raw_name, e.flags, e.made_by, extra, encoding);
    // Kept apart from `name` so SameName can compare Unicode Path fields even when the caller's
    // encoding ignored them.
    e.unicode_path = UnicodePathField(e.raw_name, extra);
    entries_.push_back(std::move(e));
    // Advances past the fixed header, name, extra and comment. Each of these was checked above to
    // lie inside `cd`.
    pos += zip::kCentralHeaderSize + name_len + extra_len + comment_len;
  }
}

bool ArchiveReader::SameName(const Entry& entry, const std::string& local_raw,
                             const std::string& local_extra, std::uint16_t local_flags) const {
  // Identical bytes settle the match without any decoding.
  if (local_raw == entry.raw_name) return true;
  // Archivers may store the name differently in the two places (Windows archivers write the
  // local name in plain characters and the directory's in the OEM code page, each with a Unicode
  // Path field): the names are the same when they read the same, each decoded with its own
  // bytes and fields. The local header has no host of its own; it is the directory's.
  if (DecodeName(local_raw, local_flags, entry.made_by, local_extra, encoding_) == entry.name) {
    return true;
  }
  // An encoding chosen by the caller decodes the stored bytes only; the Unicode Path fields of
  // both places, when both are valid, still name the file the same way.
  const std::string local_unicode = UnicodePathField(local_raw, local_extra);
  // An empty local field never matches, even when the directory's field is also empty.
  return !local_unicode.empty() && local_unicode == entry.unicode_path;
}

std::uint64_t ArchiveReader::LocateData(const Entry& entry) const {
  char h[zip::kLocalHeaderSize];
  std::string what = "the local header of " + Quoted(entry.name);
  // ReadAt throws EntryError, so a truncated header skips this entry without aborting the archive.
  ReadAt(entry.local_offset, h, zip::kLocalHeaderSize, what);
  if (Le32(h) != zip::kLocalHeaderSignature) {
    throw EntryError(ZE_MSG_INVALID_ZIP, ZE_SKIP_FORMAT_WRONG,
                     "no local header for " + Quoted(entry.name) + " at offset " +
                         std::to_string(entry.local_offset) + " of " + Quoted(path_));
  }
  zip::LocalHeader header;
  zip::ReadLocalHeader(h, header);
  std::uint16_t flags = header.flags, method = header.method;
  std::size_t name_len = header.name_length, extra_len = header.extra_length;
  // The local name and extra lengths may differ from the directory's, so they are read from the
  // local header itself.
  std::string local(name_len + extra_len, '\0');
  ReadAt(entry.local_offset + zip::kLocalHeaderSize, local.data(), local.size(), what);
  if (!SameName(entry, local.substr(0, name_len), local.substr(name_len), flags)) {
    throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                     "local header at offset " + std::to_string(entry.local_offset) + " names " +
                         Quoted(local.substr(0, name_len)) + ", the central directory " +
                         Quoted(entry.name));
  }
  // Only the encryption bit of the flags is compared. The other bits may legitimately differ
  // between the two headers.
  if (method != entry.method || (flags & 1) != (entry.flags & 1)) {
    throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                     "local header of " + Quoted(entry.name) + " declares method " +
                         std::to_string(method) + (flags & 1 ? ", encrypted" : "") +
                         ", the central directory method " + std::to_string(entry.method) +
                         (entry.flags & 1 ? ", encrypted" : ""));
  }
  // With bit 3 set, the local CRC and sizes may be zero because the data descriptor carries them.
  // CheckDescriptor compares that descriptor instead.
  if (!(flags & 8)) {
    std::uint64_t crc = header.crc32, csize = header.compressed_size,
                  size = header.uncompressed_size;
    if (csize == 0xFFFFFFFFu || size == 0xFFFFFFFFu) {
      zip::ForEachExtraField(local.substr(name_len), [&](std::uint16_t tag, std::string_view data) {
        if (tag != zip::kZip64ExtraTag) return;
        zip::Zip64Values values(data);
        // The local ZIP64 field holds the uncompressed size first and the compressed size second,
        // and only the values that are marked.
        if (size == 0xFFFFFFFFu) values.Take64(size);
        if (csize == 0xFFFFFFFFu) values.Take64(csize);
      });
    }
    if (crc != entry.crc || csize != entry.compressed_size || size != entry.size) {
      throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                       "local header of " + Quoted(entry.name) + " declares " +
                           std::to_string(size) + " bytes (" + std::to_string(csize) +
                           " compressed, CRC " + Hex32(static_cast<std::uint32_t>(crc)) +
                           "), the central directory " + std::to_string(entry.size) + " (" +
                           std::to_string(entry.compressed_size) + " compressed, CRC " +
                           Hex32(entry.crc) + ")");
    }
  }
  // The data start after the local extra field, whose length can differ from the directory's.
  std::uint64_t data = entry.local_offset + zip::kLocalHeaderSize + name_len + extra_len;
  // Compared by subtraction only after `data <= limit` is known, so a huge compressed size cannot
  // wrap the sum.
  if (data > entry.limit || entry.compressed_size > entry.limit - data) {
    throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                     "data of " + Quoted(entry.name) + " (" +
                         std::to_string(entry.compressed_size) + " bytes at offset " +
                         std::to_string(data) + ") run into the next record at offset " +
                         std::to_string(entry.limit) + " (overlapping entries)");
  }
  return data;
}

void ArchiveReader::CheckDescriptor(const Entry& entry, std::uint64_t data_offset) const {
  if (!entry.has_descriptor()) return;
  // LocateData already held `at` within `limit`, so `limit - at` below cannot wrap.
  std::uint64_t at = data_offset + entry.compressed_size;
  // 24 bytes fit the largest descriptor: signature, CRC and two 64-bit sizes. Less is read when
  // the next record begins sooner. Zero room skips the read, and no form can then match.
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(24, entry.limit - at));
  char d[24];
  std::memset(d, 0, sizeof d);
  if (room > 0) ReadAt(at, d, room, "the data descriptor of " + Quoted(entry.name));
  // Tests one descriptor layout at byte `p`: the CRC, then the two sizes as 4 or 8 bytes each. For
  // example, a narrow form after a signature needs 16 bytes of room and a wide one needs 24.
  auto matches = [&](std::size_t p, bool wide) {
    std::size_t need = p + (wide ? 20 : 12);
    if (need > room || Le32(d + p) != entry.crc) return false;
    std::uint64_t csize = wide ? Le64(d + p + 4) : Le32(d + p + 4);
    std::uint64_t size = wide ? Le64(d + p + 12) : Le32(d + p + 8);
    return csize == entry.compressed_size && size == entry.size;
  };
  // The signature is optional, so both the signed and unsigned layouts are tried below.
  bool sig = room >= 4 && Le32(d) == zip::kDataDescriptorSignature;
  // Any one of the four layouts agreeing with the directory's CRC and both sizes is accepted.
  if ((sig && (matches(4, false) || matches(4, true))) || matches(0, false) || matches(0, true)) {
    return;
  }
  throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                   "data descriptor of " + Quoted(entry.name) + " at offset " + std::to_string(at) +
                       " does not match the central directory (CRC " + Hex32(entry.crc) + ", " +
                       std::to_string(entry.compressed_size) + " compressed, " +
                       std::to_string(entry.size) + " bytes)");
}

}  // namespace atualiza::engine

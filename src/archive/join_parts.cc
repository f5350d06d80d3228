/*
 * Builds one archive file out of the parts of a split ZIP. JoinArchiveParts copies each part's
 * bytes, up to the start of the central directory, into a temporary file, noting in base where
 * each part begins. It then writes a fresh central directory from the parsed records, with offsets
 * shifted by those bases, and finally the end records. The Put helpers write little-endian fields.
 * Any failure closes and deletes the temporary file before the exception leaves.
 */
#include "archive/join_parts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "archive/central.h"
#include "archive/errors.h"
#include "archive/message_table.h"
#include "common/zip_records.h"
#include "platform/files.h"

namespace atualiza::archive {
namespace {

constexpr int kZAUnit = kUnitJoin;
constexpr std::uint32_t kSplitMarker = 0x08074b50;
constexpr std::uint32_t kSingleSegmentMarker = 0x30304b50;  // "PK00"
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kMax16 = 0xFFFF;
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
constexpr std::uint32_t kMaxParts = 999;

// Little-endian, as ZIP stores every number; Put32 and Put64 write the lower half first.
void Put16(std::string& out, std::uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint64_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, (v >> 16) & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, v & kMax32);
  Put32(out, v >> 32);
}

// The record's extra fields without its ZIP64 field, followed by a new one holding whichever of
// the sizes and the offset do not fit their 32-bit places.
std::string RebuildExtra(const TZAZRec& rec, std::uint64_t offset) {
  std::string extra;
  std::string_view old = rec.extra();
  std::size_t at = 0;
  // Walks the tag-length-data records; a record whose length runs past the end stops the walk.
  while (at + 4 <= old.size()) {
    const std::uint16_t tag = zip::Le16(old.data() + at);
    const std::size_t length = zip::Le16(old.data() + at + 2);
    if (at + 4 + length > old.size()) break;
    // Old ZIP64 fields go; one is rebuilt below with the new offset.
    if (tag != 0x0001) extra.append(old.substr(at, 4 + length));
    at += 4 + length;
  }
  extra.append(old.substr(at));  // a damaged tail is kept as it was

  std::string zip64;
  // Values go in ZIP64 order (uncompressed size, compressed size, offset), and only those that
  // reach 0xFFFFFFFF; a 5 GB entry at offset 100 gets 16 bytes of data plus the 4-byte field
  // header.
  if (rec.uncompressed_size >= kMax32) Put64(zip64, rec.uncompressed_size);
  if (rec.compressed_size >= kMax32) Put64(zip64, rec.compressed_size);
  if (offset >= kMax32) Put64(zip64, offset);
  if (!zip64.empty()) {
    std::string field;
    Put16(field, 0x0001);
    Put16(field, zip64.size());
    extra.insert(0, field + zip64);
  }
  return extra;
}

std::string CentralRecord(const TZAZRec& rec, std::uint64_t offset, std::string_view name_of) {
  const std::string extra = RebuildExtra(rec, offset);
  // The extra length is a 16-bit field in the record.
  if (extra.size() > kMax16) {
    throw EZipArchiver(ZA_CODE(kMsgCentralRead),
                       LoadZipStr(kMsgCentralRead) + ": the extra data of '" +
                           std::string(name_of) + "' would grow past 65535 bytes");
  }
  std::string out;
  Put32(out, TZACentral::kCentralSignature);
  Put16(out, rec.version_made_by);
  Put16(out, rec.version_needed);
  Put16(out, rec.flags);
  Put16(out, rec.method);
  Put32(out, rec.date_time);
  Put32(out, rec.crc32);
  // A value clamps to 0xFFFFFFFF exactly when RebuildExtra put its full value in the ZIP64 field,
  // since both use the same >= test.
  Put32(out, std::min<std::uint64_t>(rec.compressed_size, kMax32));
  Put32(out, std::min<std::uint64_t>(rec.uncompressed_size, kMax32));
  Put16(out, rec.name_length);
  Put16(out, extra.size());
  Put16(out, rec.comment_length);
  Put16(out, 0);  // every entry is on the one part now
  Put16(out, rec.internal_attributes);
  Put32(out, rec.external_attributes);
  Put32(out, std::min<std::uint64_t>(offset, kMax32));
  out += rec.raw_name();
  out += extra;
  out += rec.comment();
  return out;
}

std::string EndRecords(std::uint64_t count, std::uint64_t central_offset,
                       std::uint64_t central_size, std::string_view comment) {
  std::string out;
  // ZIP64 end records are needed once the count reaches 0xFFFF or the directory offset or size
  // reaches 0xFFFFFFFF, the same limits the clamps below use.
  const bool zip64 = count >= kMax16 || central_offset >= kMax32 || central_size >= kMax32;
  if (zip64) {
    // The ZIP64 end record is written straight after the directory, so that is where the locator
    // points.
    const std::uint64_t zip64_end_at = central_offset + central_size;
    Put32(out, TZAEOC::kZip64EndSignature);
    // Size of the record after its signature and this field: 2+2+4+4+8+8+8+8 = 44 bytes.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, central_size);
    Put64(out, central_offset);
    Put32(out, TZAEOC::kZip64LocatorSignature);
    Put32(out, 0);
    Put64(out, zip64_end_at);
    Put32(out, 1);
  }
  Put32(out, TZAEOC::kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, std::min<std::uint64_t>(count, kMax16));
  Put16(out, std::min<std::uint64_t>(count, kMax16));
  Put32(out, std::min<std::uint64_t>(central_size, kMax32));
  Put32(out, std::min<std::uint64_t>(central_offset, kMax32));
  // The comment length is a 16-bit field, so a longer comment is cut to 65535 bytes.
  const std::size_t comment_length = std::min<std::size_t>(comment.size(), kMax16);
  Put16(out, comment_length);
  out += comment.substr(0, comment_length);
  return out;
}

// Copies `length` bytes from `in` at `from` to the end of `out`.
void CopyRange(platform::File& in, std::int64_t from, std::int64_t length, platform::File& out,
               std::vector<char>& buffer) {
  in.Seek(from, platform::File::Whence::kBegin);
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())));
    const std::size_t got = in.Read(buffer.data(), want);
    // A zero read before length is used up means the part is shorter than the range; the message
    // gives the bytes still missing.
    if (got == 0) {
      throw EZipArchiver(ZA_CODE(kMsgFileCopy), LoadZipStr(kMsgFileCopy) + ": '" + in.path() +
                                                    "' ended " + std::to_string(length) +
                                                    " bytes early");
    }
    out.Write(buffer.data(), got);
    length -= static_cast<std::int64_t>(got);
  }
}

}  // namespace

std::string JoinArchiveParts(const TZAZipFile& zip, const std::string& folder) {
  // The count of parts comes from the archive: check it against the parts a name can number
  // (".z01" to ".z999") before anything is allocated for them.
  const std::uint32_t parts = zip.TotalDisks();
  // Zero parts is refused too, since parts - 1 below would wrap.
  if (parts == 0 || parts > kMaxParts) {
    throw EZipArchiver(
        ZA_CODE(kMsgTooManyParts),
        LoadZipStr(kMsgTooManyParts) + ": the archive claims " + std::to_string(parts) + " parts");
  }
  std::vector<std::int64_t> base(parts, 0);  // joined offset of each part's byte 0
  platform::File out;
  try {
    // The temporary file is created before the try block below, so a failure here leaves nothing
    // to delete.
    out = platform::File::CreateTemporary(folder, "ZAJ");
  } catch (const platform::PlatformError& e) {
    throw EZipArchiver(ZA_CODE(kMsgCannotWrite),
                       ZipFmtLoadStr(kMsgCannotWrite, {ZipArg(folder)}) + ": " + e.what());
  }
  const std::string joined = out.path();
  try {
    std::vector<char> buffer(kCopyBlock);
    std::int64_t written = 0;
    // The entries' data end where the central directory starts; the parts after that one hold
    // only the rest of the directory and the end records, which are written anew.
    const std::uint32_t last = std::min(zip.CentralDisk(), parts - 1);
    for (std::uint32_t disk = 0; disk <= last; ++disk) {
      const std::string name = zip.PartFileName(disk, parts);
      if (!platform::FileExists(name)) {
        throw EZipArchiver(ZA_CODE(kMsgInputMissing),
                           LoadZipStr(kMsgInputMissing) + ": part " + std::to_string(disk + 1) +
                               " of " + std::to_string(parts) + " ('" + name + "')");
      }
      platform::File in(name, platform::File::Mode::kRead);
      std::int64_t start = 0;
      std::int64_t end = in.Size();
      if (disk == 0 && end >= 4) {
        unsigned char head[4];
        in.ReadAt(0, head, 4);
        const std::uint32_t marker = zip::Le32(head);
        // Only part 0 is checked for a split marker; skipping it keeps those 4 bytes out of the
        // joined file.
        if (marker == kSplitMarker || marker == kSingleSegmentMarker) start = 4;
      }
      if (disk == last) {
        // The old directory and end records are replaced by new ones.
        const std::uint64_t directory = zip.CentralOffset();
        // The central offset counts from the start of its own part, so it must lie within the
        // bytes being copied.
        if (directory < static_cast<std::uint64_t>(start) ||
            directory > static_cast<std::uint64_t>(end)) {
          throw EZipArchiver(ZA_CODE(kMsgEndOfCentralRead),
                             LoadZipStr(kMsgEndOfCentralRead) + ": the directory offset " +
                                 std::to_string(directory) + " lies outside part " +
                                 std::to_string(disk + 1) + " ('" + name + "', " +
                                 std::to_string(end) + " bytes)");
        }
        end = static_cast<std::int64_t>(directory);
      }
      // base turns a part-relative offset into a joined one: if part 0 starts with a marker,
      // base[0] is -4, so an entry at offset 4 lands at 0; if part 0 then copied 996 bytes,
      // base[1] is 996 and offset 10 on part 1 lands at 1006.
      base[disk] = written - start;
      CopyRange(in, start, end - start, out, buffer);
      written += end - start;
    }

    std::string central;
    const std::uint64_t central_offset = static_cast<std::uint64_t>(written);
    for (const TZAZRec& rec : zip.Records()) {
      // An entry on a part after the directory's would point into bytes that were never copied.
      if (rec.disk_start > last) {
        throw EZipArchiver(ZA_CODE(kMsgCentralRead),
                           LoadZipStr(kMsgCentralRead) + ": '" + std::string(rec.raw_name()) +
                               "' starts on part " + std::to_string(rec.disk_start + 1) + " of " +
                               std::to_string(parts));
      }
      const std::int64_t offset =
          base[rec.disk_start] + static_cast<std::int64_t>(rec.local_offset);
      central += CentralRecord(rec, static_cast<std::uint64_t>(offset), rec.raw_name());
      // The directory is written in blocks of about 1 MiB, so it never has to sit in memory whole.
      if (central.size() >= kCopyBlock) {
        out.Write(central);
        written += static_cast<std::int64_t>(central.size());
        central.clear();
      }
    }
    out.Write(central);
    written += static_cast<std::int64_t>(central.size());
    // Measured from the bytes written, so it includes every flushed block.
    const std::uint64_t central_size = static_cast<std::uint64_t>(written) - central_offset;
    out.Write(EndRecords(zip.Records().size(), central_offset, central_size, zip.Comment()));
    out.Close();
  } catch (const platform::PlatformError& e) {
    // On a platform failure: close, delete, and report it as a copy error; other exceptions get
    // the same cleanup and pass on unchanged.
    out.Close();
    platform::DeleteFile(joined);
    throw EZipArchiver(ZA_CODE(kMsgFileCopy), LoadZipStr(kMsgFileCopy) + ": " + e.what());
  } catch (...) {
    out.Close();
    platform::DeleteFile(joined);
    throw;
  }
  return joined;
}

}  // namespace atualiza::archive

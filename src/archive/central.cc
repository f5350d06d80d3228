/*
 * Reads a ZIP archive's central directory into records and finds entries in it by exact name or by
 * wildcard specification. OpenArchive finds the end record and any Zip64 end record.
 * ReadCentralDirectory then seeks to where the directory really starts, loads it in one block per
 * part into the `stored_` arena and parses each record with Take and ReadCentralRecord, so records
 * point at those bytes. Names, encodings and hashes are worked out only when first asked for and
 * are cached in each record's status bits and in the `names_` arena. TZAZipFile builds its hash
 * list on the first lookup and falls back to a scan in record order once the name caches are
 * dropped.
 */
#include "archive/central.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/zip_archiver.h"
#include "common/wildcard.h"
#include "common/zip_records.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace atualiza::archive {
namespace {

constexpr int kZAUnit = kUnitCentral;
// Caps how large arena blocks grow: they double from 4096 after Clear up to this size, while a
// single larger request still gets a block of exactly its own size.
constexpr std::size_t kMaxArenaBlock = 1 << 20;

// "|" counts as a wildcard because FileSpecMatch splits alternatives on it; a mask with none of
// these characters is looked up as an exact name.
bool HasWildcards(std::string_view mask) {
  return mask.find_first_of("*?|") != std::string_view::npos;
}

// File specifications fold as the component's names do (UpperCaseUnit, the folding of the name
// hash) and match code unit by code unit.
std::u16string UpperUnits(std::string_view utf8) {
  std::u16string units = platform::Utf8ToUtf16(utf8);
  for (char16_t& u : units) u = UpperCaseUnit(u);
  return units;
}

}  // namespace

// Bump allocation: when the request does not fit, the rest of the current block is abandoned and a
// new block of max(size, next size) starts. Blocks never move, so returned pointers stay valid
// until Clear. After Clear, Allocate(100) makes a 4096-byte block, leaves 3996 free and sets the
// next size to 8192.
char* ByteArena::Allocate(std::size_t size) {
  if (size == 0) return nullptr;
  if (size > free_size_) {
    std::size_t block = std::max(size, next_block_size_);
    blocks_.push_back(std::make_unique<char[]>(block));
    free_ = blocks_.back().get();
    free_size_ = block;
    next_block_size_ = std::min(next_block_size_ * 2, kMaxArenaBlock);
  }
  char* out = free_;
  free_ += size;
  free_size_ -= size;
  return out;
}

// An empty input yields an empty view with a null data pointer.
std::string_view ByteArena::Store(std::string_view bytes) {
  char* at = Allocate(bytes.size());
  if (at == nullptr) return {};
  std::memcpy(at, bytes.data(), bytes.size());
  return {at, bytes.size()};
}

// Frees every block, so every view handed out by Allocate or Store becomes invalid; records
// pointing into the arena must be dropped first.
void ByteArena::Clear() {
  blocks_.clear();
  next_block_size_ = 4096;
  free_ = nullptr;
  free_size_ = 0;
}

// The name and each alternative are split at their last "/" and matched as a folder part and a
// file part, both folded to upper case. For mask "*.EXE|docs\*.txt" and name "Docs/read.TXT", the
// second alternative becomes folder "DOCS/" and file "*.TXT", compared with "DOCS/" and
// "READ.TXT".
bool FileSpecMatch(std::string_view mask, std::string_view name) {
  std::u16string upper_name = UpperUnits(name);
  auto split = [](std::u16string_view s) {
    auto slash = s.rfind(u'/');
    return slash == std::u16string_view::npos
               ? std::pair{std::u16string_view(), s}
               : std::pair{s.substr(0, slash + 1), s.substr(slash + 1)};
  };
  auto [name_folder, name_file] = split(upper_name);
  std::size_t start = 0;
  // "<=" lets an empty mask, or a "|" at the mask's end, test one empty alternative.
  while (start <= mask.size()) {
    std::size_t bar = mask.find('|', start);
    std::string_view alternative =
        mask.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    std::string normal(alternative);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    std::u16string upper_spec = UpperUnits(normal);
    auto [spec_folder, spec_file] = split(upper_spec);
    // A mask without a folder matches files in any folder.
    bool folder_ok = spec_folder.empty() || wildcard::Match(spec_folder, name_folder);
    if (folder_ok && wildcard::Match(spec_file, name_file)) return true;
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return false;
}

TZAZRec& TZACentral::Record(int index) {
  if (index < 0 || index >= Count()) {
    // The error carries the index that was asked for and the highest valid index.
    throw EZipArchiver(ZA_CODE(kMsgIndexRange), {std::int64_t{index}, std::int64_t{Count() - 1}});
  }
  return records_[static_cast<std::size_t>(index)];
}

// The records go first because they point into both arenas that are freed after them.
void TZACentral::ClearRecords() {
  records_.clear();
  records_.shrink_to_fit();
  stored_.Clear();
  names_.Clear();
}

// Takes no bounds check: callers pass a valid index. An encoding set in the options overrides
// everything; otherwise the decided encoding is cached in the record's status bits, so
// DecideEncoding runs at most once per record until the caches are dropped.
TZAEncodingOpts TZACentral::EncodingOf(int index) {
  TZAZRec& rec = records_[static_cast<std::size_t>(index)];
  TZAEncodingOpts chosen = Options().encoding;
  if (chosen != zeoAuto) return chosen;
  TZAEncodingOpts cached = rec.CachedEncoding();
  if (cached != zeoAuto) return cached;
  chosen =
      DecideEncoding(rec.flags, rec.version_made_by, rec.raw_name(), rec.extra(), rec.comment());
  rec.status = (rec.status & ~kStatusEncodingMask) |
               (static_cast<std::uint32_t>(chosen) << kStatusEncodingShift);
  return chosen;
}

// A non-null `decoded` marks a name as already worked out. Plain names reuse the raw bytes without
// copying; others are decoded once into the `names_` arena.
std::string_view TZACentral::DecodedName(int index) {
  TZAZRec& rec = records_[static_cast<std::size_t>(index)];
  if (rec.decoded != nullptr || rec.name_length == 0) return rec.decoded_name();
  TZAEncodingOpts encoding = EncodingOf(index);
  const std::string_view raw = rec.raw_name();
  // Plain names with no "\" read as they are stored: point at the stored bytes.
  if (encoding != zeoUPath && IsPlainName(raw)) {
    rec.SetDecodedName(raw);
  } else {
    std::string name = DecodeEntryName(raw, rec.extra(), encoding);
    // An empty result still counts as decoded: point at an empty stored text.
    rec.SetDecodedName(name.empty() ? std::string_view("", 0) : names_.Store(name));
  }
  return rec.decoded_name();
}

std::uint32_t TZACentral::HashOf(int index) {
  TZAZRec& rec = records_[static_cast<std::size_t>(index)];
  if (!(rec.status & kStatusHashValid)) {
    // Most names are plain ASCII stored as shown: check that and hash in one pass.
    std::uint32_t hash = 0;
    // The fast path runs only while no decoded name is cached and the encoding is not zeoUPath. On
    // success the raw bytes also become the decoded name, so a later DecodedName does no decoding.
    if (rec.decoded == nullptr && EncodingOf(index) != zeoUPath &&
        HashPlainName(rec.raw_name(), hash)) {
      rec.SetDecodedName(rec.raw_name());
    } else {
      hash = NameHash(DecodedName(index));
    }
    rec.hash = hash;
    rec.status |= kStatusHashValid;
  }
  return rec.hash;
}

// The views are cleared before `names_` is freed so that no record keeps a dangling pointer; raw
// names in `stored_` are untouched.
void TZACentral::DropNameCaches() {
  for (TZAZRec& rec : records_) {
    rec.SetDecodedName({});
    rec.status &= ~(kStatusEncodingMask | kStatusHashValid);
  }
  names_.Clear();
}

// Returns 0 when the Zip64 field does not apply (version needed below 4.5, or no field), 1 once it
// has been applied, or a negative code. Values are taken in a fixed order, and only for fields
// saturated at their 16- or 32-bit maximum: with just the compressed size at 0xFFFFFFFF, it
// receives the field's first 8 bytes.
int TZACentral::ApplyZip64Extra(TZAZRec& rec) {
  if ((rec.version_needed & 0xFF) < 45) return 0;
  auto field = zip::FindExtraField(rec.extra(), zip::kZip64ExtraTag);
  if (!field) return 0;
  // Every value the record needs must be there.
  zip::Zip64Values values(*field);
  if (rec.uncompressed_size == 0xFFFFFFFF && !values.Take64(rec.uncompressed_size)) {
    return -ZA_CODE(kMsgZip64Field);
  }
  if (rec.compressed_size == 0xFFFFFFFF && !values.Take64(rec.compressed_size)) {
    return -ZA_CODE(kMsgZip64Field);
  }
  if (rec.local_offset == 0xFFFFFFFF && !values.Take64(rec.local_offset)) {
    return -ZA_CODE(kMsgZip64Field);
  }
  if (rec.disk_start == 0xFFFF && !values.Take32(rec.disk_start)) return -ZA_CODE(kMsgZip64Field);
  return 1;
}

// Requires the file to stand right after the loaded block. Bytes inside the block are returned
// without copying. Otherwise the block's remainder is copied to an arena buffer and the rest is
// read from the file: with a 100-byte block, 90 used and Take(46), 10 bytes are copied and 36 are
// read. `got` is short at end of file.
const char* TZACentral::Take(std::size_t size, std::size_t& got) {
  if (size <= block_.size() - block_used_) {
    const char* at = block_.data() + block_used_;
    block_used_ += size;
    got = size;
    return at;
  }
  // Past the loaded block: the rest comes from the file, which stands at the block's end.
  const std::size_t in_block = block_.size() - block_used_;
  char* out = stored_.Allocate(size);
  if (in_block != 0) std::memcpy(out, block_.data() + block_used_, in_block);
  block_used_ = block_.size();
  const std::int64_t n = Read(out + in_block, size - in_block);
  got = in_block + static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
  return out;
}

// Returns a negative code, or ApplyZip64Extra's 0 or 1. A short variable part is blamed on the
// part that ran short: with name 10, extra 20, comment 5 and 25 bytes got, it reports
// kMsgSeekArchive.
int TZACentral::ReadCentralRecord(TZAZRec& rec) {
  std::size_t got = 0;
  const char* fixed = Take(kCentralHeaderSize, got);
  if (got != kCentralHeaderSize) return -ZA_CODE(kMsgCentralRead);
  if (zip::Le32(fixed) != kCentralSignature) return -ZA_CODE(kMsgCentralSignature);
  zip::ReadCentralHeader(fixed, rec);

  const std::size_t total = std::size_t{rec.name_length} + rec.extra_length + rec.comment_length;
  const char* bytes = total ? Take(total, got) : nullptr;
  if (total != 0 && got != total) {
    if (got < rec.name_length) return -ZA_CODE(kMsgCentralNameRead);
    if (got < std::size_t{rec.name_length} + rec.extra_length) return -ZA_CODE(kMsgSeekArchive);
    return -ZA_CODE(kMsgCommentRead);
  }
  rec.stored = bytes;
  // Resetting status clears any cached encoding and hash bits along with the folder flag.
  rec.status = 0;
  if (rec.name_length != 0 && bytes[rec.name_length - 1] == '/') rec.status |= kStatusDirOnly;
  return ApplyZip64Extra(rec);
}

void TZACentral::SwitchToPart(std::uint32_t part) {
  const std::string name = PartFileName(part, total_disks_);
  if (SwitchFile(name)) return;
  const bool missing = !platform::FileExists(name) && !platform::FolderExists(name);
  const int code = missing ? kMsgInputMissing : kMsgCannotOpen;
  // Parts count from 0 inside the code, so the message shows part + 1.
  throw EZipArchiver(ZA_CODE(code), LoadZipStr(code) + ": part " + std::to_string(part + 1) +
                                        " of " + std::to_string(total_disks_) + " ('" + name +
                                        "')");
}

// Moves the file position 4 bytes on; the caller seeks again before reading.
bool TZACentral::HoldsCentralSignature() {
  unsigned char signature[4];
  if (Read(signature, 4) != 4) throw EZipArchiver(ZA_CODE(kMsgCentralRead));
  return zip::Le32(signature) == kCentralSignature;
}

void TZACentral::ReadCentralDirectory() {
  if (!IsOpen()) throw EZipArchiver(ZA_CODE(kMsgCannotOpen));
  ClearRecords();
  generation_ = Owner().NextGeneration();
  Notify(TZACentralChange::kCleared);

  // Where the directory must start if the end record's sizes are right.
  const std::uint64_t stated = central_offset_;
  std::int64_t start;
  std::uint32_t part = this_disk_;
  if (central_disk_ != this_disk_) {
    // The directory starts in an earlier part of a split archive and may run on into the parts
    // after it. Its stated offset counts from that part's beginning.
    part = central_disk_;
    if (part > this_disk_) {
      throw EZipArchiver(ZA_CODE(kMsgEndOfCentralRead),
                         LoadZipStr(kMsgEndOfCentralRead) +
                             ": the central directory starts in part " + std::to_string(part + 1) +
                             " of " + std::to_string(total_disks_));
    }
    SwitchToPart(part);
    start = 0;
    // An offset of 0 already means the part's beginning. Any other offset is used only when it
    // lies inside the part and a signature is found there; otherwise the code warns and starts at
    // 0.
    if (stated != 0) {
      if (stated < static_cast<std::uint64_t>(FileSize()) &&
          Seek(static_cast<std::int64_t>(stated), platform::File::Whence::kBegin) >= 0 &&
          HoldsCentralSignature()) {
        start = static_cast<std::int64_t>(stated);
      } else {
        ReportMessage(ZA_CODE(kMsgZipStructureWarning));
      }
    }
  } else {
    if (zip64_) {
      start = stated > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? -1
                  : static_cast<std::int64_t>(stated);
    } else {
      // Without Zip64 the start is worked back from the logical end: the end record, the comment
      // and the directory's stated size lie just before it.
      start = logical_size_ -
              static_cast<std::int64_t>(comment_.size() + central_size_ + kEndRecordSize);
    }
    // When the stated and computed starts differ, the stated one wins only if a signature is found
    // there; otherwise the computed start stays.
    if (stated != static_cast<std::uint64_t>(start)) {
      ReportMessage(ZA_CODE(kMsgZipStructureWarning));
      if (stated > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          Seek(static_cast<std::int64_t>(stated), platform::File::Whence::kBegin) < 0) {
        throw EZipArchiver(ZA_CODE(kMsgSeekArchive));
      }
      if (HoldsCentralSignature()) start = static_cast<std::int64_t>(stated);
    }
  }
  if (Seek(start, platform::File::Whence::kBegin) < 0) {
    throw EZipArchiver(ZA_CODE(kMsgSeekArchive));
  }

  // Load the directory with one read per part and let the records point into it. Its size comes
  // from the end record, so it is bounded by the bytes the parts hold and by what the stated
  // number of records could need; records past it are read from the file.
  constexpr std::uint64_t kLargestRecord = kCentralHeaderSize + 3 * 65535;
  std::uint64_t wanted = std::min(central_size_, std::uint64_t{total_entries_} * kLargestRecord);
  block_ = {};
  block_used_ = 0;
  if (part == this_disk_) {
    wanted = std::min(
        wanted, static_cast<std::uint64_t>(std::max<std::int64_t>(FileSize() - Position(), 0)));
    if (wanted != 0) {
      char* block = stored_.Allocate(static_cast<std::size_t>(wanted));
      const std::int64_t n = Read(block, static_cast<std::size_t>(wanted));
      block_ = std::string_view(block, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    }
  } else {
    // Reads on through later parts until enough bytes are gathered, this part is reached, or a
    // read comes up short.
    std::string gathered;
    for (;;) {
      const auto here =
          static_cast<std::uint64_t>(std::max<std::int64_t>(FileSize() - Position(), 0));
      const std::size_t have = gathered.size();
      const auto take = static_cast<std::size_t>(std::min(wanted - have, here));
      gathered.resize(have + take);
      const std::int64_t n = Read(gathered.data() + have, take);
      gathered.resize(have + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
      if (gathered.size() >= wanted || part == this_disk_ || n != static_cast<std::int64_t>(take)) {
        break;
      }
      SwitchToPart(++part);
    }
    if (!gathered.empty()) {
      char* block = stored_.Allocate(gathered.size());
      std::memcpy(block, gathered.data(), gathered.size());
      block_ = std::string_view(block, gathered.size());
    }
  }

  // The count comes from the file: never reserve more records than the bytes read and left
  // could hold.
  const std::int64_t room = (static_cast<std::int64_t>(block_.size()) +
                             std::max<std::int64_t>(FileSize() - Position(), 0)) /
                            kCentralHeaderSize;
  const std::int64_t capacity = std::min<std::int64_t>(total_entries_, room);
  records_.reserve(static_cast<std::size_t>(capacity));
  RecordsExpected(static_cast<std::uint32_t>(capacity));
  Notify(TZACentralChange::kCapacity, capacity);

  smallest_local_offset_ = std::numeric_limits<std::uint64_t>::max();
  // Records that Take had to read from the file live in `stored_`, like the loaded block, so their
  // pointers outlive this loop.
  for (std::uint32_t i = 0; i < total_entries_; ++i) {
    TZAZRec rec;
    int r = ReadCentralRecord(rec);
    if (r < 0) throw EZipArchiver(r);
    if (r > 0) zip64_ = true;
    records_.push_back(rec);
    const int index = Count() - 1;
    RecordAppended(index);
    Notify(TZACentralChange::kAdded, index);
    smallest_local_offset_ = std::min(smallest_local_offset_, rec.local_offset);
    // The progress callback or a set abort code stops the read with an error, leaving the records
    // read so far in place.
    if (ReportProgress(kProgressBytes, 0, kCentralHeaderSize, {}) || AbortCode() != 0) {
      throw EZipArchiver(ZA_CODE(AbortCode() != 0 ? AbortCode() : kMsgUserCanceled));
    }
  }
  // Only the view is reset: its bytes stay in `stored_`, where the records still point.
  block_ = {};
  if (records_.empty()) smallest_local_offset_ = 0;
  actual_start_ = start;
  // From here on, the offset reflects where the directory was actually found.
  central_offset_ = static_cast<std::uint64_t>(start);
  Notify(TZACentralChange::kDone, Count());
}

TZAZipFile::TZAZipFile(TCustomZipArchiver& owner) : TZACentral(owner), hash_(*this) {}

// Each directory read leaves the hash pending: RecordAppended adds nothing while it is pending,
// and the whole list is built on first use.
void TZAZipFile::RecordsExpected(std::uint32_t count) {
  hash_.Clear();
  expected_records_ = count;
  hash_state_ = kHashPending;
}

void TZAZipFile::RecordAppended(int index) {
  if (hash_enabled_ && hash_state_ == kHashLive) hash_.AddReading(index);
}

// Does nothing once the list is live or released, or when hashing is disabled.
void TZAZipFile::EnsureHash() {
  if (!hash_enabled_ || hash_state_ != kHashPending) return;
  // Built from the records in order, as if each name had been added when its record was read.
  hash_.SetSize(expected_records_);
  for (int i = 0; i < Count(); ++i) hash_.AddReading(i);
  hash_.Flush();
  hash_state_ = kHashLive;
}

TZADirHashList& TZAZipFile::Hash() {
  EnsureHash();
  return hash_;
}

int TZAZipFile::DuplicateCount() {
  EnsureHash();
  return hash_.ReadingDuplicates();
}

void TZAZipFile::DropNameCaches() {
  TZACentral::DropNameCaches();
  hash_.Clear();
  // Released: FindName scans records until the next directory read sets the state to pending
  // again.
  hash_state_ = kHashReleased;
}

int TZAZipFile::FindName(std::string_view name, bool include_marked) {
  if (hash_enabled_ && hash_state_ != kHashReleased) {
    EnsureHash();
    return hash_.Find(name, include_marked);
  }
  // Without buckets: the records in order, hash first, then the name.
  const std::uint32_t hash = NameHash(name);
  for (int i = 0; i < Count(); ++i) {
    if (HashOf(i) == hash && SameName(DecodedName(i), name) &&
        (include_marked || !RecordMarked(i))) {
      return i;
    }
  }
  return -1;
}

// Returns the first record in order, skipping marked records unless `include_marked` is set; a
// mask without wildcards is looked up exactly, with "\" turned into "/".
int TZAZipFile::FindSpec(std::string_view mask, bool include_marked) {
  if (!HasWildcards(mask)) {
    std::string name(mask);
    std::replace(name.begin(), name.end(), '\\', '/');
    return FindName(name, include_marked);
  }
  for (int i = 0; i < Count(); ++i) {
    if ((include_marked || !RecordMarked(i)) && FileSpecMatch(mask, DecodedName(i))) return i;
  }
  return -1;
}

// With spExactName, or when the file is missing, `located` comes back unchanged; otherwise the
// archive is closed and the error becomes cannot-open if the Zip64 step failed, else not-a-zip.
int TZAZipFile::MultiPartResult(int located, bool zip64_step_failed) {
  const int id = MessageIdOf(located);
  if (Options().span_options.Contains(spExactName)) return located;
  if (id == kMsgInputMissing) {
    // A missing "name.zip" is simply missing. Other names would be tried as numbered parts of a
    // split set on removable media, which this platform does not have: still missing.
    return located;
  }
  Close();
  return zip64_step_failed ? -ZA_CODE(kMsgCannotOpen) : -ZA_CODE(kMsgNotAZip);
}

// A non-negative result carries warning bits that are reported before the directory is read. A
// failure from locating the end record skips the Zip64 step. Errors from ReadCentralDirectory are
// thrown, not returned.
int TZAZipFile::OpenArchive() {
  ResetEndOfCentral();
  int result = LocateEndOfCentral();
  bool zip64_step_failed = false;
  if (result >= 0) {
    result = ReadZip64End(result);
    zip64_step_failed = result < 0;
  }
  if (result < 0) {
    if (MessageIdOf(result) != kMsgCannotOpen && Drive().IsFixed()) {
      result = MultiPartResult(result, zip64_step_failed);
    }
    Close();
    last_open_result_ = result;
    return result;
  }
  archive_file_time_ = FileTime();
  if (result & kWarnComment) ReportMessage(ZA_CODE(kMsgCommentRead));
  if (result & kWarnStructure) ReportMessage(ZA_CODE(kMsgZipStructureWarning));
  ReadCentralDirectory();
  last_open_result_ = result;
  return result;
}

}  // namespace atualiza::archive

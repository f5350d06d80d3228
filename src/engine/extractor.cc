/*
 * Drives one extraction or test run for a command record. Execute reads options and strings from
 * the host, opens the archive and destination, selects entries by mask, and passes each to
 * ExtractEntry, which turns any EntryError from Process into a skip report. Process settles the
 * output path (renaming, letter-case clashes, freshen, update and overwrite rules), unlocks
 * traditional encryption through Unlock, streams the data through the Decoder and commits the file
 * with its time and mode. Passwords and output paths persist in the Run across entries, and a
 * RunEnd thrown anywhere ends the whole run.
 */
#include "extractor.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive_reader.h"
#include "crc32.h"
#include "decoder.h"
#include "name_rules.h"
#include "output.h"
#include "platform/file_handle.h"
#include "platform/folder_handle.h"

namespace atualiza::engine {
namespace {

std::string Quoted(const std::string& text) { return QuotedName(text); }

// A stored Unix time wins; otherwise the DOS fields are unpacked, with seconds kept halved, so a
// low field of 29 gives 58 seconds. mktime with tm_isdst -1 reads them as local time and picks
// daylight saving itself, and a failed conversion yields 0 rather than -1.
std::time_t EntryTime(const Entry& e) {
  if (e.has_unix_mtime) return static_cast<std::time_t>(e.unix_mtime);
  std::tm tm{};
  tm.tm_year = 80 + (e.dos_date >> 9);
  tm.tm_mon = ((e.dos_date >> 5) & 15) - 1;
  tm.tm_mday = e.dos_date & 31;
  tm.tm_hour = e.dos_time >> 11;
  tm.tm_min = (e.dos_time >> 5) & 63;
  tm.tm_sec = (e.dos_time & 31) * 2;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : t;
}

// Only used to name a method in the skip message; Process rejects every method but 0 and 8 before
// this is reached.
const char* MethodName(std::uint16_t method) {
  switch (method) {
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case 9:
      return "Deflate64";
    case 12:
      return "BZIP2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return "unknown";
  }
}

// State for one run; the archive, destination handle, Decoder buffers and password list live as
// long as it does and serve every entry in turn.
class Run {
 public:
  Run(const ZE_CmdRec& command, Host& host) : command_(command), host_(host) {}
  std::int32_t Execute();

 private:
  void ExtractEntry(const Entry& entry);
  void Process(const Entry& entry);
  std::unique_ptr<TraditionalCipher> Unlock(const Entry& entry, std::uint64_t data_offset);
  // Reports a skipped entry; ends the run when the host asks to stop.
  void Skip(const Entry& entry, int code, int skip_type, const std::string& text);
  void MakeFolder(const Entry& entry);

  const ZE_CmdRec& command_;
  Host& host_;
  ArchiveReader archive_;
  Decoder decoder_;
  platform::FolderHandle root_;
  std::string dest_;
  bool test_ = false;
  bool keep_folders_ = false;
  std::uint32_t umask_ = 022;  // the process's, read when the run starts
  std::vector<std::string> passwords_;
  // The host is asked for a run-wide password only once, on the first encrypted entry, even when
  // it gives none.
  bool password_requested_ = false;
  // Set once the host cancels passwords for all entries; every later encrypted entry is then
  // skipped without asking.
  bool no_more_passwords_ = false;
  std::int32_t processed_ = 0;
  // Output paths of this run's entries, folded to lower case, with the path as first given: on
  // the original platform names that differ only in letter case are one file, and the updater
  // looks its files up that way, so a second spelling must not become a second file.
  std::unordered_map<std::string, std::string> output_paths_;
};

void Run::Skip(const Entry& entry, int code, int skip_type, const std::string& text) {
  // Errors are always shown, but informational skips (code 0, such as freshen refusals) only in
  // verbose mode.
  if (!text.empty() && (code != 0 || host_.verbose())) host_.Message(code, text);
  if (host_.Skipped(entry.name, code, skip_type)) {
    // A code of 0 has no negative form to report, so stopping after such a skip ends the run as
    // aborted.
    throw RunEnd{code != 0 ? -code : ZE_RESULT_ABORTED};
  }
}

std::int32_t Run::Execute() {
  std::uint32_t options = command_.options;
  test_ = (options & ZE_OPT_TEST) != 0;
  keep_folders_ = (options & ZE_OPT_DIR_NAMES) != 0;
  // At least one of extract or test must be set; with both, test wins and nothing is written.
  if (!test_ && !(options & ZE_OPT_EXTRACT)) {
    host_.Message(ZE_MSG_BAD_OPTIONS, "option flags " + Hex32(options) +
                                          " ask neither to extract (0x04) nor to test (0x08)");
    return ZE_RESULT_BAD_OPTIONS;
  }
  // The token is announced before the first string request, so the host holds it during every
  // later callback.
  host_.AnnounceAbortToken();
  umask_ = platform::FileCreationMask();

  std::string path;
  host_.RequestString(ZE_STR_ARCHIVE, 0, &path);
  if (path.empty()) {
    host_.Message(ZE_MSG_OPEN_ZIP, "no archive name given");
    return ZE_RESULT_OPEN_ZIP;
  }
  std::vector<std::string> masks = host_.RequestList(ZE_STR_FSPEC);
  std::vector<std::string> excluded = host_.RequestList(ZE_STR_FSPEC_EXCL);
  if (!test_) {
    host_.RequestString(ZE_STR_EXTRACT_DIR, 0, &dest_);
    std::string folder = dest_.empty() ? "." : dest_;
    // Only extraction needs a destination; an empty name means the current folder.
    if (const int error = root_.Open(folder); error != 0) {
      host_.Message(ZE_MSG_CREATE, "cannot open the destination folder " + Quoted(folder) + ": " +
                                       std::strerror(error));
      return -ZE_MSG_CREATE;
    }
  }

  try {
    archive_.Open(path, command_.encoding);
  } catch (const ArchiveError& e) {
    host_.Message(e.code(), e.what());
    // An archive that cannot be read ends the run at once; ZE_Exec turns the RunEnd into its
    // result.
    throw RunEnd{-e.code()};
  }
  if (archive_.entries().empty()) {
    host_.Message(ZE_MSG_EMPTY_ZIP, "archive " + Quoted(path) + " has no entries");
    return ZE_RESULT_EMPTY_ZIP;
  }

  // Folder entries are never counted or streamed: they are made here, in archive order, only when
  // folder names are kept.
  std::vector<const Entry*> selected;
  std::int64_t total = 0;
  for (const Entry& entry : archive_.entries()) {
    if (!Selected(entry.name, masks, excluded)) continue;
    if (entry.is_directory()) {
      if (keep_folders_ && !test_) MakeFolder(entry);
      continue;
    }
    selected.push_back(&entry);
    // Uncompressed sizes, matching what Decoder reports as progress per chunk.
    total += static_cast<std::int64_t>(entry.size);
  }
  // No match is not an error: the batch still ends normally and 0 entries are returned.
  if (selected.empty()) {
    host_.Message(0, "no file of " + Quoted(path) + " matches the requested specifications");
  }
  host_.TotalCount(static_cast<std::int64_t>(selected.size()));
  host_.TotalSize(total);
  for (const Entry* entry : selected) ExtractEntry(*entry);
  host_.EndBatch();
  // Counts entries tested or written; skipped ones are not included.
  return processed_;
}

void Run::MakeFolder(const Entry& entry) {
  std::string relative, why, base;
  if (!OutputName(entry.name, true, &relative, &why)) {
    Skip(entry, ZE_MSG_BAD_NAME, ZE_SKIP_BAD_NAME,
         "folder " + Quoted(entry.name) + " not created: " + why);
    return;
  }
  // A name that reduces to nothing (the root itself) needs no folder.
  if (relative.empty()) return;
  // Opening the parent with creation on makes the folders on the way; a failure only skips, unless
  // the host asks to stop.
  platform::FolderHandle parent = OpenParent(root_, relative, true, &base, &why);
  if (!parent.is_open()) {
    Skip(entry, ZE_MSG_CREATE, ZE_SKIP_NO_ACCESS, "folder " + Quoted(entry.name) + ": " + why);
  }
}

void Run::ExtractEntry(const Entry& entry) {
  host_.NewItem(entry.name, static_cast<std::int64_t>(entry.size));
  try {
    // Only EntryError is turned into a skip; a RunEnd, including one thrown by Skip itself, leaves
    // without EndItem.
    Process(entry);
  } catch (const EntryError& e) {
    Skip(entry, e.code(), e.skip_type(), e.what());
  }
  host_.EndItem();
}

std::unique_ptr<TraditionalCipher> Run::Unlock(const Entry& entry, std::uint64_t data_offset) {
  // The 12-byte header is part of compressed_size, so a smaller entry cannot hold it; this also
  // keeps the later subtraction from wrapping.
  if (entry.compressed_size < 12) {
    throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                     "encrypted entry " + Quoted(entry.name) + " has " +
                         std::to_string(entry.compressed_size) +
                         " bytes, fewer than its 12-byte encryption header");
  }
  char header[12];
  archive_.ReadAt(data_offset, header, 12, "the encryption header of " + Quoted(entry.name));
  std::unique_ptr<TraditionalCipher> cipher;
  if (!password_requested_) {
    password_requested_ = true;
    std::string given;
    host_.RequestString(ZE_STR_PASSWORD, 0, &given);
    if (!given.empty()) passwords_.push_back(given);
  }
  // Passwords that fitted earlier entries, and the run-wide one, are tried before the host is
  // asked again.
  for (const std::string& p : passwords_) {
    if (TryPassword(entry, header, p, &cipher)) return cipher;
  }
  if (no_more_passwords_) {
    throw EntryError(ZE_MSG_PASSWORD_CANCELLED, ZE_SKIP_BAD_PASSWORD,
                     "encrypted entry " + Quoted(entry.name) +
                         " skipped: passwords were cancelled for all entries");
  }
  // The prompt count is clamped to 0..15; 0 means no prompt at all, and the entry fails with "no
  // password given".
  int repeat = command_.password_req_count < 0    ? 0
               : command_.password_req_count > 15 ? 15
                                                  : command_.password_req_count;
  int tries = 0;
  while (repeat > 0) {
    std::string password;
    int reply = host_.AskPassword(entry.name, &repeat, &password);
    if (reply == 3) {
      no_more_passwords_ = true;
      throw EntryError(ZE_MSG_PASSWORD_CANCELLED, ZE_SKIP_BAD_PASSWORD,
                       "encrypted entry " + Quoted(entry.name) +
                           " skipped: passwords cancelled for all entries");
    }
    // Any reply other than 1, or an empty password, skips only this entry; later entries may still
    // prompt.
    if (reply != 1 || password.empty()) {
      throw EntryError(ZE_MSG_PASSWORD_CANCELLED, ZE_SKIP_BAD_PASSWORD,
                       "encrypted entry " + Quoted(entry.name) + " skipped: no password given");
    }
    ++tries;
    if (TryPassword(entry, header, password, &cipher)) {
      passwords_.push_back(password);
      return cipher;
    }
    // AskPassword may change repeat through its pointer; a value raised above 15 drops to 14,
    // otherwise one try is spent, so a count of 3 allows three prompts.
    repeat = repeat > 15 ? 14 : repeat - 1;
  }
  throw EntryError(
      ZE_MSG_PASSWORD_FAILED, ZE_SKIP_BAD_PASSWORD,
      "encrypted entry " + Quoted(entry.name) + " skipped: " +
          (tries == 0 ? std::string("no password given")
                      : "none of the " + std::to_string(tries) + " passwords given fits"));
}

void Run::Process(const Entry& entry) {
  if (entry.strong_encryption) {
    throw EntryError(ZE_MSG_SKIPPING, ZE_SKIP_CANNOT_DO,
                     "entry " + Quoted(entry.name) +
                         " skipped: its encryption (strong or AES) is not supported");
  }
  if (entry.method != 0 && entry.method != 8) {
    throw EntryError(ZE_MSG_SKIPPING, ZE_SKIP_COMPRESSION_UNKNOWN,
                     "entry " + Quoted(entry.name) + " skipped: compression method " +
                         std::to_string(entry.method) + " (" + MethodName(entry.method) +
                         ") is not supported");
  }

  std::string relative, why, base;
  platform::FolderHandle parent;
  // Computed before the test check because the freshen and update rules below compare it with the
  // existing file.
  std::time_t mtime = EntryTime(entry);
  if (!test_) {
    if (!OutputName(entry.name, keep_folders_, &relative, &why) || relative.empty()) {
      throw EntryError(ZE_MSG_BAD_NAME, ZE_SKIP_BAD_NAME,
                       "entry " + Quoted(entry.name) +
                           " refused: " + (why.empty() ? std::string("the name is empty") : why));
    }
    std::string renamed = relative;
    if (host_.ExtractName(&renamed, dest_) && renamed != relative) {
      // A host-supplied name passes the same rules as the entry's own.
      if (!OutputName(renamed, keep_folders_, &relative, &why) || relative.empty()) {
        throw EntryError(ZE_MSG_BAD_NAME, ZE_SKIP_BAD_NAME,
                         "output name " + Quoted(renamed) + " for " + Quoted(entry.name) +
                             " refused: " + (why.empty() ? std::string("it is empty") : why));
      }
    }
    // The first spelling of a path claims it; the same spelling again is let through and goes on
    // to the overwrite rules.
    const auto [earlier, first] = output_paths_.emplace(FoldedPath(relative), relative);
    if (!first && earlier->second != relative) {
      throw EntryError(ZE_MSG_BAD_NAME, ZE_SKIP_BAD_NAME,
                       "entry " + Quoted(entry.name) + " refused: " + Quoted(relative) +
                           " differs from the earlier " + Quoted(earlier->second) +
                           " only in letter case");
    }
    parent = OpenParent(root_, relative, keep_folders_, &base, &why);
    if (!parent.is_open()) {
      throw EntryError(ZE_MSG_CREATE, ZE_SKIP_NO_ACCESS,
                       "entry " + Quoted(entry.name) + " not written: " + why);
    }
    if (base.empty()) {
      throw EntryError(ZE_MSG_BAD_NAME, ZE_SKIP_BAD_NAME,
                       "entry " + Quoted(entry.name) + " refused: the name has no file part");
    }
    TargetState target = InspectTarget(parent, base);
    std::uint32_t options = command_.options;
    // One second of slack absorbs the two-second DOS resolution: with the target at 100, an entry
    // at 101 is not newer and one at 102 is.
    bool newer = target.kind == TargetState::kNone || mtime > target.mtime + 1;
    // Freshen alone touches only existing files that are older; with update also set, the update
    // rule below decides instead, so new files are admitted.
    if ((options & ZE_OPT_FRESHEN) && !(options & ZE_OPT_UPDATE) &&
        (target.kind == TargetState::kNone || !newer)) {
      throw EntryError(0, ZE_SKIP_ON_FRESHEN,
                       "entry " + Quoted(entry.name) + " skipped: no older file to freshen");
    }
    if ((options & ZE_OPT_UPDATE) && !newer) {
      throw EntryError(0, ZE_SKIP_ON_FRESHEN,
                       "entry " + Quoted(entry.name) + " skipped: the file is not older");
    }
    if (target.kind == TargetState::kFolder) {
      throw EntryError(
          ZE_MSG_CREATE, ZE_SKIP_FILE_EXISTS,
          "entry " + Quoted(entry.name) + " not written: " + Quoted(relative) + " is a folder");
    }
    if (target.kind == TargetState::kFile && !(options & ZE_OPT_OVERWRITE)) {
      // The last argument tells the host whether the existing file is older than the entry.
      int reply =
          host_.AskOverwrite(relative, false, static_cast<int>(entry.index), target.mtime < mtime);
      if (reply != 1) {
        throw EntryError(0, ZE_SKIP_NO_OVERWRITE,
                         "entry " + Quoted(entry.name) + " skipped: " + Quoted(relative) +
                             " exists and is kept");
      }
    }
  }

  std::uint64_t data = archive_.LocateData(entry);
  std::unique_ptr<TraditionalCipher> cipher;
  std::uint64_t data_size = entry.compressed_size;
  if (entry.encrypted()) {
    cipher = Unlock(entry, data);
    // Unlock has consumed the header, so the cipher and the Decoder both start at the data after
    // it.
    data += 12;
    data_size -= 12;
  }
  // The descriptor check takes the start of the stored data, the encryption header included.
  archive_.CheckDescriptor(entry, entry.encrypted() ? data - 12 : data);

  if (test_) {
    // Testing decodes and checks the CRC with no output file, and the entry still counts as
    // processed.
    decoder_.Stream(archive_, entry, data, data_size, cipher.get(), host_, nullptr);
    ++processed_;
    return;
  }
  OutputFile out(parent, base, relative);
  out.Create();
  // Commit follows a successful Stream only; any EntryError from decoding skips it.
  decoder_.Stream(archive_, entry, data, data_size, cipher.get(), host_, &out);
  // Permissions: those stored by Unix archivers (without set-id bits) less the process's umask,
  // as for every file the run creates (a package cannot make an installed program writable by
  // everyone; a symbolic link's 0777 is a file's here); others keep the creation mode, read-only
  // when the entry carries the DOS read-only attribute.
  bool unix_host = (entry.made_by >> 8) == 3 && (entry.external_attributes >> 16) != 0;
  std::uint32_t mode = 0666;
  bool set_mode = false;
  if (unix_host) {
    // Set-id and sticky bits fall outside 0777: a stored 04777 under umask 022 becomes 0755.
    mode = ((entry.external_attributes >> 16) & 0777) & ~umask_;
    set_mode = true;
  } else if (entry.external_attributes & 1) {
    std::uint32_t created = 0;
    if (out.Permissions(&created)) {
      // Write bits are dropped from the creation mode: 0644 becomes 0444.
      mode = created & 0555;
      set_mode = true;
    }
  }
  out.Commit(mode, set_mode, mtime);
  ++processed_;
}

}  // namespace

std::int32_t RunExtraction(const ZE_CmdRec& command, Host& host) {
  Run run(command, host);
  return run.Execute();
}

}  // namespace atualiza::engine

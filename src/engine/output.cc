#include "output.h"

#include <cerrno>
#include <cstring>

#include "archive_reader.h"
#include "name_rules.h"
#include "zipeng/zipeng.h"

namespace atualiza::engine {
namespace {

std::string Quoted(const std::string& text) { return QuotedName(text); }

// Whether a failed write means the device or the user's share of it is full (or broken).
bool WriteFailure(int error) {
#ifdef EDQUOT  // quotas: not a <cerrno> number on every platform
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC || error == EFBIG || error == EIO;
}

// The skip type and message code for a failed file-system call.
EntryError FileError(const std::string& action, const std::string& what, int error) {
  int code = ZE_MSG_CREATE;
  int skip = ZE_SKIP_NO_OPEN;
  if (error == EACCES || error == EPERM || error == EROFS) {
    code = ZE_MSG_ACCESS_DENIED;
    skip = ZE_SKIP_NO_ACCESS;
  } else if (WriteFailure(error)) {
    code = ZE_MSG_WRITE;
    skip = ZE_SKIP_NO_ACCESS;
  }
  return EntryError(code, skip,
                    "cannot " + action + " " + Quoted(what) + ": " + std::strerror(error));
}

}  // namespace

TargetState InspectTarget(const platform::FolderHandle& folder, const std::string& base) {
  TargetState state;
  platform::EntryStatus status;
  if (folder.Inspect(base, &status) != 0) return state;
  state.kind =
      status.kind == platform::EntryKind::kFolder ? TargetState::kFolder : TargetState::kFile;
  state.mtime = static_cast<std::time_t>(status.modified);
  return state;
}

platform::FolderHandle OpenParent(const platform::FolderHandle& root, const std::string& relative,
                                  bool create, std::string* base, std::string* why) {
  platform::FolderHandle dir;
  if (int error = root.Duplicate(&dir); error != 0) {
    *why = "cannot open the destination folder: " + std::string(std::strerror(error));
    return platform::FolderHandle();
  }
  std::size_t start = 0;
  std::string walked;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) {
      *base = relative.substr(start);
      return dir;
    }
    std::string part = relative.substr(start, slash - start);
    walked += walked.empty() ? part : "/" + part;
    platform::FolderHandle next;
    int error = dir.OpenFolder(part, &next);
    if (error == ENOENT && create) {
      error = dir.CreateFolder(part);
      if (error != 0 && error != EEXIST) {
        *why = "cannot create folder " + Quoted(walked) + ": " + std::strerror(error);
        return platform::FolderHandle();
      }
      error = dir.OpenFolder(part, &next);
    }
    if (error != 0) {
      if (error == ENOTDIR) {
        *why = Quoted(walked) + " is a symbolic link or not a folder";
      } else {
        *why = "cannot open folder " + Quoted(walked) + ": " + std::strerror(error);
      }
      return platform::FolderHandle();
    }
    dir = std::move(next);
    start = slash + 1;
  }
}

OutputFile::OutputFile(const platform::FolderHandle& folder, std::string base, std::string display)
    : folder_(folder), base_(std::move(base)), display_(std::move(display)) {}

OutputFile::~OutputFile() {
  if (!committed_) Discard();
}

void OutputFile::Create() {
  // The temporary name is hidden and unique per process, try and moment; a name already taken
  // (a link planted under it included) is never opened.
  const int error =
      folder_.CreateUniqueFile("." + base_.substr(0, 100) + ".zetmp-", &file_, &temp_name_);
  if (error == EEXIST) {
    throw EntryError(ZE_MSG_TEMP_FILE, ZE_SKIP_NO_OPEN,
                     "cannot find a free temporary name beside " + Quoted(display_));
  }
  if (error != 0) throw FileError("create a temporary file for", display_, error);
}

void OutputFile::Write(const void* data, std::size_t size) {
  // In pieces of at most 128 KiB: measured on Linux 6.18 with ext4, the kernel took up to five
  // times as long to copy 1 MiB writes into the page cache as the same bytes in 128 KiB writes,
  // whose extra calls cost next to nothing.
  constexpr std::size_t kPiece = 128 << 10;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t n = size < kPiece ? size : kPiece;
    if (const int error = file_.WriteAll(bytes, n); error != 0) {
      throw FileError("write", display_, error);
    }
    bytes += n;
    size -= n;
  }
}

bool OutputFile::Permissions(std::uint32_t* permissions) const {
  platform::EntryStatus status;
  if (file_.Status(&status) != 0) return false;
  *permissions = status.permissions;
  return true;
}

void OutputFile::Commit(std::uint32_t mode, bool set_mode, std::time_t mtime) {
  if (set_mode) {
    if (const int error = file_.SetPermissions(mode); error != 0) {
      throw FileError("set the permissions of", display_, error);
    }
  }
  file_.SetModificationTime(mtime);  // a file system without times still gets the data
  if (const int error = file_.Close(); error != 0) throw FileError("write", display_, error);
  if (const int error = folder_.Rename(temp_name_, base_); error != 0) {
    throw FileError("replace", display_, error);
  }
  committed_ = true;
}

void OutputFile::Discard() {
  file_.Close();
  if (!temp_name_.empty()) {
    folder_.Remove(temp_name_);
    temp_name_.clear();
  }
}

}  // namespace atualiza::engine

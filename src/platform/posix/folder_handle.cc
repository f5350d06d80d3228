/*
 * POSIX version of FolderHandle over a folder descriptor. Each name is resolved relative to that
 * descriptor with the *at calls. New file descriptors reach FileHandle through its private
 * constructor, which FolderHandle may use as a friend.
 */
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/posix/entry_status.h"

namespace atualiza::platform {

FolderHandle::~FolderHandle() { Close(); }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

int FolderHandle::Open(const std::string& path) {
  Close();
  // O_DIRECTORY makes a path that is no folder fail with ENOTDIR.
  native_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return native_ < 0 ? errno : 0;
}

void FolderHandle::Close() {
  if (native_ >= 0) ::close(native_);
  native_ = -1;
}

int FolderHandle::Duplicate(FolderHandle* copy) const {
  // This gives a new descriptor for the same open folder. copy is closed and replaced only once
  // that descriptor exists, so a failure leaves copy as it was.
  const int native = ::fcntl(native_, F_DUPFD_CLOEXEC, 0);
  if (native < 0) return errno;
  copy->Close();
  copy->native_ = native;
  return 0;
}

int FolderHandle::OpenFolder(const std::string& name, FolderHandle* folder) const {
  const int native =
      ::openat(native_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (native < 0) {
    // O_NOFOLLOW reports a link at the name as ELOOP: to the caller it is no folder either.
    return errno == ELOOP ? ENOTDIR : errno;
  }
  folder->Close();
  folder->native_ = native;
  return 0;
}

int FolderHandle::CreateFolder(const std::string& name) const {
  // mkdirat does not follow a link at the name: any entry there, a dangling link included, gives
  // EEXIST.
  return ::mkdirat(native_, name.c_str(), 0777) != 0 ? errno : 0;
}

int FolderHandle::Inspect(const std::string& name, EntryStatus* status) const {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW describes a link itself, which is how kLink can come back.
  if (::fstatat(native_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  posix::ToEntryStatus(st, status);
  return 0;
}

int FolderHandle::CreateFile(const std::string& name, FileHandle* file) const {
  // O_EXCL fails on any entry of the name, a dangling link included; O_NOFOLLOW keeps that so
  // whatever the system's O_EXCL rules for links.
  const int native =
      ::openat(native_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (native < 0) return errno;
  *file = FileHandle(native);
  return 0;
}

int FolderHandle::CreateUniqueFile(const std::string& prefix, FileHandle* file,
                                   std::string* name) const {
  static std::atomic<std::uint32_t> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Relaxed order is enough, since the counter only has to give each attempt its own number.
    const std::uint32_t seq = sequence.fetch_add(1, std::memory_order_relaxed);
    char unique[64];
    // E.g. pid 4321, sequence 7 and a clock count ending in a1b2c3 give prefix + "4321-7-a1b2c3";
    // only the low 24 bits of the steady clock are kept.
    std::snprintf(unique, sizeof unique, "%ld-%u-%llx", static_cast<long>(::getpid()),
                  static_cast<unsigned>(seq), static_cast<unsigned long long>(now) & 0xFFFFFF);
    std::string candidate = prefix + unique;
    const int error = CreateFile(candidate, file);
    if (error == 0) {
      *name = std::move(candidate);
      return 0;
    }
    // Any error but EEXIST ends the search at once and leaves name unchanged.
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int FolderHandle::Rename(const std::string& from, const std::string& to) const {
  return ::renameat(native_, from.c_str(), native_, to.c_str()) != 0 ? errno : 0;
}

int FolderHandle::Remove(const std::string& name) const {
  // With flags 0, unlinkat fails on a folder rather than removing it.
  return ::unlinkat(native_, name.c_str(), 0) != 0 ? errno : 0;
}

}  // namespace atualiza::platform

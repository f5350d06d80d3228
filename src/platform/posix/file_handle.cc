/*
 * POSIX version of FileHandle, a bare descriptor where -1 means closed, plus the creation-mask
 * query. Every descriptor is opened close-on-exec, and each call returns the errno of the system
 * call that failed.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/posix/entry_status.h"

namespace atualiza::platform {

FileHandle::~FileHandle() { Close(); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

// Any file already held is closed first, so reopening a handle does not leak its descriptor.
int FileHandle::OpenForReading(const std::string& path) {
  Close();
  native_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return native_ < 0 ? errno : 0;
}

int FileHandle::Status(EntryStatus* status) const {
  struct stat st {};
  if (::fstat(native_, &st) != 0) return errno;
  posix::ToEntryStatus(st, status);
  return 0;
}

int FileHandle::ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                       std::size_t* done) const {
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  int error = 0;
  while (got < size) {
    // pread leaves the file position alone, which is why ReadAt can be const; each pass asks only
    // for what is still missing, at offset plus the bytes got so far.
    const ssize_t n = ::pread(native_, out + got, size - got, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  *done = got;
  return error;
}

int FileHandle::WriteAll(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(native_, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would otherwise loop forever, so it ends the call as EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int FileHandle::SetPermissions(std::uint32_t permissions) {
  return ::fchmod(native_, static_cast<mode_t>(permissions & 07777)) != 0 ? errno : 0;
}

int FileHandle::SetModificationTime(std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  // The access time gets the same value as the modification time, with zero nanoseconds.
  times[1] = times[0];
  return ::futimens(native_, times) != 0 ? errno : 0;
}

int FileHandle::Close() {
  if (native_ < 0) return 0;
  const int native = native_;
  // The handle is marked closed before close runs, so it ends up closed even when close fails.
  native_ = -1;
  return ::close(native) != 0 ? errno : 0;
}

std::uint32_t FileCreationMask() {
  // umask() can only be read by setting it, which would race with files other threads create
  // meanwhile, so the mask is read from /proc; only where the kernel does not show it there is
  // it set and put back, under a lock of this function's own.
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        char* end = nullptr;
        // Base 8, with leading blanks skipped: "Umask:\t0022" gives 022. end equal to line + 6
        // means no digits were found, and the search goes on.
        const unsigned long mask = std::strtoul(line + 6, &end, 8);
        if (end != line + 6) {
          std::fclose(status);
          return static_cast<std::uint32_t>(mask & 0777);
        }
      }
    }
    std::fclose(status);
  }
  static std::mutex lock;
  std::lock_guard guard(lock);
  // Sets a mask only to learn the old one and puts it back at once; the lock keeps two callers of
  // this function from reading each other's 022.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<std::uint32_t>(mask);
}

}  // namespace atualiza::platform

// The file streams over POSIX file descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "net/streams.h"
#include "platform/files.h"

namespace atualiza::net {

namespace {

// Maps the open mode to open(2) flags: kCreate empties an existing file, kReadWriteOrCreate keeps
// its content, kRead opens read-only, and any other value also opens read-only.
int OpenFlags(TNetFileStream::OpenMode mode) {
  switch (mode) {
    case TNetFileStream::OpenMode::kCreate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case TNetFileStream::OpenMode::kRead:
      return O_RDONLY;
    case TNetFileStream::OpenMode::kReadWriteOrCreate:
      return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

}  // namespace

// Follows symbolic links; a missing or unreadable path gives false rather than an error.
bool TNetFileStream::IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TNetFileStream::TNetFileStream(const std::string& path, OpenMode mode, const char* action)
    : path_(path) {
  // Retries while a signal interrupts the open; a created file gets mode 0644, less the process
  // umask.
  do {
    fd_ = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) Fail(action, errno);
}

TNetFileStream::~TNetFileStream() { Close(); }

// Setting the handle to -1 makes a second Close, including the destructor's, do nothing.
void TNetFileStream::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void TNetFileStream::Fail(const char* action, int error) const {
  throw platform::PlatformError(
      std::string("Cannot ") + action + " file \"" + path_ + "\": " + std::strerror(error), error);
}

// pread at the stream's own position leaves the descriptor's offset alone; returns 0 at end of
// file and throws on any error but EINTR.
std::size_t TNetFileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, count, position_);
    if (n >= 0) {
      position_ += n;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) Fail("read", errno);
  }
}

void TNetFileStream::Write(const void* buffer, std::size_t count) {
  const char* p = static_cast<const char*>(buffer);
  // Loops over short writes until all `count` bytes are written, advancing `position_` by each
  // piece.
  while (count > 0) {
    ssize_t n = ::pwrite(fd_, p, count, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("write", errno);
    }
    p += n;
    count -= static_cast<std::size_t>(n);
    position_ += n;
  }
}

std::int64_t TNetFileStream::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail("query", errno);
  return st.st_size;
}

void TNetFileStream::SetSize(std::int64_t size) {
  if (size < 0) throw std::out_of_range("Stream size " + std::to_string(size));
  if (::ftruncate(fd_, size) != 0) Fail("resize", errno);
}

}  // namespace atualiza::net

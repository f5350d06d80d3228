#include "net/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/files.h"

namespace atualiza::net {

std::size_t TNetMemoryStream::Read(void* buffer, std::size_t count) {
  if (position_ >= Size() || count == 0) return 0;
  std::size_t available = static_cast<std::size_t>(Size() - position_);
  std::size_t n = count < available ? count : available;
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void TNetMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  std::size_t end = static_cast<std::size_t>(position_) + count;
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
}

void TNetMemoryStream::SetPosition(std::int64_t position) {
  if (position < 0) throw std::out_of_range("Stream position " + std::to_string(position));
  position_ = position;
}

void TNetMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw std::out_of_range("Stream size " + std::to_string(size));
  data_.resize(static_cast<std::size_t>(size));
}

TNetFileStream::TNetFileStream(const std::string& path, int flags, const char* action)
    : path_(path) {
  do {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) Fail(action, errno);
}

TNetFileStream::~TNetFileStream() { Close(); }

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

void TNetFileStream::SetPosition(std::int64_t position) {
  if (position < 0) throw std::out_of_range("Stream position " + std::to_string(position));
  position_ = position;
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

TNetFileCreateStream::TNetFileCreateStream(const std::string& path)
    : TNetFileStream(path, O_RDWR | O_CREAT | O_TRUNC, "create") {}

TNetReadFileExclusiveStream::TNetReadFileExclusiveStream(const std::string& path)
    : TNetFileStream(path, O_RDONLY, "open") {}

TNetAppendFileStream::TNetAppendFileStream(const std::string& path)
    : TNetFileStream(path, O_RDWR | O_CREAT, "open") {
  SetPosition(Size());
}

}  // namespace atualiza::net

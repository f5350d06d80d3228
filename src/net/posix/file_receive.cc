// The zero-copy file receiver of the POSIX stack. On Linux: splice from the socket into a pipe of
// the receiver's own, and from the pipe into the file, so that the bytes never enter this
// process's memory (the kernel hands the socket's pages to the pipe and copies them once, into
// the file's cache). Other POSIX systems have no such route: there is no receiver, and the
// handler reads through its buffers.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/stack.h"
#include "net/streams.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "net/posix/socket_errors.h"
#include "platform/files.h"
#endif

namespace atualiza::net {

#if defined(__linux__)

namespace {

// The pipe between socket and file holds up to this much (when the system allows a pipe that
// large; else what it allows): one splice moves at most this, and the more a splice moves the
// fewer system calls a download makes. The pages are the kernel's, not this process's.
constexpr int kPipeCapacities[] = {1 << 20, 256 << 10};

// One splice from the pipe into the file writes at most this much. Larger writes measured
// slower, not faster: a whole 1 MiB pipe per splice cost about twice the CPU of 128 KiB steps for
// the same download (vsftpd on 127.0.0.1, 1 GiB into ext4, Linux 6.18 in a VM), while steps of
// 16 KiB to 512 KiB cost about the same. The extra calls are cheap beside the copy.
constexpr std::size_t kFileWriteStep = 128 << 10;

// Bytes left in the pipe after a refused splice into the file are read back through a buffer of
// this size and written with the stream's Write.
constexpr std::size_t kBounceSize = 64 << 10;

// A splice from a socket the kernel cannot splice (a socket type without it): the route is
// refused, and the caller reads the socket the ordinary way.
bool IsRefusal(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

class SpliceFileReceiver final : public TNetFileReceiver {
 public:
  SpliceFileReceiver(TNetSocket socket, int socket_flags, bool restore_flags, int pipe_read,
                     int pipe_write, std::size_t capacity, TNetFileStream& file)
      : socket_(socket),
        socket_flags_(socket_flags),
        restore_flags_(restore_flags),
        pipe_read_(pipe_read),
        pipe_write_(pipe_write),
        capacity_(capacity),
        file_(file) {}

  ~SpliceFileReceiver() override {
    // The socket goes back to blocking calls for whoever reads or writes it next.
    if (restore_flags_) ::fcntl(socket_, F_SETFL, socket_flags_);
    ::close(pipe_read_);
    ::close(pipe_write_);
  }

  Result MoveAvailable(std::int64_t limit) override {
    if (refused_ || limit <= 0) return {Outcome::kRefused, 0};
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(limit, static_cast<std::int64_t>(capacity_)));
    ssize_t taken;
    do {
      // The socket is non-blocking while the receiver lives; the pipe is empty here, so the
      // splice never waits for room in it either.
      taken = ::splice(socket_, nullptr, pipe_write_, nullptr, wanted,
                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (taken < 0 && errno == EINTR);
    if (taken < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return {Outcome::kNothingYet, 0};
      if (IsRefusal(error)) {
        refused_ = true;
        return {Outcome::kRefused, 0};
      }
      TNetStack::RaiseSocketErrorCode(SocketErrorFromErrno(error));
    }
    if (taken == 0) return {Outcome::kClosed, 0};
    EmptyPipeIntoFile(static_cast<std::size_t>(taken));
    return {refused_ ? Outcome::kRefused : Outcome::kMoved, static_cast<std::int64_t>(taken)};
  }

 private:
  // Moves the `held` bytes in the pipe into the file. When the file refuses a splice (a file
  // system without it, a file opened for appending), whatever the reason, the bytes still in the
  // pipe go through the stream's Write: that either writes them, and the route is then refused
  // for the rest of the transfer, or fails with the stream's own error (a full disk).
  void EmptyPipeIntoFile(std::size_t held) {
    while (held > 0 && !refused_) {
      loff_t offset = file_.Position();
      const ssize_t written = ::splice(pipe_read_, nullptr, file_.Handle(), &offset,
                                       std::min(held, kFileWriteStep), SPLICE_F_MOVE);
      if (written > 0) {
        file_.SetPosition(offset);
        held -= static_cast<std::size_t>(written);
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else {
        refused_ = true;
      }
    }
    if (held == 0) return;
    if (!bounce_) bounce_ = std::make_unique<std::uint8_t[]>(kBounceSize);
    while (held > 0) {
      const ssize_t got = ::read(pipe_read_, bounce_.get(), std::min(held, kBounceSize));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        const int error = got < 0 ? errno : EIO;
        throw platform::PlatformError(
            "Cannot write file \"" + file_.FileName() +
                "\": the received bytes were lost: " + std::strerror(error),
            error);
      }
      file_.Write(bounce_.get(), static_cast<std::size_t>(got));
      held -= static_cast<std::size_t>(got);
    }
  }

  const TNetSocket socket_;
  const int socket_flags_;
  const bool restore_flags_;
  const int pipe_read_;
  const int pipe_write_;
  const std::size_t capacity_;
  TNetFileStream& file_;
  bool refused_ = false;
  std::unique_ptr<std::uint8_t[]> bounce_;
};

}  // namespace

std::unique_ptr<TNetFileReceiver> TNetStack::OpenFileReceiver(TNetSocket socket,
                                                              TNetFileStream& file) {
  if (socket < 0 || file.Handle() < 0) return nullptr;
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return nullptr;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  for (int capacity : kPipeCapacities) {
    if (::fcntl(pipe_fds[1], F_SETPIPE_SZ, capacity) >= 0) break;
  }
  const int capacity = ::fcntl(pipe_fds[1], F_GETPIPE_SZ);
  const bool make_non_blocking = (flags & O_NONBLOCK) == 0;
  if (capacity <= 0 || (make_non_blocking && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return nullptr;
  }
  return std::make_unique<SpliceFileReceiver>(socket, flags, make_non_blocking, pipe_fds[0],
                                              pipe_fds[1], static_cast<std::size_t>(capacity),
                                              file);
}

#else

std::unique_ptr<TNetFileReceiver> TNetStack::OpenFileReceiver(TNetSocket /*socket*/,
                                                              TNetFileStream& /*file*/) {
  return nullptr;
}

#endif

}  // namespace atualiza::net

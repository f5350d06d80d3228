// The scripted peer's socket calls over POSIX sockets, and what only POSIX systems offer: the
// wait for the client's acknowledgement and the saturated listener's fillers.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "peer_sockets.h"
#include "scripted_peer.h"

namespace atualiza::net::testing {

namespace {

// errno is read here, so this must be called straight after the failing call, before anything else
// can change errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Polls one socket for `events`, resuming after a signal: the poll's result.
int PollOne(int socket, short events, int timeout_ms) {
  // After EINTR the poll restarts with the full timeout, so a signal can make the wait longer.
  pollfd p{socket, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

namespace peer_sockets {

int LoopbackListener(int backlog, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads back the chosen port, converted from
  // network order.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  if (::listen(fd, backlog) != 0) Fail("listen");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int Accept(int listener) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) Fail("accept");
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void Close(int socket) { ::close(socket); }

void SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed client fail with an error instead of raising SIGPIPE,
    // so it becomes a runtime_error; a partial send loops over the rest.
    ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("peer send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool WaitReadable(int socket, int timeout_ms) {
  // POLLIN also reports the end of the data and errors, so the wait ends for each of them; a
  // return of 0 means the timeout passed.
  const int rc = PollOne(socket, POLLIN, timeout_ms);
  if (rc < 0) Fail("peer poll");
  return rc > 0;
}

std::size_t Receive(int socket, char* buffer, std::size_t size) {
  // 0 means the client ended its data; FillOnce depends on that to answer false.
  ssize_t n = ::recv(socket, buffer, size, 0);
  if (n < 0) Fail("peer recv");
  return static_cast<std::size_t>(n);
}

void ShutdownSending(int socket) { ::shutdown(socket, SHUT_WR); }

void ResetOnClose(int socket) {
  // Linger on with a zero time makes the following close drop any unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace peer_sockets

bool PeerConnection::WaitUntilAcknowledged() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int unacknowledged = 0;
    // SIOCOUTQ gives the bytes sent but not yet acknowledged; it is checked every millisecond
    // until it reaches zero or 10 s pass, and a failing ioctl counts as not acknowledged.
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

SaturatedListener::SaturatedListener() {
  // Backlog 0 asks for the smallest accept queue, so few fillers are needed to fill it.
  listener_ = peer_sockets::LoopbackListener(0, port_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // Connect fillers without ever accepting them, until one is left hanging in its handshake.
  for (int i = 0; i < 64 && !saturated_; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    fillers_.push_back(fd);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc == 0) continue;
    if (errno != EINPROGRESS) break;
    // A filler that completes at once, or becomes writable within 300 ms, was queued, and the loop
    // moves on. The first one still unwritable after 300 ms marks the queue full. Any other
    // connect error, or a failed socket call, stops the loop and leaves saturated_ false. At most
    // 64 fillers are tried.
    if (PollOne(fd, POLLOUT, 300) == 0) saturated_ = true;
  }
}

SaturatedListener::~SaturatedListener() {
  // Fillers are closed before the listener; none was ever accepted, so the listener holds no
  // connections of its own to close.
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

}  // namespace atualiza::net::testing

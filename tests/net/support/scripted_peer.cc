#include "scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <thread>

namespace atualiza::net::testing {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int LoopbackListener(int backlog, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  if (::listen(fd, backlog) != 0) Fail("listen");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

PeerConnection::~PeerConnection() { Close(); }

void PeerConnection::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void PeerConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("peer send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PeerConnection::SendInPieces(const std::vector<std::string>& pieces, int pause_ms) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    Send(pieces[i]);
  }
}

bool PeerConnection::FillOnce(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, timeout_ms);
  if (rc == 0)
    throw std::runtime_error("peer: nothing arrived within " + std::to_string(timeout_ms) + " ms");
  if (rc < 0) Fail("peer poll");
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) Fail("peer recv");
  if (n == 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string PeerConnection::ReceiveLine(int timeout_ms) {
  for (;;) {
    std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!FillOnce(timeout_ms)) throw std::runtime_error("peer: client closed before a line");
  }
}

std::string PeerConnection::ReceiveExactly(std::size_t count, int timeout_ms) {
  while (pending_.size() < count) {
    if (!FillOnce(timeout_ms)) throw std::runtime_error("peer: client closed early");
  }
  std::string out = pending_.substr(0, count);
  pending_.erase(0, count);
  return out;
}

std::string PeerConnection::ReceiveUntilClosed(int timeout_ms) {
  while (FillOnce(timeout_ms)) {
  }
  std::string out = std::move(pending_);
  pending_.clear();
  return out;
}

void PeerConnection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void PeerConnection::Reset() {
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close();
}

bool PeerConnection::WaitUntilAcknowledged() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int unacknowledged = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) {
  listener_ = LoopbackListener(8, port_);
  thread_ = std::thread([this, s = std::move(scripts)]() mutable { Run(std::move(s)); });
}

ScriptedPeer::~ScriptedPeer() { Finish(); }

void ScriptedPeer::Run(std::vector<Script> scripts) {
  for (Script& script : scripts) {
    try {
      pollfd p{listener_, POLLIN, 0};
      int rc;
      do {
        rc = ::poll(&p, 1, 10000);
      } while (rc < 0 && errno == EINTR);
      if (stopping_) return;
      if (rc <= 0) throw std::runtime_error("peer: no connection arrived");
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) Fail("accept");
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      PeerConnection connection(fd);
      script(connection);
    } catch (const std::exception& e) {
      std::lock_guard guard(mutex_);
      failures_ += std::string(e.what()) + "\n";
    }
  }
}

std::string ScriptedPeer::Finish() {
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
  std::lock_guard guard(mutex_);
  return failures_;
}

SaturatedListener::SaturatedListener() {
  listener_ = LoopbackListener(0, port_);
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
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 300) == 0) saturated_ = true;
  }
}

SaturatedListener::~SaturatedListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  int fd = LoopbackListener(1, port);
  ::close(fd);
  return port;
}

}  // namespace atualiza::net::testing

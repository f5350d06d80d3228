// The scripted peer on Windows, over Winsock 2 directly (not the transport's own stack, which is
// what the tests exercise): the same behaviour as on POSIX systems.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "scripted_peer.h"

namespace atualiza::net::testing {

namespace {

// Winsock is started once for the test program and stays started.
void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("WSAStartup: " + std::to_string(started));
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": Windows Sockets error " + std::to_string(::WSAGetLastError()));
}

SOCKET ToSocket(int value) { return static_cast<SOCKET>(static_cast<unsigned>(value)); }
int FromSocket(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<unsigned>(socket));
}

int LoopbackListener(int backlog, std::uint16_t& port) {
  StartWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  if (::listen(s, backlog) != 0) Fail("listen");
  int length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return FromSocket(s);
}

}  // namespace

PeerConnection::~PeerConnection() { Close(); }

void PeerConnection::Close() {
  if (fd_ >= 0) {
    ::closesocket(ToSocket(fd_));
    fd_ = -1;
  }
}

void PeerConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = ::send(ToSocket(fd_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n < 0) Fail("peer send");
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
  WSAPOLLFD p{ToSocket(fd_), POLLRDNORM, 0};
  const int rc = ::WSAPoll(&p, 1, timeout_ms);
  if (rc == 0)
    throw std::runtime_error("peer: nothing arrived within " + std::to_string(timeout_ms) + " ms");
  if (rc < 0) Fail("peer poll");
  char buffer[65536];
  const int n = ::recv(ToSocket(fd_), buffer, sizeof buffer, 0);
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

void PeerConnection::ShutdownWrite() { ::shutdown(ToSocket(fd_), SD_SEND); }

void PeerConnection::Reset() {
  linger hard{1, 0};
  ::setsockopt(ToSocket(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
  Close();
}

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) {
  listener_ = LoopbackListener(8, port_);
  thread_ = std::thread([this, s = std::move(scripts)]() mutable { Run(std::move(s)); });
}

ScriptedPeer::~ScriptedPeer() { Finish(); }

void ScriptedPeer::Run(std::vector<Script> scripts) {
  for (Script& script : scripts) {
    try {
      WSAPOLLFD p{ToSocket(listener_), POLLRDNORM, 0};
      const int rc = ::WSAPoll(&p, 1, 10000);
      if (stopping_) return;
      if (rc <= 0) throw std::runtime_error("peer: no connection arrived");
      SOCKET s = ::accept(ToSocket(listener_), nullptr, nullptr);
      if (s == INVALID_SOCKET) Fail("accept");
      BOOL on = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      PeerConnection connection(FromSocket(s));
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
    ::closesocket(ToSocket(listener_));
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
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) break;
    fillers_.push_back(FromSocket(s));
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) break;
    const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc == 0) continue;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) break;
    WSAPOLLFD p{s, POLLWRNORM, 0};
    if (::WSAPoll(&p, 1, 300) == 0) saturated_ = true;
  }
}

SaturatedListener::~SaturatedListener() {
  for (int s : fillers_) ::closesocket(ToSocket(s));
  ::closesocket(ToSocket(listener_));
}

std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  const int s = LoopbackListener(1, port);
  ::closesocket(ToSocket(s));
  return port;
}

}  // namespace atualiza::net::testing

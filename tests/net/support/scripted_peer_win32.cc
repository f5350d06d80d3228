// The scripted peer's socket calls over Winsock 2, and the saturated listener's fillers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

#include "peer_sockets.h"
#include "scripted_peer.h"

namespace atualiza::net::testing {

namespace {

// Winsock is started once for the test program and stays started.
void StartWinsock() {
  // The lambda runs only on the first call, because it initializes a function-local static. Its
  // result is kept, so a failed start is thrown again by every later call and never retried.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("WSAStartup: " + std::to_string(started));
}

// WSAGetLastError is read when the exception is built. Call this right after the failing socket
// call, before any other Winsock call can replace the error.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": Windows Sockets error " + std::to_string(::WSAGetLastError()));
}

// The peer interface carries sockets as int. These casts pass through unsigned, and FromSocket
// maps INVALID_SOCKET to -1.
SOCKET ToSocket(int value) { return static_cast<SOCKET>(static_cast<unsigned>(value)); }
int FromSocket(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<unsigned>(socket));
}

}  // namespace

namespace peer_sockets {

int LoopbackListener(int backlog, std::uint16_t& port) {
  StartWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then reads the chosen port back into the
  // caller's reference.
  address.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  if (::listen(s, backlog) != 0) Fail("listen");
  int length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return FromSocket(s);
}

int Accept(int listener) {
  SOCKET s = ::accept(ToSocket(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) Fail("accept");
  // Turning off Nagle's delay sends each small scripted write at once, without waiting for more
  // bytes.
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return FromSocket(s);
}

void Close(int socket) { ::closesocket(ToSocket(socket)); }

// send may accept only part of the buffer, so the sent prefix is dropped and the rest is sent
// again. For example, with 10 bytes and 6 accepted, the next pass sends the last 4.
void SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = ::send(ToSocket(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n < 0) Fail("peer send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool WaitReadable(int socket, int timeout_ms) {
  WSAPOLLFD p{ToSocket(socket), POLLRDNORM, 0};
  const int rc = ::WSAPoll(&p, 1, timeout_ms);
  if (rc < 0) Fail("peer poll");
  return rc > 0;
}

// A return of 0 means the peer has closed its sending side.
std::size_t Receive(int socket, char* buffer, std::size_t size) {
  const int n = ::recv(ToSocket(socket), buffer, static_cast<int>(size), 0);
  if (n < 0) Fail("peer recv");
  return static_cast<std::size_t>(n);
}

void ShutdownSending(int socket) { ::shutdown(ToSocket(socket), SD_SEND); }

// Linger on with a zero time makes the next closesocket abort the connection with a reset instead
// of closing it gracefully. It must therefore come before Close.
void ResetOnClose(int socket) {
  linger hard{1, 0};
  ::setsockopt(ToSocket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
}

}  // namespace peer_sockets

// Backlog 0 keeps the accept queue short, and the fillers are never accepted. A filler is pushed
// before any step that can fail, so the destructor closes it even after a break. A connect that
// completes at once ends its pass through the loop. A pending one that stays unwritable for 300 ms
// shows the queue is full and sets saturated_. Any other error ends the loop with saturated_ still
// false.
SaturatedListener::SaturatedListener() {
  listener_ = peer_sockets::LoopbackListener(0, port_);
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

}  // namespace atualiza::net::testing

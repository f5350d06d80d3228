// The socket stack over the system's socket interface, linked directly: POSIX sockets
// (posix/posix_stack.cc) or Winsock 2 (win32/win32_stack.cc), one implementation per platform,
// with what both do alike in system_stack.cc. It is the class GlobalStack is made of
// (CreatePlatformStack). A failed system call leaves its socket error number (errno translated
// through posix/socket_errors.h, or Winsock's own number) as the thread's last socket error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/stack.h"

// Declared here and used only by reference, so this header does not need the system socket
// headers.
struct sockaddr_storage;

namespace atualiza::net {

// Implements the stack interface over the system socket calls. The Platform methods wrap single
// calls and record the per-thread error, while the public methods build on them and raise when a
// call fails.
class TNetSystemStack : public TNetStackBSDBase {
 public:
  // On Winsock, this starts the socket library before any call.
  TNetSystemStack();

  std::string LookupHostByName(const std::string& host, TNetIPVersion version) override;
  std::string LookupHostByAddress(const std::string& address, TNetIPVersion version) override;
  std::string ReadLocalHostName() override;
  std::vector<std::string> ListLocalAddresses() override;
  // A trimmed decimal from 0 to 65535 is taken as the port. Otherwise the name is looked up as a
  // tcp service, and a name that is not found throws ENetInvalidServiceName.
  std::uint16_t LookupServicePort(const std::string& service) override;
  // Returns the tcp service's name followed by its aliases, or an empty list when the port has no
  // entry.
  std::vector<std::string> LookupServiceNames(std::uint16_t port) override;
  bool HasIPv6Protocol() override;

  // On Winsock, overlapped is ignored: every socket is created able to take overlapped calls.
  TNetSocket CreateSocketHandle(int socket_type, int protocol, bool overlapped,
                                TNetIPVersion version) override;
  void BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                  TNetIPVersion version) override;
  void ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                     TNetIPVersion version) override;
  void ListenSocket(TNetSocket socket, int backlog) override;
  // Fills peer from the accepted connection; on Winsock, if that conversion throws, the new socket
  // is closed before the exception goes on.
  TNetSocket AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) override;
  // Shuts down both directions. On Winsock the shutdown is recorded first, so that waits and
  // connects in other threads see it.
  void ShutdownSocket(TNetSocket socket) override;
  void CloseSocketGracefully(TNetSocket socket) override;
  TNetPeerAddress GetPeerAddress(TNetSocket socket) override;
  TNetPeerAddress GetLocalAddress(TNetSocket socket) override;
  // value is both the argument and the result. On Winsock, a successful FIONBIO also updates the
  // record of non-blocking sockets.
  int ControlSocket(TNetSocket socket, unsigned long command, int& value) override;
  void SetBlockingMode(TNetSocket socket, bool blocking) override;

  std::int32_t GetSocketOptionValue(TNetSocket socket, int level, int option) override;
  void SetSocketOptionValue(TNetSocket socket, int level, int option, std::int32_t value) override;
  void SetSocketOptionBuffer(TNetSocket socket, int level, int option, const void* data,
                             int length) override;
  void ApplySocketOption(TNetSocket socket, TNetSocketOption option, std::int32_t value) override;
  void ApplyMulticastTTL(TNetSocket socket, int ttl, TNetIPVersion version) override;
  void ApplyMulticastLoopback(TNetSocket socket, bool loopback, TNetIPVersion version) override;
  void JoinMulticastGroup(TNetSocket socket, const std::string& group, const std::string& local,
                          TNetIPVersion version) override;
  void LeaveMulticastGroup(TNetSocket socket, const std::string& group, const std::string& local,
                           TNetIPVersion version) override;

  int ReceiveDatagram(TNetSocket socket, TNetBytes& buffer, TNetPeerAddress& from) override;
  int SendDatagram(TNetSocket socket, const TNetBytes& buffer, const TNetPeerAddress& to) override;
  // Also reports the address the datagram was sent to and the index of the interface that received
  // it, when the system supplies them.
  int ReceiveMessage(TNetSocket socket, TNetBytes& buffer, TNetPacketInfo& info) override;

  // The last error is kept per thread, so a failure in one thread never shows in another.
  std::int32_t LastSocketError() override;
  void SetLastSocketError(std::int32_t code) override;

  int PlatformClose(TNetSocket socket) override;
  long PlatformReceive(TNetSocket socket, void* buffer, std::size_t size, int flags) override;
  // Never waits. On Winsock, when nothing is pending and the socket was not shut down, it fails
  // with WSAEWOULDBLOCK.
  long PlatformReceiveNow(TNetSocket socket, void* buffer, std::size_t size) override;
  // On Winsock, unlike the other Platform calls, this one checks its own result and raises on
  // failure.
  int PlatformSend(TNetSocket socket, const void* buffer, std::size_t size, int flags) override;
  int PlatformShutdown(TNetSocket socket, int how) override;
  long PlatformReceiveFrom(TNetSocket socket, void* buffer, std::size_t size, int flags,
                           sockaddr* from, unsigned* from_length) override;
  long PlatformSendTo(TNetSocket socket, const void* buffer, std::size_t size, int flags,
                      const sockaddr* to, unsigned to_length) override;
  // On failure this returns kInvalidSocket instead of raising; CreateSocketHandle is the variant
  // that raises.
  TNetSocket PlatformSocket(int family, int socket_type, int protocol, bool overlapped) override;
  int PlatformGetSocketOption(TNetSocket socket, int level, int option, void* value,
                              unsigned* length) override;
  bool CanCreateFamilySocket(int family) override;

 private:
  // Returns the system call's result without raising, after recording any error for the caller's
  // check.
  int PlatformSocketName(TNetSocket socket, bool peer, sockaddr_storage& storage);
  void MulticastMembership(TNetSocket socket, const std::string& group, const std::string& local,
                           TNetIPVersion version, bool join);
};

}  // namespace atualiza::net

#include "net/win32/win32_stack.h"

// clang-format off
#include "net/win32/winsock.h"
// clang-format on
#include <mstcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "net/exceptions.h"
#include "net/socket_address.h"
#include "net/text_util.h"

namespace atualiza::net {

using win32::FromSystem;
using win32::ToSystem;

namespace {

thread_local std::int32_t t_last_error = 0;

// Records the failure of the Winsock call that just returned: its own number is the transport's.
void NoteError() { t_last_error = ::WSAGetLastError(); }

// Sockets this process put in non-blocking mode (Windows cannot be asked a socket's mode): a
// connect on one of them answers at once, as the caller asked.
struct NonBlockingSockets {
  std::mutex lock;
  std::unordered_set<TNetSocket> sockets;
};

NonBlockingSockets& NonBlocking() {
  static NonBlockingSockets* record = new NonBlockingSockets();  // lives until the process ends
  return *record;
}

bool IsNonBlocking(TNetSocket socket) {
  std::lock_guard guard(NonBlocking().lock);
  return NonBlocking().sockets.count(socket) != 0;
}

void NoteBlockingMode(TNetSocket socket, bool blocking) {
  std::lock_guard guard(NonBlocking().lock);
  if (blocking) {
    NonBlocking().sockets.erase(socket);
  } else {
    NonBlocking().sockets.insert(socket);
  }
}

// A new socket is not handed to the processes this one starts.
void KeepFromChildren(SOCKET socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stack facilities that need no stack object

std::unique_ptr<TNetStack> CreatePlatformStack() { return std::make_unique<TNetStackWin32>(); }

int TNetStack::StreamSocketType() { return SOCK_STREAM; }

bool TNetStack::ParseIPv6Text(const std::string& text, std::uint8_t* address) {
  win32::StartSocketLibrary();
  return ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// ---------------------------------------------------------------------------------------------
// The Winsock stack

TNetStackWin32::TNetStackWin32() { win32::StartSocketLibrary(); }

std::int32_t TNetStackWin32::LastSocketError() { return t_last_error; }
void TNetStackWin32::SetLastSocketError(std::int32_t code) {
  t_last_error = code;
  ::WSASetLastError(code);
}

std::string TNetStackWin32::LookupHostByName(const std::string& host, TNetIPVersion version) {
  if (version != Net_IPv4 && version != Net_IPv6) throw ENetIPVersionUnsupported();
  if (IsReservedInvalidName(host)) RaiseSocketErrorCode(kSocketErrorHostNotFound);
  addrinfo hints{};
  hints.ai_family = FamilyOf(version);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  // getaddrinfo answers a Windows Sockets number itself (WSAHOST_NOT_FOUND, ...).
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(raw, &::freeaddrinfo);
  if (rc != 0) RaiseSocketErrorCode(rc);
  if (list == nullptr || list->ai_addr == nullptr) RaiseSocketErrorCode(kSocketErrorHostNotFound);
  sockaddr_storage storage{};
  std::memcpy(&storage, list->ai_addr, std::min<std::size_t>(list->ai_addrlen, sizeof storage));
  return FromSockaddr(storage).ip;
}

std::string TNetStackWin32::LookupHostByAddress(const std::string& address, TNetIPVersion version) {
  SocketAddress sa = MakeAddress(address, 0, version);
  char host[NI_MAXHOST];
  int rc = ::getnameinfo(sa.get(), sa.length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) RaiseSocketErrorCode(rc);
  return host;
}

std::string TNetStackWin32::ReadLocalHostName() {
  char name[250] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    NoteError();
    RaiseFromLastError();
  }
  return name;
}

std::vector<std::string> TNetStackWin32::ListLocalAddresses() {
  // The host's own IPv4 addresses, read from its interfaces rather than by resolving its name,
  // so that no name server is asked.
  std::vector<std::string> out;
  SOCKET probe = ::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (probe == INVALID_SOCKET) {
    NoteError();
    RaiseFromLastError();
  }
  INTERFACE_INFO interfaces[64];
  DWORD length = 0;
  int rc = ::WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, interfaces, sizeof interfaces,
                      &length, nullptr, nullptr);
  if (rc != 0) NoteError();
  ::closesocket(probe);
  CheckSocketResult(rc);
  for (std::size_t i = 0; i < length / sizeof(INTERFACE_INFO); ++i) {
    const sockaddr_in& in = interfaces[i].iiAddress.AddressIn;
    if (in.sin_family != AF_INET) continue;
    out.push_back(AddressToText(reinterpret_cast<const std::uint8_t*>(&in.sin_addr), Net_IPv4));
  }
  return out;
}

std::uint16_t TNetStackWin32::LookupServicePort(const std::string& service) {
  if (auto number = ParseDecimal(Trim(service)); number && *number >= 0 && *number <= 65535) {
    return static_cast<std::uint16_t>(*number);
  }
  // The entry getservbyname answers is the calling thread's own.
  const servent* found = ::getservbyname(service.c_str(), "tcp");
  if (found == nullptr) throw ENetInvalidServiceName(service);
  return NetToHost16(static_cast<std::uint16_t>(found->s_port));
}

std::vector<std::string> TNetStackWin32::LookupServiceNames(std::uint16_t port) {
  std::vector<std::string> names;
  const servent* found = ::getservbyport(HostToNet16(port), "tcp");
  if (found != nullptr) {
    names.emplace_back(found->s_name);
    for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      names.emplace_back(*alias);
    }
  }
  return names;
}

bool TNetStackWin32::HasIPv6Protocol() { return CanCreateFamilySocket(AF_INET6); }

bool TNetStackWin32::CanCreateFamilySocket(int family) {
  SOCKET s = ::WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  ::closesocket(s);
  return true;
}

TNetSocket TNetStackWin32::PlatformSocket(int family, int socket_type, int protocol,
                                          bool /*overlapped*/) {
  // Every socket is made able to take overlapped calls (as socket() makes them), so one kind
  // serves both uses; blocking calls work on it as on any other.
  SOCKET s = ::WSASocketW(family, socket_type, protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 do not know the flag; the handle is kept from children then.
    s = ::WSASocketW(family, socket_type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) KeepFromChildren(s);
  }
  if (s == INVALID_SOCKET) {
    NoteError();
    return kInvalidSocket;
  }
  const TNetSocket socket = FromSystem(s);
  // A socket number the system hands out again is a new socket: nothing recorded of an earlier
  // one with that number applies.
  win32::ForgetShutDown(socket);
  NoteBlockingMode(socket, true);
  return socket;
}

TNetSocket TNetStackWin32::CreateSocketHandle(int socket_type, int protocol, bool overlapped,
                                              TNetIPVersion version) {
  TNetSocket s = PlatformSocket(FamilyOf(version), socket_type, protocol, overlapped);
  if (s == kInvalidSocket) RaiseFromLastError();
  return s;
}

void TNetStackWin32::BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                                TNetIPVersion version) {
  SocketAddress sa = MakeAddress(ip, port, version);
  int rc = ::bind(ToSystem(socket), sa.get(), sa.length);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
}

void TNetStackWin32::ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                                   TNetIPVersion version) {
  SocketAddress sa = MakeAddress(ip, port, version);
  const SOCKET s = ToSystem(socket);
  if (IsNonBlocking(socket)) {
    // The caller asked for a connect that does not wait: it answers WSAEWOULDBLOCK at once.
    int rc = ::connect(s, sa.get(), sa.length);
    if (rc != 0) NoteError();
    CheckSocketResult(rc);
    return;
  }
  // A blocking connect cannot be woken by another thread on Windows (a shutdown does not reach
  // it), so the connect is started without blocking and waited for here, in steps that look
  // whether the socket was shut down meanwhile (TNetSocketHandle::InterruptBlockingCalls, the
  // end of a connect time-out) or closed. The socket is blocking again afterwards.
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) {
    NoteError();
    RaiseFromLastError();
  }
  std::int32_t error = 0;
  if (::connect(s, sa.get(), sa.length) != 0) {
    error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      error = 0;
      for (;;) {
        if (win32::WasShutDown(socket)) {
          error = WSAECONNABORTED;
          break;
        }
        WSAPOLLFD p{s, POLLWRNORM, 0};
        const int rc = ::WSAPoll(&p, 1, win32::kShutdownCheckInterval);
        if (rc < 0) {
          error = ::WSAGetLastError();
          break;
        }
        if (p.revents & POLLNVAL) {
          error = WSAENOTSOCK;
          break;
        }
        // The outcome is the socket's pending error, also read after each step: a refused
        // connect is reported through it even where the wait does not say so.
        int pending = 0;
        int length = sizeof pending;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) !=
            0) {
          error = ::WSAGetLastError();
          break;
        }
        if (pending != 0) {
          error = pending;
          break;
        }
        if (rc > 0 && (p.revents & POLLWRNORM)) break;
      }
    }
  }
  u_long off = 0;
  ::ioctlsocket(s, FIONBIO, &off);
  if (error != 0) {
    t_last_error = error;
    RaiseFromLastError();
  }
}

void TNetStackWin32::ListenSocket(TNetSocket socket, int backlog) {
  int rc = ::listen(ToSystem(socket), backlog);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
}

TNetSocket TNetStackWin32::AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  SOCKET s = ::accept(ToSystem(socket), reinterpret_cast<sockaddr*>(&storage), &length);
  if (s == INVALID_SOCKET) {
    NoteError();
    RaiseFromLastError();
  }
  KeepFromChildren(s);
  const TNetSocket accepted = FromSystem(s);
  win32::ForgetShutDown(accepted);
  NoteBlockingMode(accepted, true);
  try {
    peer = FromSockaddr(storage);
  } catch (...) {
    ::closesocket(s);
    throw;
  }
  return accepted;
}

void TNetStackWin32::ShutdownSocket(TNetSocket socket) { PlatformShutdown(socket, SD_BOTH); }

void TNetStackWin32::CloseSocketGracefully(TNetSocket socket) {
  // Both directions are shut down before the close, so that a call another thread has blocked
  // on the socket through this stack (a receive, a wait, a connect) ends before the number can
  // be handed out again; towards the peer this is the same orderly close.
  ShutdownSocket(socket);
  PlatformClose(socket);
}

int TNetStackWin32::PlatformClose(TNetSocket socket) {
  int rc = ::closesocket(ToSystem(socket));
  if (rc != 0) NoteError();
  NoteBlockingMode(socket, true);
  return rc;
}

int TNetStackWin32::PlatformShutdown(TNetSocket socket, int how) {
  // Noted first, so that a wait that wakes because of the shutdown finds it noted.
  if (how == SD_BOTH || how == SD_RECEIVE) win32::NoteShutDown(socket);
  int rc = ::shutdown(ToSystem(socket), how);
  if (rc != 0) NoteError();
  return rc;
}

TNetPeerAddress TNetStackWin32::GetPeerAddress(TNetSocket socket) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  int rc = ::getpeername(ToSystem(socket), reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
  return FromSockaddr(storage);
}

TNetPeerAddress TNetStackWin32::GetLocalAddress(TNetSocket socket) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  int rc = ::getsockname(ToSystem(socket), reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
  return FromSockaddr(storage);
}

int TNetStackWin32::ControlSocket(TNetSocket socket, unsigned long command, int& value) {
  u_long argument = static_cast<u_long>(value);
  int rc = ::ioctlsocket(ToSystem(socket), static_cast<long>(command), &argument);
  if (rc != 0) {
    NoteError();
  } else {
    value = static_cast<int>(argument);
    if (command == static_cast<unsigned long>(FIONBIO)) NoteBlockingMode(socket, argument == 0);
  }
  return rc;
}

void TNetStackWin32::SetBlockingMode(TNetSocket socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  int rc = ::ioctlsocket(ToSystem(socket), FIONBIO, &non_blocking);
  if (rc != 0) {
    NoteError();
  } else {
    NoteBlockingMode(socket, blocking);
  }
  CheckSocketResult(rc == 0 ? 0 : -1);
}

int TNetStackWin32::PlatformGetSocketOption(TNetSocket socket, int level, int option, void* value,
                                            unsigned* length) {
  int len = static_cast<int>(*length);
  int rc = ::getsockopt(ToSystem(socket), level, option, static_cast<char*>(value), &len);
  if (rc != 0) NoteError();
  *length = static_cast<unsigned>(len);
  return rc;
}

std::int32_t TNetStackWin32::GetSocketOptionValue(TNetSocket socket, int level, int option) {
  std::int32_t value = 0;
  unsigned length = sizeof value;
  CheckSocketResult(PlatformGetSocketOption(socket, level, option, &value, &length));
  return value;
}

void TNetStackWin32::SetSocketOptionValue(TNetSocket socket, int level, int option,
                                          std::int32_t value) {
  SetSocketOptionBuffer(socket, level, option, &value, sizeof value);
}

void TNetStackWin32::SetSocketOptionBuffer(TNetSocket socket, int level, int option,
                                           const void* data, int length) {
  int rc = ::setsockopt(ToSystem(socket), level, option, static_cast<const char*>(data), length);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
}

void TNetStackWin32::ApplySocketOption(TNetSocket socket, TNetSocketOption option,
                                       std::int32_t value) {
  switch (option) {
    case TNetSocketOption::kBroadcast:
      SetSocketOptionValue(socket, SOL_SOCKET, SO_BROADCAST, value);
      return;
    case TNetSocketOption::kReuseAddress:
      SetSocketOptionValue(socket, SOL_SOCKET, SO_REUSEADDR, value);
      return;
    case TNetSocketOption::kNoDelay:
      SetSocketOptionValue(socket, IPPROTO_TCP, TCP_NODELAY, value);
      return;
    case TNetSocketOption::kResetOnClose: {
      // Lingering with a time of zero: the close resets the connection.
      const linger reset{static_cast<u_short>(value != 0 ? 1 : 0), 0};
      SetSocketOptionBuffer(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;
    }
  }
  RaiseSocketErrorCode(kSocketErrorInvalidArgument);
}

void TNetStackWin32::ApplyMulticastTTL(TNetSocket socket, int ttl, TNetIPVersion version) {
  if (version == Net_IPv4) {
    SetSocketOptionValue(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
  } else {
    SetSocketOptionValue(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ttl);
  }
}

void TNetStackWin32::ApplyMulticastLoopback(TNetSocket socket, bool loopback,
                                            TNetIPVersion version) {
  if (version == Net_IPv4) {
    SetSocketOptionValue(socket, IPPROTO_IP, IP_MULTICAST_LOOP, loopback ? 1 : 0);
  } else {
    SetSocketOptionValue(socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loopback ? 1 : 0);
  }
}

void TNetStackWin32::MulticastMembership(TNetSocket socket, const std::string& group,
                                         const std::string& local, TNetIPVersion version,
                                         bool join) {
  if (version == Net_IPv4) {
    ip_mreq request{};
    if (!TextToAddress(group, Net_IPv4, reinterpret_cast<std::uint8_t*>(&request.imr_multiaddr)) ||
        (!local.empty() &&
         !TextToAddress(local, Net_IPv4,
                        reinterpret_cast<std::uint8_t*>(&request.imr_interface)))) {
      RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    SetSocketOptionBuffer(socket, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                          &request, sizeof request);
  } else {
    ipv6_mreq request{};
    if (!TextToAddress(group, Net_IPv6,
                       reinterpret_cast<std::uint8_t*>(&request.ipv6mr_multiaddr))) {
      RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    SetSocketOptionBuffer(socket, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                          &request, sizeof request);
  }
}

void TNetStackWin32::JoinMulticastGroup(TNetSocket socket, const std::string& group,
                                        const std::string& local, TNetIPVersion version) {
  MulticastMembership(socket, group, local, version, true);
}

void TNetStackWin32::LeaveMulticastGroup(TNetSocket socket, const std::string& group,
                                         const std::string& local, TNetIPVersion version) {
  MulticastMembership(socket, group, local, version, false);
}

long TNetStackWin32::PlatformReceive(TNetSocket socket, void* buffer, std::size_t size, int flags) {
  const int n = ::recv(ToSystem(socket), static_cast<char*>(buffer),
                       static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), flags);
  if (n < 0) {
    const int error = ::WSAGetLastError();
    // A socket this process shut down has ended its data, as it has on POSIX systems (Windows
    // answers WSAESHUTDOWN there).
    if (error == WSAESHUTDOWN && win32::WasShutDown(socket)) return 0;
    t_last_error = error;
  }
  return n;
}

long TNetStackWin32::PlatformReceiveNow(TNetSocket socket, void* buffer, std::size_t size) {
  // Windows has no receive flag that skips the wait: the socket is asked first whether anything
  // (data, the end of the data, a failure) is waiting, and only then read, which cannot block.
  WSAPOLLFD p{ToSystem(socket), POLLRDNORM, 0};
  const int rc = ::WSAPoll(&p, 1, 0);
  if (rc < 0) {
    NoteError();
    return -1;
  }
  if (p.revents & POLLNVAL) {
    t_last_error = WSAENOTSOCK;
    return -1;
  }
  if (rc == 0 && !win32::WasShutDown(socket)) {
    t_last_error = WSAEWOULDBLOCK;
    return -1;
  }
  return PlatformReceive(socket, buffer, size, 0);
}

int TNetStackWin32::PlatformSend(TNetSocket socket, const void* buffer, std::size_t size,
                                 int flags) {
  const int n = ::send(ToSystem(socket), static_cast<const char*>(buffer),
                       static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), flags);
  if (n < 0) NoteError();
  return CheckSocketResult(n);
}

long TNetStackWin32::PlatformReceiveFrom(TNetSocket socket, void* buffer, std::size_t size,
                                         int flags, sockaddr* from, unsigned* from_length) {
  int length = from_length != nullptr ? static_cast<int>(*from_length) : 0;
  const int n = ::recvfrom(ToSystem(socket), static_cast<char*>(buffer),
                           static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), flags, from,
                           from != nullptr ? &length : nullptr);
  if (n < 0) NoteError();
  if (from_length != nullptr) *from_length = static_cast<unsigned>(length);
  return n;
}

long TNetStackWin32::PlatformSendTo(TNetSocket socket, const void* buffer, std::size_t size,
                                    int flags, const sockaddr* to, unsigned to_length) {
  const int n = ::sendto(ToSystem(socket), static_cast<const char*>(buffer),
                         static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), flags, to,
                         static_cast<int>(to_length));
  if (n < 0) NoteError();
  return n;
}

int TNetStackWin32::ReceiveDatagram(TNetSocket socket, TNetBytes& buffer, TNetPeerAddress& from) {
  sockaddr_storage storage{};
  unsigned length = sizeof storage;
  long n = PlatformReceiveFrom(socket, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&storage), &length);
  CheckSocketResult(static_cast<int>(n));
  from = FromSockaddr(storage);
  return static_cast<int>(n);
}

int TNetStackWin32::SendDatagram(TNetSocket socket, const TNetBytes& buffer,
                                 const TNetPeerAddress& to) {
  SocketAddress sa = MakeAddress(to.ip, to.port, to.version);
  long n = PlatformSendTo(socket, buffer.data(), buffer.size(), 0, sa.get(),
                          static_cast<unsigned>(sa.length));
  if (n < 0 && LastSocketError() == kSocketErrorMessageTooLong) throw ENetPackageSizeTooBig();
  CheckSocketResult(static_cast<int>(n));
  if (static_cast<std::size_t>(n) != buffer.size()) throw ENetNotAllBytesSent();
  return static_cast<int>(n);
}

int TNetStackWin32::ReceiveMessage(TNetSocket socket, TNetBytes& buffer, TNetPacketInfo& info) {
  const SOCKET s = ToSystem(socket);
  // Ask for the packet information on every call: it costs one option write and keeps the
  // socket's set-up independent of this operation.
  DWORD on = 1;
  ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(s, IPPROTO_IPV6, IPV6_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on);
  // WSARecvMsg is an extension function, reached through the socket.
  LPFN_WSARECVMSG receive_message = nullptr;
  GUID id = WSAID_WSARECVMSG;
  DWORD returned = 0;
  if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &receive_message,
                 sizeof receive_message, &returned, nullptr, nullptr) != 0) {
    NoteError();
    RaiseFromLastError();
  }
  sockaddr_storage storage{};
  WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
  alignas(WSACMSGHDR) char control[256];
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&storage);
  message.namelen = sizeof storage;
  message.lpBuffers = &data;
  message.dwBufferCount = 1;
  message.Control = WSABUF{sizeof control, control};
  DWORD received = 0;
  if (receive_message(s, &message, &received, nullptr, nullptr) != 0) {
    NoteError();
    RaiseFromLastError();
  }
  info = TNetPacketInfo{};
  info.source = FromSockaddr(storage);
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
       c = WSA_CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO pi;
      std::memcpy(&pi, WSA_CMSG_DATA(c), sizeof pi);
      info.destination_ip =
          AddressToText(reinterpret_cast<const std::uint8_t*>(&pi.ipi_addr), Net_IPv4);
      info.interface_index = static_cast<std::uint32_t>(pi.ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO pi;
      std::memcpy(&pi, WSA_CMSG_DATA(c), sizeof pi);
      info.destination_ip =
          AddressToText(reinterpret_cast<const std::uint8_t*>(&pi.ipi6_addr), Net_IPv6);
      info.interface_index = static_cast<std::uint32_t>(pi.ipi6_ifindex);
    }
  }
  return static_cast<int>(received);
}

}  // namespace atualiza::net

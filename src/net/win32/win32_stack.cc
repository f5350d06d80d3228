#include "net/system_stack.h"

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

std::unique_ptr<TNetStack> CreatePlatformStack() { return std::make_unique<TNetSystemStack>(); }

int TNetStack::StreamSocketType() { return SOCK_STREAM; }

bool TNetStack::ParseIPv6Text(const std::string& text, std::uint8_t* address) {
  win32::StartSocketLibrary();
  return ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// ---------------------------------------------------------------------------------------------
// The Winsock stack

TNetSystemStack::TNetSystemStack() { win32::StartSocketLibrary(); }

std::int32_t TNetSystemStack::LastSocketError() { return t_last_error; }
void TNetSystemStack::SetLastSocketError(std::int32_t code) {
  t_last_error = code;
  ::WSASetLastError(code);
}

std::string TNetSystemStack::LookupHostByName(const std::string& host, TNetIPVersion version) {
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

std::string TNetSystemStack::LookupHostByAddress(const std::string& address,
                                                 TNetIPVersion version) {
  SocketAddress sa = MakeAddress(address, 0, version);
  char host[NI_MAXHOST];
  int rc = ::getnameinfo(sa.get(), sa.length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) RaiseSocketErrorCode(rc);
  return host;
}

std::string TNetSystemStack::ReadLocalHostName() {
  char name[250] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    NoteError();
    RaiseFromLastError();
  }
  return name;
}

std::vector<std::string> TNetSystemStack::ListLocalAddresses() {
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

std::uint16_t TNetSystemStack::LookupServicePort(const std::string& service) {
  if (auto number = ParseDecimal(Trim(service)); number && *number >= 0 && *number <= 65535) {
    return static_cast<std::uint16_t>(*number);
  }
  // The entry getservbyname answers is the calling thread's own.
  const servent* found = ::getservbyname(service.c_str(), "tcp");
  if (found == nullptr) throw ENetInvalidServiceName(service);
  return NetToHost16(static_cast<std::uint16_t>(found->s_port));
}

std::vector<std::string> TNetSystemStack::LookupServiceNames(std::uint16_t port) {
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

bool TNetSystemStack::CanCreateFamilySocket(int family) {
  SOCKET s = ::WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  ::closesocket(s);
  return true;
}

TNetSocket TNetSystemStack::PlatformSocket(int family, int socket_type, int protocol,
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

TNetSocket TNetSystemStack::CreateSocketHandle(int socket_type, int protocol, bool overlapped,
                                               TNetIPVersion version) {
  TNetSocket s = PlatformSocket(FamilyOf(version), socket_type, protocol, overlapped);
  if (s == kInvalidSocket) RaiseFromLastError();
  return s;
}

void TNetSystemStack::BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                                 TNetIPVersion version) {
  SocketAddress sa = MakeAddress(ip, port, version);
  int rc = ::bind(ToSystem(socket), sa.get(), sa.length);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
}

void TNetSystemStack::ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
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

void TNetSystemStack::ListenSocket(TNetSocket socket, int backlog) {
  int rc = ::listen(ToSystem(socket), backlog);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
}

TNetSocket TNetSystemStack::AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) {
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

void TNetSystemStack::ShutdownSocket(TNetSocket socket) { PlatformShutdown(socket, SD_BOTH); }

int TNetSystemStack::PlatformClose(TNetSocket socket) {
  int rc = ::closesocket(ToSystem(socket));
  if (rc != 0) NoteError();
  NoteBlockingMode(socket, true);
  return rc;
}

int TNetSystemStack::PlatformShutdown(TNetSocket socket, int how) {
  // Noted first, so that a wait that wakes because of the shutdown finds it noted.
  if (how == SD_BOTH || how == SD_RECEIVE) win32::NoteShutDown(socket);
  int rc = ::shutdown(ToSystem(socket), how);
  if (rc != 0) NoteError();
  return rc;
}

int TNetSystemStack::PlatformSocketName(TNetSocket socket, bool peer, sockaddr_storage& storage) {
  int length = sizeof storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  int rc = peer ? ::getpeername(ToSystem(socket), address, &length)
                : ::getsockname(ToSystem(socket), address, &length);
  if (rc != 0) NoteError();
  return rc;
}

int TNetSystemStack::ControlSocket(TNetSocket socket, unsigned long command, int& value) {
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

void TNetSystemStack::SetBlockingMode(TNetSocket socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  int rc = ::ioctlsocket(ToSystem(socket), FIONBIO, &non_blocking);
  if (rc != 0) {
    NoteError();
  } else {
    NoteBlockingMode(socket, blocking);
  }
  CheckSocketResult(rc == 0 ? 0 : -1);
}

int TNetSystemStack::PlatformGetSocketOption(TNetSocket socket, int level, int option, void* value,
                                             unsigned* length) {
  int len = static_cast<int>(*length);
  int rc = ::getsockopt(ToSystem(socket), level, option, static_cast<char*>(value), &len);
  if (rc != 0) NoteError();
  *length = static_cast<unsigned>(len);
  return rc;
}

void TNetSystemStack::SetSocketOptionBuffer(TNetSocket socket, int level, int option,
                                            const void* data, int length) {
  int rc = ::setsockopt(ToSystem(socket), level, option, static_cast<const char*>(data), length);
  if (rc != 0) NoteError();
  CheckSocketResult(rc);
}

long TNetSystemStack::PlatformReceive(TNetSocket socket, void* buffer, std::size_t size,
                                      int flags) {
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

long TNetSystemStack::PlatformReceiveNow(TNetSocket socket, void* buffer, std::size_t size) {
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

int TNetSystemStack::PlatformSend(TNetSocket socket, const void* buffer, std::size_t size,
                                  int flags) {
  const int n = ::send(ToSystem(socket), static_cast<const char*>(buffer),
                       static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), flags);
  if (n < 0) NoteError();
  return CheckSocketResult(n);
}

long TNetSystemStack::PlatformReceiveFrom(TNetSocket socket, void* buffer, std::size_t size,
                                          int flags, sockaddr* from, unsigned* from_length) {
  int length = from_length != nullptr ? static_cast<int>(*from_length) : 0;
  const int n = ::recvfrom(ToSystem(socket), static_cast<char*>(buffer),
                           static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), flags, from,
                           from != nullptr ? &length : nullptr);
  if (n < 0) NoteError();
  if (from_length != nullptr) *from_length = static_cast<unsigned>(length);
  return n;
}

long TNetSystemStack::PlatformSendTo(TNetSocket socket, const void* buffer, std::size_t size,
                                     int flags, const sockaddr* to, unsigned to_length) {
  const int n = ::sendto(ToSystem(socket), static_cast<const char*>(buffer),
                         static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), flags, to,
                         static_cast<int>(to_length));
  if (n < 0) NoteError();
  return n;
}

int TNetSystemStack::ReceiveMessage(TNetSocket socket, TNetBytes& buffer, TNetPacketInfo& info) {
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

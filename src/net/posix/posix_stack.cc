/*
 * Implements the stack's platform calls over POSIX sockets: name, address and service lookup,
 * socket creation, binding, connecting, accepting, sending, receiving and options. Each failing
 * call records its errno as a socket error number in a per-thread value through NoteErrno, right
 * after the call and before anything can change errno. Methods named Platform… return the raw
 * result with the error noted and leave the check to their callers; the others check or raise at
 * once. Calls a signal interrupts are retried, except listen, bind, shutdown and close.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "net/exceptions.h"
#include "net/posix/socket_errors.h"
#include "net/socket_address.h"
#include "net/system_stack.h"
#include "net/text_util.h"

namespace atualiza::net {

namespace {

// Per thread, so one thread's failure never overwrites the code another thread has yet to read
// through LastSocketError.
thread_local std::int32_t t_last_error = 0;

// Records the failure of the platform call that just returned.
void NoteErrno() { t_last_error = SocketErrorFromErrno(errno); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stack facilities that need no stack object

std::unique_ptr<TNetStack> CreatePlatformStack() { return std::make_unique<TNetSystemStack>(); }

int TNetStack::StreamSocketType() { return SOCK_STREAM; }

// inet_pton returns 1 only for valid IPv6 text; `address` must have room for 16 bytes.
bool TNetStack::ParseIPv6Text(const std::string& text, std::uint8_t* address) {
  return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// ---------------------------------------------------------------------------------------------
// The POSIX stack

TNetSystemStack::TNetSystemStack() = default;

std::int32_t TNetSystemStack::LastSocketError() { return t_last_error; }
void TNetSystemStack::SetLastSocketError(std::int32_t code) { t_last_error = code; }

// Reserved invalid names fail as host-not-found without asking the resolver. errno is cleared
// before getaddrinfo and saved right after it, because an EAI_SYSTEM result is only described by
// errno. Only the first address of the list is returned.
std::string TNetSystemStack::LookupHostByName(const std::string& host, TNetIPVersion version) {
  if (version != Net_IPv4 && version != Net_IPv6) throw ENetIPVersionUnsupported();
  if (IsReservedInvalidName(host)) RaiseSocketErrorCode(kSocketErrorHostNotFound);
  addrinfo hints{};
  hints.ai_family = FamilyOf(version);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  errno = 0;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  int saved_errno = errno;
  // Frees the list on every path, including the raises below; a null list is never passed to
  // freeaddrinfo.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(raw, &freeaddrinfo);
  if (rc != 0) RaiseSocketErrorCode(SocketErrorFromAddressInfo(rc, saved_errno));
  if (list == nullptr || list->ai_addr == nullptr) RaiseSocketErrorCode(kSocketErrorHostNotFound);
  sockaddr_storage storage{};
  // The copy is capped at the storage size, whatever length the resolver reports.
  std::memcpy(&storage, list->ai_addr, std::min<std::size_t>(list->ai_addrlen, sizeof storage));
  return FromSockaddr(storage).ip;
}

std::string TNetSystemStack::LookupHostByAddress(const std::string& address,
                                                 TNetIPVersion version) {
  SocketAddress sa = MakeAddress(address, 0, version);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a lookup with no name fail instead of returning the address as numeric text.
  int rc = getnameinfo(sa.get(), sa.length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) RaiseSocketErrorCode(SocketErrorFromAddressInfo(rc, errno));
  return host;
}

std::string TNetSystemStack::ReadLocalHostName() {
  // The buffer is zero-filled and gethostname gets one byte less, so the last byte stays zero and
  // the name is terminated even when truncated.
  char name[250] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    NoteErrno();
    RaiseFromLastError();
  }
  return name;
}

std::vector<std::string> TNetSystemStack::ListLocalAddresses() {
  // The host's own IPv4 addresses, read from its interfaces rather than by resolving its name,
  // so that no name server is asked.
  std::vector<std::string> out;
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    NoteErrno();
    RaiseFromLastError();
  }
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
  for (ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
    // Interfaces without an address and those with a non-IPv4 address are skipped.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    out.push_back(AddressToText(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), Net_IPv4));
  }
  return out;
}

std::uint16_t TNetSystemStack::LookupServicePort(const std::string& service) {
  // A trimmed decimal within 0 to 65535 is taken as the port without consulting the services
  // database, e.g. " 21 " gives 21; "70000" is looked up as a service name instead.
  if (auto number = ParseDecimal(Trim(service)); number && *number >= 0 && *number <= 65535) {
    return static_cast<std::uint16_t>(*number);
  }
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(service.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
      found == nullptr) {
    throw ENetInvalidServiceName(service);
  }
  // s_port is in network byte order.
  return NetToHost16(static_cast<std::uint16_t>(found->s_port));
}

// Empty when the port has no TCP service entry; otherwise the primary name comes first, then its
// aliases.
std::vector<std::string> TNetSystemStack::LookupServiceNames(std::uint16_t port) {
  std::vector<std::string> names;
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyport_r(HostToNet16(port), "tcp", &entry, scratch, sizeof scratch, &found) == 0 &&
      found != nullptr) {
    names.emplace_back(found->s_name);
    for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      names.emplace_back(*alias);
    }
  }
  return names;
}

// Probes support for the family by creating a stream socket and closing it at once.
bool TNetSystemStack::CanCreateFamilySocket(int family) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TNetSocket TNetSystemStack::PlatformSocket(int family, int socket_type, int protocol,
                                           bool /*overlapped*/) {
  // Every POSIX socket can be waited on while another call is pending; there is no separate
  // overlapped kind.
  int fd = ::socket(family, socket_type | SOCK_CLOEXEC, protocol);
  // Returns -1 with the error noted; CreateSocketHandle turns that into a raise.
  if (fd < 0) NoteErrno();
  return fd;
}

TNetSocket TNetSystemStack::CreateSocketHandle(int socket_type, int protocol, bool overlapped,
                                               TNetIPVersion version) {
  TNetSocket fd = PlatformSocket(FamilyOf(version), socket_type, protocol, overlapped);
  if (fd == kInvalidSocket) RaiseFromLastError();
  return fd;
}

void TNetSystemStack::BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                                 TNetIPVersion version) {
  SocketAddress sa = MakeAddress(ip, port, version);
  int rc = ::bind(socket, sa.get(), sa.length);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
}

void TNetSystemStack::ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                                    TNetIPVersion version) {
  SocketAddress sa = MakeAddress(ip, port, version);
  int rc = ::connect(socket, sa.get(), sa.length);
  // errno is set to the outcome read from SO_ERROR so that NoteErrno records the connect's own
  // failure, not the poll's.
  if (rc != 0 && errno == EINTR) {
    // An interrupted connect goes on in the background: wait for it to finish and take its
    // outcome from the socket.
    pollfd p{socket, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    rc = error == 0 ? 0 : -1;
    errno = error;
  }
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
}

void TNetSystemStack::ListenSocket(TNetSocket socket, int backlog) {
  int rc = ::listen(socket, backlog);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
}

TNetSocket TNetSystemStack::AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int fd;
  do {
    // The socket is created with close-on-exec.
    fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    NoteErrno();
    RaiseFromLastError();
  }
  // If converting the peer address throws, the accepted socket is closed so that it does not leak.
  try {
    peer = FromSockaddr(storage);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

void TNetSystemStack::ShutdownSocket(TNetSocket socket) { PlatformShutdown(socket, SHUT_RDWR); }

int TNetSystemStack::PlatformClose(TNetSocket socket) {
  int rc = ::close(socket);
  if (rc != 0) NoteErrno();
  return rc;
}

int TNetSystemStack::PlatformShutdown(TNetSocket socket, int how) {
  int rc = ::shutdown(socket, how);
  if (rc != 0) NoteErrno();
  return rc;
}

// The socket's own address (`peer` false) or its peer's, into `storage`; 0, or -1 with the
// socket error noted.
int TNetSystemStack::PlatformSocketName(TNetSocket socket, bool peer, sockaddr_storage& storage) {
  socklen_t length = sizeof storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  int rc = peer ? ::getpeername(socket, address, &length) : ::getsockname(socket, address, &length);
  if (rc != 0) NoteErrno();
  return rc;
}

int TNetSystemStack::ControlSocket(TNetSocket socket, unsigned long command, int& value) {
  int rc = ::ioctl(socket, command, &value);
  if (rc != 0) NoteErrno();
  return rc;
}

void TNetSystemStack::SetBlockingMode(TNetSocket socket, bool blocking) {
  int flags = ::fcntl(socket, F_GETFL);
  // Changes only O_NONBLOCK and keeps the other status flags; a failed F_GETFL counts as failure
  // without a second call.
  int rc = flags < 0
               ? -1
               : ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc == 0 ? 0 : -1);
}

int TNetSystemStack::PlatformGetSocketOption(TNetSocket socket, int level, int option, void* value,
                                             unsigned* length) {
  // `length` is in and out: the buffer size on entry, the option's actual size on return.
  socklen_t len = *length;
  int rc = ::getsockopt(socket, level, option, value, &len);
  if (rc != 0) NoteErrno();
  *length = len;
  return rc;
}

void TNetSystemStack::SetSocketOptionBuffer(TNetSocket socket, int level, int option,
                                            const void* data, int length) {
  int rc = ::setsockopt(socket, level, option, data, static_cast<socklen_t>(length));
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
}

long TNetSystemStack::PlatformReceive(TNetSocket socket, void* buffer, std::size_t size,
                                      int flags) {
  ssize_t n;
  do {
    n = ::recv(socket, buffer, size, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  return n;
}

// MSG_DONTWAIT makes this one receive non-blocking without changing the socket's flags; returns
// the byte count, 0 when the peer has closed, or -1 with the error noted.
long TNetSystemStack::PlatformReceiveNow(TNetSocket socket, void* buffer, std::size_t size) {
  return PlatformReceive(socket, buffer, size, MSG_DONTWAIT);
}

int TNetSystemStack::PlatformSend(TNetSocket socket, const void* buffer, std::size_t size,
                                  int flags) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE,
    // which ends the process by default.
    n = ::send(socket, buffer, size, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  return CheckSocketResult(static_cast<int>(n));
}

long TNetSystemStack::PlatformReceiveFrom(TNetSocket socket, void* buffer, std::size_t size,
                                          int flags, sockaddr* from, unsigned* from_length) {
  // With no source buffer, no length is passed, and `from_length` is left as it was or set to 0.
  socklen_t length = from_length != nullptr ? *from_length : 0;
  ssize_t n;
  do {
    n = ::recvfrom(socket, buffer, size, flags, from, from != nullptr ? &length : nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  if (from_length != nullptr) *from_length = length;
  return n;
}

long TNetSystemStack::PlatformSendTo(TNetSocket socket, const void* buffer, std::size_t size,
                                     int flags, const sockaddr* to, unsigned to_length) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL: as in PlatformSend.
    n = ::sendto(socket, buffer, size, flags | MSG_NOSIGNAL, to, to_length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  return n;
}

int TNetSystemStack::ReceiveMessage(TNetSocket socket, TNetBytes& buffer, TNetPacketInfo& info) {
  // Ask for the packet information on every call: it costs one option write and keeps the
  // socket's set-up independent of this operation.
  int on = 1;
  ::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
  sockaddr_storage storage{};
  iovec io{buffer.data(), buffer.size()};
  // Aligned for cmsghdr so that the CMSG macros can read the headers in place.
  alignas(cmsghdr) char control[256];
  msghdr message{};
  message.msg_name = &storage;
  message.msg_namelen = sizeof storage;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &message, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  CheckSocketResult(static_cast<int>(n));
  // Reset first, so the destination and interface stay empty when the packet carries no packet
  // information.
  info = TNetPacketInfo{};
  info.source = FromSockaddr(storage);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo pi;
      // Copied out because CMSG_DATA need not be aligned for the structure; if both kinds arrive,
      // the later one wins.
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      info.destination_ip =
          AddressToText(reinterpret_cast<const std::uint8_t*>(&pi.ipi_addr), Net_IPv4);
      info.interface_index = static_cast<std::uint32_t>(pi.ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      info.destination_ip =
          AddressToText(reinterpret_cast<const std::uint8_t*>(&pi.ipi6_addr), Net_IPv6);
      info.interface_index = pi.ipi6_ifindex;
    }
  }
  return static_cast<int>(n);
}

}  // namespace atualiza::net

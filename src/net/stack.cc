#include "net/stack.h"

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
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/exceptions.h"
#include "net/text_util.h"

namespace atualiza::net {

// ---------------------------------------------------------------------------------------------
// Error numbers and texts

namespace {

struct ErrnoMapping {
  int errno_value;
  std::int32_t code;
};

// Every errno the socket calls can report that has a counterpart among the socket error
// numbers. A broken pipe is a send on a connection the peer has reset or that was shut down
// here: it is reported as a send after the socket was closed.
constexpr ErrnoMapping kErrnoTable[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {EPIPE, 10058},        {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

struct Description {
  std::int32_t code;
  const char* text;
};

constexpr Description kDescriptions[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Buffer fault."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};

thread_local std::int32_t t_last_error = 0;

// Records the failure of the platform call that just returned.
void NoteErrno() { t_last_error = SocketErrorFromErrno(errno); }

int FamilyOf(TNetIPVersion version) {
  switch (version) {
    case Net_IPv4:
      return AF_INET;
    case Net_IPv6:
      return AF_INET6;
  }
  throw ENetIPVersionUnsupported();
}

// Names under the reserved top-level domain "invalid" never resolve (RFC 6761): they are
// answered at once instead of being sent to a name server.
bool IsReservedInvalidName(const std::string& host) {
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return EqualsNoCase(name, "invalid") ||
         (name.size() > 8 && EqualsNoCase(name.substr(name.size() - 8), ".invalid"));
}

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// A zeroed socket address of the version's family with the port and address filled in. An
// empty address text leaves the any-address.
SocketAddress MakeAddress(const std::string& ip, std::uint16_t port, TNetIPVersion version) {
  SocketAddress address;
  if (version == Net_IPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
    in->sin_family = AF_INET;
    in->sin_port = TNetStack::HostToNet16(port);
    if (!ip.empty() &&
        !TNetStack::TextToAddress(ip, Net_IPv4, reinterpret_cast<std::uint8_t*>(&in->sin_addr))) {
      TNetStack::RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    address.length = sizeof(sockaddr_in);
  } else if (version == Net_IPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = TNetStack::HostToNet16(port);
    if (!ip.empty() &&
        !TNetStack::TextToAddress(ip, Net_IPv6, reinterpret_cast<std::uint8_t*>(&in6->sin6_addr))) {
      TNetStack::RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    address.length = sizeof(sockaddr_in6);
  } else {
    throw ENetIPVersionUnsupported();
  }
  return address;
}

TNetPeerAddress FromSockaddr(const sockaddr_storage& storage) {
  TNetPeerAddress out;
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    out.ip =
        TNetStack::AddressToText(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), Net_IPv4);
    out.port = TNetStack::NetToHost16(in->sin_port);
    out.version = Net_IPv4;
  } else if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    out.ip =
        TNetStack::AddressToText(reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), Net_IPv6);
    out.port = TNetStack::NetToHost16(in6->sin6_port);
    out.version = Net_IPv6;
  } else {
    throw ENetIPVersionUnsupported();
  }
  return out;
}

int PollTimeout(int timeout) { return timeout < 0 ? -1 : timeout; }

}  // namespace

std::int32_t SocketErrorFromErrno(int errno_value) {
  for (const auto& m : kErrnoTable) {
    if (m.errno_value == errno_value) return m.code;
  }
  return errno_value;
}

std::int32_t SocketErrorFromAddressInfo(int eai_code, int saved_errno) {
  switch (eai_code) {
    case 0:
      return 0;
    case EAI_AGAIN:
      return 11002;
    case EAI_BADFLAGS:
      return 10022;
    case EAI_FAIL:
      return 11003;
    case EAI_FAMILY:
      return 10047;
    case EAI_MEMORY:
      return 8;
    case EAI_NONAME:
      return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return 11004;
#endif
    case EAI_SERVICE:
      return 10109;
    case EAI_SOCKTYPE:
      return 10044;
    case EAI_SYSTEM:
      return SocketErrorFromErrno(saved_errno);
    default:
      return eai_code;
  }
}

std::string TNetStack::DescribeSocketError(std::int32_t code) {
  const char* description = "";
  for (const auto& d : kDescriptions) {
    if (d.code == code) description = d.text;
  }
  return "Socket Error # " + std::to_string(code) + "\r\n" + description;
}

void TNetStack::RaiseSocketErrorCode(std::int32_t code) {
  if (code == kSocketErrorNotASocket) throw ENetNotASocket(code, DescribeSocketError(code));
  throw ENetSocketError(code, DescribeSocketError(code));
}

void TNetStack::RaiseFromLastError() { RaiseSocketErrorCode(LastSocketError()); }

int TNetStack::CheckSocketResult(int result) {
  if (result == -1) RaiseFromLastError();
  return result;
}

int TNetStack::CheckSocketResultExcept(int result, const std::vector<std::int32_t>& accepted) {
  if (result != -1) return result;
  std::int32_t code = LastSocketError();
  for (std::int32_t a : accepted) {
    if (a == code) return code;
  }
  RaiseSocketErrorCode(code);
}

bool TNetStack::IsWouldBlock(int result) {
  return result == -1 && LastSocketError() == kSocketErrorWouldBlock;
}

// ---------------------------------------------------------------------------------------------
// Addresses

bool TNetStack::IsIPv4Literal(const std::string& text) {
  std::string_view rest = text;
  for (int piece = 0; piece < 4; ++piece) {
    std::size_t dot = rest.find('.');
    std::string_view part = dot == std::string_view::npos ? rest : rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    auto value = ParseInteger(Trim(part));
    if (!value || *value < 0 || *value > 255) return false;
  }
  return rest.empty();
}

std::string TNetStack::CanonicalIPv6(const std::string& text) {
  std::uint8_t address[16];
  if (!TextToAddress(text, Net_IPv6, address)) return {};
  return AddressToText(address, Net_IPv6);
}

std::string TNetStack::AddressToText(const std::uint8_t* address, TNetIPVersion version) {
  char out[64];
  if (version == Net_IPv4) {
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return out;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    unsigned group = (static_cast<unsigned>(address[2 * i]) << 8) | address[2 * i + 1];
    std::snprintf(out, sizeof out, i == 0 ? "%X" : ":%X", group);
    text += out;
  }
  return text;
}

bool TNetStack::TextToAddress(const std::string& text, TNetIPVersion version,
                              std::uint8_t* address) {
  if (version == Net_IPv4) {
    if (!IsIPv4Literal(text)) return false;
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
      std::size_t dot = rest.find('.');
      std::string_view part = dot == std::string_view::npos ? rest : rest.substr(0, dot);
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
      address[i] = static_cast<std::uint8_t>(*ParseInteger(Trim(part)));
    }
    return true;
  }
  if (version == Net_IPv6) {
    std::string trimmed(Trim(text));
    return inet_pton(AF_INET6, trimmed.c_str(), address) == 1;
  }
  throw ENetIPVersionUnsupported();
}

std::string TNetStack::ResolveHostAddress(const std::string& host, TNetIPVersion version) {
  if (version == Net_IPv4) {
    if (EqualsNoCase(host, "localhost")) return "127.0.0.1";
    if (IsIPv4Literal(host)) return host;
    return LookupHostByName(host, Net_IPv4);
  }
  if (version == Net_IPv6) {
    std::string canonical = CanonicalIPv6(host);
    if (!canonical.empty()) return canonical;
    return LookupHostByName(host, Net_IPv6);
  }
  throw ENetIPVersionUnsupported();
}

// ---------------------------------------------------------------------------------------------
// Byte order and checksums

std::uint16_t TNetStack::HostToNet16(std::uint16_t value) { return htons(value); }
std::uint32_t TNetStack::HostToNet32(std::uint32_t value) { return htonl(value); }
std::uint64_t TNetStack::HostToNet64(std::uint64_t value) {
  std::uint32_t low = htonl(static_cast<std::uint32_t>(value));
  std::uint32_t high = htonl(static_cast<std::uint32_t>(value >> 32));
  // Two 32-bit conversions with the halves swapped: the bytes come out most significant first.
  std::uint64_t out;
  std::uint32_t halves[2] = {high, low};
  std::memcpy(&out, halves, sizeof out);
  return out;
}
void TNetStack::HostToNetIPv6(std::uint16_t (&address)[8]) {
  for (auto& group : address) group = HostToNet16(group);
}
std::uint16_t TNetStack::NetToHost16(std::uint16_t value) { return ntohs(value); }
std::uint32_t TNetStack::NetToHost32(std::uint32_t value) { return ntohl(value); }
std::uint64_t TNetStack::NetToHost64(std::uint64_t value) {
  std::uint32_t halves[2];
  std::memcpy(halves, &value, sizeof value);
  return (static_cast<std::uint64_t>(ntohl(halves[0])) << 32) | ntohl(halves[1]);
}
void TNetStack::NetToHostIPv6(std::uint16_t (&address)[8]) {
  for (auto& group : address) group = NetToHost16(group);
}

std::uint16_t TNetStack::ComputeChecksum(const TNetBytes& data, int offset, int length) {
  if (offset < 0) offset = 0;
  std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(offset), data.size());
  std::size_t end = length < 0 ? data.size() : std::min<std::size_t>(data.size(), start + length);
  std::uint32_t sum = 0;
  std::size_t i = start;
  for (; i + 1 < end; i += 2) sum += (static_cast<std::uint32_t>(data[i]) << 8) | data[i + 1];
  if (i < end) sum += static_cast<std::uint32_t>(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void TNetStack::StoreChecksum(TNetBytes& packet, int offset, std::uint16_t checksum) {
  if (offset < 0 || static_cast<std::size_t>(offset) + 2 > packet.size()) {
    throw ENetException("Checksum offset " + std::to_string(offset) + " lies outside the " +
                        std::to_string(packet.size()) + "-byte packet.");
  }
  packet[offset] = static_cast<std::uint8_t>(checksum >> 8);
  packet[offset + 1] = static_cast<std::uint8_t>(checksum & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Data

int TNetStack::ReceiveInto(TNetSocket socket, TNetBytes& buffer) {
  if (buffer.empty()) {
    throw ENetException("The receive buffer is empty: nothing can be received into it.");
  }
  return ReceiveInto(socket, buffer.data(), static_cast<int>(buffer.size()));
}

int TNetStack::ReceiveInto(TNetSocket socket, void* buffer, int size) {
  return CheckSocketResult(
      static_cast<int>(PlatformReceive(socket, buffer, static_cast<std::size_t>(size), 0)));
}

int TNetStack::ReceiveAvailable(TNetSocket socket, void* buffer, int size) {
  const long n = PlatformReceive(socket, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
  if (n == -1 && LastSocketError() == kSocketErrorWouldBlock) return -1;
  return CheckSocketResult(static_cast<int>(n));
}

int TNetStack::SendFrom(TNetSocket socket, const TNetBytes& buffer, int size, int offset) {
  if (offset < 0) offset = 0;
  int available = static_cast<int>(buffer.size()) - offset;
  if (size < 0 || size > available) size = available;
  if (size <= 0) return size;
  return PlatformSend(socket, buffer.data() + offset, static_cast<std::size_t>(size), 0);
}

int TNetStack::SendFrom(TNetSocket socket, const void* buffer, int size) {
  if (size <= 0) return size;
  return PlatformSend(socket, buffer, static_cast<std::size_t>(size), 0);
}

// ---------------------------------------------------------------------------------------------
// The POSIX stack

TNetStackPosix::TNetStackPosix() = default;

std::int32_t TNetStackPosix::LastSocketError() { return t_last_error; }
void TNetStackPosix::SetLastSocketError(std::int32_t code) { t_last_error = code; }

std::string TNetStackPosix::LookupHostByName(const std::string& host, TNetIPVersion version) {
  if (version != Net_IPv4 && version != Net_IPv6) throw ENetIPVersionUnsupported();
  if (IsReservedInvalidName(host)) RaiseSocketErrorCode(kSocketErrorHostNotFound);
  addrinfo hints{};
  hints.ai_family = FamilyOf(version);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  errno = 0;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  int saved_errno = errno;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(raw, &freeaddrinfo);
  if (rc != 0) RaiseSocketErrorCode(SocketErrorFromAddressInfo(rc, saved_errno));
  if (list == nullptr || list->ai_addr == nullptr) RaiseSocketErrorCode(kSocketErrorHostNotFound);
  sockaddr_storage storage{};
  std::memcpy(&storage, list->ai_addr, std::min<std::size_t>(list->ai_addrlen, sizeof storage));
  return FromSockaddr(storage).ip;
}

std::string TNetStackPosix::LookupHostByAddress(const std::string& address, TNetIPVersion version) {
  SocketAddress sa = MakeAddress(address, 0, version);
  char host[NI_MAXHOST];
  int rc = getnameinfo(sa.get(), sa.length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) RaiseSocketErrorCode(SocketErrorFromAddressInfo(rc, errno));
  return host;
}

std::string TNetStackPosix::ReadLocalHostName() {
  char name[250] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    NoteErrno();
    RaiseFromLastError();
  }
  return name;
}

std::vector<std::string> TNetStackPosix::ListLocalAddresses() {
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
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    out.push_back(AddressToText(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), Net_IPv4));
  }
  return out;
}

std::uint16_t TNetStackPosix::LookupServicePort(const std::string& service) {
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
  return NetToHost16(static_cast<std::uint16_t>(found->s_port));
}

std::vector<std::string> TNetStackPosix::LookupServiceNames(std::uint16_t port) {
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

bool TNetStackPosix::HasIPv6Protocol() { return CanCreateFamilySocket(AF_INET6); }

bool TNetStackPosix::CanCreateFamilySocket(int family) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TNetSocket TNetStackPosix::PlatformSocket(int family, int socket_type, int protocol,
                                          bool /*overlapped*/) {
  // Every POSIX socket can be waited on while another call is pending; there is no separate
  // overlapped kind.
  int fd = ::socket(family, socket_type | SOCK_CLOEXEC, protocol);
  if (fd < 0) NoteErrno();
  return fd;
}

TNetSocket TNetStackPosix::CreateSocketHandle(int socket_type, int protocol, bool overlapped,
                                              TNetIPVersion version) {
  TNetSocket fd = PlatformSocket(FamilyOf(version), socket_type, protocol, overlapped);
  if (fd == kInvalidSocket) RaiseFromLastError();
  return fd;
}

void TNetStackPosix::BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                                TNetIPVersion version) {
  SocketAddress sa = MakeAddress(ip, port, version);
  int rc = ::bind(socket, sa.get(), sa.length);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
}

void TNetStackPosix::ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                                   TNetIPVersion version) {
  SocketAddress sa = MakeAddress(ip, port, version);
  int rc = ::connect(socket, sa.get(), sa.length);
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

void TNetStackPosix::ListenSocket(TNetSocket socket, int backlog) {
  int rc = ::listen(socket, backlog);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
}

TNetSocket TNetStackPosix::AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int fd;
  do {
    fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    NoteErrno();
    RaiseFromLastError();
  }
  try {
    peer = FromSockaddr(storage);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

void TNetStackPosix::CloseSocketGracefully(TNetSocket socket) {
  // Both directions are shut down before the close: closing a descriptor on POSIX does not
  // wake a call that another thread has blocked on it (a receive, a wait, a connect), while a
  // shutdown does. Towards the peer this is the same orderly close as shutting the sending
  // direction alone.
  PlatformShutdown(socket, SHUT_RDWR);
  PlatformClose(socket);
}

int TNetStackPosix::PlatformClose(TNetSocket socket) {
  int rc = ::close(socket);
  if (rc != 0) NoteErrno();
  return rc;
}

int TNetStackPosix::PlatformShutdown(TNetSocket socket, int how) {
  int rc = ::shutdown(socket, how);
  if (rc != 0) NoteErrno();
  return rc;
}

TNetPeerAddress TNetStackPosix::GetPeerAddress(TNetSocket socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int rc = ::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
  return FromSockaddr(storage);
}

TNetPeerAddress TNetStackPosix::GetLocalAddress(TNetSocket socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int rc = ::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
  return FromSockaddr(storage);
}

int TNetStackPosix::ControlSocket(TNetSocket socket, unsigned long command, int& value) {
  int rc = ::ioctl(socket, command, &value);
  if (rc != 0) NoteErrno();
  return rc;
}

void TNetStackPosix::SetBlockingMode(TNetSocket socket, bool blocking) {
  int flags = ::fcntl(socket, F_GETFL);
  int rc = flags < 0
               ? -1
               : ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc == 0 ? 0 : -1);
}

int TNetStackPosix::PlatformGetSocketOption(TNetSocket socket, int level, int option, void* value,
                                            unsigned* length) {
  socklen_t len = *length;
  int rc = ::getsockopt(socket, level, option, value, &len);
  if (rc != 0) NoteErrno();
  *length = len;
  return rc;
}

std::int32_t TNetStackPosix::GetSocketOptionValue(TNetSocket socket, int level, int option) {
  std::int32_t value = 0;
  unsigned length = sizeof value;
  CheckSocketResult(PlatformGetSocketOption(socket, level, option, &value, &length));
  return value;
}

void TNetStackPosix::SetSocketOptionValue(TNetSocket socket, int level, int option,
                                          std::int32_t value) {
  SetSocketOptionBuffer(socket, level, option, &value, sizeof value);
}

void TNetStackPosix::SetSocketOptionBuffer(TNetSocket socket, int level, int option,
                                           const void* data, int length) {
  int rc = ::setsockopt(socket, level, option, data, static_cast<socklen_t>(length));
  if (rc != 0) NoteErrno();
  CheckSocketResult(rc);
}

void TNetStackPosix::ApplyMulticastTTL(TNetSocket socket, int ttl, TNetIPVersion version) {
  if (version == Net_IPv4) {
    SetSocketOptionValue(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
  } else {
    SetSocketOptionValue(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ttl);
  }
}

void TNetStackPosix::ApplyMulticastLoopback(TNetSocket socket, bool loopback,
                                            TNetIPVersion version) {
  if (version == Net_IPv4) {
    SetSocketOptionValue(socket, IPPROTO_IP, IP_MULTICAST_LOOP, loopback ? 1 : 0);
  } else {
    SetSocketOptionValue(socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loopback ? 1 : 0);
  }
}

void TNetStackPosix::MulticastMembership(TNetSocket socket, const std::string& group,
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
    SetSocketOptionBuffer(socket, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                          sizeof request);
  }
}

void TNetStackPosix::JoinMulticastGroup(TNetSocket socket, const std::string& group,
                                        const std::string& local, TNetIPVersion version) {
  MulticastMembership(socket, group, local, version, true);
}

void TNetStackPosix::LeaveMulticastGroup(TNetSocket socket, const std::string& group,
                                         const std::string& local, TNetIPVersion version) {
  MulticastMembership(socket, group, local, version, false);
}

long TNetStackPosix::PlatformReceive(TNetSocket socket, void* buffer, std::size_t size, int flags) {
  ssize_t n;
  do {
    n = ::recv(socket, buffer, size, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  return n;
}

int TNetStackPosix::PlatformSend(TNetSocket socket, const void* buffer, std::size_t size,
                                 int flags) {
  ssize_t n;
  do {
    n = ::send(socket, buffer, size, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  return CheckSocketResult(static_cast<int>(n));
}

long TNetStackPosix::PlatformReceiveFrom(TNetSocket socket, void* buffer, std::size_t size,
                                         int flags, sockaddr* from, unsigned* from_length) {
  socklen_t length = from_length != nullptr ? *from_length : 0;
  ssize_t n;
  do {
    n = ::recvfrom(socket, buffer, size, flags, from, from != nullptr ? &length : nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  if (from_length != nullptr) *from_length = length;
  return n;
}

long TNetStackPosix::PlatformSendTo(TNetSocket socket, const void* buffer, std::size_t size,
                                    int flags, const sockaddr* to, unsigned to_length) {
  ssize_t n;
  do {
    n = ::sendto(socket, buffer, size, flags | MSG_NOSIGNAL, to, to_length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteErrno();
  return n;
}

int TNetStackPosix::ReceiveDatagram(TNetSocket socket, TNetBytes& buffer, TNetPeerAddress& from) {
  sockaddr_storage storage{};
  unsigned length = sizeof storage;
  long n = PlatformReceiveFrom(socket, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&storage), &length);
  CheckSocketResult(static_cast<int>(n));
  from = FromSockaddr(storage);
  return static_cast<int>(n);
}

int TNetStackPosix::SendDatagram(TNetSocket socket, const TNetBytes& buffer,
                                 const TNetPeerAddress& to) {
  SocketAddress sa = MakeAddress(to.ip, to.port, to.version);
  long n = PlatformSendTo(socket, buffer.data(), buffer.size(), 0, sa.get(), sa.length);
  if (n < 0 && LastSocketError() == kSocketErrorMessageTooLong) throw ENetPackageSizeTooBig();
  CheckSocketResult(static_cast<int>(n));
  if (static_cast<std::size_t>(n) != buffer.size()) throw ENetNotAllBytesSent();
  return static_cast<int>(n);
}

int TNetStackPosix::ReceiveMessage(TNetSocket socket, TNetBytes& buffer, TNetPacketInfo& info) {
  // Ask for the packet information on every call: it costs one option write and keeps the
  // socket's set-up independent of this operation.
  int on = 1;
  ::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
  sockaddr_storage storage{};
  iovec io{buffer.data(), buffer.size()};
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
  info = TNetPacketInfo{};
  info.source = FromSockaddr(storage);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo pi;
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

// ---------------------------------------------------------------------------------------------
// Socket sets

std::unique_ptr<TNetSocketList> TNetSocketList::Create() {
  return std::make_unique<TNetSocketListPosix>();
}

TNetSocket TNetSocketListPosix::ItemAt(int index) {
  std::lock_guard guard(lock_);
  if (index < 0 || index >= count_) throw ENetStackSetSizeExceeded();
  return slots_[index];
}

void TNetSocketListPosix::AddHandle(TNetSocket socket) {
  std::lock_guard guard(lock_);
  if (count_ >= kSetSize) throw ENetStackSetSizeExceeded();
  slots_[count_++] = socket;
}

std::unique_ptr<TNetSocketList> TNetSocketListPosix::CloneList() {
  std::lock_guard guard(lock_);
  auto copy = std::make_unique<TNetSocketListPosix>();
  copy->count_ = count_;
  std::memcpy(copy->slots_, slots_, sizeof slots_);
  return copy;
}

int TNetSocketListPosix::HandleCount() {
  std::lock_guard guard(lock_);
  return count_;
}

void TNetSocketListPosix::RemoveHandle(TNetSocket socket) {
  std::lock_guard guard(lock_);
  for (int i = 0; i < count_; ++i) {
    if (slots_[i] == socket) {
      slots_[i] = slots_[count_ - 1];
      slots_[count_ - 1] = 0;
      --count_;
      return;
    }
  }
}

void TNetSocketListPosix::ClearHandles() {
  std::lock_guard guard(lock_);
  count_ = 0;
}

bool TNetSocketListPosix::ContainsHandle(TNetSocket socket) {
  std::lock_guard guard(lock_);
  for (int i = 0; i < count_; ++i) {
    if (slots_[i] == socket) return true;
  }
  return false;
}

bool TNetSocketListPosix::WaitReadable(int timeout) {
  auto copy = CloneList();
  WaitOnLists(copy.get(), nullptr, timeout);
  return copy->HandleCount() > 0;
}

bool TNetSocketListPosix::WaitReadableList(int timeout, std::unique_ptr<TNetSocketList>& ready) {
  if (!ready) ready = std::make_unique<TNetSocketListPosix>();
  auto copy = CloneList();
  bool any = WaitOnLists(copy.get(), nullptr, timeout);
  ready->ClearHandles();
  for (int i = 0; i < copy->HandleCount(); ++i) ready->AddHandle(copy->ItemAt(i));
  return any;
}

bool TNetSocketList::WaitOnLists(TNetSocketList* read, TNetSocketList* write, int timeout,
                                 TNetSocketList* error) {
  // Each set is copied under its own lock; the wait itself runs on the copies.
  TNetSocketList* sets[3] = {read, write, error};
  std::unique_ptr<TNetSocketList> copies[3];
  std::vector<pollfd> fds;
  for (int s = 0; s < 3; ++s) {
    if (sets[s] == nullptr) continue;
    copies[s] = sets[s]->CloneList();
    short events = s == 0 ? POLLIN : s == 1 ? POLLOUT : POLLPRI;
    for (int i = 0; i < copies[s]->HandleCount(); ++i) {
      TNetSocket fd = copies[s]->ItemAt(i);
      auto it = std::find_if(fds.begin(), fds.end(), [fd](const pollfd& p) { return p.fd == fd; });
      if (it == fds.end()) {
        fds.push_back(pollfd{fd, events, 0});
      } else {
        it->events |= events;
      }
    }
  }
  int rc;
  do {
    rc = ::poll(fds.data(), fds.size(), PollTimeout(timeout));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    TNetStack::RaiseSocketErrorCode(SocketErrorFromErrno(errno));
  }
  for (const pollfd& p : fds) {
    if (p.revents & POLLNVAL) TNetStack::RaiseSocketErrorCode(kSocketErrorNotASocket);
  }
  for (int s = 0; s < 3; ++s) {
    if (sets[s] == nullptr) continue;
    short ready_events = s == 0   ? POLLIN | POLLHUP | POLLERR
                         : s == 1 ? POLLOUT | POLLERR | POLLHUP
                                  : POLLPRI | POLLERR;
    std::lock_guard guard(sets[s]->lock_);
    sets[s]->ClearHandles();
    for (int i = 0; i < copies[s]->HandleCount(); ++i) {
      TNetSocket fd = copies[s]->ItemAt(i);
      for (const pollfd& p : fds) {
        if (p.fd == fd && (p.revents & ready_events) != 0) {
          sets[s]->AddHandle(fd);
          break;
        }
      }
    }
  }
  return rc > 0;
}

// ---------------------------------------------------------------------------------------------
// Process level

namespace {

struct StackState {
  TNetCriticalSection lock;
  std::int32_t users = 0;
  std::unique_ptr<TNetStack> stack;
  std::function<std::unique_ptr<TNetStack>()> factory = [] {
    return std::make_unique<TNetStackPosix>();
  };
  bool library_started = false;
  bool address_info = false;
};

StackState& State() {
  static StackState* state = new StackState();  // lives until the process ends
  return *state;
}

}  // namespace

void LoadSocketLibrary() { State().library_started = true; }
void UnloadSocketLibrary() {}
void LoadAddressInfoFunctions() { State().address_info = true; }
void UnloadAddressInfoFunctions() { State().address_info = false; }
bool SocketLibraryStarted() { return State().library_started; }
bool AddressInfoFunctionsAvailable() { return State().address_info; }

void AddStackUser() {
  StackState& s = State();
  std::lock_guard guard(s.lock);
  if (s.users == 0) {
    if (!s.factory) throw ENetException("Stack Class is undefined.");
    if (s.stack) throw ENetException("Stack already created.");
    if (!s.library_started) {
      try {
        LoadSocketLibrary();
        LoadAddressInfoFunctions();
      } catch (const std::exception& e) {
        throw ENetStackInitializationFailed(e.what());
      }
    }
    s.stack = s.factory();
  }
  ++s.users;
}

void RemoveStackUser() {
  StackState& s = State();
  std::lock_guard guard(s.lock);
  if (s.users <= 0) return;
  if (--s.users == 0) s.stack.reset();
}

TNetStack* GlobalStack() { return State().stack.get(); }

void SetStackClass(std::function<std::unique_ptr<TNetStack>()> factory) {
  StackState& s = State();
  std::lock_guard guard(s.lock);
  s.factory = std::move(factory);
}

}  // namespace atualiza::net

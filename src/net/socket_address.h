// Socket addresses and host names as both socket stacks (POSIX and Winsock) handle them: the
// address family of an IP version, a socket address built from an address text and a port, the
// address text and port read back, and the names no name server is asked about.
#pragma once

#ifdef _WIN32
#include "net/win32/winsock.h"
#else
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

#include "net/stack.h"

namespace atualiza::net {

#ifdef _WIN32
using SocketAddressLength = int;
#else
using SocketAddressLength = socklen_t;
#endif

// AF_INET or AF_INET6; raises ENetIPVersionUnsupported for any other version.
int FamilyOf(TNetIPVersion version);

// Names under the reserved top-level domain "invalid" never resolve (RFC 6761): they are
// answered at once instead of being sent to a name server.
bool IsReservedInvalidName(const std::string& host);

struct SocketAddress {
  sockaddr_storage storage{};
  SocketAddressLength length = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// A zeroed socket address of the version's family with the port and address filled in. An
// empty address text leaves the any-address; a text that is no address of the version raises
// the invalid-argument socket error.
SocketAddress MakeAddress(const std::string& ip, std::uint16_t port, TNetIPVersion version);

// The address text, port and version of an IPv4 or IPv6 socket address.
TNetPeerAddress FromSockaddr(const sockaddr_storage& storage);

}  // namespace atualiza::net

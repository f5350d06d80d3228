/*
 * Converts between the socket stack's address structures and the address text, port and IP version
 * used by the rest of the transport, and screens host names that need no lookup. MakeAddress and
 * FromSockaddr mirror each other for IPv4 and IPv6: the port goes to network byte order on the way
 * in and back to host order on the way out, while the stack converts the address bytes. Any other
 * version or family raises ENetIPVersionUnsupported.
 */
#include "net/socket_address.h"

#ifndef _WIN32
#include <netinet/in.h>
#endif

#include <string_view>

#include "net/exceptions.h"
#include "net/stack.h"
#include "net/text_util.h"

namespace atualiza::net {

int FamilyOf(TNetIPVersion version) {
  switch (version) {
    case Net_IPv4:
      return AF_INET;
    case Net_IPv6:
      return AF_INET6;
  }
  // Reached only for a value outside the two enumerators, since each case returns.
  throw ENetIPVersionUnsupported();
}

bool IsReservedInvalidName(const std::string& host) {
  std::string_view name = host;
  // One trailing dot is dropped first, so "Foo.INVALID." is tested as "Foo.INVALID", and its last
  // eight characters ".INVALID" match without regard to case; a bare ".invalid" of exactly eight
  // characters fails the suffix test.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return EqualsNoCase(name, "invalid") ||
         (name.size() > 8 && EqualsNoCase(name.substr(name.size() - 8), ".invalid"));
}

SocketAddress MakeAddress(const std::string& ip, std::uint16_t port, TNetIPVersion version) {
  // The storage starts zeroed, so with an empty address text the address bytes stay zero, which is
  // the any-address.
  SocketAddress address;
  if (version == Net_IPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
    in->sin_family = AF_INET;
    in->sin_port = TNetStack::HostToNet16(port);
    if (!ip.empty() &&
        !TNetStack::TextToAddress(ip, Net_IPv4, reinterpret_cast<std::uint8_t*>(&in->sin_addr))) {
      TNetStack::RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    // The length is that of the family's own structure, not of the whole storage.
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

}  // namespace atualiza::net

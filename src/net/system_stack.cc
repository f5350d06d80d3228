// What the POSIX and Winsock stacks do alike: socket options, multicast membership and
// datagrams, written once over the platform primitives each stack implements.
#include "net/system_stack.h"

#ifdef _WIN32
// clang-format off
#include "net/win32/winsock.h"
// clang-format on
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "net/exceptions.h"
#include "net/socket_address.h"
#include "net/text_util.h"

namespace atualiza::net {

void TNetSystemStack::CloseSocketGracefully(TNetSocket socket) {
  // Both directions are shut down before the close: closing a socket does not wake a call that
  // another thread has blocked on it (a receive, a wait, a connect) on every system, while a
  // shutdown does, and the call must end before the number can be handed out again. Towards the
  // peer this is the same orderly close as shutting the sending direction alone.
  ShutdownSocket(socket);
  // On Winsock, PlatformClose also drops the number from the non-blocking record, so a later
  // socket given the same number starts out as blocking.
  PlatformClose(socket);
}

TNetPeerAddress TNetSystemStack::GetPeerAddress(TNetSocket socket) {
  sockaddr_storage storage{};
  // true asks for the peer's address (getpeername) and false for the socket's own (getsockname).
  // PlatformSocketName notes the error before CheckSocketResult sees the result, so a failure
  // leaves nothing in storage to convert.
  CheckSocketResult(PlatformSocketName(socket, true, storage));
  return FromSockaddr(storage);
}

TNetPeerAddress TNetSystemStack::GetLocalAddress(TNetSocket socket) {
  sockaddr_storage storage{};
  CheckSocketResult(PlatformSocketName(socket, false, storage));
  return FromSockaddr(storage);
}

// Answers by trying to create a socket of the family; on Winsock, CanCreateFamilySocket makes a
// stream socket and closes it at once.
bool TNetSystemStack::HasIPv6Protocol() { return CanCreateFamilySocket(AF_INET6); }

std::int32_t TNetSystemStack::GetSocketOptionValue(TNetSocket socket, int level, int option) {
  std::int32_t value = 0;
  // This is the in/out length for a 32-bit option: only options whose value fits four bytes read
  // correctly through this method.
  unsigned length = sizeof value;
  CheckSocketResult(PlatformGetSocketOption(socket, level, option, &value, &length));
  return value;
}

void TNetSystemStack::SetSocketOptionValue(TNetSocket socket, int level, int option,
                                           std::int32_t value) {
  // All the integer options below go through this method, which passes the address and size of the
  // 32-bit value.
  SetSocketOptionBuffer(socket, level, option, &value, sizeof value);
}

void TNetSystemStack::ApplySocketOption(TNetSocket socket, TNetSocketOption option,
                                        std::int32_t value) {
  // Each known option returns from inside the switch, so only an enumerator value outside these
  // four falls through to the error below.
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
      linger reset{};
      // Only l_onoff is set and l_linger stays zero from the braces. Any nonzero value turns on
      // the resetting close, and zero turns lingering off again, so the close becomes orderly.
      reset.l_onoff = value != 0 ? 1 : 0;
      SetSocketOptionBuffer(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;
    }
  }
  RaiseSocketErrorCode(kSocketErrorInvalidArgument);
}

void TNetSystemStack::ApplyMulticastTTL(TNetSocket socket, int ttl, TNetIPVersion version) {
  if (version == Net_IPv4) {
    // Any version other than Net_IPv4 takes the IPv6 branch, here and in the multicast methods
    // below.
    SetSocketOptionValue(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
  } else {
    SetSocketOptionValue(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ttl);
  }
}

void TNetSystemStack::ApplyMulticastLoopback(TNetSocket socket, bool loopback,
                                             TNetIPVersion version) {
  if (version == Net_IPv4) {
    SetSocketOptionValue(socket, IPPROTO_IP, IP_MULTICAST_LOOP, loopback ? 1 : 0);
  } else {
    SetSocketOptionValue(socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loopback ? 1 : 0);
  }
}

void TNetSystemStack::MulticastMembership(TNetSocket socket, const std::string& group,
                                          const std::string& local, TNetIPVersion version,
                                          bool join) {
  if (version == Net_IPv4) {
    ip_mreq request{};
    // The group must parse. An empty local leaves imr_interface zeroed (INADDR_ANY), so the system
    // picks the interface, while a local that does not parse fails like a bad group.
    if (!TextToAddress(group, Net_IPv4, reinterpret_cast<std::uint8_t*>(&request.imr_multiaddr)) ||
        (!local.empty() &&
         !TextToAddress(local, Net_IPv4,
                        reinterpret_cast<std::uint8_t*>(&request.imr_interface)))) {
      RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    SetSocketOptionBuffer(socket, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                          &request, sizeof request);
  } else {
    // For IPv6, local is not used: ipv6mr_interface stays zero from the braces.
    ipv6_mreq request{};
    if (!TextToAddress(group, Net_IPv6,
                       reinterpret_cast<std::uint8_t*>(&request.ipv6mr_multiaddr))) {
      RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    SetSocketOptionBuffer(socket, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                          &request, sizeof request);
  }
}

void TNetSystemStack::JoinMulticastGroup(TNetSocket socket, const std::string& group,
                                         const std::string& local, TNetIPVersion version) {
  // Joining and leaving share one routine, which differs only in the option it sets.
  MulticastMembership(socket, group, local, version, true);
}

void TNetSystemStack::LeaveMulticastGroup(TNetSocket socket, const std::string& group,
                                          const std::string& local, TNetIPVersion version) {
  MulticastMembership(socket, group, local, version, false);
}

int TNetSystemStack::ReceiveDatagram(TNetSocket socket, TNetBytes& buffer, TNetPeerAddress& from) {
  sockaddr_storage storage{};
  // In/out length: it starts at the whole storage, so an address of either family fits.
  unsigned length = sizeof storage;
  long n = PlatformReceiveFrom(socket, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&storage), &length);
  // Checked before the address is read, so on failure from is left untouched.
  CheckSocketResult(static_cast<int>(n));
  from = FromSockaddr(storage);
  // Returns the datagram's byte count. The buffer keeps its size, so the caller must use this
  // count to know how much of it is valid.
  return static_cast<int>(n);
}

int TNetSystemStack::SendDatagram(TNetSocket socket, const TNetBytes& buffer,
                                  const TNetPeerAddress& to) {
  SocketAddress sa = MakeAddress(to.ip, to.port, to.version);
  long n = PlatformSendTo(socket, buffer.data(), buffer.size(), 0, sa.get(),
                          static_cast<unsigned>(sa.length));
  // Tested before CheckSocketResult, so an oversized datagram raises its own exception instead of
  // the generic socket error.
  if (n < 0 && LastSocketError() == kSocketErrorMessageTooLong) throw ENetPackageSizeTooBig();
  CheckSocketResult(static_cast<int>(n));
  // A datagram sent in part counts as a failure even though the system call succeeded.
  if (static_cast<std::size_t>(n) != buffer.size()) throw ENetNotAllBytesSent();
  return static_cast<int>(n);
}

}  // namespace atualiza::net

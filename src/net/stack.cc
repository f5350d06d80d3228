// The portable part of the socket stack: error checks, address literals, byte order and
// checksums, and the data calls on top of the platform's send and receive.
#include "net/stack.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "net/exceptions.h"
#include "net/text_util.h"

namespace atualiza::net {

namespace {

// Compilation stops on any other byte order, because NetworkOrder16 and NetworkOrder32 swap on
// every host that is not big-endian.
static_assert(std::endian::native == std::endian::big || std::endian::native == std::endian::little,
              "the byte order conversions know big- and little-endian hosts only");

// The network's byte order is big-endian (most significant byte first): a little-endian host
// swaps the bytes, a big-endian one keeps them. The same step converts in both directions.
std::uint16_t NetworkOrder16(std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  // Swaps the two bytes: 0x1234 becomes 0x3412.
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

std::uint32_t NetworkOrder32(std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  // Reverses the four bytes: 0x11223344 becomes 0x44332211.
  return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
         ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error checks

void TNetStack::RaiseFromLastError() { RaiseSocketErrorCode(LastSocketError()); }

// Only -1 marks a platform failure; any other result, 0 included, passes through unchanged.
int TNetStack::CheckSocketResult(int result) {
  if (result == -1) RaiseFromLastError();
  return result;
}

// An accepted failure answers the error number itself (10035, say), not -1, so the caller can tell
// which one it was. Any other code falls through to a raise that never returns.
int TNetStack::CheckSocketResultExcept(int result, const std::vector<std::int32_t>& accepted) {
  if (result != -1) return result;
  std::int32_t code = LastSocketError();
  for (std::int32_t a : accepted) {
    if (a == code) return code;
  }
  RaiseSocketErrorCode(code);
}

// The last error is read only when the call failed, so a stale error after a success cannot count
// as would-block.
bool TNetStack::IsWouldBlock(int result) {
  return result == -1 && LastSocketError() == kSocketErrorWouldBlock;
}

// ---------------------------------------------------------------------------------------------
// Addresses

bool TNetStack::IsIPv4Literal(const std::string& text) {
  // Takes four dot-separated pieces, each trimmed and parsed, and accepts each only in 0..255.
  // Anything left after the fourth makes it fail: "1.2.3.4.5" leaves "5".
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

// A round trip through the binary form gives one text for every spelling of the same address; text
// the parser rejects gives an empty string.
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
  // Writes all eight groups in uppercase hex without leading zeros or "::" shortening. The
  // loopback address comes out as "0:0:0:0:0:0:0:1".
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
    // Validating first ensures each ParseInteger below has a value, so it can be dereferenced
    // without a check.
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
    return ParseIPv6Text(trimmed, address);
  }
  // Reached only for a version value that is neither IPv4 nor IPv6.
  throw ENetIPVersionUnsupported();
}

std::string TNetStack::ResolveHostAddress(const std::string& host, TNetIPVersion version) {
  if (version == Net_IPv4) {
    // "localhost" and IPv4 literals need no lookup; a literal is returned exactly as given, not
    // rewritten.
    if (EqualsNoCase(host, "localhost")) return "127.0.0.1";
    if (IsIPv4Literal(host)) return host;
    return LookupHostByName(host, Net_IPv4);
  }
  if (version == Net_IPv6) {
    // An IPv6 literal comes back in canonical form; only text that is not one goes to the name
    // lookup.
    std::string canonical = CanonicalIPv6(host);
    if (!canonical.empty()) return canonical;
    return LookupHostByName(host, Net_IPv6);
  }
  throw ENetIPVersionUnsupported();
}

// ---------------------------------------------------------------------------------------------
// Byte order and checksums

std::uint16_t TNetStack::HostToNet16(std::uint16_t value) { return NetworkOrder16(value); }
std::uint32_t TNetStack::HostToNet32(std::uint32_t value) { return NetworkOrder32(value); }
std::uint64_t TNetStack::HostToNet64(std::uint64_t value) {
  // On a little-endian host 0x0102030405060708 gives high 0x04030201 and low 0x08070605. Storing
  // {high, low} lays out the bytes 01 through 08 in memory. On a big-endian host nothing is
  // swapped and the layout equals the value.
  std::uint32_t low = HostToNet32(static_cast<std::uint32_t>(value));
  std::uint32_t high = HostToNet32(static_cast<std::uint32_t>(value >> 32));
  // Two 32-bit conversions with the halves swapped: the bytes come out most significant first.
  std::uint64_t out;
  std::uint32_t halves[2] = {high, low};
  std::memcpy(&out, halves, sizeof out);
  return out;
}
void TNetStack::HostToNetIPv6(std::uint16_t (&address)[8]) {
  for (auto& group : address) group = HostToNet16(group);
}
std::uint16_t TNetStack::NetToHost16(std::uint16_t value) { return NetworkOrder16(value); }
std::uint32_t TNetStack::NetToHost32(std::uint32_t value) { return NetworkOrder32(value); }
std::uint64_t TNetStack::NetToHost64(std::uint64_t value) {
  std::uint32_t halves[2];
  // The first four bytes in memory are the most significant half, so they are converted and
  // shifted into the top 32 bits.
  std::memcpy(halves, &value, sizeof value);
  return (static_cast<std::uint64_t>(NetToHost32(halves[0])) << 32) | NetToHost32(halves[1]);
}
void TNetStack::NetToHostIPv6(std::uint16_t (&address)[8]) {
  for (auto& group : address) group = NetToHost16(group);
}

std::uint16_t TNetStack::ComputeChecksum(const TNetBytes& data, int offset, int length) {
  // A negative offset counts from 0, an offset past the end sums nothing, and a negative length
  // runs to the end of the data.
  if (offset < 0) offset = 0;
  std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(offset), data.size());
  std::size_t end = length < 0 ? data.size() : std::min<std::size_t>(data.size(), start + length);
  std::uint32_t sum = 0;
  std::size_t i = start;
  // Sums big-endian 16-bit words. An odd last byte counts as a high byte with a zero low byte.
  for (; i + 1 < end; i += 2) sum += (static_cast<std::uint32_t>(data[i]) << 8) | data[i + 1];
  if (i < end) sum += static_cast<std::uint32_t>(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Example: the bytes 45 00 00 1C sum to 0x451C, whose complement 0xBAE3 is returned.
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void TNetStack::StoreChecksum(TNetBytes& packet, int offset, std::uint16_t checksum) {
  // Both checksum bytes must lie inside the packet.
  if (offset < 0 || static_cast<std::size_t>(offset) + 2 > packet.size()) {
    throw ENetException("Checksum offset " + std::to_string(offset) + " lies outside the " +
                        std::to_string(packet.size()) + "-byte packet.");
  }
  // High byte first, which is network order whatever the host.
  packet[offset] = static_cast<std::uint8_t>(checksum >> 8);
  packet[offset + 1] = static_cast<std::uint8_t>(checksum & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Data

int TNetStack::ReceiveInto(TNetSocket socket, TNetBytes& buffer) {
  // A zero-length receive would answer 0, which callers read as the peer having closed.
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
  const long n = PlatformReceiveNow(socket, buffer, static_cast<std::size_t>(size));
  // Nothing waiting is reported as -1 instead of raised. Other failures raise, and 0 still means
  // the peer closed.
  if (n == -1 && LastSocketError() == kSocketErrorWouldBlock) return -1;
  return CheckSocketResult(static_cast<int>(n));
}

int TNetStack::SendFrom(TNetSocket socket, const TNetBytes& buffer, int size, int offset) {
  if (offset < 0) offset = 0;
  int available = static_cast<int>(buffer.size()) - offset;
  // Example: with a 10-byte buffer, offset 4 and size -1, the size becomes 6. With offset 12 the
  // size becomes -2 and is returned without sending.
  if (size < 0 || size > available) size = available;
  if (size <= 0) return size;
  // Answers PlatformSend's own result; it does not go through CheckSocketResult.
  return PlatformSend(socket, buffer.data() + offset, static_cast<std::size_t>(size), 0);
}

int TNetStack::SendFrom(TNetSocket socket, const void* buffer, int size) {
  if (size <= 0) return size;
  return PlatformSend(socket, buffer, static_cast<std::size_t>(size), 0);
}

}  // namespace atualiza::net

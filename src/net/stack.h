// The socket stack: the one process-wide object through which the transport reaches the
// platform's sockets (name resolution, socket creation, bind, connect, send, receive, options,
// the readiness wait, file transmission and reception), and that turns platform failures into
// ENetSocketError
// with the error numbers and English texts the rest of the system knows (the Windows Sockets
// numbering: 10061 "Connection refused.", 11001 "Host not found.", ...). Above it sit the socket
// sets (socket_list.h) and TNetSocketHandle (socket_handle.h).
//
// TNetStack is the portable class: what it does alone (address literals, byte order and
// checksums, the data calls on top of the platform's send and receive, raising errors with their
// texts) is written here once. Each platform implements the rest as TNetSystemStack
// (system_stack.h) in its own folder: the POSIX socket interface in posix/, linked directly,
// whose failures become the socket error numbers through one table (posix/socket_errors.h), and
// Winsock 2 in win32/. The
// portable code never calls the system itself; what it needs of it goes through the members
// here: the virtual ones of the stack object, and the static facilities each platform
// implements (the readiness wait, file transmission, the zero-copy file receiver, the stream
// socket type, reading IPv6 address text) together with CreatePlatformStack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/encoding.h"
#include "net/socket_list.h"
#include "net/socket_types.h"

struct sockaddr;

namespace atualiza::net {

class TNetFileStream;

// The zero-copy route of a download: the platform moves the bytes that arrive on a stream socket
// into an open file without them passing through this process's memory (on Linux: splice from
// the socket into a pipe, and from the pipe into the file; the kernel copies each byte once, into
// the file's cache). Made per transfer by TNetStack::OpenFileReceiver, which answers null where
// the platform has no such route; the caller then reads through its own buffers.
//
// While a receiver lives the socket is its own: nothing else may read it, and the receiver must be
// gone before the socket is closed. Another thread may still shut the socket down to end a
// transfer (TNetSocketHandle::InterruptAndReset): the receiver then sees a closed connection.
class TNetFileReceiver {
 public:
  enum class Outcome {
    kMoved,       // `count` bytes (> 0) went from the socket into the file
    kNothingYet,  // nothing is waiting on the socket; wait for it to become readable
    kClosed,      // the peer closed the connection (or the socket was shut down)
    kRefused,     // the platform refuses the route for this socket or file (a file system
                  // without it, say); `count` bytes (possibly 0) that had already left the socket
                  // were written by the stream's own Write. Read the rest another way.
  };
  struct Result {
    Outcome outcome;
    std::int64_t count;
  };

  virtual ~TNetFileReceiver() = default;
  TNetFileReceiver() = default;
  TNetFileReceiver(const TNetFileReceiver&) = delete;
  TNetFileReceiver& operator=(const TNetFileReceiver&) = delete;

  // Moves what has already arrived on the socket, at most `limit` (> 0) bytes, into the file at
  // its position, and advances the position; never waits for the socket, never takes more than
  // `limit` from it. A socket failure (a reset) raises its ENetSocketError; every byte that
  // arrived before it has then been answered by earlier calls. A failure to write the file
  // raises the file stream's own error (platform::PlatformError naming the file). After kRefused
  // every call answers kRefused with a count of 0.
  virtual Result MoveAvailable(std::int64_t limit) = 0;
};

// The socket options the portable layers set, named apart from the platform's levels and
// numbers. Each takes an integer value: 1 or 0 for on and off.
enum class TNetSocketOption {
  kBroadcast,     // datagrams may go to broadcast addresses
  kReuseAddress,  // a local address still held by a closed connection may be bound again
  kNoDelay,       // small sends go out at once instead of being gathered (Nagle's algorithm off)
  kResetOnClose,  // closing resets the connection instead of closing it in order
};

// One socket of a readiness wait: what is asked of it and, afterwards, what it is ready for.
// A socket that hung up or failed counts as readable and writable (the next call on it reports
// what happened); a failure also counts as exceptional.
inline constexpr unsigned kWaitRead = 1;
inline constexpr unsigned kWaitWrite = 2;
inline constexpr unsigned kWaitExcept = 4;
struct TNetSocketWait {
  TNetSocket socket;
  unsigned wanted;  // kWait* bits
  unsigned ready;   // kWait* bits, set by the wait
};

// A peer or local address as the layers above see it.
struct TNetPeerAddress {
  std::string ip;
  std::uint16_t port = 0;
  TNetIPVersion version = Net_IPv4;
};

// What ReceiveMessage reports besides the bytes: the sender and the local address the packet
// was addressed to.
struct TNetPacketInfo {
  TNetPeerAddress source;
  std::string destination_ip;
  std::uint32_t interface_index = 0;
};

class TNetStack {
 public:
  virtual ~TNetStack() = default;

  // Name resolution.
  virtual std::string LookupHostByName(const std::string& host, TNetIPVersion version) = 0;
  virtual std::string LookupHostByAddress(const std::string& address, TNetIPVersion version) = 0;
  virtual std::string ReadLocalHostName() = 0;
  virtual std::vector<std::string> ListLocalAddresses() = 0;
  virtual std::uint16_t LookupServicePort(const std::string& service) = 0;
  virtual std::vector<std::string> LookupServiceNames(std::uint16_t port) = 0;
  virtual bool HasIPv6Protocol() = 0;
  // A host name or literal -> address text. "localhost" (any case) needs no lookup, nor does a
  // literal of the version.
  std::string ResolveHostAddress(const std::string& host, TNetIPVersion version);
  static bool IsIPv4Literal(const std::string& text);
  // The canonical text of an IPv6 literal, or empty when `text` is none.
  static std::string CanonicalIPv6(const std::string& text);

  // Sockets.
  virtual TNetSocket CreateSocketHandle(int socket_type, int protocol, bool overlapped,
                                        TNetIPVersion version) = 0;
  // The platform's number for a stream (TCP) socket, as CreateSocketHandle and
  // TNetSocketHandle::AllocateHandle take it.
  static int StreamSocketType();
  virtual void BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                          TNetIPVersion version) = 0;
  virtual void ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                             TNetIPVersion version) = 0;
  virtual void ListenSocket(TNetSocket socket, int backlog) = 0;
  virtual TNetSocket AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) = 0;
  // Shuts both directions of the socket down without closing it, which wakes a call another
  // thread has blocked on it (a receive, a wait, a connect); never raises.
  virtual void ShutdownSocket(TNetSocket socket) = 0;
  // Shuts the socket down and closes it; never raises.
  virtual void CloseSocketGracefully(TNetSocket socket) = 0;
  virtual TNetPeerAddress GetPeerAddress(TNetSocket socket) = 0;
  virtual TNetPeerAddress GetLocalAddress(TNetSocket socket) = 0;
  virtual int ControlSocket(TNetSocket socket, unsigned long command, int& value) = 0;
  virtual void SetBlockingMode(TNetSocket socket, bool blocking) = 0;
  bool IsWouldBlock(int result);

  // Options.
  virtual std::int32_t GetSocketOptionValue(TNetSocket socket, int level, int option) = 0;
  virtual void SetSocketOptionValue(TNetSocket socket, int level, int option,
                                    std::int32_t value) = 0;
  virtual void SetSocketOptionBuffer(TNetSocket socket, int level, int option, const void* data,
                                     int length) = 0;
  // Sets one of the options the portable layers use, in the platform's terms; raises on failure.
  virtual void ApplySocketOption(TNetSocket socket, TNetSocketOption option,
                                 std::int32_t value) = 0;
  virtual void ApplyMulticastTTL(TNetSocket socket, int ttl, TNetIPVersion version) = 0;
  virtual void ApplyMulticastLoopback(TNetSocket socket, bool loopback, TNetIPVersion version) = 0;
  virtual void JoinMulticastGroup(TNetSocket socket, const std::string& group,
                                  const std::string& local, TNetIPVersion version) = 0;
  virtual void LeaveMulticastGroup(TNetSocket socket, const std::string& group,
                                   const std::string& local, TNetIPVersion version) = 0;

  // Data. ReceiveInto answers 0 when the peer has closed; both raise on failure.
  int ReceiveInto(TNetSocket socket, TNetBytes& buffer);
  int ReceiveInto(TNetSocket socket, void* buffer, int size);
  // What is waiting, without blocking: the count, 0 when the peer has closed, -1 when nothing
  // has arrived yet. Raises on failure.
  int ReceiveAvailable(TNetSocket socket, void* buffer, int size);
  // Sends `size` bytes from `offset` (negative or too large: up to the end); answers 0 or less
  // without calling the platform when nothing remains.
  int SendFrom(TNetSocket socket, const TNetBytes& buffer, int size, int offset);
  int SendFrom(TNetSocket socket, const void* buffer, int size);
  virtual int ReceiveDatagram(TNetSocket socket, TNetBytes& buffer, TNetPeerAddress& from) = 0;
  virtual int SendDatagram(TNetSocket socket, const TNetBytes& buffer,
                           const TNetPeerAddress& to) = 0;
  virtual int ReceiveMessage(TNetSocket socket, TNetBytes& buffer, TNetPacketInfo& info) = 0;

  // The readiness wait: waits until a socket of `sockets` is ready for what is asked of it, or
  // `timeout` milliseconds pass (negative: forever; 0: only looks), and fills in each one's
  // `ready`. Answers how many sockets have something to report (0: the time ran out). A wait
  // interrupted by a signal goes on; a socket that is not open raises 10038, other failures
  // their socket error. Implemented by the platform (poll on POSIX).
  static int WaitForSockets(TNetSocketWait* sockets, std::size_t count, int timeout);
  // Sends the first `size` bytes of an open file (TNetFileStream::Handle) on the socket by the
  // platform's file transmission, without the bytes passing through this process; stops early
  // when the file ends sooner. Raises the socket error of a failure. Implemented by the
  // platform (sendfile on POSIX).
  static void TransmitFile(TNetSocket socket, int file_handle, std::int64_t size);
  // A zero-copy receiver from the socket into the file (see TNetFileReceiver), or null when the
  // platform has none or cannot make one now (the caller then reads through its buffers).
  // Implemented by the platform (splice on Linux; none on other POSIX systems).
  static std::unique_ptr<TNetFileReceiver> OpenFileReceiver(TNetSocket socket,
                                                            TNetFileStream& file);

  // Errors.
  virtual std::int32_t LastSocketError() = 0;
  virtual void SetLastSocketError(std::int32_t code) = 0;
  static std::string DescribeSocketError(std::int32_t code);
  [[noreturn]] static void RaiseSocketErrorCode(std::int32_t code);
  [[noreturn]] void RaiseFromLastError();
  int CheckSocketResult(int result);
  // For -1: the last error when it is one of `accepted`, else raised.
  int CheckSocketResultExcept(int result, const std::vector<std::int32_t>& accepted);

  // Byte order and checksums.
  static std::uint16_t HostToNet16(std::uint16_t value);
  static std::uint32_t HostToNet32(std::uint32_t value);
  static std::uint64_t HostToNet64(std::uint64_t value);
  static void HostToNetIPv6(std::uint16_t (&address)[8]);
  static std::uint16_t NetToHost16(std::uint16_t value);
  static std::uint32_t NetToHost32(std::uint32_t value);
  static std::uint64_t NetToHost64(std::uint64_t value);
  static void NetToHostIPv6(std::uint16_t (&address)[8]);
  // Internet checksum (16-bit ones' complement of the ones' complement sum) of a slice.
  static std::uint16_t ComputeChecksum(const TNetBytes& data, int offset = 0, int length = -1);
  // Writes a checksum into a packet at `offset`, in network order.
  static void StoreChecksum(TNetBytes& packet, int offset, std::uint16_t checksum);

  // Address text <-> binary (network order bytes: 4 for IPv4, 16 for IPv6).
  static std::string AddressToText(const std::uint8_t* address, TNetIPVersion version);
  static bool TextToAddress(const std::string& text, TNetIPVersion version, std::uint8_t* address);
  // The platform's reading of IPv6 address text into its 16 bytes; false when it is none.
  static bool ParseIPv6Text(const std::string& text, std::uint8_t* address);

  // Platform operations.
  virtual int PlatformClose(TNetSocket socket) = 0;
  virtual long PlatformReceive(TNetSocket socket, void* buffer, std::size_t size, int flags) = 0;
  // A receive that does not wait: -1 with would-block as the last error when nothing has come.
  virtual long PlatformReceiveNow(TNetSocket socket, void* buffer, std::size_t size) = 0;
  virtual int PlatformSend(TNetSocket socket, const void* buffer, std::size_t size, int flags) = 0;
  virtual int PlatformShutdown(TNetSocket socket, int how) = 0;
  virtual long PlatformReceiveFrom(TNetSocket socket, void* buffer, std::size_t size, int flags,
                                   sockaddr* from, unsigned* from_length) = 0;
  virtual long PlatformSendTo(TNetSocket socket, const void* buffer, std::size_t size, int flags,
                              const sockaddr* to, unsigned to_length) = 0;
  virtual TNetSocket PlatformSocket(int family, int socket_type, int protocol, bool overlapped) = 0;
  virtual int PlatformGetSocketOption(TNetSocket socket, int level, int option, void* value,
                                      unsigned* length) = 0;
  virtual bool CanCreateFamilySocket(int family) = 0;
};

// The BSD socket interface's common behaviour.
class TNetStackBSDBase : public TNetStack {};

// Process level. The platform library is linked directly: loading it only records that it is
// started (the flag stays set for the life of the process), and the address-info functions are
// always there.
void LoadSocketLibrary();
void UnloadSocketLibrary();
void LoadAddressInfoFunctions();
void UnloadAddressInfoFunctions();
bool SocketLibraryStarted();
bool AddressInfoFunctionsAvailable();

// Every transport component and byte buffer registers as a user of the global stack while it
// lives: the first registration creates GlobalStack, the last one frees it.
void AddStackUser();
void RemoveStackUser();
TNetStack* GlobalStack();
// The class GlobalStack is made of (the platform's stack unless changed); an empty factory
// leaves it undefined, and the next creation raises "Stack Class is undefined.".
void SetStackClass(std::function<std::unique_ptr<TNetStack>()> factory);
// A new stack of the platform's class (TNetSystemStack).
std::unique_ptr<TNetStack> CreatePlatformStack();

}  // namespace atualiza::net

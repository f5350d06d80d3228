// The socket stack: the one process-wide object through which the transport reaches the
// platform's sockets (name resolution, socket creation, bind, connect, send, receive, options,
// the readiness wait), and that turns platform failures into ENetSocketError with the error
// numbers and English texts the rest of the system knows (the Windows Sockets numbering:
// 10061 "Connection refused.", 11001 "Host not found.", ...). Above it sit the socket sets and
// TNetSocketHandle (socket_handle.h).
//
// The platform here is the POSIX socket interface, linked directly. errno values and
// getaddrinfo results are translated into the socket error numbers by one table
// (SocketErrorFromErrno, SocketErrorFromAddressInfo).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/encoding.h"

struct sockaddr;

namespace atualiza::net {

using TNetSocket = int;
inline constexpr TNetSocket kInvalidSocket = -1;

enum TNetIPVersion { Net_IPv4 = 0, Net_IPv6 = 1 };

// Time-outs are milliseconds; these two values are reserved throughout the transport.
inline constexpr int kTimeoutDefault = -1;   // use the configured default
inline constexpr int kTimeoutInfinite = -2;  // wait forever

// Socket error numbers the layers above test for.
inline constexpr std::int32_t kSocketErrorWouldBlock = 10035;
inline constexpr std::int32_t kSocketErrorNotASocket = 10038;
inline constexpr std::int32_t kSocketErrorBadFile = 10009;
inline constexpr std::int32_t kSocketErrorInvalidArgument = 10022;
inline constexpr std::int32_t kSocketErrorMessageTooLong = 10040;
inline constexpr std::int32_t kSocketErrorTimedOut = 10060;
inline constexpr std::int32_t kSocketErrorConnectionRefused = 10061;
inline constexpr std::int32_t kSocketErrorHostNotFound = 11001;

// errno value -> socket error number; values without an equivalent pass through unchanged.
std::int32_t SocketErrorFromErrno(int errno_value);
// getaddrinfo result -> socket error number (`saved_errno` serves EAI_SYSTEM).
std::int32_t SocketErrorFromAddressInfo(int eai_code, int saved_errno);

// The transport's critical section: recursive, like the platform's.
class TNetCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// A set of at most 64 sockets, as the readiness wait takes them. Every operation holds the
// set's lock; the wait works on copies so that the lock is not held while it blocks.
class TNetSocketList {
 public:
  static constexpr int kSetSize = 64;
  virtual ~TNetSocketList() = default;

  virtual TNetSocket ItemAt(int index) = 0;
  virtual void AddHandle(TNetSocket socket) = 0;
  virtual std::unique_ptr<TNetSocketList> CloneList() = 0;
  virtual int HandleCount() = 0;
  virtual void RemoveHandle(TNetSocket socket) = 0;
  virtual void ClearHandles() = 0;
  virtual bool ContainsHandle(TNetSocket socket) = 0;
  // Whether a socket of the set became readable within the time-out.
  virtual bool WaitReadable(int timeout) = 0;
  // Same, handing back the ready sockets in `ready` (created when null).
  virtual bool WaitReadableList(int timeout, std::unique_ptr<TNetSocketList>& ready) = 0;

  // Waits until a socket of any given set (each may be null) is ready; afterwards each given
  // set holds only its ready sockets. A time-out of -2 waits forever, 0 polls.
  static bool WaitOnLists(TNetSocketList* read, TNetSocketList* write, int timeout,
                          TNetSocketList* error = nullptr);

  static std::unique_ptr<TNetSocketList> Create();

 protected:
  TNetCriticalSection lock_;
};

class TNetSocketListPosix : public TNetSocketList {
 public:
  TNetSocket ItemAt(int index) override;
  void AddHandle(TNetSocket socket) override;
  std::unique_ptr<TNetSocketList> CloneList() override;
  int HandleCount() override;
  void RemoveHandle(TNetSocket socket) override;
  void ClearHandles() override;
  bool ContainsHandle(TNetSocket socket) override;
  bool WaitReadable(int timeout) override;
  bool WaitReadableList(int timeout, std::unique_ptr<TNetSocketList>& ready) override;

 private:
  friend class TNetSocketList;
  std::int32_t count_ = 0;
  TNetSocket slots_[kSetSize] = {};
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
  virtual void BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                          TNetIPVersion version) = 0;
  virtual void ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                             TNetIPVersion version) = 0;
  virtual void ListenSocket(TNetSocket socket, int backlog) = 0;
  virtual TNetSocket AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) = 0;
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

  // Platform operations.
  virtual int PlatformClose(TNetSocket socket) = 0;
  virtual long PlatformReceive(TNetSocket socket, void* buffer, std::size_t size, int flags) = 0;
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

// The stack over the POSIX socket interface.
class TNetStackPosix : public TNetStackBSDBase {
 public:
  TNetStackPosix();

  std::string LookupHostByName(const std::string& host, TNetIPVersion version) override;
  std::string LookupHostByAddress(const std::string& address, TNetIPVersion version) override;
  std::string ReadLocalHostName() override;
  std::vector<std::string> ListLocalAddresses() override;
  std::uint16_t LookupServicePort(const std::string& service) override;
  std::vector<std::string> LookupServiceNames(std::uint16_t port) override;
  bool HasIPv6Protocol() override;

  TNetSocket CreateSocketHandle(int socket_type, int protocol, bool overlapped,
                                TNetIPVersion version) override;
  void BindSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                  TNetIPVersion version) override;
  void ConnectSocket(TNetSocket socket, const std::string& ip, std::uint16_t port,
                     TNetIPVersion version) override;
  void ListenSocket(TNetSocket socket, int backlog) override;
  TNetSocket AcceptSocket(TNetSocket socket, TNetPeerAddress& peer) override;
  void CloseSocketGracefully(TNetSocket socket) override;
  TNetPeerAddress GetPeerAddress(TNetSocket socket) override;
  TNetPeerAddress GetLocalAddress(TNetSocket socket) override;
  int ControlSocket(TNetSocket socket, unsigned long command, int& value) override;
  void SetBlockingMode(TNetSocket socket, bool blocking) override;

  std::int32_t GetSocketOptionValue(TNetSocket socket, int level, int option) override;
  void SetSocketOptionValue(TNetSocket socket, int level, int option, std::int32_t value) override;
  void SetSocketOptionBuffer(TNetSocket socket, int level, int option, const void* data,
                             int length) override;
  void ApplyMulticastTTL(TNetSocket socket, int ttl, TNetIPVersion version) override;
  void ApplyMulticastLoopback(TNetSocket socket, bool loopback, TNetIPVersion version) override;
  void JoinMulticastGroup(TNetSocket socket, const std::string& group, const std::string& local,
                          TNetIPVersion version) override;
  void LeaveMulticastGroup(TNetSocket socket, const std::string& group, const std::string& local,
                           TNetIPVersion version) override;

  int ReceiveDatagram(TNetSocket socket, TNetBytes& buffer, TNetPeerAddress& from) override;
  int SendDatagram(TNetSocket socket, const TNetBytes& buffer, const TNetPeerAddress& to) override;
  int ReceiveMessage(TNetSocket socket, TNetBytes& buffer, TNetPacketInfo& info) override;

  std::int32_t LastSocketError() override;
  void SetLastSocketError(std::int32_t code) override;

  int PlatformClose(TNetSocket socket) override;
  long PlatformReceive(TNetSocket socket, void* buffer, std::size_t size, int flags) override;
  int PlatformSend(TNetSocket socket, const void* buffer, std::size_t size, int flags) override;
  int PlatformShutdown(TNetSocket socket, int how) override;
  long PlatformReceiveFrom(TNetSocket socket, void* buffer, std::size_t size, int flags,
                           sockaddr* from, unsigned* from_length) override;
  long PlatformSendTo(TNetSocket socket, const void* buffer, std::size_t size, int flags,
                      const sockaddr* to, unsigned to_length) override;
  TNetSocket PlatformSocket(int family, int socket_type, int protocol, bool overlapped) override;
  int PlatformGetSocketOption(TNetSocket socket, int level, int option, void* value,
                              unsigned* length) override;
  bool CanCreateFamilySocket(int family) override;

 private:
  void MulticastMembership(TNetSocket socket, const std::string& group, const std::string& local,
                           TNetIPVersion version, bool join);
};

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
// The class GlobalStack is made of (TNetStackPosix unless changed); an empty factory leaves it
// undefined, and the next creation raises "Stack Class is undefined.".
void SetStackClass(std::function<std::unique_ptr<TNetStack>()> factory);

}  // namespace atualiza::net

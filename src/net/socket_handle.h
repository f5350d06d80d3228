// TNetSocketHandle: one socket with its local and remote addresses, as a connection's I/O
// handler drives it (allocate, bind, connect, wait, send, receive, release), and the thread
// that runs a connect while its caller waits with a time-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/encoding.h"
#include "net/stack.h"

namespace atualiza::net {

class TNetSocketHandles;

class TNetSocketHandle {
 public:
  // Inside a collection the local port starts at the collection's default port.
  explicit TNetSocketHandle(TNetSocketHandles* collection = nullptr);
  ~TNetSocketHandle();
  TNetSocketHandle(const TNetSocketHandle&) = delete;
  TNetSocketHandle& operator=(const TNetSocketHandle&) = delete;

  // Copies IP, Port, RemoteIP, RemotePort and IPVersion.
  void Assign(const TNetSocketHandle& source);

  std::uint16_t ClientPortMin() const { return client_port_min_; }
  void SetClientPortMin(std::uint16_t value) { client_port_min_ = value; }
  std::uint16_t ClientPortMax() const { return client_port_max_; }
  void SetClientPortMax(std::uint16_t value) { client_port_max_ = value; }
  TNetSocket SocketValue() const { return socket_value_; }
  bool HasSocket() const { return has_socket_.load(); }
  const std::string& IP() const { return ip_; }
  void SetIP(const std::string& value) { ip_ = value; }
  const std::string& RemoteIP() const { return remote_ip_; }
  std::uint16_t Port() const { return port_; }
  void SetPort(std::uint16_t value) { port_ = value; }
  std::uint16_t RemotePort() const { return remote_port_; }
  TNetIPVersion IPVersion() const { return ip_version_; }
  // Refused while a socket exists (unless the value is unchanged).
  void SetIPVersion(TNetIPVersion value);
  bool OverlappedIO() const { return overlapped_io_; }
  bool BroadcastEnabled() const { return broadcast_enabled_; }
  // Applied to the socket at once when one exists, else when the next one is allocated.
  void SetBroadcastEnabled(bool value);
  TNetSocketList& ReadSet() { return *read_set_; }

  // Releases any socket and creates a new one.
  void AllocateHandle(int socket_type, int protocol);
  // Binds to IP and Port, or to the highest free port of ClientPortMin..ClientPortMax.
  void BindLocal();
  bool TryBindLocal();
  bool BindInPortRange();
  // Connects to RemoteIP:RemotePort; blocks until the platform connects or fails.
  void ConnectToPeer();
  // Shuts down and closes the socket; without one it does nothing.
  void ReleaseSocket();
  // Wakes a call blocked on the socket in another thread (a connect, a wait, a receive)
  // without closing it: the socket stays valid until ReleaseSocket.
  void InterruptBlockingCalls();
  // The same, and the release that follows resets the connection instead of closing it in
  // order, so that a peer still sending (a server in the middle of a download) learns at once
  // that nothing is read any more, rather than waiting on a window that never opens.
  void InterruptAndReset();
  // -1 waits forever here; raises ENetConnClosedGracefully without a socket.
  bool WaitForReadable(int timeout);

  int ReceiveInto(TNetBytes& buffer);
  int ReceiveInto(void* buffer, int size);
  // Without blocking; -1 when nothing has arrived yet (see TNetStack::ReceiveAvailable).
  int ReceiveAvailable(void* buffer, int size);
  int SendFrom(const TNetBytes& buffer, int offset, int size);
  int SendFrom(const void* buffer, int size);

  void SetPeerAddress(const std::string& ip, std::uint16_t port, TNetIPVersion version);
  void ResetAddresses(bool reset_local);
  void AssignHandle(TNetSocket socket);
  void RefreshLocalAddress();
  void RefreshPeerAddress();

 private:
  TNetStack& Stack() const;

  std::uint16_t client_port_min_ = 0;
  std::uint16_t client_port_max_ = 0;
  TNetSocket socket_value_ = kInvalidSocket;
  std::atomic<bool> has_socket_{false};
  std::string ip_;
  std::string remote_ip_;
  std::uint16_t port_ = 0;
  std::uint16_t remote_port_ = 0;
  std::unique_ptr<TNetSocketList> read_set_;
  bool overlapped_io_ = false;
  TNetIPVersion ip_version_ = Net_IPv4;
  TNetCriticalSection state_lock_;
  bool broadcast_enabled_ = false;
};

// A collection of bindings with a default local port for new members.
class TNetSocketHandles {
 public:
  explicit TNetSocketHandles(std::uint16_t default_port = 0) : default_port_(default_port) {}
  std::uint16_t DefaultPort() const { return default_port_; }
  void SetDefaultPort(std::uint16_t port) { default_port_ = port; }
  TNetSocketHandle& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TNetSocketHandle& Item(int index) { return *items_.at(static_cast<std::size_t>(index)); }

 private:
  std::uint16_t default_port_;
  std::vector<std::unique_ptr<TNetSocketHandle>> items_;
};

// Runs ConnectToPeer of a binding on its own thread, starting at once. A failure is recorded,
// not raised: its text, and for a socket error its code. A failure caused by the socket being
// released under the connect (codes 10038 and 10009) is not recorded.
class TNetConnectThread {
 public:
  explicit TNetConnectThread(TNetSocketHandle& binding);
  ~TNetConnectThread();  // waits for the thread
  TNetConnectThread(const TNetConnectThread&) = delete;
  TNetConnectThread& operator=(const TNetConnectThread&) = delete;

  // Set once the connect has ended, however it ended.
  bool Terminated() const { return finished_.load(); }
  void Terminate() { stop_requested_ = true; }
  void WaitFor();
  // Waits up to `milliseconds` for the connect to end; answers whether it has.
  bool WaitFinished(int milliseconds);
  const std::string& ExceptionText() const { return exception_text_; }
  std::int32_t LastSocketError() const { return last_socket_error_; }
  bool Failed() const { return failed_; }

 private:
  void Execute();

  TNetSocketHandle& binding_;
  std::string exception_text_;
  std::int32_t last_socket_error_ = 0;
  bool failed_ = false;
  std::atomic<bool> finished_{false};
  std::atomic<bool> stop_requested_{false};
  std::mutex mutex_;
  std::condition_variable finished_signal_;
  std::thread thread_;
};

}  // namespace atualiza::net

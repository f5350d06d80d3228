/*
 * Drives one socket through the global stack and keeps its local and remote addresses alongside
 * it. The socket value, the atomic has_socket_ flag and the one-entry read set change together in
 * AssignHandle under state_lock_. Another thread can therefore interrupt or release the socket
 * while a connect or wait runs. A handle is allocated, bound, given its peer with SetPeerAddress
 * and then connected, which may happen on a TNetConnectThread that records failures instead of
 * raising them. Waits, sends and receives then go straight to the stack.
 */
#include "net/socket_handle.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "net/component.h"
#include "net/exceptions.h"

namespace atualiza::net {

namespace {

// The read set of a handle holds exactly its socket, so the wait asks the stack's readiness wait
// about that one socket directly, without copying the set (this runs once per receive).
bool WaitSocketReadable(TNetSocket socket, int timeout) {
  TNetSocketWait wait{socket, kWaitRead, 0};
  return TNetStack::WaitForSockets(&wait, 1, timeout) > 0;
}

}  // namespace

TNetSocketHandle::TNetSocketHandle(TNetSocketHandles* collection)
    : read_set_(TNetSocketList::Create()) {
  // A binding works through the global stack, so it keeps the stack alive while it lives.
  AddStackUser();
  if (collection != nullptr) port_ = collection->DefaultPort();
}

TNetSocketHandle::~TNetSocketHandle() {
  ReleaseSocket();
  // The socket is released first because the release still needs the global stack that this handle
  // keeps alive.
  RemoveStackUser();
}

TNetStack& TNetSocketHandle::Stack() const { return *GlobalStack(); }

void TNetSocketHandle::Assign(const TNetSocketHandle& source) {
  // Only addresses are copied; the socket, port range and broadcast flag stay as they were.
  ip_ = source.ip_;
  port_ = source.port_;
  remote_ip_ = source.remote_ip_;
  remote_port_ = source.remote_port_;
  ip_version_ = source.ip_version_;
}

void TNetSocketHandle::SetIPVersion(TNetIPVersion value) {
  if (value == ip_version_) return;
  // The family is fixed when the socket is created, so a socket already made with the old version
  // would no longer match.
  if (HasSocket()) throw ENetCannotSetIPVersionWhenConnected();
  ip_version_ = value;
}

void TNetSocketHandle::SetBroadcastEnabled(bool value) {
  // Stored as well as applied, so that AllocateHandle can apply it to the next socket.
  broadcast_enabled_ = value;
  if (HasSocket()) Stack().ApplySocketOption(socket_value_, TNetSocketOption::kBroadcast, value);
}

void TNetSocketHandle::AllocateHandle(int socket_type, int protocol) {
  // Releasing first takes the old socket out of the read set; the new one is then created with the
  // current IP version.
  ReleaseSocket();
  AssignHandle(Stack().CreateSocketHandle(socket_type, protocol, overlapped_io_, ip_version_));
  if (broadcast_enabled_) Stack().ApplySocketOption(socket_value_, TNetSocketOption::kBroadcast, 1);
}

void TNetSocketHandle::AssignHandle(TNetSocket socket) {
  std::lock_guard guard(state_lock_);
  // Keeps the read set holding exactly the current socket, which the readiness wait in
  // WaitForReadable relies on.
  if (socket_value_ != kInvalidSocket) read_set_->RemoveHandle(socket_value_);
  socket_value_ = socket;
  has_socket_ = socket != kInvalidSocket;
  if (socket != kInvalidSocket) read_set_->AddHandle(socket);
}

void TNetSocketHandle::ResetAddresses(bool reset_local) {
  // This only forgets the handle; closing a socket is done by ReleaseSocket.
  AssignHandle(kInvalidSocket);
  if (reset_local) {
    ip_.clear();
    port_ = 0;
  }
  remote_ip_.clear();
  remote_port_ = 0;
  ip_version_ = Net_IPv4;
}

// Any exception from binding or from reading the address back counts as failure. On success the
// system's choice replaces IP and Port, so a bind to port 0 leaves the assigned port in Port.
bool TNetSocketHandle::TryBindLocal() {
  try {
    Stack().BindSocket(socket_value_, ip_, port_, ip_version_);
    RefreshLocalAddress();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TNetSocketHandle::BindInPortRange() {
  // With min 5000 and max 5002 this tries 5002, 5001 and then 5000, and the first free port wins.
  // The int counter cannot wrap below min.
  for (int port = client_port_max_; port >= client_port_min_; --port) {
    port_ = static_cast<std::uint16_t>(port);
    if (TryBindLocal()) return true;
  }
  return false;
}

void TNetSocketHandle::BindLocal() {
  // A fixed port, or a range with either end 0, binds to IP and Port as they stand.
  if (port_ != 0 || client_port_min_ == 0 || client_port_max_ == 0) {
    if (!TryBindLocal()) throw ENetCouldNotBindSocket();
    return;
  }
  if (client_port_max_ < client_port_min_) {
    throw ENetInvalidPortRange(client_port_min_, client_port_max_);
  }
  if (!BindInPortRange()) throw ENetCanNotBindPortInRange(client_port_min_, client_port_max_);
}

void TNetSocketHandle::ConnectToPeer() {
  TNetSocket socket;
  {
    std::lock_guard guard(state_lock_);
    // The socket is read under the lock, but the lock is not held during the connect, so
    // InterruptBlockingCalls or ReleaseSocket can run from another thread while it blocks.
    socket = socket_value_;
  }
  Stack().ConnectSocket(socket, remote_ip_, remote_port_, ip_version_);
  // On a connect thread the owner may have released the socket meanwhile; its addresses are
  // then no longer ours to read.
  std::lock_guard guard(state_lock_);
  if (HasSocket()) {
    RefreshLocalAddress();
    RefreshPeerAddress();
  }
}

void TNetSocketHandle::InterruptBlockingCalls() {
  std::lock_guard guard(state_lock_);
  // Checked under the lock so the socket cannot be released between the test and the shutdown.
  if (HasSocket()) Stack().ShutdownSocket(socket_value_);
}

void TNetSocketHandle::ReleaseSocket() {
  std::lock_guard guard(state_lock_);
  if (!HasSocket()) return;
  // Cleared before the close so that a wait loop on another thread sees the socket gone. When
  // there is no global stack, the close is skipped but the handle is still dropped.
  has_socket_ = false;
  if (TNetStack* stack = GlobalStack()) stack->CloseSocketGracefully(socket_value_);
  AssignHandle(kInvalidSocket);
}

void TNetSocketHandle::InterruptAndReset() {
  std::lock_guard guard(state_lock_);
  if (!HasSocket()) return;
  // Setting the option before the shutdown means the close in the later ReleaseSocket resets the
  // connection.
  Stack().ApplySocketOption(socket_value_, TNetSocketOption::kResetOnClose, 1);
  Stack().ShutdownSocket(socket_value_);
}

bool TNetSocketHandle::WaitForReadable(int timeout) {
  if (timeout == kTimeoutDefault) timeout = kTimeoutInfinite;
  if (!HasSocket()) throw ENetConnClosedGracefully();
  // Without an idle hook there is a single wait, and the hook call is told whether it timed out.
  if (!IdleHookInUse()) {
    bool readable = WaitSocketReadable(socket_value_, timeout);
    GiveIdleHookTurn(!readable, false);
    return readable;
  }
  // With an idle hook, a long wait is cut into slices of its idle time-out, each giving it a
  // turn and checking the socket again.
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  for (;;) {
    if (!HasSocket()) throw ENetConnClosedGracefully();
    // With a time-out of 1000 and an idle time-out of 300, the slices are 300, 300, 300 and then
    // 100. A negative time-out, meaning wait forever, always uses the full idle time-out and ends
    // only when data arrives or the socket goes.
    int slice = IdleHookTimeout();
    if (timeout >= 0) {
      auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      int left = static_cast<int>(std::max<long long>(timeout - elapsed, 0));
      slice = std::min(slice, left);
    }
    bool readable = WaitSocketReadable(socket_value_, slice);
    GiveIdleHookTurn(!readable, false);
    if (readable) return true;
    if (timeout >= 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >=
            timeout) {
      return false;
    }
  }
}

int TNetSocketHandle::ReceiveInto(TNetBytes& buffer) {
  return Stack().ReceiveInto(socket_value_, buffer);
}

int TNetSocketHandle::ReceiveInto(void* buffer, int size) {
  return Stack().ReceiveInto(socket_value_, buffer, size);
}

int TNetSocketHandle::ReceiveAvailable(void* buffer, int size) {
  return Stack().ReceiveAvailable(socket_value_, buffer, size);
}

int TNetSocketHandle::SendFrom(const TNetBytes& buffer, int offset, int size) {
  // The stack takes the size before the offset.
  return Stack().SendFrom(socket_value_, buffer, size, offset);
}

int TNetSocketHandle::SendFrom(const void* buffer, int size) {
  return Stack().SendFrom(socket_value_, buffer, size);
}

void TNetSocketHandle::SetPeerAddress(const std::string& ip, std::uint16_t port,
                                      TNetIPVersion version) {
  // Only stored; ConnectToPeer connects to these values.
  remote_ip_ = ip;
  remote_port_ = port;
  ip_version_ = version;
}

void TNetSocketHandle::RefreshLocalAddress() {
  TNetPeerAddress local = Stack().GetLocalAddress(socket_value_);
  ip_ = local.ip;
  port_ = local.port;
  // The IP version is overwritten as well, with the family the system reports.
  ip_version_ = local.version;
}

void TNetSocketHandle::RefreshPeerAddress() {
  TNetPeerAddress peer = Stack().GetPeerAddress(socket_value_);
  remote_ip_ = peer.ip;
  remote_port_ = peer.port;
  ip_version_ = peer.version;
}

TNetSocketHandle& TNetSocketHandles::Add() {
  // Passing the collection gives the new handle the collection's default port.
  items_.push_back(std::make_unique<TNetSocketHandle>(this));
  return *items_.back();
}

TNetConnectThread::TNetConnectThread(TNetSocketHandle& binding)
    : binding_(binding), thread_([this] { Execute(); }) {}

TNetConnectThread::~TNetConnectThread() { WaitFor(); }

void TNetConnectThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TNetConnectThread::Execute() {
  try {
    binding_.ConnectToPeer();
  } catch (const ENetSocketError& e) {
    // Errors that come from the socket being released under the connect leave failed_ false.
    if (e.LastError() != kSocketErrorNotASocket && e.LastError() != kSocketErrorBadFile) {
      failed_ = true;
      exception_text_ = e.what();
      last_socket_error_ = e.LastError();
    }
  } catch (const std::exception& e) {
    failed_ = true;
    exception_text_ = e.what();
  } catch (...) {
    failed_ = true;
    exception_text_ = "Unknown failure while connecting.";
  }
  {
    // The flag is set under the mutex before the notify, so a waiter that checks it cannot miss
    // the signal.
    std::lock_guard guard(mutex_);
    finished_ = true;
  }
  finished_signal_.notify_all();
}

bool TNetConnectThread::WaitFinished(int milliseconds) {
  std::unique_lock lock(mutex_);
  // A negative time-out is clamped to 0, which makes this a poll. The predicate also covers a
  // connect that finished before the wait began.
  return finished_signal_.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)),
                                   [this] { return finished_.load(); });
}

}  // namespace atualiza::net

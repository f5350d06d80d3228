// TNetIOHandlerStack: every client's default handler. It reads and writes its socket through
// the socket stack and opens it: resolve, bind, connect, optionally with a time-out.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/socket_handle.h"
#include "net/stack.h"
#include "net/streams.h"

namespace atualiza::net {

const TNetIOHandlerClass& TNetIOHandlerStack::Class() {
  static const TNetIOHandlerClass kClass{
      "TNetIOHandlerStack", &TNetIOHandlerSocket::Class(),
      [](TComponent* owner) -> TNetIOHandler* { return new TNetIOHandlerStack(owner); }};
  return kClass;
}

TNetIOHandlerStack::TNetIOHandlerStack(TComponent* owner) : TNetIOHandlerSocket(owner) {}

int TNetIOHandlerStack::ReadFromPeer(void* buffer, int size) {
  return Binding()->ReceiveInto(buffer, size);
}

int TNetIOHandlerStack::ReadAvailableFromPeer(void* buffer, int size) {
  return Binding()->ReceiveAvailable(buffer, size);
}

std::unique_ptr<TNetFileReceiver> TNetIOHandlerStack::OpenFileReceiver(TNetStream& stream) {
  auto* file = dynamic_cast<TNetFileStream*>(&stream);
  if (file == nullptr || typeid(*this) != typeid(TNetIOHandlerStack) || Intercept() != nullptr ||
      !IsOpen() || PeerClosed() || !InputIsEmpty() || Binding() == nullptr ||
      !Binding()->HasSocket()) {
    return nullptr;
  }
  return TNetStack::OpenFileReceiver(Binding()->SocketValue(), *file);
}

int TNetIOHandlerStack::WriteToPeer(const void* data, int size) {
  if (!PeerAvailable()) throw ENetClosedSocket();
  return Binding()->SendFrom(data, size);
}

bool TNetIOHandlerStack::IsConnected() {
  // A poll that does not wait: drains what has arrived and notices a peer that closed.
  FillInput(false, 0, false);
  return TNetIOHandlerSocket::IsConnected();
}

void TNetIOHandlerStack::CheckPeerClosed(bool raise, bool ignore_pending_input) {
  bool closed;
  if (PeerClosed()) {
    if (PeerAvailable()) {
      CloseIO();
      ReportStatus(hsDisconnected);
    }
    closed = true;
  } else {
    closed = !PeerAvailable();
  }
  if (closed && (ignore_pending_input || InputIsEmpty()) && raise) RaisePeerClosed();
}

bool TNetIOHandlerStack::IsReadable(int timeout) {
  if (Binding() == nullptr) throw ENetConnClosedGracefully();
  return Binding()->WaitForReadable(timeout);
}

void TNetIOHandlerStack::EstablishConnection() {
  TNetIOHandlerSocket::EstablishConnection();
  std::string host = Host();
  int port = Port();
  TNetIPVersion version = IPVersion();
  TNetCustomTransparentProxy* proxy = HasTransparentProxy() ? TransparentProxy() : nullptr;
  const bool through_proxy = proxy != nullptr && proxy->Enabled();
  if (through_proxy) {
    host = proxy->Host();
    port = proxy->Port();
    version = proxy->IPVersion();
  }
  TNetStack& stack = *GlobalStack();
  std::string address;
  const bool literal = version == Net_IPv4 ? TNetStack::IsIPv4Literal(host)
                                           : !TNetStack::CanonicalIPv6(host).empty();
  if (literal) {
    address = host;
  } else {
    ReportStatus(hsResolving, host);
    address = stack.ResolveHostAddress(host, IPVersion());
  }
  if (port < 0 || port > 65535) {
    throw std::out_of_range("Port " + std::to_string(port) + " is outside the range 0 - 65535.");
  }
  Binding()->SetPeerAddress(address, static_cast<std::uint16_t>(port), version);
  ReportStatus(hsConnecting, Binding()->RemoteIP());
  if (ConnectTimeout() != 0) {
    ConnectWithTimeout(ConnectTimeout());
  } else if (IdleHookInUse()) {
    ConnectWithTimeout(120000);
  } else {
    Binding()->ConnectToPeer();
  }
  if (through_proxy) proxy->Connect(*this, Host(), Port(), IPVersion());
}

void TNetIOHandlerStack::ConnectWithTimeout(int timeout) {
  if (timeout == kTimeoutDefault) timeout = kTimeoutInfinite;
  const bool endless = timeout < 0;
  int step = 125;
  if (IdleHookInUse()) step = std::min(step, IdleHookTimeout());
  TNetConnectThread thread(*Binding());
  int remaining = endless ? step + 1 : timeout;
  // Waits in steps, giving the idle hook a turn after each; the wait ends as soon as the
  // connect does.
  while (step < remaining) {
    if (thread.WaitFinished(step)) {
      remaining = 0;
      break;
    }
    if (!endless) remaining -= step;
    GiveIdleHookTurn(true, false);
  }
  if (remaining > 0) thread.WaitFinished(remaining);
  if (!thread.Terminated()) {
    thread.Terminate();
    // The connect is woken before the socket is closed, and the thread is waited for, so that
    // the socket's number cannot be reused under the thread.
    Binding()->InterruptBlockingCalls();
    thread.WaitFor();
    CloseIO();
    throw ENetConnectTimeout();
  }
  thread.WaitFor();
  if (thread.Failed()) {
    if (thread.LastSocketError() != 0) {
      throw ENetSocketError(thread.LastSocketError(), thread.ExceptionText());
    }
    throw ENetConnectException(thread.ExceptionText());
  }
}

}  // namespace atualiza::net

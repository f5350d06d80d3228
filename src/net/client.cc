/*
 * Keeps the connection settings in the client and copies each one into the attached I/O handler as
 * it changes; socket-only settings go only to a TNetIOHandlerSocket. HandSettingsTo hands all of
 * them over again when a handler is attached and before each connect. ConnectToServer checks host
 * and port, creates and owns a default handler if none is attached, then opens it. After opening
 * it runs the intercept's connect hook, reports hsConnected and fires OnConnected. ReadTimeout and
 * ReuseSocket return the handler's value when one is attached.
 */
#include "net/client.h"

#include <exception>

#include "net/exceptions.h"

namespace atualiza::net {

TNetTCPClientCustom::TNetTCPClientCustom(TComponent* owner) : TNetTCPConnection(owner) {}

void TNetTCPClientCustom::SetBoundIP(const std::string& value) {
  bound_ip_ = value;
  // Bind settings reach the handler only when it is a socket handler; otherwise the value is only
  // stored.
  if (auto* s = SocketIOHandler()) s->SetBoundIP(value);
}

void TNetTCPClientCustom::SetBoundPort(std::uint16_t value) {
  bound_port_ = value;
  if (auto* s = SocketIOHandler()) s->SetBoundPort(value);
}

void TNetTCPClientCustom::SetBoundPortMax(std::uint16_t value) {
  bound_port_max_ = value;
  if (auto* s = SocketIOHandler()) s->SetBoundPortMax(value);
}

void TNetTCPClientCustom::SetBoundPortMin(std::uint16_t value) {
  bound_port_min_ = value;
  if (auto* s = SocketIOHandler()) s->SetBoundPortMin(value);
}

void TNetTCPClientCustom::SetConnectTimeout(int value) {
  connect_timeout_ = value;
  if (IOHandler() != nullptr) IOHandler()->SetConnectTimeout(value);
}

void TNetTCPClientCustom::SetHost(const std::string& value) {
  host_ = value;
  if (IOHandler() != nullptr) IOHandler()->SetHost(value);
}

void TNetTCPClientCustom::SetPort(std::uint16_t value) {
  port_ = value;
  if (IOHandler() != nullptr) IOHandler()->SetPort(value);
}

void TNetTCPClientCustom::SetIPVersion(TNetIPVersion value) {
  ip_version_ = value;
  if (auto* s = SocketIOHandler()) s->SetIPVersion(value);
}

int TNetTCPClientCustom::ReadTimeout() const {
  return IOHandler() != nullptr ? IOHandler()->ReadTimeout() : read_timeout_;
}

void TNetTCPClientCustom::SetReadTimeout(int value) {
  read_timeout_ = value;
  if (IOHandler() != nullptr) IOHandler()->SetReadTimeout(value);
}

TNetReuseSocket TNetTCPClientCustom::ReuseSocket() const {
  return SocketIOHandler() != nullptr ? SocketIOHandler()->ReuseSocket() : reuse_socket_;
}

void TNetTCPClientCustom::SetReuseSocket(TNetReuseSocket value) {
  reuse_socket_ = value;
  if (auto* s = SocketIOHandler()) s->SetReuseSocket(value);
}

void TNetTCPClientCustom::HandSettingsTo(TNetIOHandler& handler, bool with_destination) {
  // The destination is passed only when connecting and only if set, and before Port and Host, so
  // those two are applied after it.
  if (with_destination && !destination_.empty()) handler.SetDestination(destination_);
  handler.SetPort(port_);
  handler.SetHost(host_);
  handler.SetConnectTimeout(connect_timeout_);
  handler.SetReadTimeout(read_timeout_);
  // For a handler that is not a socket handler, dynamic_cast gives null and only the general
  // settings are handed over.
  if (auto* s = dynamic_cast<TNetIOHandlerSocket*>(&handler)) {
    s->SetBoundIP(bound_ip_);
    s->SetBoundPort(bound_port_);
    s->SetBoundPortMin(bound_port_min_);
    s->SetBoundPortMax(bound_port_max_);
    s->SetIPVersion(ip_version_);
    s->SetReuseSocket(reuse_socket_);
    s->OnBeforeBind = OnBeforeBind;
    s->OnAfterBind = OnAfterBind;
    s->OnSocketAllocated = OnSocketAllocated;
  }
}

void TNetTCPClientCustom::SetIOHandler(TNetIOHandler* handler) {
  TNetTCPConnection::SetIOHandler(handler);
  if (handler != nullptr) HandSettingsTo(*handler, false);
}

TNetIOHandler* TNetTCPClientCustom::MakeImplicitIOHandler() {
  const TNetIOHandlerClass& kind = DefaultIOHandlerClass();
  // A class entry with its own create function builds the handler; otherwise MakeIOHandlerOfKind
  // builds it.
  return kind.create != nullptr ? kind.create(this) : MakeIOHandlerOfKind(kind, this);
}

void TNetTCPClientCustom::FireConnected() {
  if (OnConnected) OnConnected(this);
}

void TNetTCPClientCustom::ConnectToServer() {
  // A handler that was closed counts as not connected even while unread input from the last
  // connection remains in it: that input is discarded by opening it again.
  if (IOHandler() != nullptr && IOHandler()->IsOpen() && IsConnected()) {
    throw ENetAlreadyConnected();
  }
  if (host_.empty()) throw ENetHostRequired();
  if (port_ == 0) throw ENetPortRequired();
  if (IOHandler() == nullptr) {
    TNetIOHandler* handler = MakeImplicitIOHandler();
    try {
      SetIOHandler(handler);
    } catch (...) {
      delete handler;
      throw;
    }
    // Only an implicit handler gets the client's OnStatus.
    handler->OnStatus = OnStatus;
    SetOwnsIOHandler(true);
  }
  TNetIOHandler* handler = IOHandler();
  try {
    HandSettingsTo(*handler, true);
    handler->OpenIO();
    if (handler->Intercept() != nullptr) handler->Intercept()->ConnectHook(this);
    ReportStatus(hsConnected, host_);
    FireConnected();
  } catch (...) {
    try {
      // An error from closing is swallowed so that the connect failure is the one rethrown.
      handler->CloseIO();
    } catch (...) {
      // The connect's own failure is the one to report.
    }
    // An owned handler is detached, while a supplied one stays attached in its closed state.
    if (OwnsIOHandler()) SetIOHandler(nullptr);
    throw;
  }
}

}  // namespace atualiza::net

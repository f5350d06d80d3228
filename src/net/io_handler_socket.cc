// TNetIOHandlerSocket: the handler with a socket (Binding) and its local settings.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/socks_info.h"
#include "net/stack.h"
#include "net/streams.h"
#include "net/text_util.h"

namespace atualiza::net {

// The null create makes this class abstract: MakeIOHandlerOfKind passes over it and makes a
// registered class deriving from it, such as TNetIOHandlerStack.
const TNetIOHandlerClass& TNetIOHandlerSocket::Class() {
  static const TNetIOHandlerClass kClass{"TNetIOHandlerSocket", &TNetIOHandler::Class(), nullptr};
  return kClass;
}

TNetIOHandlerSocket::TNetIOHandlerSocket(TComponent* owner) : TNetIOHandler(owner) {}

// The socket is released before the base CloseIO runs its close steps, and any exception is
// swallowed so that destruction always finishes.
TNetIOHandlerSocket::~TNetIOHandlerSocket() {
  try {
    if (binding_ != nullptr) binding_->ReleaseSocket();
    if (IsOpen()) TNetIOHandler::CloseIO();
  } catch (...) {
    // A hook failing while the handler goes away has no one left to tell.
  }
  // Only a borrowed proxy was given FreeNotification; an owned one is freed with own_proxy_.
  if (proxy_ != nullptr && proxy_ != own_proxy_.get()) RemoveFreeNotification(proxy_);
}

// With default_port_ 80, host "srv" and port 8080 give "srv:8080", while port 80 or 0 gives "srv"
// alone.
std::string TNetIOHandlerSocket::Destination() const {
  if (Port() > 0 && Port() != default_port_) return Host() + ":" + std::to_string(Port());
  return Host();
}

// Cutting at the last colon keeps an IPv6 host whole: "::1:25" gives host "::1" and port 25. A
// port text that does not parse, or does not fit an int, falls back to default_port_.
void TNetIOHandlerSocket::SetDestination(const std::string& destination) {
  std::size_t colon = destination.rfind(':');
  if (colon == std::string::npos) return;
  SetHost(destination.substr(0, colon));
  std::string_view port = Trim(std::string_view(destination).substr(colon + 1).substr(0, 255));
  auto value = ParseInteger(port);
  SetPort(value && *value >= INT32_MIN && *value <= INT32_MAX ? static_cast<int>(*value)
                                                              : default_port_);
}

// Nagle on means no-delay off, so the option value is inverted. Without a socket,
// EstablishConnection applies the setting later.
void TNetIOHandlerSocket::SetUseNagle(bool value) {
  use_nagle_ = value;
  if (PeerAvailable()) {
    GlobalStack()->ApplySocketOption(binding_->SocketValue(), TNetSocketOption::kNoDelay,
                                     value ? 0 : 1);
  }
}

// Reading creates and keeps an owned proxy, so HasTransparentProxy is true from then on.
TNetCustomTransparentProxy* TNetIOHandlerSocket::TransparentProxy() {
  if (proxy_ == nullptr) {
    own_proxy_ = std::make_unique<TNetSocksInfo>();
    proxy_ = own_proxy_.get();
  }
  return proxy_;
}

// Setting the current proxy again does nothing, including the owned one, which would otherwise be
// reset before being copied into itself. A borrowed proxy's notification is always dropped before
// proxy_ changes.
void TNetIOHandlerSocket::SetTransparentProxy(TNetCustomTransparentProxy* proxy) {
  if (proxy == proxy_ && proxy != nullptr) return;
  auto forget_borrowed = [this] {
    if (proxy_ != nullptr && proxy_ != own_proxy_.get()) {
      RemoveFreeNotification(proxy_);
      proxy_ = nullptr;
    }
  };
  if (proxy == nullptr) {
    forget_borrowed();
    own_proxy_.reset();
    proxy_ = nullptr;
  } else if (proxy->Owner() != nullptr) {
    forget_borrowed();
    own_proxy_.reset();
    proxy_ = proxy;
    FreeNotification(proxy);
  } else {
    forget_borrowed();
    // An owned proxy of the same class is reused and overwritten by Assign; one of another class
    // is replaced.
    if (own_proxy_ != nullptr && own_proxy_->ClassName() != proxy->ClassName()) own_proxy_.reset();
    if (own_proxy_ == nullptr) own_proxy_ = proxy->CreateSameClass();
    own_proxy_->Assign(*proxy);
    proxy_ = own_proxy_.get();
  }
}

// Clears a borrowed proxy that is being destroyed so proxy_ never dangles; an owned proxy is left
// alone.
void TNetIOHandlerSocket::Notification(TComponent* component, TOperation operation) {
  TNetIOHandler::Notification(component, operation);
  if (operation == TOperation::opRemove && component == proxy_ && proxy_ != own_proxy_.get()) {
    proxy_ = nullptr;
  }
}

bool TNetIOHandlerSocket::PeerAvailable() const {
  return binding_ != nullptr && binding_->HasSocket();
}

// Pending input counts as connected, so a reader can still drain bytes that arrived before the
// peer closed.
bool TNetIOHandlerSocket::IsConnected() {
  return (PeerAvailable() && TNetIOHandler::IsConnected()) || !InputIsEmpty();
}

void TNetIOHandlerSocket::CloseIO() {
  if (binding_ != nullptr) binding_->ReleaseSocket();
  TNetIOHandler::CloseIO();
}

// The handle is made once and reused, so Binding() keeps returning the same pointer across
// reopenings.
void TNetIOHandlerSocket::OpenIO() {
  TNetIOHandler::OpenIO();
  if (binding_ != nullptr) {
    // A socket left from an earlier opening is closed rather than forgotten.
    binding_->ReleaseSocket();
    binding_->ResetAddresses(true);
  } else {
    binding_ = std::make_unique<TNetSocketHandle>();
    // The release store pairs with the acquire load in Binding(), so another thread sees a fully
    // made handle.
    published_binding_.store(binding_.get(), std::memory_order_release);
  }
  binding_->SetClientPortMin(bound_port_min_);
  binding_->SetClientPortMax(bound_port_max_);
  // Without a host and a positive port, OpenIO leaves the socket unallocated.
  if (!Host().empty() && Port() > 0) EstablishConnection();
}

void TNetIOHandlerSocket::FireBeforeBind() {
  if (OnBeforeBind) OnBeforeBind(this);
}

void TNetIOHandlerSocket::FireAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TNetIOHandlerSocket::FireSocketAllocated() {
  if (OnSocketAllocated) OnSocketAllocated(this);
}

// The IP version is set before the handle is allocated, and address reuse is applied before
// BindLocal.
void TNetIOHandlerSocket::EstablishConnection() {
  FireBeforeBind();
  binding_->SetIPVersion(ip_version_);
  binding_->AllocateHandle(TNetStack::StreamSocketType(), 0);
  FireSocketAllocated();
  if (!bound_ip_.empty()) binding_->SetIP(bound_ip_);
  binding_->SetPort(bound_port_);
  binding_->SetClientPortMin(bound_port_min_);
  binding_->SetClientPortMax(bound_port_max_);
  TNetStack& stack = *GlobalStack();
  if (reuse_socket_ == rsTrue) {
    stack.ApplySocketOption(binding_->SocketValue(), TNetSocketOption::kReuseAddress, 1);
  }
  binding_->BindLocal();
  stack.ApplySocketOption(binding_->SocketValue(), TNetSocketOption::kNoDelay, use_nagle_ ? 0 : 1);
  FireAfterBind();
}

std::int64_t TNetIOHandlerSocket::WriteFileContents(const std::string& file_name,
                                                    bool allow_transmit) {
  // A path that is not a regular file sends nothing and returns 0.
  if (!TNetFileStream::IsRegularFile(file_name)) return 0;
  // The stack's file transmission (sendfile on POSIX) hands the file to the socket without
  // passing it through this process; an intercept must see the bytes, so it rules that out.
  if (!allow_transmit || IsBufferingWrites() || Intercept() != nullptr || !PeerAvailable()) {
    // Buffered writes also rule out direct transmission, which would send the file ahead of the
    // buffered bytes.
    return TNetIOHandler::WriteFileContents(file_name, allow_transmit);
  }
  TNetReadFileExclusiveStream file(file_name);
  const std::int64_t size = file.Size();
  TNetStack::TransmitFile(binding_->SocketValue(), file.Handle(), size);
  return size;
}

}  // namespace atualiza::net

// TNetConnectionIntercept: an optional hook that sees a connection's traffic. An I/O handler
// hands each received block to its intercept before buffering it and each block it sends
// before sending it; intercepts can be chained.
#pragma once

#include <functional>
#include <string>

#include "net/component.h"
#include "net/encoding.h"

namespace atualiza::net {

// An optional hook that sees a connection's traffic; intercepts can be chained.
class TNetConnectionIntercept : public TNetBaseComponent {
 public:
  using TNetInterceptNotifyEvent = std::function<void(TNetConnectionIntercept* sender)>;
  using TNetInterceptStreamEvent =
      std::function<void(TNetConnectionIntercept* sender, TNetBytes& buffer)>;

  explicit TNetConnectionIntercept(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TNetConnectionIntercept"; }

  TNetInterceptNotifyEvent OnConnect;
  TNetInterceptNotifyEvent OnDisconnect;
  TNetInterceptStreamEvent OnReceive;
  TNetInterceptStreamEvent OnSend;

  TNetConnectionIntercept* Intercept() const { return intercept_; }
  // Raises ENetInterceptCircularLink when the chain would lead back to this intercept.
  void SetIntercept(TNetConnectionIntercept* intercept);
  TComponent* Connection() const { return connection_; }

  virtual void ConnectHook(TComponent* connection);
  virtual void DisconnectHook();
  virtual void ReceiveHook(TNetBytes& buffer);
  virtual void SendHook(TNetBytes& buffer);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TNetConnectionIntercept* intercept_ = nullptr;
  TComponent* connection_ = nullptr;
};

}  // namespace atualiza::net

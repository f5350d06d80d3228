/*
 * Chains intercepts and passes each hook along the chain. Connect and send run this intercept
 * before the next one, while disconnect and receive run the next one first, so the chain sees
 * outgoing and incoming data in opposite orders. The next link is watched with a free
 * notification, so an intercept being destroyed drops out of the chain.
 */
#include "net/connection_intercept.h"

#include "net/exceptions.h"

namespace atualiza::net {

TNetConnectionIntercept::TNetConnectionIntercept(TComponent* owner) : TNetBaseComponent(owner) {}

void TNetConnectionIntercept::SetIntercept(TNetConnectionIntercept* intercept) {
  if (intercept == intercept_) return;
  // Walks the proposed chain from its head. For example, with A linked to B, calling
  // B.SetIntercept(A) reaches A and then B, which is this intercept, and raises.
  for (TNetConnectionIntercept* i = intercept; i != nullptr; i = i->intercept_) {
    if (i == this) throw ENetInterceptCircularLink(ClassName());
  }
  if (intercept_ != nullptr) RemoveFreeNotification(intercept_);
  intercept_ = intercept;
  if (intercept_ != nullptr) FreeNotification(intercept_);
}

void TNetConnectionIntercept::Notification(TComponent* component, TOperation operation) {
  TNetBaseComponent::Notification(component, operation);
  // Only the pointer is cleared; the chain simply ends here from then on.
  if (operation == TOperation::opRemove && component == intercept_) intercept_ = nullptr;
}

void TNetConnectionIntercept::ConnectHook(TComponent* connection) {
  connection_ = connection;
  if (OnConnect) OnConnect(this);
  if (intercept_ != nullptr) intercept_->ConnectHook(connection);
}

void TNetConnectionIntercept::DisconnectHook() {
  if (intercept_ != nullptr) intercept_->DisconnectHook();
  if (OnDisconnect) OnDisconnect(this);
  // Cleared after the chain and the event have run, so both can still read Connection().
  connection_ = nullptr;
}

void TNetConnectionIntercept::ReceiveHook(TNetBytes& buffer) {
  if (intercept_ != nullptr) intercept_->ReceiveHook(buffer);
  if (OnReceive) OnReceive(this, buffer);
}

void TNetConnectionIntercept::SendHook(TNetBytes& buffer) {
  if (OnSend) OnSend(this, buffer);
  if (intercept_ != nullptr) intercept_->SendHook(buffer);
}

}  // namespace atualiza::net

/*
 * Provides component ownership and free notification, work progress reporting, status text and one
 * process-wide idle hook. An owner keeps its children in components_ and deletes them in its
 * destructor. Free-notification links are recorded on both sides, so a destroyed component can
 * tell each linked one through Notification. TNetComponent counts nested StartWork and FinishWork
 * calls per mode and fires OnWorkBegin and OnWorkEnd only at the outermost level. It can forward
 * all work to another component, and it drops that link when the target is destroyed.
 */
#include "net/component.h"

#include <algorithm>
#include <thread>

#include "net/exceptions.h"
#include "net/stack.h"

namespace atualiza::net {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->InsertComponent(this);
}

TComponent::~TComponent() {
  // Tell everyone who asked; they forget this component.
  while (!free_notifies_.empty()) {
    // The link is removed from both lists before Notification runs, so the notified component no
    // longer refers back to this one.
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    auto& theirs = other->free_notifies_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    other->Notification(this, TOperation::opRemove);
  }
  // Owned components go with their owner.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Children are deleted from the back, and each child's destructor removes itself from this
    // list through RemoveComponent, which lets the loop end.
    delete child;  // removes itself from components_
  }
  if (owner_ != nullptr) {
    owner_->RemoveComponent(this);
    owner_->Notification(this, TOperation::opRemove);
  }
}

void TComponent::InsertComponent(TComponent* component) { components_.push_back(component); }

void TComponent::RemoveComponent(TComponent* component) {
  components_.erase(std::remove(components_.begin(), components_.end(), component),
                    components_.end());
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // The duplicate checks on both sides keep each pair linked once, however often the link is
  // requested.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
    free_notifies_.push_back(component);
  }
  auto& theirs = component->free_notifies_;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), component),
                       free_notifies_.end());
  auto& theirs = component->free_notifies_;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Notification(TComponent* /*component*/, TOperation /*operation*/) {}

const char* StatusFormat(TNetStatus status) {
  switch (status) {
    case hsResolving:
      return "Resolving hostname %s.";
    case hsConnecting:
      return "Connecting to %s.";
    case hsConnected:
      return "Connected.";
    case hsDisconnecting:
      return "Disconnecting.";
    case hsDisconnected:
      return "Disconnected.";
    case hsStatusText:
    case ftpTransfer:
    case ftpReady:
    case ftpAborted:
      return "%s";
  }
  return "%s";
}

TNetComponent::TNetComponent(TComponent* owner) : TNetBaseComponent(owner) { AddStackUser(); }

TNetComponent::~TNetComponent() { RemoveStackUser(); }

void TNetComponent::SetWorkForwardTo(TNetComponent* target) {
  if (target == work_forward_to_) return;
  // Unlinking the old target means its destruction no longer clears work_forward_to_ here.
  if (work_forward_to_ != nullptr) RemoveFreeNotification(work_forward_to_);
  work_forward_to_ = target;
  if (target != nullptr) FreeNotification(target);
}

void TNetComponent::Notification(TComponent* component, TOperation operation) {
  TNetBaseComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == work_forward_to_) {
    work_forward_to_ = nullptr;
  }
}

void TNetComponent::StartWork(TWorkMode mode, std::int64_t work_count_max) {
  if (work_forward_to_ != nullptr) {
    work_forward_to_->StartWork(mode, work_count_max);
    return;
  }
  WorkRecord& w = work_[mode];
  // Only the outermost StartWork per mode sets the maximum, resets the count and fires
  // OnWorkBegin; nested calls only raise the level.
  if (w.level++ == 0) {
    w.max = work_count_max;
    w.count = 0;
    if (OnWorkBegin) OnWorkBegin(this, mode, work_count_max);
  }
}

void TNetComponent::AddWork(TWorkMode mode, std::int64_t count) {
  if (work_forward_to_ != nullptr) {
    work_forward_to_->AddWork(mode, count);
    return;
  }
  WorkRecord& w = work_[mode];
  // Work added outside any StartWork is ignored, and OnWork receives the running total, not the
  // increment.
  if (w.level < 1) return;
  w.count += count;
  if (OnWork) OnWork(this, mode, w.count);
}

void TNetComponent::FinishWork(TWorkMode mode) {
  if (work_forward_to_ != nullptr) {
    work_forward_to_->FinishWork(mode);
    return;
  }
  WorkRecord& w = work_[mode];
  // OnWorkEnd fires only when the outermost level ends; the Drop destructor lowers the level even
  // if the handler throws.
  if (w.level == 1 && OnWorkEnd) {
    // The level drops even when the handler raises.
    struct Drop {
      WorkRecord& w;
      ~Drop() { --w.level; }
    } drop{w};
    OnWorkEnd(this, mode);
    return;
  }
  --w.level;
}

void TNetComponent::ReportStatus(TNetStatus status) { ReportStatus(status, std::string()); }

void TNetComponent::ReportStatus(TNetStatus status, const std::string& argument) {
  if (!OnStatus) return;
  std::string text = StatusFormat(status);
  // Only the first "%s" is replaced; formats without one, such as "Connected.", ignore the
  // argument.
  if (auto pos = text.find("%s"); pos != std::string::npos) text.replace(pos, 2, argument);
  OnStatus(this, status, text);
}

namespace {
TNetIdleHookBase* g_idle_hook = nullptr;
std::thread::id g_idle_hook_thread;
}  // namespace

TNetIdleHookBase::TNetIdleHookBase(TComponent* owner) : TNetBaseComponent(owner) {
  // A second hook throws unless designing; at design time the newest one replaces the global.
  if (g_idle_hook != nullptr && !IsDesigning()) {
    throw ENetException("Only one TNetIdleHook can exist per application.");
  }
  g_idle_hook = this;
  g_idle_hook_thread = std::this_thread::get_id();
}

TNetIdleHookBase::~TNetIdleHookBase() {
  // Only the registered hook clears the global, so a hook that was replaced at design time leaves
  // it alone.
  if (g_idle_hook == this) g_idle_hook = nullptr;
}

TNetIdleHookBase* IdleHook() { return g_idle_hook; }

bool IdleHookInUse() {
  // The hook counts as in use only on the thread that created it and only while it is Active.
  return g_idle_hook != nullptr && std::this_thread::get_id() == g_idle_hook_thread &&
         g_idle_hook->Active();
}

// 250 is returned when no hook exists.
int IdleHookTimeout() { return g_idle_hook != nullptr ? g_idle_hook->IdleTimeOut() : 250; }

void GiveIdleHookTurn(bool idle, bool override_idle) {
  // The hook gets a turn when idle, when it does not limit itself to idle times, or when the
  // caller overrides.
  if (IdleHookInUse() && (idle || !g_idle_hook->OnlyWhenIdle() || override_idle)) {
    g_idle_hook->IdleStep();
  }
}

}  // namespace atualiza::net

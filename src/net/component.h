// The component bases of the transport: ownership and destruction notices (TComponent), the
// work progress and status notifications every transport and FTP component raises
// (TNetComponent), and the optional idle hook that long waits give turns to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace atualiza::net {

enum class TOperation { opInsert, opRemove };

// A component is owned by its creator's owner component (freed with it) or by nobody. Any
// component can ask another to tell it when that one is destroyed (FreeNotification); the
// notice arrives through Notification while the dying component still exists.
class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  virtual std::string ClassName() const { return "TComponent"; }

  // Asks to be told (Notification with opRemove) when `component` is destroyed; the link works
  // both ways.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Components made in code are never being loaded from a stored form nor at design time.
  bool IsLoading() const { return false; }
  bool IsDesigning() const { return false; }

 protected:
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
};

class TNetInitializerComponent : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TNetInitializerComponent"; }
};

class TNetBaseComponent : public TNetInitializerComponent {
 public:
  using TNetInitializerComponent::TNetInitializerComponent;
  std::string ClassName() const override { return "TNetBaseComponent"; }
};

enum TWorkMode { wmRead = 0, wmWrite = 1 };

enum TNetStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted,
};

using TNotifyEvent = std::function<void(TComponent* sender)>;
// The maximum is the number of bytes expected, 0 when unknown.
using TWorkBeginEvent =
    std::function<void(TComponent* sender, TWorkMode mode, std::int64_t work_count_max)>;
// The count is the running total since the begin event.
using TWorkEvent = std::function<void(TComponent* sender, TWorkMode mode, std::int64_t work_count)>;
using TWorkEndEvent = std::function<void(TComponent* sender, TWorkMode mode)>;
using TNetStatusEvent =
    std::function<void(TComponent* sender, TNetStatus status, const std::string& text)>;

// The format text of a status ("Resolving hostname %s.", ...).
const char* StatusFormat(TNetStatus status);

// Base of every transport and FTP component. It keeps a work record per mode and raises the
// work events, or hands every work call on to WorkForwardTo when that is set, so that a chain
// of components (data handler -> data connection -> FTP client) reports through its last
// member. While it lives it is a user of the socket stack.
class TNetComponent : public TNetBaseComponent {
 public:
  explicit TNetComponent(TComponent* owner = nullptr);
  ~TNetComponent() override;
  std::string ClassName() const override { return "TNetComponent"; }

  TNetStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;

  virtual void StartWork(TWorkMode mode, std::int64_t work_count_max = 0);
  virtual void AddWork(TWorkMode mode, std::int64_t count);
  virtual void FinishWork(TWorkMode mode);

  TNetComponent* WorkForwardTo() const { return work_forward_to_; }
  void SetWorkForwardTo(TNetComponent* target);

  // Raises OnStatus with the status's text, formatted with `argument` (empty when none).
  void ReportStatus(TNetStatus status);
  void ReportStatus(TNetStatus status, const std::string& argument);

  // The state of a mode's unit of work, as it stands.
  std::int64_t WorkCount(TWorkMode mode) const { return work_[mode].count; }
  std::int64_t WorkCountMax(TWorkMode mode) const { return work_[mode].max; }
  std::int32_t WorkLevel(TWorkMode mode) const { return work_[mode].level; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct WorkRecord {
    std::int64_t count = 0;
    std::int64_t max = 0;
    std::int32_t level = 0;
  };
  WorkRecord work_[2];
  TNetComponent* work_forward_to_ = nullptr;
};

// The idle hook: a component that long waits give turns to. At most one exists per process;
// the system has no concrete one, so normally no hook is in use and every turn does nothing.
class TNetIdleHookBase : public TNetBaseComponent {
 public:
  explicit TNetIdleHookBase(TComponent* owner = nullptr);
  ~TNetIdleHookBase() override;
  std::string ClassName() const override { return "TNetIdleHookBase"; }

  bool Active() const { return active_; }
  void SetActive(bool value) { active_ = value; }
  bool ApplicationHasPriority() const { return application_has_priority_; }
  void SetApplicationHasPriority(bool value) { application_has_priority_ = value; }
  int IdleTimeOut() const { return idle_time_out_; }
  void SetIdleTimeOut(int value) { idle_time_out_ = value; }
  bool OnlyWhenIdle() const { return only_when_idle_; }
  void SetOnlyWhenIdle(bool value) { only_when_idle_ = value; }

  virtual void IdleStep() = 0;

 private:
  bool active_ = true;
  bool application_has_priority_ = true;
  int idle_time_out_ = 250;
  bool only_when_idle_ = true;
};

TNetIdleHookBase* IdleHook();
// An idle hook exists, is active, and the caller is the thread that created it.
bool IdleHookInUse();
int IdleHookTimeout();
// Runs the hook's idle step when it is in use and the caller waited without result, the hook
// does not insist on idle turns only, or `override_idle` is set.
void GiveIdleHookTurn(bool idle, bool override_idle);

}  // namespace atualiza::net

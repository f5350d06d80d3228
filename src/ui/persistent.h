// Base of the controls' sub-objects (the bevel): change notification that can be held back while
// several values change, so the owner hears of them once.
#pragma once

#include <functional>
#include <string>

namespace atualiza::ui {

class TPxPersistent {
 public:
  using TNotifyEvent = std::function<void(TPxPersistent* sender)>;

  TPxPersistent() = default;
  virtual ~TPxPersistent() = default;
  // Owners wire OnChange to themselves; values are copied with Assign.
  TPxPersistent(const TPxPersistent&) = delete;
  TPxPersistent& operator=(const TPxPersistent&) = delete;

  virtual std::string ClassName() const { return "TPxPersistent"; }

  // Copies the values of `source`. Descendants accept their own kind; anything else (and this
  // base) throws std::invalid_argument "Cannot assign a <source> to a <target>".
  virtual void Assign(const TPxPersistent& source);

  // Holds notifications back until the matching EndChange.
  void BeginChange() { ++change_count_; }
  // Ends one BeginChange (an unmatched call changes nothing) and notifies.
  void EndChange();
  // Calls OnChange when no BeginChange is open.
  void NotifyChanged();

  int ChangeCount() const { return change_count_; }

  TNotifyEvent OnChange;

 private:
  int change_count_ = 0;
};

}  // namespace atualiza::ui

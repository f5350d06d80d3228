/*
 * Held-back change notification: OnChange fires only when no BeginChange is open, so the last
 * EndChange of a nested batch sends the single notification.
 */
#include "ui/persistent.h"

#include <stdexcept>

namespace atualiza::ui {

void TPxPersistent::Assign(const TPxPersistent& source) {
  throw std::invalid_argument("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

void TPxPersistent::EndChange() {
  if (change_count_ > 0) --change_count_;
  NotifyChanged();
}

void TPxPersistent::NotifyChanged() {
  if (change_count_ == 0 && OnChange) OnChange(this);
}

}  // namespace atualiza::ui

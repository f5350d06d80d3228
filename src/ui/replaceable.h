// A process-wide function with a default that tests (or a program without a screen) replace: how
// the window layers show their boxes and their folder chooser. Reads and replacements may come
// from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace atualiza::ui {

template <typename Signature>
class Replaceable {
 public:
  using Function = std::function<Signature>;

  explicit Replaceable(Function fallback) : fallback_(fallback), current_(std::move(fallback)) {}

  // Installs `function` and returns the one it replaces; an empty function puts the default back.
  Function Replace(Function function) {
    std::lock_guard guard(lock_);
    Function previous = std::move(current_);
    current_ = function ? std::move(function) : fallback_;
    return previous;
  }

  // The function in force, copied, so it runs without the lock (it may replace itself).
  Function Current() const {
    std::lock_guard guard(lock_);
    return current_;
  }

 private:
  mutable std::mutex lock_;
  const Function fallback_;
  Function current_;
};

// Installs a function for the lifetime of the object and puts the previous one back after.
template <typename Signature>
class ScopedReplacement {
 public:
  ScopedReplacement(Replaceable<Signature>& slot, std::function<Signature> function)
      : slot_(slot), previous_(slot.Replace(std::move(function))) {}
  ~ScopedReplacement() { slot_.Replace(std::move(previous_)); }
  ScopedReplacement(const ScopedReplacement&) = delete;
  ScopedReplacement& operator=(const ScopedReplacement&) = delete;

 private:
  Replaceable<Signature>& slot_;
  std::function<Signature> previous_;
};

}  // namespace atualiza::ui

// A bounded wait for a condition another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace atualiza::testing {

// Polls `predicate` every `interval` (a zero interval only yields the processor in between)
// until it holds or `timeout` has passed. Answers whether it held; the test decides what a miss
// means.
template <typename Predicate>
bool WaitFor(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10),
             std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (interval.count() > 0) {
      std::this_thread::sleep_for(interval);
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace atualiza::testing

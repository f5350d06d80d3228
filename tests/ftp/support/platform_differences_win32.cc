#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include <chrono>
#include <thread>

#include "ftp/support/platform_differences.h"

namespace atualiza::ftp::testing {
namespace {

// The process's peak working set since it started, in KiB; -1 when the system does not tell.
long PeakWorkingSetKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace

net::TNetReceiveRoute PlainFileRoute() { return net::TNetReceiveRoute::kBuffered; }

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool WaitUntilDelivered(net::testing::PeerConnection& /*connection*/) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return true;
}

long PeakResidentGrowthKiB(const std::function<void()>& work) {
  const long before = PeakWorkingSetKiB();
  work();
  const long after = PeakWorkingSetKiB();
  return before > 0 && after > 0 ? after - before : -1;
}

}  // namespace atualiza::ftp::testing

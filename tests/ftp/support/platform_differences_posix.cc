#include <fstream>
#include <string>

#include "ftp/support/platform_differences.h"

namespace atualiza::ftp::testing {
namespace {

// The process's peak resident size, in KiB, since the last reset of the peak.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace

net::TNetReceiveRoute PlainFileRoute() { return net::TNetReceiveRoute::kZeroCopy; }

bool RunningUnderWine() { return false; }

bool WaitUntilDelivered(net::testing::PeerConnection& connection) {
  return connection.WaitUntilAcknowledged();
}

long PeakResidentGrowthKiB(const std::function<void()>& work) {
  const bool reset = ResetPeakResident();
  const long before = PeakResidentKiB();
  work();
  const long after = PeakResidentKiB();
  return reset && before > 0 && after > 0 ? after - before : -1;
}

}  // namespace atualiza::ftp::testing

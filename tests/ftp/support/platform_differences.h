// What the FTP client's tests meet differently on Linux and on Windows, in one place:
// platform_differences_posix.cc and platform_differences_win32.cc answer for each system.
#pragma once

#include <functional>

#include "net/io_handler.h"
#include "scripted_peer.h"

namespace atualiza::ftp::testing {

// The route by which a download into a plain file reaches it: straight from the socket into the
// file on Linux (splice), through the handler's buffers on Windows, which has no call that moves
// received bytes into a file inside the kernel.
net::TNetReceiveRoute PlainFileRoute();

// Whether the test program runs under Wine, whose socket layer differs from Windows' own in one
// way the tests meet: Wine 8 reads a connection the peer has reset as ended (a receive answers
// 0), where Windows and Linux answer "connection reset" (10054).
bool RunningUnderWine();

// Waits (boundedly) until everything `connection` has sent sits in the client's receive buffer,
// so that a reset that follows cannot overtake it; false when that did not happen. Linux counts
// the bytes the client's system has not acknowledged yet (PeerConnection::WaitUntilAcknowledged);
// Windows offers no such count, so there it waits half a second, plenty for loopback, which
// hands a client that keeps reading (or whose buffer has room) everything at once.
bool WaitUntilDelivered(net::testing::PeerConnection& connection);

// How much the process's peak resident size grew while `work` ran, in KiB; -1 when the system
// does not tell. Linux resets the peak first (/proc/self/clear_refs), so this is the peak of
// `work` itself above what the process held before. Windows keeps the peak since the process
// started (PeakWorkingSetSize, which Wine reads from Linux's own), so there it is the growth
// above the earlier peak: a test that keeps its own set-up small still sees a `work` that holds
// much more.
long PeakResidentGrowthKiB(const std::function<void()>& work);

}  // namespace atualiza::ftp::testing

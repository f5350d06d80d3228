// The readiness wait of the Winsock stack: WSAPoll, in steps that also look whether a socket was
// shut down by another thread of this process (a Windows shutdown does not end the wait itself).
#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

#include "net/stack.h"
#include "net/win32/winsock.h"

namespace atualiza::net {

namespace {

// WSAPoll refuses POLLPRI; urgent data is POLLRDBAND.
short AskedEvents(unsigned wanted) {
  short events = 0;
  if (wanted & kWaitRead) events |= POLLRDNORM;
  if (wanted & kWaitWrite) events |= POLLWRNORM;
  if (wanted & kWaitExcept) events |= POLLRDBAND;
  return events;
}

// A socket that hung up or failed counts as readable and writable (the next call on it reports
// what happened); a failure also counts as exceptional.
unsigned ReadyEvents(short revents) {
  unsigned ready = 0;
  if (revents & (POLLRDNORM | POLLHUP | POLLERR)) ready |= kWaitRead;
  if (revents & (POLLWRNORM | POLLERR | POLLHUP)) ready |= kWaitWrite;
  if (revents & (POLLRDBAND | POLLERR)) ready |= kWaitExcept;
  return ready;
}

}  // namespace

int TNetStack::WaitForSockets(TNetSocketWait* sockets, std::size_t count, int timeout) {
  win32::StartSocketLibrary();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Most waits are on one socket (a handle's receive), and those need no storage of their own.
  WSAPOLLFD local[4];
  std::vector<WSAPOLLFD> more;
  WSAPOLLFD* fds = local;
  if (count > std::size(local)) {
    more.resize(count);
    fds = more.data();
  }
  for (;;) {
    int step = win32::kShutdownCheckInterval;
    if (timeout >= 0) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      step = static_cast<int>(std::clamp<long long>(timeout - elapsed, 0, step));
    }
    int reporting = 0;
    if (count == 0) {
      // WSAPoll refuses an empty set; the wait is only the time then.
      ::Sleep(static_cast<DWORD>(step));
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        fds[i] = WSAPOLLFD{win32::ToSystem(sockets[i].socket), AskedEvents(sockets[i].wanted), 0};
      }
      const int rc = ::WSAPoll(fds, static_cast<ULONG>(count), step);
      if (rc < 0) RaiseSocketErrorCode(::WSAGetLastError());
      for (std::size_t i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL) RaiseSocketErrorCode(kSocketErrorNotASocket);
      }
      for (std::size_t i = 0; i < count; ++i) {
        unsigned ready = ReadyEvents(fds[i].revents);
        if (win32::WasShutDown(sockets[i].socket)) ready |= kWaitRead | kWaitWrite;
        sockets[i].ready = ready;
        if (ready != 0) ++reporting;
      }
    }
    if (reporting > 0) return reporting;
    if (timeout >= 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >=
            timeout) {
      return 0;
    }
  }
}

}  // namespace atualiza::net

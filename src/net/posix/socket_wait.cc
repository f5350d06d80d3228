// The readiness wait of the POSIX stack: poll.
#include <poll.h>

#include <cerrno>
#include <iterator>
#include <vector>

#include "net/posix/socket_errors.h"
#include "net/stack.h"

namespace atualiza::net {

namespace {

short AskedEvents(unsigned wanted) {
  short events = 0;
  if (wanted & kWaitRead) events |= POLLIN;
  if (wanted & kWaitWrite) events |= POLLOUT;
  if (wanted & kWaitExcept) events |= POLLPRI;
  return events;
}

// A socket that hung up or failed counts as readable and writable (the next call on it reports
// what happened); a failure also counts as exceptional.
unsigned ReadyEvents(short revents) {
  unsigned ready = 0;
  if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= kWaitRead;
  if (revents & (POLLOUT | POLLERR | POLLHUP)) ready |= kWaitWrite;
  if (revents & (POLLPRI | POLLERR)) ready |= kWaitExcept;
  return ready;
}

}  // namespace

int TNetStack::WaitForSockets(TNetSocketWait* sockets, std::size_t count, int timeout) {
  // Most waits are on one socket (a handle's receive), and those need no storage of their own.
  pollfd local[4];
  std::vector<pollfd> more;
  pollfd* fds = local;
  if (count > std::size(local)) {
    more.resize(count);
    fds = more.data();
  }
  for (std::size_t i = 0; i < count; ++i) {
    fds[i] = pollfd{sockets[i].socket, AskedEvents(sockets[i].wanted), 0};
  }
  int rc;
  do {
    rc = ::poll(fds, count, timeout < 0 ? -1 : timeout);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) RaiseSocketErrorCode(SocketErrorFromErrno(errno));
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents & POLLNVAL) RaiseSocketErrorCode(kSocketErrorNotASocket);
  }
  for (std::size_t i = 0; i < count; ++i) sockets[i].ready = ReadyEvents(fds[i].revents);
  return rc;
}

}  // namespace atualiza::net

// The process-wide start of Winsock, the record of sockets shut down here, and the check that the
// system's own error numbers are the ones the transport knows.
#include "net/win32/winsock.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "net/exceptions.h"
#include "net/stack.h"

namespace atualiza::net::win32 {

// The transport's socket error numbers are the Windows Sockets numbering, so WSAGetLastError()
// and getaddrinfo's results are used as they come; DescribeSocketError has the texts. What the
// layers above compare is checked here against the system's own names.
static_assert(kSocketErrorWouldBlock == WSAEWOULDBLOCK);
static_assert(kSocketErrorNotASocket == WSAENOTSOCK);
static_assert(kSocketErrorBadFile == WSAEBADF);
static_assert(kSocketErrorInvalidArgument == WSAEINVAL);
static_assert(kSocketErrorMessageTooLong == WSAEMSGSIZE);
static_assert(kSocketErrorTimedOut == WSAETIMEDOUT);
static_assert(kSocketErrorConnectionRefused == WSAECONNREFUSED);
static_assert(kSocketErrorHostNotFound == WSAHOST_NOT_FOUND);
static_assert(EAI_NONAME == WSAHOST_NOT_FOUND && EAI_AGAIN == WSATRY_AGAIN &&
              EAI_FAIL == WSANO_RECOVERY && EAI_FAMILY == WSAEAFNOSUPPORT &&
              EAI_SOCKTYPE == WSAESOCKTNOSUPPORT && EAI_SERVICE == WSATYPE_NOT_FOUND &&
              EAI_BADFLAGS == WSAEINVAL && EAI_MEMORY == WSA_NOT_ENOUGH_MEMORY);

namespace {

// Winsock started for the life of the process: started by the first user, cleaned up when the
// process ends (after main returns, when no transport object is left).
class SocketLibrary {
 public:
  SocketLibrary() {
    WSADATA data;
    result_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketLibrary() {
    if (result_ == 0) ::WSACleanup();
  }
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;
  int Result() const { return result_; }

 private:
  int result_ = 0;
};

struct ShutDownSockets {
  std::mutex lock;
  std::unordered_set<TNetSocket> sockets;
};

ShutDownSockets& ShutDown() {
  static ShutDownSockets* record = new ShutDownSockets();  // lives until the process ends
  return *record;
}

}  // namespace

void StartSocketLibrary() {
  static const SocketLibrary library;
  if (library.Result() != 0) {
    throw ENetStackInitializationFailed("Winsock 2.2 could not be started: " +
                                        TNetStack::DescribeSocketError(library.Result()));
  }
}

void NoteShutDown(TNetSocket socket) {
  std::lock_guard guard(ShutDown().lock);
  ShutDown().sockets.insert(socket);
}

void ForgetShutDown(TNetSocket socket) {
  std::lock_guard guard(ShutDown().lock);
  ShutDown().sockets.erase(socket);
}

bool WasShutDown(TNetSocket socket) {
  std::lock_guard guard(ShutDown().lock);
  return ShutDown().sockets.count(socket) != 0;
}

}  // namespace atualiza::net::win32

// The file transmission of the POSIX stack: sendfile.
#include <sys/sendfile.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

#include "net/posix/socket_errors.h"
#include "net/stack.h"

namespace atualiza::net {

// Always sends from file offset 0, whatever the handle's position, in pieces of at most 1 GiB;
// sendfile advances `offset` itself, and a zero return (the file is shorter than `size`) ends the
// loop early.
void TNetStack::TransmitFile(TNetSocket socket, int file_handle, std::int64_t size) {
  off_t offset = 0;
  while (offset < size) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, 1 << 30));
    ssize_t sent = ::sendfile(socket, file_handle, &offset, piece);
    if (sent < 0) {
      if (errno == EINTR) continue;
      RaiseSocketErrorCode(SocketErrorFromErrno(errno));
    }
    if (sent == 0) break;
  }
}

}  // namespace atualiza::net

// The zero-copy file receiver of the Winsock stack: there is none. Windows has no call that moves
// received bytes from a socket into a file inside the kernel (TransmitFile goes the other way),
// so every download reads through the handler's buffers.
#include <memory>

#include "net/stack.h"
#include "net/streams.h"

namespace atualiza::net {

std::unique_ptr<TNetFileReceiver> TNetStack::OpenFileReceiver(TNetSocket /*socket*/,
                                                              TNetFileStream& /*file*/) {
  return nullptr;
}

}  // namespace atualiza::net

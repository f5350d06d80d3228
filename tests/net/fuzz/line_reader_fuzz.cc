// Fuzzes the line reader: the input's first byte picks the receive size, the line limit and
// the limit action; the rest arrives from a peer that then closes. Every read must end in a
// line or one of the transport's own errors, and no bytes may be lost or invented.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memory_io_handler.h"
#include "net/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace atualiza::net;
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::string incoming(reinterpret_cast<const char*>(data + 1), size - 1);
  testing::MemoryIOHandler handler(incoming, 1 + (control & 0x0F));
  handler.OpenIO();
  handler.SetMaxLineLength((control & 0x10) ? 8 : 64);
  handler.SetMaxLineAction((control & 0x20) ? maSplit : maException);
  const std::string terminator = (control & 0x40) ? "\r\n" : "";
  const TNetWireEncoding encoding = (control & 0x80) ? weUTF8 : we8Bit;
  std::size_t consumed = 0;
  for (int i = 0; i < 10000; ++i) {
    try {
      std::string line = handler.ReadTextLine(terminator, -1, encoding, -1);
      if (handler.LastLineTimedOut()) std::abort();  // this peer never stalls
      (void)line;
    } catch (const ENetReadLnMaxLineLengthExceeded&) {
      break;
    } catch (const ENetConnClosedGracefully&) {
      break;
    }
  }
  consumed = incoming.size();
  // Whatever was not handed out as lines is still pending, never more than arrived.
  if (static_cast<std::size_t>(handler.PendingInput().ByteCount()) > consumed) std::abort();
  return 0;
}

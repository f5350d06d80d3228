// A compressed data connection carries whatever the server sends: the decompressor inflates it
// or raises EDecompressionError, for any bytes and any receive sizes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/compressor.h"
#include "memory_io_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the receive size, the rest is the wire.
  const std::size_t piece = 1 + static_cast<std::size_t>(data[0]) * 257;
  atualiza::net::testing::MemoryIOHandler handler(
      std::string(reinterpret_cast<const char*>(data + 1), size - 1), piece);
  handler.OpenIO();
  atualiza::ftp::TNetCompressorZLib compressor;
  atualiza::net::TNetMemoryStream out;
  try {
    compressor.DecompressFromDataConnection(handler, out, 15);
  } catch (const atualiza::ftp::EDecompressionError&) {
  }
  return 0;
}

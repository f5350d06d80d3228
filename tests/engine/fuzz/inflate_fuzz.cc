// The engine's deflate decoder against the system's zlib on any bytes as a raw deflate stream,
// fed in pieces and into buffers the input chooses: both must end the same way (the stream's end
// and the input it took, cut short, or the same fault with zlib's message) after the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/inflate_compare.h"
#include "support/fuzz_check.h"

namespace {

using atualiza::engine_test::Engine;
using atualiza::engine_test::Feed;
using atualiza::engine_test::Reference;

// Output beyond this ends a run (the same cut for both sides): a stream that inflates without
// end still ends quickly.
constexpr std::size_t kCap = std::size_t{4} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: the input piece (1 to 127 bytes, or the whole stream when the top bit is set).
  // Second byte: the output buffers (low 7 bits: 1 to 16129 bytes, spread so that small ones come
  // often, or the extractor's ring of 32 KiB buffers when all are set) and, in the top bit,
  // whether the processor's extensions are used.
  Feed feed;
  feed.in_piece = (data[0] & 0x80) ? size : 1 + (data[0] & 0x7F);
  const std::size_t out = data[1] & 0x7F;
  feed.ring = out == 0x7F;
  feed.out_piece = feed.ring ? 32768 : 1 + out * out;
  feed.extensions = (data[1] & 0x80) != 0;
  const std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto want = Reference(stream, kCap);
  const auto got = Engine(stream, feed, kCap);
  FUZZ_CHECK(got.end == want.end);
  FUZZ_CHECK(got.output == want.output);
  return 0;
}

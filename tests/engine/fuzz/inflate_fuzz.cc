// The engine's inflate() against the system's zlib on any bytes as a raw deflate stream, fed in
// pieces the input chooses: every call must end the same way (result, input and output left,
// message) and produce the same bytes. The engine decodes with an inner loop of its own where
// zlib's would run, so this holds the two to the same answers on damaged streams too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/inflate_trace.h"
#include "support/fuzz_check.h"

namespace {

using atualiza::engine_test::Engine;
using atualiza::engine_test::Reference;
using atualiza::engine_test::System;

// Enough calls for a few MiB of output at the largest piece, so that a stream that inflates
// without end still ends the run quickly (the same cut for both sides).
constexpr int kMaxCalls = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FUZZ_CHECK(System().ok());
  if (size < 2) return 0;
  // First byte: the input piece (1 to 127 bytes, or the whole stream when the top bit is set);
  // second byte: the output piece (1 to 8192 bytes, spread so that small ones come often).
  const std::size_t in_piece = (data[0] & 0x80) ? size : 1 + (data[0] & 0x7F);
  const std::size_t out_piece = 1 + (static_cast<std::size_t>(data[1]) * data[1]) % 8192;
  const std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto want = Reference(stream, in_piece, out_piece, kMaxCalls);
  const auto got = Engine(stream, in_piece, out_piece, kMaxCalls);
  FUZZ_CHECK(got.calls == want.calls);
  FUZZ_CHECK(got.output == want.output);
  return 0;
}

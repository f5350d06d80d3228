// The engine's deflate decoder (RFC 1951, raw streams): the input is pulled in chunks from an
// InflateInput, the output goes into buffers an InflateOutput lends, so an entry of any size
// inflates in bounded memory and each output buffer can be handed on as soon as it is full.
//
// It answers as zlib's inflate() answers on the same stream: the same bytes, the same faults
// with zlib's messages, found after the same output, a stream cut short found as such, and, at
// the end, the same count of input bytes taken. Faster, because
//
// - the tables resolve a literal/length code in one look-up of 11 bits (8 for distances), with
//   the base and extra-bit count of a length or distance in the same entry;
// - the bit accumulator is refilled 8 bytes at a time, enough for up to three literals or a
//   whole length/distance pair without another refill;
// - matches are copied 8 bytes at a time straight from the output, whose history the output
//   buffers keep in front of them (no separate window).
//
// Those fast steps run while at least 32 input bytes and 280 bytes of output buffer are left;
// near either end a careful path takes over, symbol by symbol, pulling input a byte at a time
// and moving to the next output buffer mid-match where needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace atualiza::engine {

class InflateInput {
 public:
  virtual ~InflateInput() = default;
  // Copies the next bytes of the stream, at most `size`, to `into`; 0 at its end.
  virtual std::size_t Read(unsigned char* into, std::size_t size) = 0;
};

class InflateOutput {
 public:
  virtual ~InflateOutput() = default;
  // A buffer for the next `*size` bytes of output (at least 1). The bytes in front of it, as
  // many as have been produced up to 32 KiB, must be the last bytes produced: every buffer after
  // the first follows the previous one in memory, or the lender copies those bytes in front.
  virtual unsigned char* Next(std::size_t* size) = 0;
  // The buffer Next lent holds `size` bytes of output: all of it, or less at the stream's end or
  // when the decoding stops on a fault (then it may be 0).
  virtual void Filled(std::size_t size) = 0;
};

struct InflateResult {
  enum Status {
    kEnd,        // the stream's last block ended
    kTruncated,  // the input ended first
    kCorrupt,    // the stream is not valid deflate data
  };
  Status status = kEnd;
  const char* message = nullptr;  // kCorrupt: what is wrong, in zlib's words
  std::uint64_t produced = 0;     // output bytes, every one of them handed over with Filled
  std::uint64_t consumed = 0;     // kEnd: input bytes the stream took, its last partial byte too
};

class Inflater {
 public:
  // `processor_extensions` false keeps the decoder to the instructions every processor of the
  // build's architecture has; true lets it use BMI2 where this processor has it.
  explicit Inflater(bool processor_extensions = true);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes one stream. Whatever `input` or `output` throw goes through, with nothing left to
  // clean up; the Inflater can run the next stream.
  InflateResult Run(InflateInput& input, InflateOutput& output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace atualiza::engine

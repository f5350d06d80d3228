// The engine's deflate decoder (src/engine/inflater.h) beside the system's zlib, for the tests
// and the fuzz target that hold the one to the other: each run gives how the stream ended (its
// end and the input it took, cut short, or a fault with its message), and the bytes it produced.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inflater.h"

namespace atualiza::engine_test {

struct Outcome {
  std::string end;  // "end, N input bytes", "cut short", "fault: <message>", "output cap"
  std::string output;
};

// zlib's inflate() on the whole stream at once, output in 64 KiB steps, stopped after `cap`
// bytes of output (so that a stream that inflates without end still ends).
inline Outcome Reference(const std::string& stream, std::size_t cap) {
  Outcome o;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return {"init failed", {}};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> out(65536);
  for (;;) {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    o.output.append(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
    if (o.output.size() >= cap) {
      o.end = "output cap";
      o.output.resize(cap);
    } else if (rc == Z_STREAM_END) {
      o.end = "end, " + std::to_string(zs.total_in) + " input bytes";
    } else if (rc == Z_BUF_ERROR) {
      o.end = "cut short";  // output room was there: the input ran out
    } else if (rc != Z_OK) {
      o.end = std::string("fault: ") + (zs.msg ? zs.msg : "?");
    } else {
      continue;
    }
    break;
  }
  inflateEnd(&zs);
  return o;
}

// How the engine's decoder is fed: input pieces of `in_piece` bytes, output buffers of
// `out_piece` bytes, either one after the other in one block of memory or from a ring of three
// buffers with the history copied in front of the first (as the engine's extractor lends them;
// `out_piece` at least 32 KiB then), with or without the processor's extensions.
struct Feed {
  std::size_t in_piece;
  std::size_t out_piece;
  bool ring;
  bool extensions;
};

inline std::string Describe(const Feed& f) {
  return "pieces " + std::to_string(f.in_piece) + " in, " + std::to_string(f.out_piece) + " out" +
         (f.ring ? ", ring" : "") + (f.extensions ? "" : ", portable");
}

inline Outcome Engine(const std::string& stream, const Feed& feed, std::size_t cap) {
  class Input final : public engine::InflateInput {
   public:
    Input(const std::string& s, std::size_t piece) : s_(s), piece_(piece) {}
    std::size_t Read(unsigned char* into, std::size_t size) override {
      const std::size_t n = std::min({size, piece_, s_.size() - at_});
      std::memcpy(into, s_.data() + at_, n);
      at_ += n;
      return n;
    }

   private:
    const std::string& s_;
    std::size_t piece_;
    std::size_t at_ = 0;
  };
  struct CapReached {};
  class Output final : public engine::InflateOutput {
   public:
    // `bound`: as much output as the stream can give at most.
    Output(const Feed& feed, std::size_t cap, std::size_t bound, std::string& got)
        : feed_(feed), cap_(cap), got_(got) {
      constexpr std::size_t kHistory = 32768;
      // Left uninitialised: most of a block as big as the cap is never touched.
      const std::size_t size =
          feed.ring ? kHistory + 3 * feed.out_piece : std::min(cap, bound) + feed.out_piece;
      memory_ = std::make_unique_for_overwrite<unsigned char[]>(size);
      base_ = memory_.get() + (feed.ring ? kHistory : 0);
    }
    unsigned char* Next(std::size_t* size) override {
      *size = feed_.out_piece;
      if (!feed_.ring) return base_ + got_.size();
      unsigned char* buffer = base_ + (lent_++ % 3) * feed_.out_piece;
      if (buffer == base_ && !got_.empty()) {
        std::memcpy(base_ - 32768, base_ + 3 * feed_.out_piece - 32768, 32768);
      }
      last_ = buffer;
      return buffer;
    }
    void Filled(std::size_t size) override {
      const unsigned char* buffer = feed_.ring ? last_ : base_ + got_.size();
      got_.append(reinterpret_cast<const char*>(buffer), size);
      if (got_.size() >= cap_) throw CapReached{};
    }

   private:
    const Feed& feed_;
    std::size_t cap_;
    std::string& got_;
    std::unique_ptr<unsigned char[]> memory_;
    unsigned char* base_ = nullptr;
    unsigned char* last_ = nullptr;
    std::size_t lent_ = 0;
  };
  Outcome o;
  Input input(stream, feed.in_piece);
  // Deflate gives at most 258 bytes for a match of two bits: about 1032 times its size.
  Output output(feed, cap, 1040 * stream.size() + 1024, o.output);
  engine::Inflater inflater(feed.extensions);
  try {
    const engine::InflateResult r = inflater.Run(input, output);
    if (r.produced != o.output.size()) return {"produced miscounted", o.output};
    switch (r.status) {
      case engine::InflateResult::kEnd:
        o.end = "end, " + std::to_string(r.consumed) + " input bytes";
        break;
      case engine::InflateResult::kTruncated:
        o.end = "cut short";
        break;
      case engine::InflateResult::kCorrupt:
        o.end = std::string("fault: ") + r.message;
        break;
    }
  } catch (const CapReached&) {
    o.end = "output cap";
    o.output.resize(cap);
  }
  return o;
}

}  // namespace atualiza::engine_test

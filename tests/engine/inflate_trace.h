// The engine's inflate() beside the system's zlib, for the tests and the fuzz target that hold
// the engine's inner inflate loop (src/engine/inflate_fast.c) to zlib's: each run is traced call
// by call (result, input and output left, message) with the bytes it produced. The engine's copy
// of zlib is linked in; the system's is loaded with dlopen, so each keeps its own symbols.
#pragma once

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace atualiza::engine_test {

// The system's zlib, as loaded.
struct SystemZlib {
  void* handle = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  decltype(&::zlibVersion) version = Get<decltype(&::zlibVersion)>("zlibVersion");
  decltype(&::deflateInit2_) deflate_init = Get<decltype(&::deflateInit2_)>("deflateInit2_");
  decltype(&::deflate) deflate = Get<decltype(&::deflate)>("deflate");
  decltype(&::deflateEnd) deflate_end = Get<decltype(&::deflateEnd)>("deflateEnd");
  decltype(&::inflateInit2_) inflate_init = Get<decltype(&::inflateInit2_)>("inflateInit2_");
  decltype(&::inflate) inflate = Get<decltype(&::inflate)>("inflate");
  decltype(&::inflateEnd) inflate_end = Get<decltype(&::inflateEnd)>("inflateEnd");

  template <typename F>
  F Get(const char* name) {
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
  }
  bool ok() const {
    return version && deflate_init && deflate && deflate_end && inflate_init && inflate &&
           inflate_end;
  }
};

inline SystemZlib& System() {
  static SystemZlib zlib;
  return zlib;
}

// How one inflater took a stream: every call's result and what it left, the message of the
// last, and the bytes.
struct Trace {
  std::vector<std::string> calls;
  std::string output;
};

using InflateInit = int (*)(z_streamp, int, const char*, int);
using Inflate = int (*)(z_streamp, int);
using InflateEnd = int (*)(z_streamp);

// Feeds `stream` in pieces of `in_piece` bytes into output buffers of `out_piece` bytes (each
// call a fresh buffer) until the stream ends, fails or stalls, or `max_calls` calls were made.
inline Trace Run(InflateInit init, Inflate inflate, InflateEnd end, const std::string& stream,
                 std::size_t in_piece, std::size_t out_piece, int max_calls = 1000000) {
  Trace t;
  z_stream zs{};
  if (init(&zs, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    t.calls.push_back("init failed");
    return t;
  }
  std::vector<unsigned char> out(out_piece + 64);
  std::size_t fed = 0;
  for (int call = 0; call < max_calls; ++call) {
    if (zs.avail_in == 0 && fed < stream.size()) {
      std::size_t n = std::min(in_piece, stream.size() - fed);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out_piece);
    int rc = inflate(&zs, Z_NO_FLUSH);
    t.output.append(reinterpret_cast<const char*>(out.data()), out_piece - zs.avail_out);
    t.calls.push_back(std::to_string(rc) + " in " + std::to_string(zs.avail_in) + "+" +
                      std::to_string(stream.size() - fed) + " out " + std::to_string(zs.avail_out) +
                      (zs.msg ? std::string(" ") + zs.msg : ""));
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && (zs.avail_in > 0 || fed < stream.size()))) break;
  }
  end(&zs);
  return t;
}

// The engine's inflate() (linked in) and the system's (loaded) on the same stream and pieces.
inline Trace Engine(const std::string& stream, std::size_t in_piece, std::size_t out_piece,
                    int max_calls = 1000000) {
  return Run(&::inflateInit2_, &::inflate, &::inflateEnd, stream, in_piece, out_piece, max_calls);
}

inline Trace Reference(const std::string& stream, std::size_t in_piece, std::size_t out_piece,
                       int max_calls = 1000000) {
  SystemZlib& z = System();
  return Run(z.inflate_init, z.inflate, z.inflate_end, stream, in_piece, out_piece, max_calls);
}

}  // namespace atualiza::engine_test

#include "ftp/compressor.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

#include "net/buffer.h"
#include "net/exceptions.h"

namespace atualiza::ftp {

namespace {

using net::TNetStream;

int WindowBitsFor(TNetZLibFraming framing) {
  switch (framing) {
    case TNetZLibFraming::kZLib:
      return MAX_WBITS;
    case TNetZLibFraming::kRaw:
      return -MAX_WBITS;
    case TNetZLibFraming::kGZip:
      return MAX_WBITS + 16;
  }
  return MAX_WBITS;
}

// One inflate or deflate stream, ended however the work using it ends.
class Inflater {
 public:
  explicit Inflater(int window_bits) {
    int rc = inflateInit2(&z_, window_bits);
    if (rc != Z_OK) throw EDecompressionError(rc, "cannot start decompressing");
  }
  ~Inflater() {
    if (!ended_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& z() { return z_; }
  // Ends the stream and reports a failure to do so.
  void End() {
    ended_ = true;
    int rc = inflateEnd(&z_);
    if (rc < 0) throw EDecompressionError(rc, "cannot end decompressing");
  }

 private:
  z_stream z_{};
  bool ended_ = false;
};

class Deflater {
 public:
  Deflater(int level, int window_bits, int mem_level, int strategy) {
    int rc = deflateInit2(&z_, level, Z_DEFLATED, window_bits, mem_level, strategy);
    if (rc != Z_OK) {
      throw ECompressionError(rc, "cannot start compressing with level " + std::to_string(level) +
                                      ", window bits " + std::to_string(window_bits) +
                                      ", memory level " + std::to_string(mem_level));
    }
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
};

// Runs `inflate` over the input set in `z` until it is consumed and the output buffer was not
// filled; every piece of output goes to `write`. Answers whether the deflate stream ended
// (input after its end stays unconsumed in `z`).
template <typename Write>
bool InflateAvailable(z_stream& z, std::vector<std::uint8_t>& out, Write write) {
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    // A stream that asks for a preset dictionary cannot be decoded here; waiting for more input
    // would never make progress.
    if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
    if (rc < 0 && rc != Z_BUF_ERROR) {
      throw EDecompressionError(
          rc, "damaged compressed data near compressed byte " + std::to_string(z.total_in));
    }
    std::size_t produced = out.size() - z.avail_out;
    if (produced > 0) write(out.data(), produced);
    if (rc == Z_STREAM_END) return true;
    // Z_BUF_ERROR: no progress was possible with what is here (the last call filled the output
    // exactly and took the last input); the next input continues the stream.
    if (rc == Z_BUF_ERROR) return false;
    if (z.avail_in == 0 && z.avail_out != 0) return false;
  }
}

}  // namespace

EZlibError::EZlibError(int code, const std::string& detail)
    : std::runtime_error("ZLib Error (" + std::to_string(code) + ")"),
      code_(code),
      detail_(detail) {}

EDecompressionError::EDecompressionError(int code, const std::string& detail)
    : EZlibError(code, detail) {}

ECompressionError::ECompressionError(int code, const std::string& detail)
    : EZlibError(code, detail) {}

void TNetCompressorZLib::DecompressFromDataConnection(net::TNetIOHandler& handler,
                                                      TNetStream& destination, int window_bits) {
  handler.StartWork(net::wmRead, 0);
  std::exception_ptr failure;
  try {
    Inflater inflater(window_bits > 0 ? window_bits + 32 : window_bits);
    z_stream& z = inflater.z();
    std::vector<std::uint8_t> in(kBufferSize);
    std::vector<std::uint8_t> out(kBufferSize);
    auto write = [&](const std::uint8_t* data, std::size_t size) { destination.Write(data, size); };
    net::TNetBuffer& pending = handler.PendingInput();
    std::int64_t received = 0;
    bool stream_ended = false;
    for (;;) {
      // The next chunk: what is buffered, else what the connection brings within the handler's
      // read time-out; nothing once the peer has closed and everything was taken.
      while (pending.ByteCount() == 0 && handler.IsConnected()) {
        handler.FillInput(false, net::kTimeoutDefault, true);
      }
      const std::int32_t n = std::min<std::int32_t>(pending.ByteCount(), kBufferSize);
      if (n == 0) break;
      // Taking the bytes out of the buffer reports them as read progress.
      pending.ExtractBytes(in, n, false);
      // Bytes after the end of the deflate stream are read (so that the server sees its data
      // taken and answers normally) but not used.
      if (!stream_ended) {
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        stream_ended = InflateAvailable(z, out, write);
      }
      received += n;
    }
    if (!stream_ended) {
      // The connection has ended: whatever zlib still holds comes out with Z_FINISH.
      for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&z, Z_FINISH);
        std::size_t produced = out.size() - z.avail_out;
        if (produced > 0) write(out.data(), produced);
        if (rc == Z_STREAM_END) {
          stream_ended = true;
          break;
        }
        if (rc == Z_BUF_ERROR) break;
        if (rc < 0 || rc == Z_NEED_DICT) {
          throw EDecompressionError(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc,
                                    "damaged compressed data at its end, after " +
                                        std::to_string(received) + " compressed bytes");
        }
        if (z.avail_out != 0) break;
      }
      // Accepting a stream cut short would pass a truncated file off as complete.
      if (!stream_ended) {
        throw EDecompressionError(Z_BUF_ERROR,
                                  "the data connection closed after " + std::to_string(received) +
                                      " compressed bytes, before the end of the deflate stream (" +
                                      std::to_string(z.total_out) + " bytes inflated)");
      }
    }
    inflater.End();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    handler.FinishWork(net::wmRead);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Deflates everything `source` holds and hands each compressed block to `sink`.
void DeflateAll(Deflater& deflater, TNetStream& source,
                const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
  z_stream& z = deflater.z();
  std::vector<std::uint8_t> in(TNetCompressorZLib::kBufferSize);
  std::vector<std::uint8_t> out(TNetCompressorZLib::kBufferSize);
  int flush = Z_NO_FLUSH;
  do {
    std::size_t n = source.Read(in.data(), in.size());
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw ECompressionError(rc, "compressor state broken");
      sink(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
}

}  // namespace

void TNetCompressorZLib::CompressToDataConnection(net::TNetIOHandler& handler, TNetStream& source,
                                                  int level, int window_bits, int mem_level,
                                                  int strategy) {
  handler.StartWork(net::wmWrite, 0);
  std::exception_ptr failure;
  try {
    Deflater deflater(level, window_bits, mem_level, strategy);
    DeflateAll(deflater, source,
               [&](const std::uint8_t* data, std::size_t size) { handler.WriteBytes(data, size); });
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    handler.FinishWork(net::wmWrite);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TNetCompressorZLib::CompressStream(TNetStream& source, TNetStream& destination, int level,
                                        TNetZLibFraming framing) {
  Deflater deflater(level, WindowBitsFor(framing), 8, Z_DEFAULT_STRATEGY);
  DeflateAll(deflater, source,
             [&](const std::uint8_t* data, std::size_t size) { destination.Write(data, size); });
}

void TNetCompressorZLib::DecompressStream(TNetStream& source, TNetStream& destination,
                                          TNetZLibFraming framing) {
  Inflater inflater(WindowBitsFor(framing));
  z_stream& z = inflater.z();
  std::vector<std::uint8_t> in(kBufferSize);
  std::vector<std::uint8_t> out(kBufferSize);
  auto write = [&](const std::uint8_t* data, std::size_t size) { destination.Write(data, size); };
  std::int64_t consumed = 0;
  bool ended = false;
  while (!ended) {
    std::size_t n = source.Read(in.data(), in.size());
    if (n == 0) {
      throw EDecompressionError(Z_BUF_ERROR, "the compressed stream ended after " +
                                                 std::to_string(consumed) +
                                                 " bytes, before the end of the deflate stream");
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    ended = InflateAvailable(z, out, write);
    consumed += static_cast<std::int64_t>(n);
  }
  inflater.End();
}

}  // namespace atualiza::ftp

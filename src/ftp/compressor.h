// The transfer compressor of the FTP client: in compressed mode (MODE Z) the data connection
// carries a deflate stream, which TNetCompressorZLib inflates into the destination as it
// arrives. It also compresses and decompresses whole streams in the three framings zlib knows
// (zlib header, raw deflate, gzip header), and can send a stream compressed over a data
// connection; the updater itself only ever receives.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "net/component.h"
#include "net/io_handler.h"
#include "net/streams.h"

namespace atualiza::ftp {

// A zlib call failed; Code() is zlib's result (Z_DATA_ERROR, Z_BUF_ERROR, ...). The message is
// exactly "ZLib Error (<code>)"; Detail() says what went wrong where, for logs and diagnostics.
class EZlibError : public std::runtime_error {
 public:
  EZlibError(int code, const std::string& detail);
  int Code() const { return code_; }
  const std::string& Detail() const { return detail_; }

 private:
  int code_;
  std::string detail_;
};

class EDecompressionError : public EZlibError {
 public:
  explicit EDecompressionError(int code, const std::string& detail = "");
};

class ECompressionError : public EZlibError {
 public:
  explicit ECompressionError(int code, const std::string& detail = "");
};

// How a whole-stream compression frames its deflate data.
enum class TNetZLibFraming {
  kZLib,  // RFC 1950 header and Adler-32 trailer
  kRaw,   // bare RFC 1951 deflate
  kGZip,  // RFC 1952 header and CRC-32 trailer
};

class TNetZLibCompressorBase : public net::TNetBaseComponent {
 public:
  using net::TNetBaseComponent::TNetBaseComponent;
  std::string ClassName() const override { return "TNetZLibCompressorBase"; }

  virtual bool ReadyToUse() const = 0;

  // Inflates everything the data connection delivers until the peer closes it into
  // `destination`. Window bits above 0 get 32 added, so that a zlib or a gzip header is
  // recognised. Raises EDecompressionError for damaged data and for a stream that ends before
  // its deflate end; bytes after the deflate end are read and ignored.
  virtual void DecompressFromDataConnection(net::TNetIOHandler& handler,
                                            net::TNetStream& destination, int window_bits) = 0;
  // Deflates `source` from its position to its end and sends it over the data connection.
  virtual void CompressToDataConnection(net::TNetIOHandler& handler, net::TNetStream& source,
                                        int level, int window_bits, int mem_level,
                                        int strategy) = 0;
  // Whole streams, from the source's position to its end.
  virtual void CompressStream(net::TNetStream& source, net::TNetStream& destination, int level,
                              TNetZLibFraming framing) = 0;
  virtual void DecompressStream(net::TNetStream& source, net::TNetStream& destination,
                                TNetZLibFraming framing) = 0;
};

class TNetCompressorZLib : public TNetZLibCompressorBase {
 public:
  static constexpr int kBufferSize = 32768;

  using TNetZLibCompressorBase::TNetZLibCompressorBase;
  std::string ClassName() const override { return "TNetCompressorZLib"; }

  bool ReadyToUse() const override { return true; }
  void DecompressFromDataConnection(net::TNetIOHandler& handler, net::TNetStream& destination,
                                    int window_bits) override;
  void CompressToDataConnection(net::TNetIOHandler& handler, net::TNetStream& source, int level,
                                int window_bits, int mem_level, int strategy) override;
  void CompressStream(net::TNetStream& source, net::TNetStream& destination, int level,
                      TNetZLibFraming framing) override;
  void DecompressStream(net::TNetStream& source, net::TNetStream& destination,
                        TNetZLibFraming framing) override;
};

}  // namespace atualiza::ftp

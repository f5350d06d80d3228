/*
 * Compresses a whole buffer with zlib in a single Z_FINISH call, after loading a preset dictionary
 * when the options give one. The window bits passed to deflateInit2 choose a zlib, raw or gzip
 * stream, and the output string is sized beforehand so that one call can finish.
 */
#include "support/deflate.h"

#include <zlib.h>

#include <stdexcept>

namespace atualiza::testing {

std::string Deflate(std::string_view data, const DeflateOptions& options) {
  z_stream z{};
  if (deflateInit2(&z, options.level, Z_DEFLATED, options.window_bits, options.mem_level,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 refused the options");
  }
  if (!options.dictionary.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(options.dictionary.data()),
                           static_cast<uInt>(options.dictionary.size())) != Z_OK) {
    deflateEnd(&z);
    throw std::runtime_error("deflateSetDictionary failed");
  }
  // deflateBound gives the largest output for these settings, and 64 spare bytes are added, so one
  // Z_FINISH call has room to end the stream; the string is cut to total_out afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // The stream is ended before the status check, so zlib's state is freed even when the throw that
  // follows is taken.
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not end the stream");
  return out;
}

}  // namespace atualiza::testing

// zlib's deflate, for the streams tests build by hand.
#pragma once

#include <string>
#include <string_view>

namespace atualiza::testing {

struct DeflateOptions {
  // 8..15: a zlib stream; -8..-15: raw deflate, as ZIP entries hold it; 16 + 8..15: gzip.
  int window_bits = 15;
  int level = 6;
  int mem_level = 8;
  std::string dictionary = {};  // preset dictionary (zlib streams only); none when empty
};

// `data` compressed as `options` say; throws when zlib refuses.
std::string Deflate(std::string_view data, const DeflateOptions& options = {});

}  // namespace atualiza::testing

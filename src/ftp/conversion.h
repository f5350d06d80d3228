// Conversions of server-supplied text to numbers, with the runtime library's error for text that
// is not a number.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace atualiza::ftp {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text, trimmed of characters of code 32 or less, as a decimal 32-bit integer with an optional
// sign. Anything else (empty text, other characters, a value out of range) raises EConvertError
// "''<text>'' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

}  // namespace atualiza::ftp

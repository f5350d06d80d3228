/*
 * Parses server-supplied text as a 32-bit integer, after trimming bytes of code 32 or less and
 * dropping a leading plus.
 */
#include "ftp/conversion.h"

#include <charconv>

namespace atualiza::ftp {

std::int32_t StrToInt(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  std::string_view digits = text.substr(begin, end - begin);
  // from_chars takes a leading minus but not a plus.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int32_t value = 0;
  auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text, overflow and trailing characters all fail. "+-5" keeps its plus and fails too, as
  // does a lone "+".
  if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size()) {
    throw EConvertError("''" + std::string(text) + "'' is not a valid integer value");
  }
  return value;
}

}  // namespace atualiza::ftp

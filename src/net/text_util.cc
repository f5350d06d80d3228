/*
 * Trims blanks and control bytes from text, converts whole strings to 64-bit integers, compares
 * ASCII text without regard to case and splits text into lines. ParseInteger and ParseDecimal only
 * choose the sign and base, and leave digit checks and overflow to the shared ParseDigits, which
 * fails on any stray character. The trims return views into the caller's text, so a view is valid
 * only as long as that text is.
 */
#include "net/text_util.h"

#include <cctype>
#include <limits>

namespace atualiza::net {

std::string_view TrimLeft(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
  return text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(0, end);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

namespace {

int DigitValue(char c, int base) {
  int value;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else {
    return -1;
  }
  // A digit at or beyond the base fails: 'a' in base 10 has the value 10, which is not below 10,
  // so it gives -1.
  return value < base ? value : -1;
}

std::optional<std::int64_t> ParseDigits(std::string_view digits, int base, bool negative) {
  if (digits.empty()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value converts too.
  std::int64_t value = 0;
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    int d = DigitValue(c, base);
    if (d < 0) return std::nullopt;
    // Stops before value * base - d would fall below the minimum. (min + d) / base rounds toward
    // zero, which is exactly the smallest value that still fits after the step.
    if (value < (min + d) / base) return std::nullopt;
    value = value * base - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart. "9223372036854775808" reaches it and fails here,
    // while "-9223372036854775808" converts.
    if (value == min) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  if (!rest.empty() && rest[0] == '$') return ParseDigits(rest.substr(1), 16, negative);
  if (!rest.empty() && (rest[0] == 'x' || rest[0] == 'X')) {
    return ParseDigits(rest.substr(1), 16, negative);
  }
  // This is checked after the single-letter forms, so "0x1F" gives 31 and a lone "0" stays decimal
  // zero. "0x" alone has no digits and fails.
  if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    return ParseDigits(rest.substr(2), 16, negative);
  }
  return ParseDigits(rest, 10, negative);
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  // Unlike ParseInteger, a leading blank here makes the conversion fail.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return ParseDigits(text, 10, negative);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // A CR followed directly by LF counts as one break, so "a\r\nb" gives two lines, while
    // "a\r\rb" gives "a", an empty line and "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace atualiza::net

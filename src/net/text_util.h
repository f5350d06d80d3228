// Small text helpers of the transport: trimming and integer conversion in the forms the wire
// protocols use (an optional sign, decimal digits, or hexadecimal after "$", "x" or "0x").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::net {

// Removes characters up to U+0020 (blanks and control characters) at both ends.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

// Whole-text integer conversion: leading blanks, an optional sign, then decimal digits or a
// hexadecimal number after "$", "x", "X", "0x" or "0X". Anything else, or overflow, is nullopt.
std::optional<std::int64_t> ParseInteger(std::string_view text);
// Decimal only, with an optional sign; nothing else may follow.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Splits text into lines at CR LF, LF or CR; a final line break does not start another line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace atualiza::net

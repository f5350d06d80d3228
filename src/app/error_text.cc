#include "app/error_text.h"

#include <cstdint>
#include <string_view>

namespace atualiza::app {
namespace {

const std::exception& Innermost(const std::exception& error) {
  const std::exception* current = &error;
  // Each wrapper names the error it wraps; a chain cannot loop, but a bound keeps a hostile one
  // from spinning.
  for (int depth = 0; depth < 64; ++depth) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(current);
    if (nested == nullptr || !nested->nested_ptr()) break;
    try {
      std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& inner) {
      // The inner object is kept alive by the exception_ptr the wrapper holds.
      current = &inner;
    } catch (...) {
      break;
    }
  }
  return *current;
}

// The code point of the last UTF-8 character of `text` (a stray continuation byte counts as
// itself, which sorts after "." like any other character past ASCII).
std::uint32_t LastCodePoint(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 4) {
    --start;
  }
  const auto lead = static_cast<unsigned char>(text[start]);
  if (lead < 0x80) return lead;
  std::uint32_t value = 0;
  int extra = 0;
  if ((lead & 0xE0) == 0xC0) {
    value = lead & 0x1F;
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    value = lead & 0x0F;
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    value = lead & 0x07;
    extra = 3;
  } else {
    return lead;
  }
  if (start + extra + 1 != text.size()) return static_cast<unsigned char>(text.back());
  for (int i = 1; i <= extra; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[start + i]) & 0x3F);
  }
  return value;
}

}  // namespace

std::string WithFullStop(std::string text) {
  if (!text.empty() && LastCodePoint(text) > U'.') text += '.';
  return text;
}

std::string ErrorBoxText(const std::exception& error) {
  return WithFullStop(Innermost(error).what());
}

bool IsSilentAbort(const std::exception& error) {
  return dynamic_cast<const EAbort*>(&Innermost(error)) != nullptr ||
         dynamic_cast<const EAbort*>(&error) != nullptr;
}

}  // namespace atualiza::app

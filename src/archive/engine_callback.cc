/*
 * Wraps the engine's callback record: Decode turns a text pointer into UTF-8 according to the
 * record's width flag. The Reply methods copy a text into one owned buffer, point text 1 at it and
 * set the width flag, so each reply replaces the one before it.
 */
#include "archive/engine_callback.h"

#include <cstring>

#include "platform/codepage.h"

namespace atualiza::archive {

std::string TZECallback::Decode(const void* text) const {
  if (text == nullptr) return {};
  if (record_->wide != 0) {
    const auto* units = static_cast<const char16_t*>(text);
    // A wide text is read up to its first zero code unit.
    std::size_t n = 0;
    while (units[n] != 0) ++n;
    return platform::Utf16ToUtf8(std::u16string_view(units, n));
  }
  std::string_view bytes(static_cast<const char*>(text));
  if (platform::IsValidUtf8(bytes)) return std::string(bytes);
  return platform::ToUtf8(bytes, platform::CodePage::kAnsi);
}

char* TZECallback::Reserve(std::size_t bytes) {
  // Room for the text and a 32-bit zero after it.
  const std::size_t needed = ((bytes + 4) | 0x1FF) + 1;
  // The buffer only grows; a shorter reply reuses it.
  if (needed > capacity_) {
    buffer_ = std::make_unique<char[]>(needed);
    capacity_ = needed;
  }
  return buffer_.get();
}

void TZECallback::ReplyText(std::string_view utf8) {
  const std::u16string units = platform::Utf8ToUtf16(utf8);
  const std::size_t bytes = units.size() * sizeof(char16_t);
  char* out = Reserve(bytes);
  std::memcpy(out, units.data(), bytes);
  std::memset(out + bytes, 0, 4);
  record_->text1 = out;
  record_->wide = 1;
}

void TZECallback::ReplyBytes(std::string_view bytes) {
  char* out = Reserve(bytes.size());
  std::memcpy(out, bytes.data(), bytes.size());
  std::memset(out + bytes.size(), 0, 4);
  record_->text1 = out;
  record_->wide = 0;
  record_->arg1 = static_cast<std::int32_t>(bytes.size());
}

void TZECallback::ReplyNoText() { record_->text1 = nullptr; }

}  // namespace atualiza::archive

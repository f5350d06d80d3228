/*
 * Turns the program's UTF-8 text into wire bytes and back. Both directions go through DecodeUtf8,
 * which puts one U+FFFD in place of each byte that does not start a well-formed sequence, and
 * through AppendUtf8. ASCII replaces anything above 7 bits with '?'. The 8-bit encoding keeps the
 * low byte of each UTF-16 code unit and reads each byte back as U+0000..U+00FF. weDefault, or any
 * other value, raises ENetNoEncodingSpecified.
 */
#include "net/encoding.h"

#include "net/exceptions.h"

namespace atualiza::net {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the UTF-8 sequence starting at text[i] when it is well formed (no overlongs, no
// surrogates, nothing past U+10FFFF), else 0.
std::size_t WellFormedLength(std::string_view text, std::size_t i, char32_t& code_point) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t min;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would pass
  // U+10FFFF, so both fall to the failure branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong. ED A0 80 decodes to
  // 0xD800, a surrogate. Both return 0.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

}  // namespace

std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t length = WellFormedLength(text, i, cp);
    if (length == 0) {
      out.push_back(kReplacementCharacter);
      // Only the lead byte is consumed, so the following bytes are examined again. A truncated E2
      // 82 at the end therefore gives two U+FFFD.
      ++i;
    } else {
      out.push_back(cp);
      i += length;
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Values no UTF-8 sequence may carry become U+FFFD rather than malformed bytes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

TNetBytes TextToBytes(std::string_view text, TNetWireEncoding encoding) {
  if (encoding != weASCII && encoding != weUTF8 && encoding != we8Bit) {
    throw ENetNoEncodingSpecified();
  }
  TNetBytes bytes;
  if (text.empty()) return bytes;
  bytes.reserve(text.size());
  if (encoding == weUTF8) {
    // Text that is not valid UTF-8 goes out with U+FFFD in place of the bad bytes, as the
    // conversion from the program's text to UTF-8 would produce.
    std::string clean;
    // Decoding and re-encoding replaces bad bytes while leaving valid text byte for byte the same.
    for (char32_t cp : DecodeUtf8(text)) AppendUtf8(clean, cp);
    bytes.assign(clean.begin(), clean.end());
    return bytes;
  }
  for (char32_t cp : DecodeUtf8(text)) {
    if (encoding == weASCII) {
      // One '?' per code point, so a multi-byte character such as U+00E9 becomes a single '?'.
      bytes.push_back(cp < 0x80 ? static_cast<std::uint8_t>(cp) : '?');
    } else if (cp < 0x10000) {
      // For example, U+00E9 gives 0xE9, and U+20AC gives its low byte 0xAC.
      bytes.push_back(static_cast<std::uint8_t>(cp & 0xFF));
    } else {
      // Outside the basic plane a character is two UTF-16 code units (a surrogate pair); each
      // unit contributes its low byte.
      char32_t v = cp - 0x10000;
      // For example, U+1F600 gives v = 0xF600 and the units D83D and DE00, so the bytes are 0x3D
      // and 0x00.
      bytes.push_back(static_cast<std::uint8_t>((0xD800 + (v >> 10)) & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((0xDC00 + (v & 0x3FF)) & 0xFF));
    }
  }
  return bytes;
}

std::string BytesToText(const std::uint8_t* data, std::size_t size, TNetWireEncoding encoding) {
  if (encoding != weASCII && encoding != weUTF8 && encoding != we8Bit) {
    throw ENetNoEncodingSpecified();
  }
  std::string text;
  if (size == 0) return text;
  text.reserve(size);
  if (encoding == weUTF8) {
    for (char32_t cp : DecodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size))) {
      AppendUtf8(text, cp);
    }
    return text;
  }
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b = data[i];
    if (encoding == weASCII) {
      // Here '?' stands in for each byte at or above 0x80.
      text.push_back(b < 0x80 ? static_cast<char>(b) : '?');
    } else {
      // Each byte becomes the code point of the same value. For example, 0xE9 turns into the two
      // UTF-8 bytes C3 A9.
      AppendUtf8(text, b);
    }
  }
  return text;
}

}  // namespace atualiza::net

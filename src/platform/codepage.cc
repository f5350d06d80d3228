/*
 * Converts text between UTF-8 and the two 8-bit code pages, checks UTF-8 for well-formedness, and
 * converts UTF-8 to and from UTF-16. NextCodePoint is the one UTF-8 decoder every reading path
 * uses, and AppendUtf8 the one encoder every writing path uses, so ill-formed input is treated
 * alike everywhere: one byte is skipped per failure, and the converters put U+FFFD, or
 * kReplacementByte for a code page, in its place. A code-page byte is decoded by indexing the
 * upper-half table, and a character is encoded by searching that table. The functions share no
 * mutable state.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdint>

namespace atualiza::platform {
namespace {

// Upper halves (bytes 0x80-0xFF) of the two code pages; the lower halves are ASCII. Windows-1252
// leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D unassigned; like Windows, we give them the C1 control
// of the same value so that every byte survives a round trip.
constexpr std::array<char16_t, 128> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  //
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  //
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  //
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  //
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  //
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  //
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  //
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  //
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  //
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  //
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  //
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  //
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

constexpr std::array<char16_t, 128> kCp850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  //
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  //
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  //
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  //
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  //
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  //
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  //
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Appended by the converters for each ill-formed UTF-8 position and for each unpaired surrogate.
constexpr char32_t kReplacementChar = 0xFFFD;

// Any code page other than kOem falls to the Windows-1252 table, so callers must not pass kUtf8
// here.
const std::array<char16_t, 128>& HighHalf(CodePage code_page) {
  return code_page == CodePage::kOem ? kCp850High : kCp1252High;
}

// The caller must pass a value no greater than 0x10FFFF; every caller in this file does. For
// example, U+00E9 takes the two-byte branch: 0xE9 >> 6 = 3 gives C3, and 0xE9 & 0x3F = 0x29 gives
// A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `pos`, advancing it. Returns false (and skips one byte) for an
// ill-formed sequence.
bool NextCodePoint(std::string_view s, std::size_t& pos, char32_t& c) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    c = lead;
    ++pos;
    return true;
  }
  int length;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return false;
  }
  // Callers keep pos below s.size(), so the subtraction cannot wrap. A sequence cut short at the
  // end of the input is rejected here before any of its continuation bytes is read.
  if (s.size() - pos < static_cast<std::size_t>(length)) {
    ++pos;
    return false;
  }
  for (int i = 1; i < length; ++i) {
    std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // This check rejects overlong forms such as C0 80, which assembles to 0 and is below the minimum
  // of 0x80. It rejects surrogates, and also four-byte values past the Unicode range such as F4 90
  // 80 80, which assembles to 0x110000.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += length;
  return true;
}

}  // namespace

std::string ToUtf8(std::string_view bytes, CodePage code_page) {
  std::string out;
  out.reserve(bytes.size());
  // Rewrites the text so that each ill-formed sequence costs one byte of input and adds U+FFFD (EF
  // BF BD) to the output.
  if (code_page == CodePage::kUtf8) {
    for (std::size_t pos = 0; pos < bytes.size();) {
      char32_t c;
      AppendUtf8(out, NextCodePoint(bytes, pos, c) ? c : kReplacementChar);
    }
    return out;
  }
  const auto& high = HighHalf(code_page);
  for (char ch : bytes) {
    auto b = static_cast<std::uint8_t>(ch);
    // Every byte gives exactly one character. The table values are below 0x10000, so one input
    // byte becomes at most three output bytes, and the reserve is only a starting size.
    AppendUtf8(out, b < 0x80 ? b : high[b - 0x80]);
  }
  return out;
}

std::string FromUtf8(std::string_view utf8, CodePage code_page, bool* lossy) {
  bool lost = false;
  std::string out;
  if (code_page == CodePage::kUtf8) {
    // Any replacement makes the output differ from the input, so comparing the two strings tells
    // whether anything was lost.
    out = ToUtf8(utf8, CodePage::kUtf8);
    lost = out != utf8;
  } else {
    const auto& high = HighHalf(code_page);
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
      char32_t c;
      char encoded = kReplacementByte;
      bool found = false;
      if (NextCodePoint(utf8, pos, c)) {
        if (c < 0x80) {
          encoded = static_cast<char>(c);
          found = true;
        } else {
          // A linear search over the 128 entries, where the first index that matches gives the
          // byte. An ill-formed sequence never reaches it and keeps kReplacementByte.
          for (std::size_t i = 0; i < high.size(); ++i) {
            if (high[i] == c) {
              encoded = static_cast<char>(0x80 + i);
              found = true;
              break;
            }
          }
        }
      }
      lost |= !found;
      out += encoded;
    }
  }
  // lossy is written only when it is non-null and is always set, so a value left over from an
  // earlier call is overwritten.
  if (lossy) *lossy = lost;
  return out;
}

// Stops at the first ill-formed sequence. An empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t c;
    if (!NextCodePoint(bytes, pos, c)) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t c;
    if (!NextCodePoint(utf8, pos, c)) c = kReplacementChar;
    // Code points at or above 0x10000 become a surrogate pair. For example, U+1F600 minus 0x10000
    // is 0xF600. Then 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // A high surrogate is combined only when a low surrogate follows it directly. Otherwise it
    // falls to the next branch as unpaired, and so does a lone low surrogate.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // The inverse of the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra ++i consumes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementChar;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace atualiza::platform

// Code pages: conversions between the 8-bit code pages of the system the updater was made for
// (a Brazilian Portuguese Windows: ANSI = Windows-1252, OEM = code page 850) and UTF-8, plus
// UTF-8 <-> UTF-16 for the places that count UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

namespace atualiza::platform {

enum class CodePage {
  kAnsi,  // Windows-1252
  kOem,   // IBM code page 850
  kUtf8,
};

// Character written in place of what a code page cannot represent.
inline constexpr char kReplacementByte = '?';

// Decodes 8-bit text to UTF-8. Every byte of both code pages has a character (Windows-1252's five
// unassigned bytes map to the C1 controls of the same value, as Windows does), so this never
// loses anything. For kUtf8 the bytes are returned with invalid sequences replaced by U+FFFD.
std::string ToUtf8(std::string_view bytes, CodePage code_page);

// Encodes UTF-8 text in a code page. Characters the code page lacks (and invalid UTF-8) become
// kReplacementByte; `lossy`, when given, tells whether that happened.
std::string FromUtf8(std::string_view utf8, CodePage code_page, bool* lossy = nullptr);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD; an unpaired surrogate as well.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace atualiza::platform

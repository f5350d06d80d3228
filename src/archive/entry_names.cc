/*
 * Decodes stored entry names, and hashes and compares them without regard to case. DecideEncoding
 * picks an encoding per record, and DecodeEntryName applies it and turns backslashes into slashes.
 * NameHash and SameName both upper-case the UTF-16 units that Utf16Units yields from UTF-8, using
 * UpperCaseUnit, so names that compare equal also hash equal. HashPlainName hashes plain stored
 * bytes the way NameHash hashes ASCII.
 */
#include "archive/entry_names.h"

#include <zlib.h>

#include "platform/codepage.h"

namespace atualiza::archive {
namespace {

std::uint32_t Crc32(std::string_view bytes) {
  // The standard CRC-32 via zlib, the checksum the Unicode Path and Comment fields carry.
  return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                          reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Reads UTF-8 as a sequence of UTF-16 code units; malformed bytes read as U+FFFD.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view s) : s_(s) {}

  // False at the end.
  bool Next(char16_t& unit) {
    if (pending_ != 0) {
      unit = pending_;
      pending_ = 0;
      return true;
    }
    if (pos_ >= s_.size()) return false;
    auto b = static_cast<unsigned char>(s_[pos_]);
    if (b < 0x80) {
      ++pos_;
      unit = b;
      return true;
    }
    // The lead byte gives the count of continuation bytes; a stray continuation byte, or a byte
    // from 0xF8 up, gives 0 and is rejected below.
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    // Keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuation bytes.
    char32_t cp = b & (0x3F >> extra);
    bool ok = extra > 0;
    for (int k = 1; ok && k <= extra; ++k) {
      if (pos_ + k >= s_.size()) {
        ok = false;
        break;
      }
      auto c = static_cast<unsigned char>(s_[pos_ + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // A bad sequence yields U+FFFD and consumes only its lead byte, so the bytes after it are read
    // again as new starts.
    if (!ok || cp > 0x10FFFF) {
      ++pos_;
      unit = 0xFFFD;
      return true;
    }
    pos_ += static_cast<std::size_t>(extra) + 1;
    // Code points past the BMP become a surrogate pair, and the low half is held for the next
    // call: U+1F600 gives 0xF600 after the subtraction, so 0xD83D now and 0xDE00 next.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit = static_cast<char16_t>(0xD800 + (cp >> 10));
      pending_ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      unit = static_cast<char16_t>(cp);
    }
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  char16_t pending_ = 0;
};

}  // namespace

std::optional<std::string_view> UnicodeFieldText(std::string_view extra, std::uint16_t tag,
                                                 std::string_view raw) {
  auto field = FindExtraField(extra, tag);
  // The field holds a version byte, a 4-byte CRC-32 of the stored bytes and then the text, so a
  // field under 5 bytes cannot be valid.
  if (!field || field->size() < 5 || (*field)[0] != 1) return std::nullopt;
  const std::uint32_t crc = zip::Le32(field->data() + 1);
  if (crc != Crc32(raw)) return std::nullopt;
  std::string_view text = field->substr(5);
  if (!platform::IsValidUtf8(text)) return std::nullopt;
  return text;
}

TZAEncodingOpts DecideEncoding(std::uint16_t flags, std::uint16_t version_made_by,
                               std::string_view raw_name, std::string_view extra,
                               std::string_view raw_comment) {
  if (flags & kUtf8NameFlag) return zeoUTF8;
  if (UnicodeFieldText(extra, kUnicodePathTag, raw_name)) return zeoUPath;
  if (UnicodeFieldText(extra, kUnicodeCommentTag, raw_comment)) return zeoUPath;
  // Host 0 (MS-DOS) and 6 (OS/2 HPFS) wrote the OEM code page; 2866 (0x0B32) is how one
  // Windows archiver marks OEM names too.
  if (version_made_by <= 255 || (version_made_by >= 1536 && version_made_by <= 1791) ||
      version_made_by == 2866) {
    return zeoOEM;
  }
  return zeoNone;
}

bool NeedsConversion(std::string_view raw) {
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    // Bytes 31 to 126 pass as they are; 127, 128 and up, and anything below 31 need decoding.
    if (b > 126 || b < 31) return true;
  }
  return false;
}

std::string DecodeEntryName(std::string_view raw_name, std::string_view extra,
                            TZAEncodingOpts encoding) {
  std::string name;
  // zeoUPath always consults its field; the other encodings convert only bytes that need it, and
  // otherwise leave name empty.
  if (encoding == zeoUPath || NeedsConversion(raw_name)) {
    switch (encoding) {
      case zeoOEM:
        name = platform::ToUtf8(raw_name, platform::CodePage::kOem);
        break;
      case zeoUTF8:
        name = platform::IsValidUtf8(raw_name)
                   ? std::string(raw_name)
                   : platform::ToUtf8(raw_name, platform::CodePage::kAnsi);
        break;
      case zeoUPath:
        if (auto text = UnicodeFieldText(extra, kUnicodePathTag, raw_name)) name = *text;
        break;
      default:
        name = platform::ToUtf8(raw_name, platform::CodePage::kAnsi);
        break;
    }
  }
  // An empty result (plain bytes left untouched, or a missing Unicode field) or an all-ASCII one
  // falls back to the ANSI reading of the stored bytes.
  if (name.empty() || IsAscii(name)) name = platform::ToUtf8(raw_name, platform::CodePage::kAnsi);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

char16_t UpperCaseUnit(char16_t u) {
  namespace table = upper_case_table;
  constexpr unsigned kMask = (1u << table::kBlockBits) - 1;
  // Two-level lookup: with 6-bit blocks, unit 0x0061 is in block 1 at offset 0x21, so its delta
  // sits at index (kBlockRow[1] << 6) | 0x21.
  const unsigned row = table::kBlockRow[u >> table::kBlockBits];
  return static_cast<char16_t>(u + table::kRowDeltas[(row << table::kBlockBits) | (u & kMask)]);
}

namespace {

// One step of the ELF hash: h = (h << 4) + unit; the top nibble, when set, is folded into bits
// 4-7 and cleared. Written without a branch: (t ^ (g >> 24)) & 0x0FFFFFFF equals
// (t & 0x0FFFFFFF) ^ ((t >> 24) & 0xF0), which keeps the dependency chain short.
inline std::uint32_t ElfStep(std::uint32_t h, std::uint32_t unit) {
  std::uint32_t t = (h << 4) + unit;
  // Example: h = 0x0F000000 and unit 0 give t = 0xF0000000, whose top nibble folds to 0xF0 while
  // bits 28 to 31 clear, so the result is 0xF0.
  return (t & 0x0FFFFFFFu) ^ ((t >> 24) & 0xF0u);
}

}  // namespace

std::uint32_t NameHash(std::string_view name) {
  std::uint32_t h = 0;
  std::size_t i = 0;
  // Plain ASCII, the common case, hashes straight from the bytes.
  for (; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) break;
    h = ElfStep(h, c >= 'a' && c <= 'z' ? c - 32u : c);
  }
  if (i == name.size()) return h;
  // From the first non-ASCII byte on, the rest is decoded to UTF-16 and each unit is upper-cased;
  // the ASCII prefix already hashed stays, since each ASCII byte is one unit.
  Utf16Units units(name.substr(i));
  for (char16_t unit; units.Next(unit);) h = ElfStep(h, UpperCaseUnit(unit));
  return h;
}

bool IsPlainName(std::string_view raw) {
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b > 126 || b < 31 || b == '\\') return false;
  }
  return true;
}

bool HashPlainName(std::string_view raw, std::uint32_t& hash) {
  std::uint32_t h = 0;
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b > 126 || b < 31 || b == '\\') return false;
    h = ElfStep(h, b >= 'a' && b <= 'z' ? b - 32u : b);
  }
  hash = h;
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x != y &&
          UpperCaseUnit(static_cast<char16_t>(x)) != UpperCaseUnit(static_cast<char16_t>(y))) {
        return false;
      }
    }
    return true;
  }
  Utf16Units ua(a), ub(b);
  for (;;) {
    char16_t x = 0, y = 0;
    bool more_a = ua.Next(x), more_b = ub.Next(y);
    // One name running out first means the names differ in length in code units.
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (UpperCaseUnit(x) != UpperCaseUnit(y)) return false;
  }
}

}  // namespace atualiza::archive

// Wildcard matching as the system the updater was made for does it: "*" matches any run of
// characters, "?" exactly one, any other character itself once letter case is folded. The
// platform layer (directory enumeration), the archive component (file specifications) and the
// extraction engine (entry selection) match with it; the engine is a self-contained library, so
// this is header-only and needs the standard library alone. Texts come as UTF-16 (the callers
// convert with platform::Utf8ToUtf16).
//
// The callers agree on the matching and differ in the folding, which FoldRules states: what one
// character is for "?", which letters fold, whether "\" separates folders. The archive component
// folds with its own name folding (the one its name hash uses) and uses Match alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace atualiza::wildcard {

// Whether `text` matches `pattern`, both already folded, unit for unit: "*" any run, "?" one
// unit. Greedy, backtracking only to the last "*": linear in practice, never exponential.
template <typename Unit>
bool Match(std::basic_string_view<Unit> pattern, std::basic_string_view<Unit> text) {
  constexpr std::size_t kNone = std::basic_string_view<Unit>::npos;
  std::size_t p = 0, t = 0, star = kNone, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == Unit('?') || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == Unit('*')) {
      star = p++;
      resume = t;
    } else if (star != kNone) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Unit('*')) ++p;
  return p == pattern.size();
}

// How a text is folded before matching.
struct FoldRules {
  // A surrogate pair is one character (else each UTF-16 code unit is one, so "?" matches half a
  // character beyond the Basic Multilingual Plane).
  bool code_points = false;
  // Latin Extended-A letters fold too (else only ASCII and Latin-1 letters do).
  bool latin_extended_a = false;
  // "\" reads as "/".
  bool backslash_is_slash = false;
};

// `units` as Match compares it: one element per character as `rules` count them, letters in
// lower case. Folding to lower or to upper case makes the same letters equal: the case pairs of
// ASCII, Latin-1 (not U+00D7/U+00F7, nor U+00FF, whose upper case lies outside Latin-1) and,
// with the rule, Latin Extended-A.
inline std::u32string Folded(std::u16string_view units, FoldRules rules) {
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (rules.code_points && c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (rules.backslash_is_slash && c == U'\\') c = U'/';
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
      c += 0x20;
    } else if (rules.latin_extended_a && c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 &&
               c != 0x138 && c != 0x149 && c != 0x17F) {
      // Latin Extended-A pairs upper/lower as even/odd, except in the runs 0x139-0x148 and
      // 0x179-0x17E, where the upper case letters are odd.
      const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
      if (odd_upper ? (c % 2 == 1) : (c % 2 == 0)) c += 1;
    }
    out.push_back(c);
  }
  return out;
}

// Whether `name` matches `pattern`, both folded by `rules`.
inline bool Matches(std::u16string_view pattern, std::u16string_view name, FoldRules rules) {
  const std::u32string folded_pattern = Folded(pattern, rules);
  const std::u32string folded_name = Folded(name, rules);
  return Match<char32_t>(folded_pattern, folded_name);
}

}  // namespace atualiza::wildcard

#include "platform/directory.h"

#include <cstdint>

#include "platform/codepage.h"

namespace atualiza::platform {
namespace {

// Simple case folding for the letters of the Latin-1 range, which covers the names of the
// programs the updater deals with.
char32_t FoldCase(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  return c;
}

std::u32string Folded(std::string_view utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  std::u32string out;
  out.reserve(wide.size());
  for (char16_t c : wide) out += FoldCase(c);
  return out;
}

}  // namespace

bool WildcardMatch(std::string_view pattern_utf8, std::string_view name_utf8) {
  std::u32string pattern = Folded(pattern_utf8);
  std::u32string name = Folded(name_utf8);
  // Greedy matching with backtracking to the last `*`: linear in practice, never exponential.
  std::size_t p = 0, n = 0, star = std::u32string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = n;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace atualiza::platform

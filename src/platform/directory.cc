#include "platform/directory.h"

#include "common/wildcard.h"
#include "platform/codepage.h"

namespace atualiza::platform {

bool WildcardMatch(std::string_view pattern_utf8, std::string_view name_utf8) {
  // Letter case of ASCII and Latin-1 folded, which covers the names of the programs the updater
  // deals with; "?" stands for one UTF-16 code unit; "\" is a character like any other.
  constexpr wildcard::FoldRules kFileNameRules{
      .code_points = false, .latin_extended_a = false, .backslash_is_slash = false};
  return wildcard::Matches(Utf8ToUtf16(pattern_utf8), Utf8ToUtf16(name_utf8), kFileNameRules);
}

}  // namespace atualiza::platform

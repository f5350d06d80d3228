/*
 * Decides which archive entries a run selects and turns an entry name into a relative output path
 * that stays inside the destination. Masks and names are both converted from UTF-8 to code points
 * and folded by the same rules, where case is ignored and "\" reads as "/", before wildcard
 * matching. SpecMatches adds the dot rules and last-component matching, and Selected combines the
 * include and exclude lists on top of it. OutputName checks the raw bytes instead and rebuilds the
 * path component by component.
 */
#include "name_rules.h"

#include "common/wildcard.h"
#include "platform/codepage.h"

namespace atualiza::engine {
namespace {

// Entry names and masks: "?" stands for one code point, "\" reads as "/", and the letters of
// ASCII, Latin-1 and Latin Extended-A fold (the letters of the code pages the original names come
// from).
constexpr wildcard::FoldRules kEntryNameRules{
    .code_points = true, .latin_extended_a = true, .backslash_is_slash = true};

std::u32string Folded(std::string_view utf8) {
  return wildcard::Folded(platform::Utf8ToUtf16(utf8), kEntryNameRules);
}

// The dot rules apply only when the plain match fails and the name has no dot. For example,
// pattern "readme.*" against "readme" fails plainly, so "readme" is matched against "readme" and
// succeeds.
bool MatchWithDotRule(std::u32string_view pattern, std::u32string_view name) {
  if (wildcard::Match(pattern, name)) return true;
  // "name.*" also matches "name" without any dot, so "*.*" matches every name.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == U".*" &&
      name.find(U'.') == std::u32string_view::npos) {
    return wildcard::Match(pattern.substr(0, pattern.size() - 2), name);
  }
  // "name." matches "name" without any dot ("*." matches the names without an extension).
  if (pattern.size() >= 2 && pattern.back() == U'.' && pattern[pattern.size() - 2] != U'.' &&
      name.find(U'.') == std::u32string_view::npos) {
    return wildcard::Match(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

}  // namespace

bool SpecMatches(std::string_view mask, std::string_view name) {
  std::u32string pattern = Folded(mask);
  std::u32string folded = Folded(name);
  while (!pattern.empty() && pattern.front() == U'/') pattern.erase(0, 1);
  std::u32string_view subject = folded;
  if (!subject.empty() && subject.back() == U'/') subject.remove_suffix(1);  // folder entry
  if (MatchWithDotRule(pattern, subject)) return true;
  // A mask without "/" is retried against the last component, so "a.txt" matches "docs/a.txt".
  if (pattern.find(U'/') == std::u32string::npos) {
    std::size_t slash = subject.rfind(U'/');
    if (slash != std::u32string_view::npos) {
      return MatchWithDotRule(pattern, subject.substr(slash + 1));
    }
  }
  return false;
}

bool Selected(std::string_view name, const std::vector<std::string>& masks,
              const std::vector<std::string>& excluded) {
  // An empty include list starts as selected, and exclusions are still checked afterwards.
  bool in = masks.empty();
  for (const std::string& mask : masks) {
    if (SpecMatches(mask, name)) {
      in = true;
      break;
    }
  }
  if (!in) return false;
  for (const std::string& mask : excluded) {
    if (SpecMatches(mask, name)) return false;
  }
  return true;
}

bool OutputName(std::string_view entry_name, bool keep_folders, std::string* out,
                std::string* why) {
  out->clear();
  // NUL is tested before the control-character loop so that it gets its own message.
  if (entry_name.find('\0') != std::string_view::npos) {
    *why = "the name contains a NUL character";
    return false;
  }
  for (char c : entry_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      *why = "the name contains a control character";
      return false;
    }
  }
  std::string name(entry_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // Only the last component is kept, so "a/b/" yields an empty base.
  if (!keep_folders) {
    std::size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base == "." || base == "..") {
      *why = "the name ends in \"" + base + "\"";
      return false;
    }
    *out = base;
    return true;  // empty: a folder entry
  }
  if (!name.empty() && name.front() == '/') {
    *why = "the name is an absolute path";
    return false;
  }
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    *why = "the name begins with a drive letter";
    return false;
  }
  std::size_t start = 0;
  // Using "<=" lets the text after the last slash be handled too. Empty and "." parts are dropped,
  // so "a//./b/" builds "a/b", and the trailing "/" is restored below.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view part(name.data() + start, slash - start);
    if (part == "..") {
      *why = "the name has a \"..\" component";
      return false;
    }
    if (!part.empty() && part != ".") {
      if (!out->empty()) out->push_back('/');
      out->append(part);
    }
    start = slash + 1;
  }
  // A name such as "./" leaves `out` empty, gets no slash, and still returns true.
  if (!name.empty() && name.back() == '/' && !out->empty()) out->push_back('/');
  return true;
}

std::string QuotedName(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "'";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // For example, byte 0x1B is written as the four characters \x1B.
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string FoldedPath(std::string_view path) {
  std::string out(path);
  // Only ASCII A–Z change; every other byte, including those of UTF-8 sequences, is kept as is.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace atualiza::engine

// Which entries a run selects (file specifications with the original platform's wildcards) and
// where a selected entry may be written (output names that cannot leave the destination).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace atualiza::engine {

// Whether `name` (an entry name with "/" separators) matches `mask`: `*` any run of characters,
// `?` one character, letter case ignored, "\" and "/" both separate folders. A mask
// without a folder part also matches the name's last component, and a trailing ".*" also
// matches names without a dot ("*.*" matches every name), as on the original platform.
bool SpecMatches(std::string_view mask, std::string_view name);

// Selected: matches one of `masks` (an empty list selects everything) and none of `excluded`.
bool Selected(std::string_view name, const std::vector<std::string>& masks,
              const std::vector<std::string>& excluded);

// The relative output path of an entry: with `keep_folders` the stored path, else its last
// component. Returns false with `why` when the name is empty or would leave the destination:
// absolute paths, drive letters, ".." components, control characters (NUL included: the original
// platform allows none of them in a file name). "\" counts as a separator.
bool OutputName(std::string_view entry_name, bool keep_folders, std::string* out, std::string* why);

// `text` in single quotes for a message, control characters written as \xNN, so a hostile name
// can neither cut the message short (NUL) nor reach a terminal or log as a control sequence.
std::string QuotedName(std::string_view text);

// `path` with ASCII letters folded to lower case: two output paths equal after this name one
// file on the original platform.
std::string FoldedPath(std::string_view path);

}  // namespace atualiza::engine

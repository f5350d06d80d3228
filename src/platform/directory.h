// Directory enumeration with the wildcard rules of the system the updater was made for: `*`
// matches any run of characters, `?` exactly one, and letter case is ignored (PROG.EXE matches
// *.exe), because that file system ignores case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace atualiza::platform {

struct DirectoryEntry {
  std::string name;  // file name only, no folder
  bool is_folder = false;
  bool is_hidden = false;  // the name starts with "."
};

// Whether `name` matches `pattern` (`*`, `?`, case ignored for ASCII and Latin-1 letters).
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Entries of the folder part of `mask` whose names match its name part ("/opt/app/*.exe"), in
// the order the OS reports them; "." and ".." are never reported. A folder that does not exist or
// cannot be read gives an empty list.
std::vector<DirectoryEntry> EnumerateDirectory(const std::string& mask);

}  // namespace atualiza::platform

/*
 * Lists the entries of one folder whose names pass WildcardMatch against the name part of a mask,
 * marking which are folders and which names start with a dot.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/files.h"

namespace atualiza::platform {

std::vector<DirectoryEntry> EnumerateDirectory(const std::string& mask) {
  std::vector<DirectoryEntry> entries;
  std::string folder = FolderPart(mask);
  std::string pattern = NamePart(mask);
  // An empty folder part lists the current directory; a folder that cannot be opened gives an
  // empty list rather than an error.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!dir) return entries;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    DirectoryEntry found;
    found.name = name;
    found.is_hidden = name.front() == '.';
    if (entry->d_type == DT_DIR) {
      found.is_folder = true;
    } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      // Follow links as the original file system would see the target.
      found.is_folder = FolderExists(folder + name);
    }
    entries.push_back(std::move(found));
  }
  return entries;
}

}  // namespace atualiza::platform

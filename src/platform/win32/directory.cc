// Directory enumeration on Windows: FindFirstFileW/FindNextFileW match the wildcards themselves,
// without regard to letter case, as the updater's names were always matched. One difference is
// taken out: the system also matches a name's short 8.3 alias ("*.htm" finds "page.html" through
// "PAGE~1.HTM"), and a name found only through its alias is left out. Besides a leading ".", the
// system's own hidden attribute makes an entry hidden.
#include "platform/directory.h"

#include "platform/files.h"
#include "platform/win32/text.h"

namespace atualiza::platform {

std::vector<DirectoryEntry> EnumerateDirectory(const std::string& mask) {
  std::vector<DirectoryEntry> entries;
  const std::string folder = FolderPart(mask);
  const std::string pattern = NamePart(mask);
  if (pattern.empty()) return entries;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(win32::Widen(mask).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = win32::Narrow(found.cFileName);
    if (name.empty() || name == "." || name == "..") continue;
    if (found.cAlternateFileName[0] != L'\0' && !WildcardMatch(pattern, name) &&
        WildcardMatch(pattern, win32::Narrow(found.cAlternateFileName))) {
      continue;
    }
    DirectoryEntry entry;
    entry.name = name;
    entry.is_hidden = name.front() == '.' || (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Follow links as the original file system would see the target.
      entry.is_folder = FolderExists(folder + name);
    } else {
      entry.is_folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return entries;
}

}  // namespace atualiza::platform

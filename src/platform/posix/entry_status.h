// The POSIX file status in the platform's portable form, shared by the file and folder handles.
#pragma once

#include <sys/stat.h>

#include "platform/file_handle.h"

namespace atualiza::platform::posix {

inline void ToEntryStatus(const struct stat& st, EntryStatus* status) {
  if (S_ISREG(st.st_mode)) {
    status->kind = EntryKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    status->kind = EntryKind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    status->kind = EntryKind::kLink;
  } else {
    status->kind = EntryKind::kOther;
  }
  status->size = static_cast<std::uint64_t>(st.st_size);
  status->modified = static_cast<std::int64_t>(st.st_mtime);
  status->permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
}

}  // namespace atualiza::platform::posix

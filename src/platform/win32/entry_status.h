// The Windows file status in the platform's portable form, shared by the file and folder handles
// (defined in file_handle.cc).
#pragma once

#include "platform/file_handle.h"
#include "platform/win32/text.h"

namespace atualiza::platform::win32 {

// The status of the file or folder open at `handle`; a handle opened on a link itself (with
// FILE_FLAG_OPEN_REPARSE_POINT) reports kLink. 0 or the error number.
int StatusOf(HANDLE handle, EntryStatus* status);

}  // namespace atualiza::platform::win32

// The running program's own resources on Windows: the resource section of the executable the
// process was started from, as the loader mapped it.
#pragma once

#include <vector>

#include "platform/resources.h"

namespace atualiza::platform::win32 {

// Every resource of the process's executable, in the order of its resource directory (types,
// then names, then languages, each named entries first and numbers in ascending order), found
// with FindResourceExW and read through LoadResource, LockResource and SizeofResource. The data
// views point into the mapped image, which stays as long as the process; empty for an
// executable without a resource section.
std::vector<Resource> ProgramModuleResources();

}  // namespace atualiza::platform::win32

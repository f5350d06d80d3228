// ModulePath (library.h), apart from the library loader: it is all the extraction engine's images
// take of library.h, and they take it without dlopen and the rest.
#include <dlfcn.h>

#include "platform/library.h"

namespace atualiza::platform {

std::string ModulePath(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

}  // namespace atualiza::platform

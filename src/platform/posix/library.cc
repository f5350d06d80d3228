#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

namespace atualiza::platform {

const char* const kSharedLibraryExtension = ".so";

bool SharedLibrary::Load(const std::string& path) {
  Release();
  error_text_.clear();
  error_code_ = 0;
  // RTLD_LOCAL keeps the library's symbols to itself, so two builds of one library cannot mix.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* text = dlerror();
    error_text_ = text ? text : "unknown error";
    // The dynamic linker gives a text but no error number: a file that is not there is ENOENT
    // (or whatever else keeps it from being looked at), one that is there but is no loadable
    // library for this program is ENOEXEC.
    struct stat info;
    if (path.find('/') == std::string::npos) {
      error_code_ = ENOENT;
    } else {
      error_code_ = stat(path.c_str(), &info) != 0 ? errno : ENOEXEC;
    }
    return false;
  }
  return true;
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

void SharedLibrary::Release() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace atualiza::platform

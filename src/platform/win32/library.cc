// Library loading on Windows: LoadLibraryExW with the system's critical-error boxes suppressed
// for the call (a library on a missing disk must not stop the program with a box), so a failure
// comes back to the caller only. A path with a folder loads with LOAD_WITH_ALTERED_SEARCH_PATH:
// the libraries it needs are looked for beside it first.
#include "platform/library.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/win32/text.h"

namespace atualiza::platform {

const char* const kSharedLibraryExtension = ".dll";

bool SharedLibrary::Load(const std::string& path) {
  Release();
  error_text_.clear();
  error_code_ = 0;
  const bool has_folder = path.find_first_of("/\\:") != std::string::npos;
  DWORD old_mode = 0;
  const bool mode_set =
      ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  // The system adds ".dll" to a file name without an extension (a temporary file's, say); a
  // trailing dot asks for the file as named.
  std::string file = path;
  if (has_folder && NamePart(file).find('.') == std::string::npos) file += '.';
  HMODULE module = ::LoadLibraryExW(win32::Widen(file).c_str(), nullptr,
                                    has_folder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  const DWORD error = ::GetLastError();
  if (mode_set) ::SetThreadErrorMode(old_mode, nullptr);
  if (module == nullptr) {
    error_text_ = path + ": " + win32::Win32ErrorText(error);
    // As on every platform: a file that cannot be looked at gives its own number (ENOENT for one
    // that is not there, or a name without a folder the search did not find); one that is there
    // but does not load (no library, another processor's, a library it needs is missing) is
    // ENOEXEC.
    if (!has_folder) {
      error_code_ = ENOENT;
    } else if (::GetFileAttributesW(win32::Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
      error_code_ = win32::NotFoundErrno(path);
    } else {
      error_code_ = ENOEXEC;
    }
    return false;
  }
  handle_ = module;
  return true;
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  const FARPROC function = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  void* address = nullptr;
  static_assert(sizeof address == sizeof function);
  std::memcpy(&address, &function, sizeof address);
  return address;
}

void SharedLibrary::Release() {
  if (handle_) {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
}

}  // namespace atualiza::platform

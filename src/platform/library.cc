// What a loaded library handle does alike on every system: its ownership. Loading, symbol lookup
// and release are the system's (posix/library.cc, win32/library.cc).
#include "platform/library.h"

#include <utility>

namespace atualiza::platform {

SharedLibrary::~SharedLibrary() { Release(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(other.handle_),
      error_text_(std::move(other.error_text_)),
      error_code_(other.error_code_) {
  other.handle_ = nullptr;
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    error_text_ = std::move(other.error_text_);
    error_code_ = other.error_code_;
    other.handle_ = nullptr;
  }
  return *this;
}

}  // namespace atualiza::platform

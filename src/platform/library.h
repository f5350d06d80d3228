// Loading shared libraries at run time.
#pragma once

#include <string>

namespace atualiza::platform {

// A loaded shared library, released when the object goes away.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library at `path`. On failure returns false and keeps the platform's text for the
  // error in error_text().
  bool Load(const std::string& path);
  // The address of an exported symbol, or nullptr when the library does not export it.
  void* Symbol(const char* name) const;
  void Release();

  bool is_loaded() const { return handle_ != nullptr; }
  const std::string& error_text() const { return error_text_; }

 private:
  void* handle_ = nullptr;
  std::string error_text_;
};

// The file-name extension of shared libraries on this platform, with its dot (".so").
extern const char* const kSharedLibraryExtension;

}  // namespace atualiza::platform

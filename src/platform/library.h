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
  // error in error_text() and an OS error code in error_code(): the code for a file that cannot
  // be looked at (ENOENT for one that is not there, or a name without a folder that the search
  // did not find), else the code for a file that is no loadable library for this program.
  bool Load(const std::string& path);
  // The address of an exported symbol, or nullptr when the library does not export it.
  void* Symbol(const char* name) const;
  void Release();

  bool is_loaded() const { return handle_ != nullptr; }
  const std::string& error_text() const { return error_text_; }
  int error_code() const { return error_code_; }

 private:
  void* handle_ = nullptr;
  std::string error_text_;
  int error_code_ = 0;
};

// The file-name extension of shared libraries on this platform, with its dot (".so").
extern const char* const kSharedLibraryExtension;

// The path of the loaded module (shared library or executable) whose code or data holds
// `address`, as it was loaded; empty when no module holds it. A shared library finds its own file
// with the address of one of its functions. Needs nothing beyond the C library (the extraction
// engine compiles it into its images).
std::string ModulePath(const void* address);

}  // namespace atualiza::platform

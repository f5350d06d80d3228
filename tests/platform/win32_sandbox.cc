// The test sandbox (support/sandbox.h) on Windows: a new folder under the system's temporary
// folder, its path in the platform layer's form (UTF-8, "/"), removed with everything in it.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::testing {
namespace {

// Asks WideCharToMultiByte for the UTF-8 length first, then fills a string of that size; an empty
// path gives an empty string, and every backslash becomes "/" to match the platform layer's paths.
std::string Utf8(const std::wstring& wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace

Sandbox::Sandbox() {
  wchar_t temp[MAX_PATH + 2];
  // GetTempPathW returns the required size when the buffer is too small, so a result above
  // MAX_PATH + 1 means the path did not fit.
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, temp);
  if (n == 0 || n > MAX_PATH + 1) throw std::runtime_error("no temporary folder");
  // Shared by every sandbox in the process, so two made within the same tick still get different
  // names.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder =
        std::wstring(temp, n) + L"atualiza-test-" + std::to_wstring(::GetCurrentProcessId()) +
        L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64() & 0xFFFF);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
      path_ = Utf8(folder);
      return;
    }
    // Only a name clash earns another attempt, up to 100; any other failure ends the loop and
    // throws.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a sandbox folder");
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // u8path keeps characters beyond ASCII intact, and the error-code overload keeps the destructor
  // from throwing.
  std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
}

std::string Sandbox::Write(std::string_view name, std::string_view bytes) const {
  std::string file = *this / name;
  WriteBytes(std::filesystem::u8path(file), bytes);
  return file;
}

}  // namespace atualiza::testing

// A program for the process-start tests on Windows: it waits (for at most ten seconds) for a file
// "go" beside itself, so the starter must return before it ends, then writes the count of
// arguments it was given to "started" beside itself.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** /*argv*/) {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  std::wstring folder(path, n);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  for (int i = 0; i < 1000; ++i) {
    if (::GetFileAttributesW((folder + L"go").c_str()) != INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(10);
  }
  HANDLE out = ::CreateFileW((folder + L"started").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  const std::string text = std::to_string(argc - 1) + "\n";
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(out);
  return 0;
}

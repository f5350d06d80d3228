// Process start on Windows: CreateProcessW with the file as the application name, so the system
// neither searches for it nor adds ".exe", and its quoted path as the whole command line (no
// arguments). A new process is nobody's child to wait for here; both handles are closed at once.
#include "platform/process.h"

// text.h brings windows.h, which shellapi.h needs first.
#include "platform/win32/text.h"
// clang-format off
#include <shellapi.h>
// clang-format on

namespace atualiza::platform {

bool StartProcess(const std::string& command_line) {
  if (command_line.empty()) return false;
  const std::wstring application = win32::Widen(command_line);
  std::wstring line = L"\"" + application + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  // Wine starts a Linux program without a process handle, and its thread value is then no
  // handle at all; closing it could close one of ours.
  if (process.hProcess != nullptr) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  return true;
}

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.push_back(win32::Narrow(list[i]));
    ::LocalFree(list);
  }
  return arguments;
}

bool StandardErrorIsTerminal() {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error != nullptr && error != INVALID_HANDLE_VALUE &&
         ::GetFileType(error) == FILE_TYPE_CHAR && ::GetConsoleMode(error, &mode);
}

long CurrentProcessNumber() { return static_cast<long>(::GetCurrentProcessId()); }

long CurrentThreadNumber() { return static_cast<long>(::GetCurrentThreadId()); }

}  // namespace atualiza::platform

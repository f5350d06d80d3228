// The platform layer's conversions at the system boundary; it brings windows.h.
#include "platform/win32/text.h"
// After windows.h.
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/support/program_run.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace atualiza::app::test_support {
namespace {

// How long the Linux tool may take; it makes packages of a few MiB.
constexpr auto kLinuxToolDeadline = std::chrono::seconds(120);

using platform::win32::Widen;

// `argument` as the C runtime's command-line parser reads it back: quoted, with the backslashes
// before a quote (and before the closing quote) doubled.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Reads a pipe to its end on a thread of its own, so that neither stream can fill up and stall
// the program while the other is read.
class PipeReader {
 public:
  explicit PipeReader(HANDLE read_end)
      : read_end_(read_end), thread_([this] {
          char buffer[65536];
          DWORD n = 0;
          while (::ReadFile(read_end_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            text_.append(buffer, n);
          }
        }) {}
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
    ::CloseHandle(read_end_);
  }
  std::string Take() {
    thread_.join();
    return std::move(text_);
  }

 private:
  HANDLE read_end_;
  std::string text_;
  std::thread thread_;
};

// A pipe whose write end the child inherits.
void MakePipe(HANDLE* read_end, HANDLE* write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(read_end, write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
}

// Wine's kernel32 exports that name a Windows path as Linux sees it, and back.
std::string LinuxName(const std::string& windows_path) {
  using UnixName = char*(CDECL*)(const WCHAR*);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) throw std::runtime_error("not under Wine: no Linux to run tools on");
  char* name = unix_name(Widen(windows_path).c_str());
  if (name == nullptr) throw std::runtime_error("Wine has no Linux name for " + windows_path);
  std::string path = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return path;
}

std::string WindowsName(const std::string& linux_path) {
  using DosName = WCHAR*(CDECL*)(const char*);
  const auto dos_name = reinterpret_cast<DosName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (dos_name == nullptr) throw std::runtime_error("not under Wine: no Linux to run tools on");
  WCHAR* name = dos_name(linux_path.c_str());
  if (name == nullptr) throw std::runtime_error("Wine has no Windows name for " + linux_path);
  std::string path = platform::win32::Narrow(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return path;
}

// `text` as one word of the Linux shell.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, ErrorStream error_stream,
                      int time_limit_seconds) {
  if (argv.empty()) throw std::invalid_argument("RunProgram: no program");
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += Quote(Widen(arg));
  }
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  MakePipe(&out_read, &out_write);
  if (error_stream == ErrorStream::kApart) MakePipe(&err_read, &err_write);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out_write;
  startup.hStdError = error_stream == ErrorStream::kApart ? err_write : out_write;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(Widen(argv[0]).c_str(), command_line.data(), nullptr,
                                        nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  const DWORD start_error = ::GetLastError();
  // Only the child holds the write ends now, so the readers see the end when it ends.
  ::CloseHandle(out_write);
  if (err_write != nullptr) ::CloseHandle(err_write);
  if (nothing != INVALID_HANDLE_VALUE) ::CloseHandle(nothing);
  PipeReader out(out_read);
  std::optional<PipeReader> err;
  if (err_read != nullptr) err.emplace(err_read);
  ProgramRun run;
  if (!started) {
    run.err = "cannot start " + argv[0] + ": Windows error " + std::to_string(start_error);
    run.out = out.Take();
    return run;
  }
  ::CloseHandle(process.hThread);
  // The peak working set is sampled while the program runs: Wine reports none for a process
  // that has ended (it reads the Linux process's own figures), Windows the final one.
  auto sample_peak = [&] {
    PROCESS_MEMORY_COUNTERS memory{};
    if (::GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
      run.peak_kib = std::max(run.peak_kib, static_cast<long>(memory.PeakWorkingSetSize / 1024));
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds);
  DWORD waited;
  do {
    sample_peak();
    waited = ::WaitForSingleObject(process.hProcess, 1);
  } while (waited == WAIT_TIMEOUT &&
           (time_limit_seconds == 0 || std::chrono::steady_clock::now() < deadline));
  sample_peak();
  if (waited != WAIT_OBJECT_0) {
    // Past the limit: the program is ours, ended by its handle.
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    run.timed_out = true;
  } else {
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) run.exit_code = static_cast<int>(code);
  }
  ::CloseHandle(process.hProcess);
  run.out = out.Take();
  if (err) run.err = err->Take();
  return run;
}

ProgramRun RunLinuxTool(const std::vector<std::string>& argv, const std::string& folder,
                        const std::vector<std::size_t>& file_arguments) {
  if (argv.empty()) throw std::invalid_argument("RunLinuxTool: no program");
  const atualiza::testing::Sandbox scratch;
  const std::string out = LinuxName(scratch / "output.txt");
  const std::string status = LinuxName(scratch / "status.txt");
  std::string script =
      "cd " + ShellWord(LinuxName(folder)) + " && exec >" + ShellWord(out) + " 2>&1 </dev/null &&";
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const bool file =
        std::find(file_arguments.begin(), file_arguments.end(), i) != file_arguments.end();
    script += " " + ShellWord(file ? LinuxName(argv[i]) : argv[i]);
  }
  // The status appears whole: written aside, then renamed.
  script += "\necho $? >" + ShellWord(status + ".part") + " && mv " + ShellWord(status + ".part") +
            " " + ShellWord(status) + "\n";
  atualiza::testing::WriteBytes(scratch / "run.sh", script);

  const std::wstring shell = Widen(WindowsName("/bin/sh"));
  std::wstring command_line = Quote(shell) + L" " + Quote(Widen(LinuxName(scratch / "run.sh")));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    throw std::runtime_error("cannot start /bin/sh through Wine: Windows error " +
                             std::to_string(::GetLastError()));
  }
  // Wine gives no process handle for a Linux program, and its thread "handle" is then no handle
  // at all; Windows gives both.
  if (process.hProcess != nullptr) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  const std::string status_file = scratch / "status.txt";
  if (!atualiza::testing::WaitFor(
          [&] {
            return ::GetFileAttributesW(Widen(status_file).c_str()) != INVALID_FILE_ATTRIBUTES;
          },
          kLinuxToolDeadline)) {
    throw std::runtime_error(argv[0] + " did not end within the deadline: " +
                             atualiza::testing::ReadBytes(scratch / "output.txt"));
  }
  ProgramRun run;
  run.exit_code = std::stoi(atualiza::testing::ReadBytes(status_file));
  run.out = atualiza::testing::ReadBytes(scratch / "output.txt");
  return run;
}

}  // namespace atualiza::app::test_support

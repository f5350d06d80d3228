// The local channel on Windows is a named pipe. Pipes have no folders, so the private "folder"
// is a part of the pipe namespace named after the user's security identifier,
// "//./pipe/atualiza-<SID>/", and an endpoint's path is that text followed by its name (the
// server creates its pipe under the same name, "\\.\pipe\atualiza-<SID>\<name>"). Anyone may
// create a pipe of any name, so the name proves nothing: what is checked is the process serving
// the pipe, whose token must be this user's (GetNamedPipeServerProcessId), and the connection
// lets the server identify the client but never act as it (SECURITY_IDENTIFICATION). Sends and
// receives are overlapped operations waited for at most the time-out, then cancelled (a time-out
// of 0 or less waits without end, as a socket does).
#include "platform/local_channel.h"

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/win32/text.h"

namespace atualiza::platform {
namespace {

constexpr std::string_view kPipePrefix = "//./pipe/";

// The user SID in a token's TokenUser information, or nullptr.
std::vector<unsigned char> TokenUser(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token, ::TokenUser, user.data(), size, &size)) {
    user.clear();
  }
  return user;
}

std::vector<unsigned char> ProcessUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> user = TokenUser(token);
  ::CloseHandle(token);
  return user;
}

PSID SidOf(std::vector<unsigned char>& user) {
  return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

// Whether the process serving the pipe at `pipe` runs as this process's user.
bool ServedByThisUser(HANDLE pipe) {
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &server)) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
  if (process == nullptr) return false;
  std::vector<unsigned char> theirs = ProcessUser(process);
  ::CloseHandle(process);
  std::vector<unsigned char> ours = ProcessUser(::GetCurrentProcess());
  PSID their_sid = SidOf(theirs);
  PSID our_sid = SidOf(ours);
  return their_sid != nullptr && our_sid != nullptr && ::EqualSid(their_sid, our_sid);
}

// The time-out of each open channel, by its handle (a socket keeps it as an option of its own; a
// pipe handle has none).
std::mutex timeouts_lock;
std::map<int, int>& Timeouts() {
  static std::map<int, int> timeouts;
  return timeouts;
}

int TimeoutOf(int handle) {
  std::lock_guard guard(timeouts_lock);
  const auto found = Timeouts().find(handle);
  return found == Timeouts().end() ? 0 : found->second;
}

// Runs one overlapped read or write on `pipe`, waiting at most `timeout_ms`; the count moved, 0
// on failure or time-out (the operation is cancelled then).
template <typename Start>
DWORD Overlapped(HANDLE pipe, int timeout_ms, Start start) {
  OVERLAPPED operation{};
  operation.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (operation.hEvent == nullptr) return 0;
  DWORD moved = 0;
  if (!start(&operation) && ::GetLastError() != ERROR_IO_PENDING) {
    ::CloseHandle(operation.hEvent);
    return 0;
  }
  const DWORD wait = ::WaitForSingleObject(
      operation.hEvent, timeout_ms <= 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  if (wait != WAIT_OBJECT_0) ::CancelIoEx(pipe, &operation);
  // Waits for the cancellation too: the buffer must not be written after the call returns.
  if (!::GetOverlappedResult(pipe, &operation, &moved, TRUE) || wait != WAIT_OBJECT_0) moved = 0;
  ::CloseHandle(operation.hEvent);
  return moved;
}

}  // namespace

std::string PrivateRuntimeFolder() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> user = TokenUser(token);
  ::CloseHandle(token);
  PSID sid = SidOf(user);
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::string folder = std::string(kPipePrefix) + "atualiza-" + win32::Narrow(text) + "/";
  ::LocalFree(text);
  return folder;
}

bool LocalChannel::Connect(const std::string& path, int timeout_ms) {
  Close();
  if (path.size() <= kPipePrefix.size() || path.compare(0, kPipePrefix.size(), kPipePrefix) != 0) {
    return false;
  }
  std::wstring name = L"\\\\.\\pipe\\";
  for (wchar_t c : win32::Widen(path.substr(kPipePrefix.size()))) name += c == L'/' ? L'\\' : c;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                         nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      // Every instance busy: wait for one, once.
      if (::GetLastError() != ERROR_PIPE_BUSY ||
          !::WaitNamedPipeW(name.c_str(), timeout_ms <= 0 ? NMPWAIT_WAIT_FOREVER
                                                          : static_cast<DWORD>(timeout_ms))) {
        return false;
      }
    }
  }
  if (pipe == INVALID_HANDLE_VALUE) return false;
  if (!ServedByThisUser(pipe)) {
    ::CloseHandle(pipe);
    return false;
  }
  handle_ = win32::HandleToInt(pipe);
  std::lock_guard guard(timeouts_lock);
  Timeouts()[handle_] = timeout_ms;
  return true;
}

bool LocalChannel::SendAll(const void* data, std::size_t size) {
  HANDLE pipe = win32::IntToHandle(handle_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    const DWORD sent = Overlapped(pipe, TimeoutOf(handle_), [&](OVERLAPPED* operation) {
      return ::WriteFile(pipe, p, chunk, nullptr, operation);
    });
    if (sent == 0) return false;
    p += sent;
    size -= sent;
  }
  return true;
}

bool LocalChannel::ReceiveAll(void* data, std::size_t size) {
  HANDLE pipe = win32::IntToHandle(handle_);
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    const DWORD got = Overlapped(pipe, TimeoutOf(handle_), [&](OVERLAPPED* operation) {
      return ::ReadFile(pipe, p, chunk, nullptr, operation);
    });
    if (got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

void LocalChannel::Close() {
  if (handle_ < 0) return;
  {
    std::lock_guard guard(timeouts_lock);
    Timeouts().erase(handle_);
  }
  ::CloseHandle(win32::IntToHandle(handle_));
  handle_ = -1;
}

}  // namespace atualiza::platform

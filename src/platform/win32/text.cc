/*
 * Converts text between the layer's UTF-8 and the system's UTF-16, turns Win32 error codes into
 * <cerrno> numbers and the system's message text, and converts FILETIME values to and from whole
 * seconds since 1970. Each text conversion calls the system twice: once with no buffer to learn
 * the output length, then again to fill a string of exactly that size. NotFoundErrno refines a
 * "not found" answer by checking the path's parent folders on disk.
 */
#include "platform/win32/text.h"

#include <cerrno>
#include <climits>

namespace atualiza::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  // The system calls take the input length as an int, so longer input answers empty rather than
  // being cut short.
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
  const int in = static_cast<int>(utf8.size());
  // Because the input length is given explicitly, the count returned includes no terminating zero,
  // so the string holds exactly the converted text.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
  const int in = static_cast<int>(utf16.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::string NarrowPath(std::wstring_view utf16) {
  std::string path = Narrow(utf16);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Several Win32 codes share one number; any code not listed here is EIO.
int ErrnoFromWin32(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_BAD_FORMAT:
      return ENOEXEC;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOTSUP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_SEM_TIMEOUT:
      return ETIMEDOUT;
    default:
      return EIO;
  }
}

int NotFoundErrno(std::string_view path) {
  // Tries each parent from the longest down, so for "C:/a/b/c" it checks "C:/a/b", then "C:/a",
  // then "C:". The first one that exists decides the answer: a folder gives ENOENT and a file
  // gives ENOTDIR. The end > 0 test stops before an empty prefix.
  for (std::size_t end = path.find_last_of("/\\"); end != std::string_view::npos && end > 0;
       end = path.find_last_of("/\\", end - 1)) {
    const DWORD attributes = ::GetFileAttributesW(Widen(path.substr(0, end)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ENOENT : ENOTDIR;
  }
  return ENOENT;
}

std::string Win32ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (size > 0 && text != nullptr) {
    result = Narrow(std::wstring_view(text, size));
    // The system's messages end in a period and a line break, which are removed here.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
      result.pop_back();
    }
  }
  if (text != nullptr) ::LocalFree(text);
  // Used when the system has no text for the code.
  if (result.empty()) result = "Windows error " + std::to_string(code);
  return result;
}

std::int64_t SecondsSince1970(const FILETIME& time) {
  // Joins the two 32-bit halves into one 100-nanosecond tick count.
  const long long ticks = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const long long since = ticks - kFileTimeOf1970;
  // Whole seconds, rounded down also before 1970.
  return since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
}

FILETIME FileTimeFromSeconds(std::int64_t seconds) {
  const unsigned long long ticks =
      static_cast<unsigned long long>(seconds * 10000000LL + kFileTimeOf1970);
  FILETIME time;
  // Splits the tick count into its low and high 32-bit halves.
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

}  // namespace atualiza::platform::win32

// What every Windows source of the platform layer shares: UTF-8 <-> UTF-16 at the system
// boundary, paths in the layer's own form, Win32 error codes as <cerrno> numbers, and handles
// kept in the portable classes' int member.
//
// Paths: callers use UTF-8 with "/" (kPathSeparator); the wide-character calls take "/" as well
// as "\", so a path goes to the system as given, only widened. What the system answers (the
// executable's path, the current and the temporary folder, a module's path) is narrowed and its
// "\" turned into "/", so FolderPart and NamePart work on it as on any path of ours.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The portable headers have functions of these names (DeleteFile, FolderHandle::CreateFile); the
// system's wide-character calls are always named with their W.
#undef DeleteFile
#undef CreateFile
// Security descriptors and their text forms, which need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace atualiza::platform::win32 {

// UTF-8 to UTF-16 for the wide-character calls. Bytes that are no UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 from the system to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);
// Narrow() with every "\" turned into "/".
std::string NarrowPath(std::wstring_view utf16);

// The <cerrno> number for a Win32 error code (GetLastError()); EIO for codes without one.
int ErrnoFromWin32(DWORD code);
// ErrnoFromWin32(GetLastError()).
inline int LastErrno() { return ErrnoFromWin32(::GetLastError()); }
// The error number for a path the system did not find: ENOTDIR when one of its folders is a
// file (as POSIX systems say), ENOENT otherwise.
int NotFoundErrno(std::string_view path);
// The system's own text for a Win32 error code, without the trailing line break.
std::string Win32ErrorText(DWORD code);

// Runs `change`, a removal of the file at `path` or a rename onto it (a Win32 call answering
// success), and answers its result with GetLastError() as the call left it. Windows refuses to
// remove or replace a file with the read-only attribute, where POSIX systems let the folder
// decide; such a file loses the attribute for the call, and gets it back when the call fails
// anyway.
template <typename Change>
bool IgnoringReadOnly(const std::wstring& path, Change change) {
  if (change()) return true;
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & kNotAFile)) {
    ::SetLastError(error);
    return false;
  }
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
  const DWORD writable = attributes & kSettable;
  if (!::SetFileAttributesW(path.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) {
    ::SetLastError(error);
    return false;
  }
  if (change()) return true;
  const DWORD second = ::GetLastError();
  ::SetFileAttributesW(path.c_str(), attributes & (kSettable | FILE_ATTRIBUTE_READONLY));
  ::SetLastError(second);
  return false;
}

// Kernel handles fit in 32 bits (the system keeps them so for 32-bit and 64-bit processes to
// share them), so the portable classes keep them in an int; INVALID_HANDLE_VALUE is -1, the
// portable "not open".
inline int HandleToInt(HANDLE handle) { return static_cast<int>(HandleToLong(handle)); }
inline HANDLE IntToHandle(int value) { return LongToHandle(value); }

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
inline constexpr long long kFileTimeOf1970 = 116444736000000000LL;
std::int64_t SecondsSince1970(const FILETIME& time);
FILETIME FileTimeFromSeconds(std::int64_t seconds);

}  // namespace atualiza::platform::win32

// File handles on Windows. The permission bits have one counterpart here, the read-only
// attribute: a file is 0444 with it and 0666 without (folders 0777 and 0555), and setting
// permissions without the owner's write bit sets the attribute. Windows has no file-creation
// mask (new files take their access list from their folder), so FileCreationMask is 0.
#include "platform/file_handle.h"

#include <cerrno>
#include <limits>

#include "platform/win32/entry_status.h"

namespace atualiza::platform {
namespace {

using win32::IntToHandle;

bool IsFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

namespace win32 {

int StatusOf(HANDLE handle, EntryStatus* status) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LastErrno();
  const DWORD attributes = info.dwFileAttributes;
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status->kind = EntryKind::kLink;
  } else {
    status->kind = folder ? EntryKind::kFolder : EntryKind::kFile;
  }
  status->size =
      folder ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status->modified = SecondsSince1970(info.ftLastWriteTime);
  std::uint32_t permissions = folder ? 0555 : 0444;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) permissions |= 0222;
  status->permissions = permissions;
  return 0;
}

}  // namespace win32

FileHandle::~FileHandle() { Close(); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

int FileHandle::OpenForReading(const std::string& path) {
  Close();
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open as well.
  HANDLE handle = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return win32::NotFoundErrno(path);
    }
    return win32::ErrnoFromWin32(error);
  }
  native_ = win32::HandleToInt(handle);
  return 0;
}

int FileHandle::Status(EntryStatus* status) const {
  return win32::StatusOf(IntToHandle(native_), status);
}

int FileHandle::ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                       std::size_t* done) const {
  HANDLE handle = IntToHandle(native_);
  // A read at an offset moves a synchronous handle's position; it is put back afterwards, so
  // WriteAll goes on where it was, as after pread().
  LARGE_INTEGER zero{}, position{};
  const bool have_position = ::SetFilePointerEx(handle, zero, &position, FILE_CURRENT);
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  int error = 0;
  while (got < size) {
    const std::uint64_t at_offset = offset + got;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(at_offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(at_offset >> 32);
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(size - got, std::numeric_limits<DWORD>::max() / 2));
    DWORD n = 0;
    if (!::ReadFile(handle, out + got, chunk, &n, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      error = IsFolder(handle) ? EISDIR : win32::ErrnoFromWin32(code);
      break;
    }
    if (n == 0) break;
    got += n;
  }
  if (have_position) ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  *done = got;
  return error;
}

int FileHandle::WriteAll(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
    DWORD n = 0;
    if (!::WriteFile(IntToHandle(native_), p, chunk, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      // An open handle refuses writes only when it was not opened for writing: EBADF, as POSIX
      // systems answer a write to a descriptor opened for reading.
      return code == ERROR_ACCESS_DENIED ? EBADF : win32::ErrnoFromWin32(code);
    }
    if (n == 0) return EIO;
    p += n;
    size -= n;
  }
  return 0;
}

int FileHandle::SetPermissions(std::uint32_t permissions) {
  HANDLE handle = IntToHandle(native_);
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
    return win32::LastErrno();
  }
  if (permissions & 0200) {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  // Zero times leave the times as they are; an attribute value of 0 would mean "unchanged" too.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) {
    return win32::LastErrno();
  }
  return 0;
}

int FileHandle::SetModificationTime(std::int64_t seconds) {
  const FILETIME time = win32::FileTimeFromSeconds(seconds);
  return ::SetFileTime(IntToHandle(native_), nullptr, &time, &time) ? 0 : win32::LastErrno();
}

int FileHandle::Close() {
  if (native_ < 0) return 0;
  const int native = native_;
  native_ = -1;
  return ::CloseHandle(IntToHandle(native)) ? 0 : win32::LastErrno();
}

std::uint32_t FileCreationMask() { return 0; }

}  // namespace atualiza::platform

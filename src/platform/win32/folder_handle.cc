// Folder handles on Windows. The system has no call that opens a name relative to an open folder
// short of the native API, so a folder handle answers its names below the folder's own final
// path (GetFinalPathNameByHandleW, in "\\?\" form, where "." and ".." have no special meaning).
// That path cannot change under it: the folder is held open without FILE_SHARE_DELETE, so it
// cannot be renamed or removed while the handle lives, and NTFS refuses to rename a folder above
// an open one as well. Links (symbolic links and junctions, both reparse points) are never
// followed at a name: FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, and CREATE_NEW fails
// on any entry of the name. A name may hold "/" to go down into folders as on POSIX systems;
// "." and ".." as a component and ":" (a file's alternate data streams) are refused with EINVAL.
// A read-only file is removed and replaced as on POSIX systems (see IgnoringReadOnly).
#include "platform/folder_handle.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/win32/entry_status.h"

namespace atualiza::platform {
namespace {

using win32::IntToHandle;

constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The open folder's own path, "\\?\C:\...", or empty (with the error in *error).
std::wstring FolderPath(int native, int* error) {
  HANDLE handle = IntToHandle(native);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      *error = win32::LastErrno();
      return std::wstring();
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

// The wide path of `name` below the open folder; empty (with the error in *error) for a name
// that is not allowed or a folder whose path cannot be found.
std::wstring ChildPath(int native, const std::string& name, int* error) {
  *error = 0;
  if (name.empty() || name.find(':') != std::string::npos || name.find('\\') != std::string::npos) {
    *error = name.empty() ? ENOENT : EINVAL;
    return std::wstring();
  }
  for (std::size_t begin = 0; begin <= name.size();) {
    std::size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + begin, end - begin);
    if (part == "." || part == "..") {
      *error = EINVAL;
      return std::wstring();
    }
    begin = end + 1;
  }
  std::wstring path = FolderPath(native, error);
  if (path.empty()) return path;
  if (path.back() != L'\\') path += L'\\';
  for (wchar_t c : win32::Widen(name)) path += c == L'/' ? L'\\' : c;
  return path;
}

// The error number for a failed call on `path` below an open folder: "not found" says ENOTDIR
// when a folder on the way is a file, as POSIX systems do.
int ErrorAt(const std::wstring& path, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return win32::NotFoundErrno(win32::Narrow(path));
  }
  return win32::ErrnoFromWin32(code);
}

// Opens what is at `path` itself, a link not followed, for its attributes only.
HANDLE OpenEntry(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool EntryExists(const std::wstring& path) {
  HANDLE handle = OpenEntry(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

// Opens the folder at `path` into *native; `no_link` refuses a link at the last name.
int OpenFolderAt(const std::wstring& path, bool no_link, int* native) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (no_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                kShareAllButDelete, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ErrorAt(path, ::GetLastError());
  EntryStatus status;
  const int error = win32::StatusOf(handle, &status);
  if (error != 0 || status.kind != EntryKind::kFolder) {
    ::CloseHandle(handle);
    return error != 0 ? error : ENOTDIR;
  }
  *native = win32::HandleToInt(handle);
  return 0;
}

}  // namespace

FolderHandle::~FolderHandle() { Close(); }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

int FolderHandle::Open(const std::string& path) {
  Close();
  int native = -1;
  const int error = OpenFolderAt(win32::Widen(path), false, &native);
  if (error == 0) native_ = native;
  return error;
}

void FolderHandle::Close() {
  if (native_ >= 0) ::CloseHandle(IntToHandle(native_));
  native_ = -1;
}

int FolderHandle::Duplicate(FolderHandle* copy) const {
  HANDLE duplicate = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), IntToHandle(native_), ::GetCurrentProcess(),
                         &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return win32::LastErrno();
  }
  copy->Close();
  copy->native_ = win32::HandleToInt(duplicate);
  return 0;
}

int FolderHandle::OpenFolder(const std::string& name, FolderHandle* folder) const {
  int error = 0;
  const std::wstring path = ChildPath(native_, name, &error);
  if (error != 0) return error;
  int native = -1;
  error = OpenFolderAt(path, true, &native);
  if (error != 0) return error;
  folder->Close();
  folder->native_ = native;
  return 0;
}

int FolderHandle::CreateFolder(const std::string& name) const {
  int error = 0;
  const std::wstring path = ChildPath(native_, name, &error);
  if (error != 0) return error;
  if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
  const DWORD code = ::GetLastError();
  // Some file systems say "access denied" for a name that a file already has.
  if (code == ERROR_ACCESS_DENIED && EntryExists(path)) return EEXIST;
  return ErrorAt(path, code);
}

int FolderHandle::Inspect(const std::string& name, EntryStatus* status) const {
  int error = 0;
  const std::wstring path = ChildPath(native_, name, &error);
  if (error != 0) return error;
  HANDLE handle = OpenEntry(path);
  if (handle == INVALID_HANDLE_VALUE) return ErrorAt(path, ::GetLastError());
  error = win32::StatusOf(handle, status);
  ::CloseHandle(handle);
  return error;
}

int FolderHandle::CreateFile(const std::string& name, FileHandle* file) const {
  int error = 0;
  const std::wstring path = ChildPath(native_, name, &error);
  if (error != 0) return error;
  HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A folder of that name answers "access denied": it is an entry of the name all the same.
    if (code == ERROR_ACCESS_DENIED && EntryExists(path)) return EEXIST;
    return ErrorAt(path, code);
  }
  *file = FileHandle(win32::HandleToInt(handle));
  return 0;
}

int FolderHandle::CreateUniqueFile(const std::string& prefix, FileHandle* file,
                                   std::string* name) const {
  static std::atomic<std::uint32_t> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::uint32_t seq = sequence.fetch_add(1, std::memory_order_relaxed);
    char unique[64];
    std::snprintf(unique, sizeof unique, "%lu-%u-%llx",
                  static_cast<unsigned long>(::GetCurrentProcessId()), static_cast<unsigned>(seq),
                  static_cast<unsigned long long>(now) & 0xFFFFFF);
    std::string candidate = prefix + unique;
    const int error = CreateFile(candidate, file);
    if (error == 0) {
      *name = std::move(candidate);
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int FolderHandle::Rename(const std::string& from, const std::string& to) const {
  int error = 0;
  const std::wstring from_path = ChildPath(native_, from, &error);
  if (error != 0) return error;
  const std::wstring to_path = ChildPath(native_, to, &error);
  if (error != 0) return error;
  if (win32::IgnoringReadOnly(to_path, [&] {
        return ::MoveFileExW(from_path.c_str(), to_path.c_str(), MOVEFILE_REPLACE_EXISTING);
      })) {
    return 0;
  }
  return ErrorAt(from_path, ::GetLastError());
}

int FolderHandle::Remove(const std::string& name) const {
  int error = 0;
  const std::wstring path = ChildPath(native_, name, &error);
  if (error != 0) return error;
  // A link to a folder is itself a folder entry and goes with RemoveDirectoryW, which removes the
  // link and leaves what it leads to alone.
  EntryStatus status;
  HANDLE handle = OpenEntry(path);
  if (handle == INVALID_HANDLE_VALUE) return ErrorAt(path, ::GetLastError());
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  error = win32::StatusOf(handle, &status);
  ::CloseHandle(handle);
  if (error != 0) return error;
  if (status.kind == EntryKind::kFolder) return EISDIR;
  const bool removed =
      status.kind == EntryKind::kLink && attributes != INVALID_FILE_ATTRIBUTES &&
              (attributes & FILE_ATTRIBUTE_DIRECTORY)
          ? ::RemoveDirectoryW(path.c_str())
          : win32::IgnoringReadOnly(path, [&] { return ::DeleteFileW(path.c_str()); });
  return removed ? 0 : ErrorAt(path, ::GetLastError());
}

}  // namespace atualiza::platform

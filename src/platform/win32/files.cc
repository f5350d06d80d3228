// Files and folders on Windows: the wide-character calls, paths widened from UTF-8 at the call.
// Error numbers (PlatformError::os_code) are <cerrno> numbers on every platform, so callers test
// ENOENT and EISDIR alike everywhere; the messages carry the system's own text.
//
// ReadPrivateFile judges a file by its access list, the Windows counterpart of the mode bits: a
// file that grants reading to everyone, to all users or to guests (or has no access list at all,
// which grants everything to everyone) is refused. WriteNewFile makes no difference between data
// and programs: whether a file may run is its name's business here, not a permission. DeleteFile
// removes a read-only file as POSIX systems do (see IgnoringReadOnly).
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/win32/text.h"

namespace atualiza::platform {
namespace {

using win32::IntToHandle;
using win32::Widen;

[[noreturn]] void ThrowError(const std::string& what, const std::string& path, DWORD win32_code) {
  throw PlatformError(what + " \"" + path + "\": " + win32::Win32ErrorText(win32_code),
                      win32::ErrnoFromWin32(win32_code));
}

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path, int code) {
  throw PlatformError(what + " \"" + path + "\": " + OsErrorText(code), code);
}

// The attributes of `path` with links followed; INVALID_FILE_ATTRIBUTES when there is nothing.
DWORD FollowedAttributes(const std::string& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  const std::wstring wide = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return attributes;
  }
  // A link: what it leads to decides.
  HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  return ok ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// Writes all of `bytes` to `handle` or throws naming `path`.
void WriteAllTo(HANDLE handle, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      ThrowError("Cannot write file", path, ::GetLastError());
    }
    if (written == 0) ThrowErrno("Cannot write file", path, EIO);
    bytes.remove_prefix(written);
  }
}

// A text unique to this process and call, for names of new files.
std::string UniqueText() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(::GetTickCount64() & 0xFFFFFF);
}

}  // namespace

std::string OsErrorText(int os_code) { return std::strerror(os_code); }

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) ThrowError("Cannot find the running executable", "", ::GetLastError());
    if (n < buffer.size()) return win32::NarrowPath(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() { return FolderPart(ExecutablePath()); }

std::string FolderPart(std::string_view path) {
  auto last = path.rfind(kPathSeparator);
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string NamePart(std::string_view path) {
  auto last = path.rfind(kPathSeparator);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

bool FileExists(const std::string& path) {
  const DWORD attributes = FollowedAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  const DWORD attributes = FollowedAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DeleteFile(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = Widen(path);
  return win32::IgnoringReadOnly(wide, [&] { return ::DeleteFileW(wide.c_str()); });
}

void CreateFolders(const std::string& path) {
  if (path.empty() || FolderExists(path)) return;
  // Create each missing ancestor in turn, from the root down. Drive roots and the server part of
  // a network path cannot be created and need not be: only the end result counts.
  DWORD last_error = ERROR_SUCCESS;
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != kPathSeparator && path[pos] != '\\') continue;
    const std::string prefix = path.substr(0, pos);
    if (FolderExists(prefix)) continue;
    if (!::CreateDirectoryW(Widen(prefix).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      last_error = ::GetLastError();
    }
  }
  if (!FolderExists(path)) {
    if (last_error != ERROR_SUCCESS) ThrowError("Cannot create folder", path, last_error);
    ThrowErrno("Cannot create folder", path, ENOTDIR);
  }
}

std::string CurrentDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(size, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(size, buffer.data());
  if (n == 0 || n >= size) ThrowError("Cannot read the current directory", ".", ::GetLastError());
  std::string folder = win32::NarrowPath(std::wstring_view(buffer.data(), n));
  // "C:/" keeps its separator: without it, it would name the drive's current folder.
  if (folder.size() > 3 && folder.back() == kPathSeparator) folder.pop_back();
  return folder;
}

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  std::string folder = n > 0 && n <= MAX_PATH + 1 ? win32::NarrowPath(std::wstring_view(buffer, n))
                                                  : std::string("C:/Windows/Temp/");
  if (folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

File::File(const std::string& path, Mode mode) : path_(path) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kRead:
      break;
    case Mode::kCreate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case Mode::kReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  HANDLE handle = ::CreateFileW(Widen(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const char* what = mode == Mode::kCreate ? "Cannot create file" : "Cannot open file";
    // A folder cannot be opened as a file; say so as POSIX systems do.
    if (error == ERROR_ACCESS_DENIED && FolderExists(path)) ThrowErrno(what, path, EISDIR);
    ThrowError(what, path, error);
  }
  fd_ = win32::HandleToInt(handle);
}

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File File::CreateTemporary(const std::string& folder, std::string_view prefix) {
  std::string base = folder;
  if (!base.empty() && base.back() != kPathSeparator) base += kPathSeparator;
  base.append(prefix);
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = base + UniqueText();
    HANDLE handle = ::CreateFileW(Widen(candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      File file;
      file.fd_ = win32::HandleToInt(handle);
      file.path_ = candidate;
      return file;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
      ThrowError("Cannot create a temporary file", candidate, error);
    }
  }
}

std::size_t File::Read(void* buffer, std::size_t size) {
  const DWORD chunk =
      static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
  DWORD got = 0;
  if (!::ReadFile(IntToHandle(fd_), buffer, chunk, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    ThrowError("Cannot read file", path_, error);
  }
  return got;
}

void File::ReadAt(std::int64_t offset, void* buffer, std::size_t size) {
  // A read at an offset moves a synchronous handle's position; put it back, as pread() leaves it.
  HANDLE handle = IntToHandle(fd_);
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
    ThrowError("Cannot read file", path_, ::GetLastError());
  }
  auto* p = static_cast<char*>(buffer);
  DWORD failure = ERROR_SUCCESS;
  bool short_read = false;
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
    DWORD got = 0;
    if (!::ReadFile(handle, p, chunk, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_HANDLE_EOF) failure = error;
      short_read = failure == ERROR_SUCCESS;
      break;
    }
    if (got == 0) {
      short_read = true;
      break;
    }
    p += got;
    offset += got;
    size -= got;
  }
  ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (failure != ERROR_SUCCESS) ThrowError("Cannot read file", path_, failure);
  if (short_read) {
    throw PlatformError("Cannot read file \"" + path_ + "\": " + std::to_string(size) +
                            " bytes missing at offset " + std::to_string(offset),
                        EIO);
  }
}

void File::Write(const void* buffer, std::size_t size) {
  WriteAllTo(IntToHandle(fd_), std::string_view(static_cast<const char*>(buffer), size), path_);
}

std::int64_t File::Seek(std::int64_t offset, Whence whence) {
  const DWORD how = whence == Whence::kBegin     ? FILE_BEGIN
                    : whence == Whence::kCurrent ? FILE_CURRENT
                                                 : FILE_END;
  LARGE_INTEGER distance{}, result{};
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(IntToHandle(fd_), distance, &result, how)) {
    ThrowError("Cannot seek in file", path_, ::GetLastError());
  }
  return result.QuadPart;
}

std::int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(IntToHandle(fd_), &size)) {
    ThrowError("Cannot read the size of file", path_, ::GetLastError());
  }
  return size.QuadPart;
}

void File::Close() {
  if (fd_ >= 0) {
    ::CloseHandle(IntToHandle(fd_));
    fd_ = -1;
  }
}

std::string ReadFileBytes(const std::string& path) {
  File file(path, File::Mode::kRead);
  std::string bytes;
  char buffer[65536];
  while (std::size_t n = file.Read(buffer, sizeof buffer)) bytes.append(buffer, n);
  return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  File file(path, File::Mode::kCreate);
  file.Write(bytes);
}

namespace {

// Whose reading of a file makes it no longer private: everyone, every (authenticated) user,
// guests, anonymous callers. Empty when every access-allowed entry names someone else (the
// owner, the system, administrators); the group's name otherwise, for the message.
std::string BroadReader(HANDLE file, const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) ThrowError("Cannot read the access list of", path, status);
  struct Group {
    WELL_KNOWN_SID_TYPE type;
    const char* name;
  };
  static constexpr Group kBroad[] = {
      {WinWorldSid, "Everyone"},
      {WinBuiltinUsersSid, "Users"},
      {WinAuthenticatedUserSid, "Authenticated Users"},
      {WinBuiltinGuestsSid, "Guests"},
      {WinAnonymousSid, "Anonymous"},
  };
  constexpr DWORD kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  std::string reader;
  if (dacl == nullptr) {
    reader = "Everyone (no access list)";
  } else {
    for (DWORD i = 0; i < dacl->AceCount && reader.empty(); ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      if ((allowed->Mask & kReading) == 0) continue;
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      for (const Group& group : kBroad) {
        if (::IsWellKnownSid(sid, group.type)) {
          reader = group.name;
          break;
        }
      }
    }
  }
  ::LocalFree(descriptor);
  return reader;
}

}  // namespace

std::optional<std::string> ReadPrivateFile(const std::string& path) {
  std::optional<File> opened;
  try {
    opened.emplace(path, File::Mode::kRead);
  } catch (const PlatformError& e) {
    if (e.os_code() == ENOENT || e.os_code() == ENOTDIR) return std::nullopt;
    throw;
  }
  File& file = *opened;
  const std::string reader = BroadReader(IntToHandle(file.native_handle()), path);
  if (!reader.empty()) {
    throw PlatformError(path + " may be read by other users (access granted to " + reader +
                            "); refusing to use it (icacls \"" + path +
                            "\" /inheritance:r /grant:r %USERNAME%:F)",
                        EACCES);
  }
  std::string text;
  char buffer[4096];
  while (const std::size_t n = file.Read(buffer, sizeof buffer)) text.append(buffer, n);
  return text;
}

namespace {

// Creates `path`, which must not exist yet, and writes `bytes` into it; on failure nothing is
// left at `path`. Answers the Win32 error of the creation (ERROR_FILE_EXISTS when something has
// that name), ERROR_SUCCESS when the file was written; writing errors throw.
DWORD CreateExclusive(const std::string& path, std::string_view bytes) {
  const std::wstring wide = Widen(path);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  try {
    WriteAllTo(handle, bytes, path);
  } catch (...) {
    ::CloseHandle(handle);
    ::DeleteFileW(wide.c_str());
    throw;
  }
  if (!::CloseHandle(handle)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(wide.c_str());
    ThrowError("Cannot write file", path, error);
  }
  return ERROR_SUCCESS;
}

bool Exists(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// Something already has the name `path`: a file there is kept (false); anything else stands in
// the way of the file and is an error.
bool KeepExisting(const std::string& path) {
  if (FileExists(path)) return false;
  ThrowErrno("Cannot create file", path, FolderExists(path) ? EISDIR : EEXIST);
}

}  // namespace

bool WriteNewFile(const std::string& path, std::string_view bytes, NewFileKind /*kind*/) {
  const auto write_in_place = [&] {
    const DWORD error = CreateExclusive(path, bytes);
    if (Exists(error) || (error == ERROR_ACCESS_DENIED && FolderExists(path))) {
      return KeepExisting(path);
    }
    if (error != ERROR_SUCCESS) ThrowError("Cannot create file", path, error);
    return true;
  };
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = path + ".new-" + UniqueText();
    const DWORD error = CreateExclusive(temp, bytes);
    if (error == ERROR_SUCCESS) break;
    if (!Exists(error) || attempt >= 100) return write_in_place();
  }
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces: of two writers, the first one's
  // file stays.
  const std::wstring wide_temp = Widen(temp);
  if (::MoveFileExW(wide_temp.c_str(), Widen(path).c_str(), 0)) return true;
  const DWORD error = ::GetLastError();
  ::DeleteFileW(wide_temp.c_str());
  if (Exists(error) || (error == ERROR_ACCESS_DENIED && FolderExists(path))) {
    return KeepExisting(path);
  }
  ThrowError("Cannot create file", path, error);
}

}  // namespace atualiza::platform

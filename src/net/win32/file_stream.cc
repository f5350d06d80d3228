// The file streams over Windows file handles (CreateFileW, positioned ReadFile and WriteFile).
// The handle is kept in the stream's int member as the platform layer keeps its handles.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "net/streams.h"
#include "platform/files.h"
#include "platform/win32/text.h"

namespace atualiza::net {

namespace {

using platform::win32::HandleToInt;
using platform::win32::IntToHandle;

DWORD Disposition(TNetFileStream::OpenMode mode) {
  switch (mode) {
    case TNetFileStream::OpenMode::kCreate:
      return CREATE_ALWAYS;
    case TNetFileStream::OpenMode::kRead:
      return OPEN_EXISTING;
    case TNetFileStream::OpenMode::kReadWriteOrCreate:
      return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

OVERLAPPED At(std::int64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position) >> 32);
  return at;
}

}  // namespace

bool TNetFileStream::IsRegularFile(const std::string& path) {
  // Attributes are those of the file a link leads to: the file is opened, not the link.
  const HANDLE file = ::CreateFileW(platform::win32::Widen(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = ::GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  return regular;
}

TNetFileStream::TNetFileStream(const std::string& path, OpenMode mode, const char* action)
    : path_(path) {
  // Others may read the file while it is open, but not write it (as the original opened its
  // transfer files).
  const DWORD access = mode == OpenMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const HANDLE file = ::CreateFileW(platform::win32::Widen(path).c_str(), access, FILE_SHARE_READ,
                                    nullptr, Disposition(mode), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(action, static_cast<int>(::GetLastError()));
  fd_ = HandleToInt(file);
}

TNetFileStream::~TNetFileStream() { Close(); }

void TNetFileStream::Close() {
  if (fd_ != -1) {
    ::CloseHandle(IntToHandle(fd_));
    fd_ = -1;
  }
}

// `error` is the system's error code (GetLastError()); the exception carries its <cerrno>
// number, as the platform layer's errors do, and the system's own text.
void TNetFileStream::Fail(const char* action, int error) const {
  const DWORD code = static_cast<DWORD>(error);
  throw platform::PlatformError(std::string("Cannot ") + action + " file \"" + path_ +
                                    "\": " + platform::win32::Win32ErrorText(code),
                                platform::win32::ErrnoFromWin32(code));
}

std::size_t TNetFileStream::Read(void* buffer, std::size_t count) {
  OVERLAPPED at = At(position_);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (!::ReadFile(IntToHandle(fd_), buffer, wanted, &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF) Fail("read", static_cast<int>(error));
    got = 0;
  }
  position_ += got;
  return got;
}

void TNetFileStream::Write(const void* buffer, std::size_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    OVERLAPPED at = At(position_);
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (!::WriteFile(IntToHandle(fd_), p, piece, &written, &at)) {
      Fail("write", static_cast<int>(::GetLastError()));
    }
    if (written == 0) Fail("write", ERROR_WRITE_FAULT);
    p += written;
    count -= written;
    position_ += written;
  }
}

std::int64_t TNetFileStream::Size() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(IntToHandle(fd_), &size)) {
    Fail("query", static_cast<int>(::GetLastError()));
  }
  return size.QuadPart;
}

void TNetFileStream::SetSize(std::int64_t size) {
  if (size < 0) throw std::out_of_range("Stream size " + std::to_string(size));
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(IntToHandle(fd_), FileEndOfFileInfo, &end, sizeof end)) {
    Fail("resize", static_cast<int>(::GetLastError()));
  }
}

}  // namespace atualiza::net

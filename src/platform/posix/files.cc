/*
 * POSIX version of files.h. Path helpers work on text alone, and existence queries ask stat and
 * answer false on any failure. File wraps a descriptor and turns each failed call into a
 * PlatformError built by ThrowOsError. ReadFileBytes, WriteFileBytes and ReadPrivateFile are built
 * on File. WriteNewFile writes a temporary sibling with exclusive creation and then hard-links it
 * to the final name.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace atualiza::platform {
namespace {

// The message is the action, the path in double quotes and the OS text; the error number is kept
// as os_code().
[[noreturn]] void ThrowOsError(const std::string& what, const std::string& path, int code) {
  throw PlatformError(what + " \"" + path + "\": " + OsErrorText(code), code);
}

}  // namespace

std::string OsErrorText(int os_code) {
  char buffer[256];
  // The GNU variant returns the text, which may or may not be the buffer.
  return strerror_r(os_code, buffer, sizeof buffer);
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) ThrowOsError("Cannot find the running executable", "/proc/self/exe", errno);
    // readlink neither ends its text with a zero nor reports truncation, so a result that fills
    // the buffer may be cut off and is tried again with twice the room (4096, 8192, ...).
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() { return FolderPart(ExecutablePath()); }

// E.g. "/opt/app/bin" gives "/opt/app/" here and "bin" from NamePart; "bin" alone gives "" here
// and "bin" there.
std::string FolderPart(std::string_view path) {
  auto last = path.rfind(kPathSeparator);
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string NamePart(std::string_view path) {
  auto last = path.rfind(kPathSeparator);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link counts as nothing; an empty path answers false without
  // a system call.
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

void CreateFolders(const std::string& path) {
  if (path.empty() || FolderExists(path)) return;
  // Create each missing ancestor in turn, from the root down.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    // Each separator after the first character, and the end of the path, marks a prefix: "/a/b"
    // tries "/a" and then "/a/b". Starting at 1 skips the empty prefix before a leading separator.
    if (pos != path.size() && path[pos] != kPathSeparator) continue;
    std::string prefix = path.substr(0, pos);
    // EEXIST is passed over whatever the entry is: a file at a middle prefix makes the next mkdir
    // fail, and a file at the full path is caught by the check below.
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowOsError("Cannot create folder", prefix, errno);
    }
  }
  if (!FolderExists(path)) ThrowOsError("Cannot create folder", path, ENOTDIR);
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it is doubled and the call repeated.
    if (errno != ERANGE) ThrowOsError("Cannot read the current directory", ".", errno);
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

File::File(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kCreate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  fd_ = open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    ThrowOsError(mode == Mode::kCreate ? "Cannot create file" : "Cannot open file", path, errno);
  }
  if (mode != Mode::kCreate) {
    struct stat st;
    // Opening for reading succeeds on a folder, so the read modes check with fstat and refuse it
    // with EISDIR; kCreate on a folder already fails in open.
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      // A throwing constructor runs no destructor, so without this Close the descriptor would stay
      // open.
      Close();
      ThrowOsError("Cannot open file", path, EISDIR);
    }
  }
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
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != kPathSeparator) pattern += kPathSeparator;
  // mkostemp replaces the six X characters in place and creates the file exclusively, so path_
  // gets the name actually made; an empty folder puts the file in the current directory.
  pattern.append(prefix).append("XXXXXX");
  File file;
  file.fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (file.fd_ < 0) ThrowOsError("Cannot create a temporary file", pattern, errno);
  file.path_ = pattern;
  return file;
}

std::size_t File::Read(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowOsError("Cannot read file", path_, errno);
  }
}

void File::ReadAt(std::int64_t offset, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd_, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOsError("Cannot read file", path_, errno);
    // The file ended early; the message counts the bytes still missing and the offset where they
    // begin.
    if (n == 0) {
      throw PlatformError("Cannot read file \"" + path_ + "\": " + std::to_string(size) +
                              " bytes missing at offset " + std::to_string(offset),
                          EIO);
    }
    p += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
}

void File::Write(const void* buffer, std::size_t size) {
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOsError("Cannot write file", path_, errno);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::int64_t File::Seek(std::int64_t offset, Whence whence) {
  int how = whence == Whence::kBegin ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t result = lseek(fd_, static_cast<off_t>(offset), how);
  if (result < 0) ThrowOsError("Cannot seek in file", path_, errno);
  return result;
}

std::int64_t File::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) ThrowOsError("Cannot read the size of file", path_, errno);
  return st.st_size;
}

void File::Close() {
  if (fd_ >= 0) {
    close(fd_);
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

std::optional<std::string> ReadPrivateFile(const std::string& path) {
  // optional lets the opening's exception be caught here while the file is still used after the
  // try block.
  std::optional<File> opened;
  try {
    opened.emplace(path, File::Mode::kRead);
  } catch (const PlatformError& e) {
    // ENOENT is a missing file and ENOTDIR a path component that is no folder: both mean there is
    // no such file.
    if (e.os_code() == ENOENT || e.os_code() == ENOTDIR) return std::nullopt;
    throw;
  }
  File& file = *opened;
  struct stat info {};
  if (fstat(file.native_handle(), &info) != 0) ThrowOsError("Cannot read file", path, errno);
  // Any group or other bit refuses the file: for mode 0640, 0640 & 077 = 040, so it is refused
  // with "mode 0640" in the text, while 0600 passes. The check is made on the open descriptor, so
  // it concerns the very file that is then read.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw PlatformError(path + " may be read by other users (mode " + mode +
                            "); refusing to use it (chmod 600 " + path + ")",
                        EACCES);
  }
  std::string text;
  char buffer[4096];
  while (const std::size_t n = file.Read(buffer, sizeof buffer)) text.append(buffer, n);
  return text;
}

namespace {

void WriteAllTo(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOsError("Cannot write file", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Creates `path`, which must not exist yet, and writes `bytes` into it; on failure nothing is
// left at `path`. Answers the error of the creation (EEXIST when something has that name), 0 when
// the file was written; writing errors throw.
int CreateExclusive(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_EXCL fails on any existing entry of the name, a link included, so the file removed on
  // failure below is one this call created.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  try {
    WriteAllTo(fd, bytes, path);
    // Errors from earlier writes may only show at close, so a failing close counts as a failed
    // write.
    if (close(fd) != 0) ThrowOsError("Cannot write file", path, errno);
  } catch (...) {
    unlink(path.c_str());
    throw;
  }
  return 0;
}

// Something already has the name `path`: a file there is kept (false); anything else stands in
// the way of the file and is an error.
bool KeepExisting(const std::string& path) {
  if (FileExists(path)) return false;
  // ThrowOsError never returns, so no return is needed after it. EISDIR names a folder, and EEXIST
  // anything that is neither a file nor a folder.
  ThrowOsError("Cannot create file", path, FolderExists(path) ? EISDIR : EEXIST);
}

}  // namespace

bool WriteNewFile(const std::string& path, std::string_view bytes, NewFileKind kind) {
  const mode_t mode = kind == NewFileKind::kProgram ? 0755 : 0666;  // less the umask
  // Writes the file itself, when no temporary file can be made beside it.
  const auto write_in_place = [&] {
    const int error = CreateExclusive(path, bytes, mode);
    if (error == EEXIST) return KeepExisting(path);
    if (error != 0) ThrowOsError("Cannot create file", path, error);
    return true;
  };
  static std::atomic<unsigned> counter{0};
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    // The process id keeps processes apart, and the shared atomic counter keeps threads and calls
    // apart: e.g. "/d/app.new-1234-0" for "/d/app".
    temp = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int error = CreateExclusive(temp, bytes, mode);
    if (error == 0) break;
    // A taken name moves on to the next counter value. When the attempt numbered 100 is also
    // taken, or on any other error, the file is written directly under its own name.
    if (error != EEXIST || attempt >= 100) return write_in_place();
  }
  // link() never replaces: of two writers, the first one's file stays.
  const int linked = link(temp.c_str(), path.c_str());
  const int link_error = errno;
  // The temporary name is removed whether or not the link worked, so at most the final name is
  // left behind.
  unlink(temp.c_str());
  if (linked == 0) return true;
  if (link_error == EEXIST) return KeepExisting(path);
  return write_in_place();  // a file system without hard links
}

}  // namespace atualiza::platform

// Files and folders: the portable interface the updater needs of the file system.
//
// Paths are UTF-8 text with the platform's separator (kPathSeparator). Operations that can fail
// for reasons outside the program's control throw PlatformError, which carries the OS error code
// and a message naming the path; simple existence queries answer false instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace atualiza::platform {

inline constexpr char kPathSeparator = '/';

class PlatformError : public std::runtime_error {
 public:
  PlatformError(const std::string& message, int os_code)
      : std::runtime_error(message), os_code_(os_code) {}
  int os_code() const { return os_code_; }

 private:
  int os_code_;
};

// The OS's text for an error code (strerror on POSIX).
std::string OsErrorText(int os_code);

// Full path of the running executable.
std::string ExecutablePath();
// Folder part of ExecutablePath(), including its trailing separator.
std::string ExecutableFolder();
// Everything up to and including the last separator of `path` (empty when there is none).
std::string FolderPart(std::string_view path);
// Everything after the last separator of `path`.
std::string NamePart(std::string_view path);

// True when `path` names an existing file. A folder of that name does not count; a symbolic link
// counts when it leads to a file.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Deletes a file; false when it could not be deleted (missing, no rights, a folder).
bool DeleteFile(const std::string& path);
// Creates a folder and every missing parent. Succeeds when the folder already exists.
void CreateFolders(const std::string& path);
// The process's current directory, without a trailing separator.
std::string CurrentDirectory();
// The system's folder for temporary files, including its trailing separator.
std::string TempFolder();

// An open file, closed when the object goes away. Positions and sizes are 64-bit.
class File {
 public:
  enum class Mode {
    kRead,       // existing file, read only
    kCreate,     // create, or truncate an existing file; write only
    kReadWrite,  // existing file, read and write
  };
  enum class Whence { kBegin, kCurrent, kEnd };

  File() = default;
  // Throws PlatformError naming the path when the file cannot be opened or created.
  File(const std::string& path, Mode mode);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates a new, empty file with a unique name in `folder` (a folder path with or without its
  // trailing separator) whose name starts with `prefix`. The path is available from path().
  static File CreateTemporary(const std::string& folder, std::string_view prefix);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int native_handle() const { return fd_; }

  // Reads up to `size` bytes; returns the count read, 0 at the end of the file.
  std::size_t Read(void* buffer, std::size_t size);
  // Reads exactly `size` bytes at `offset` or throws (a short file is an error here).
  void ReadAt(std::int64_t offset, void* buffer, std::size_t size);
  // Writes all `size` bytes or throws.
  void Write(const void* buffer, std::size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  std::int64_t Seek(std::int64_t offset, Whence whence);
  std::int64_t Size() const;
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Reads a whole file into memory; throws PlatformError when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Creates or truncates `path` and writes `bytes` into it.
void WriteFileBytes(const std::string& path, std::string_view bytes);

// Reads a file that may hold secrets (passwords): the whole file, or nullopt when there is no such
// file. A file that other users may read or write is refused with a PlatformError that says so
// and how to mend it, since its contents are no longer the user's secret.
std::optional<std::string> ReadPrivateFile(const std::string& path);

// Who may run a file written by WriteNewFile (less the user's umask, as for any new file).
enum class NewFileKind { kData, kProgram };

// Writes `bytes` as the new file `path`, which never replaces anything. The bytes go to a
// temporary name in the same folder first and are then put in place: the file appears whole or
// not at all, so a program stopped halfway leaves no truncated file behind. Returns false, and
// leaves it alone, when a file of that name is already there (put there by another process in
// the meantime, say). Throws PlatformError naming the path when the file cannot be written or
// when something else of that name (a folder) stands in the way.
bool WriteNewFile(const std::string& path, std::string_view bytes,
                  NewFileKind kind = NewFileKind::kData);

}  // namespace atualiza::platform

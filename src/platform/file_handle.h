// Open files on the data paths that have error codes and messages of their own (the extraction
// engine, the archive component's work file): a thin handle over the OS's open file. Every call
// costs the system call and nothing more, and reports failure as the OS error number (0 for
// success; never an exception), from which the caller builds its own code and text. Error numbers
// are <cerrno> values (ENOENT, EACCES ...), the numbering every platform's implementation gives.
//
// Nothing here needs more of the system than its C library, so the engine compiles it into its
// own images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace atualiza::platform {

// What a file-system entry is. kLink only comes from looking at an entry without following a
// symbolic link (FolderHandle::Inspect); kOther is anything else (device, pipe, socket).
enum class EntryKind { kFile, kFolder, kLink, kOther };

struct EntryStatus {
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // modification time, seconds since 1970-01-01 UTC
  // Permission bits: read, write and run for owner, group and others (0777), set-id and sticky
  // (07000).
  std::uint32_t permissions = 0;
};

class FolderHandle;

// An open file, closed when the object goes away.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : native_(other.native_) { other.native_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens `path` (symbolic links followed, as for any path) for reading. A folder opens too;
  // Status() tells what was opened.
  int OpenForReading(const std::string& path);
  bool is_open() const { return native_ >= 0; }

  int Status(EntryStatus* status) const;
  // Reads `size` bytes at `offset`, on until all are read, the file ends or a read fails, and
  // sets `*done` to the count read. Returns 0 also when the file ends first (`*done` < size);
  // the error otherwise (`*done` then counts the bytes read before it).
  int ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* done) const;
  // Writes all `size` bytes at the current position; a write that moves nothing is EIO.
  int WriteAll(const void* data, std::size_t size);
  // Sets the permission bits (EntryStatus::permissions).
  int SetPermissions(std::uint32_t permissions);
  // Sets the file's modification time (and its access time) to `seconds` since 1970.
  int SetModificationTime(std::int64_t seconds);
  // Closes the file. The error is the one the close reports (written data that could not be
  // stored, say); the handle is closed either way. Closing a closed handle does nothing.
  int Close();

 private:
  friend class FolderHandle;
  explicit FileHandle(int native) : native_(native) {}

  int native_ = -1;
};

// The permission bits the process's file-creation mask (umask) takes from every file it creates,
// read without changing the mask under other threads' feet.
std::uint32_t FileCreationMask();

}  // namespace atualiza::platform

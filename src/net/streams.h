// Streams the transport reads into and writes from: an abstract byte stream with a position and
// a size, an in-memory stream, and the three file streams the transfers open local files with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::net {

class TNetStream {
 public:
  virtual ~TNetStream() = default;
  // Reads up to `count` bytes at the position; returns how many were read (0 at the end).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes all `count` bytes at the position, or throws.
  virtual void Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  virtual std::int64_t Size() const = 0;
  // Lengthens or cuts the stream; the position stays where it was.
  virtual void SetSize(std::int64_t size) = 0;
};

class TNetMemoryStream : public TNetStream {
 public:
  TNetMemoryStream() = default;
  explicit TNetMemoryStream(std::string_view initial) : data_(initial) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  std::int64_t position_ = 0;
};

// A local file opened for a transfer. Failures to open or create throw
// platform::PlatformError naming the file and the system's reason; read and write failures too.
//
// The original platform opened these files with share modes that deny other writers; POSIX has
// no mandatory equivalent, so the files are opened plainly.
//
// Write is final: what is written to a file stream goes into its file at the position and
// nowhere else, so a download may move its bytes into the file without calling Write
// (TNetFileReceiver, the zero-copy route of TNetIOHandler::ReadToStream) and advance the position
// itself. A stream that must see the bytes it is given derives from TNetStream instead.
class TNetFileStream : public TNetStream {
 public:
  ~TNetFileStream() override;
  TNetFileStream(const TNetFileStream&) = delete;
  TNetFileStream& operator=(const TNetFileStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) final;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;

  const std::string& FileName() const { return path_; }
  // The platform's handle of the open file (a file descriptor on POSIX).
  int Handle() const { return fd_; }
  void Close();

  // True when `path` names a regular file; a symbolic link counts when it leads to one.
  static bool IsRegularFile(const std::string& path);

  // How a file stream opens its file.
  enum class OpenMode {
    kCreate,             // created, or an existing one emptied; read and write
    kRead,               // an existing file, read only
    kReadWriteOrCreate,  // an existing file kept as it is, or a new one; read and write
  };

 protected:
  // `action` names what failed in the error ("open", "create").
  TNetFileStream(const std::string& path, OpenMode mode, const char* action);

 private:
  [[noreturn]] void Fail(const char* action, int error) const;

  std::string path_;
  int fd_ = -1;
  std::int64_t position_ = 0;
};

// Creates the file, replacing an existing one, for reading and writing (downloads).
class TNetFileCreateStream : public TNetFileStream {
 public:
  explicit TNetFileCreateStream(const std::string& path);
};

// Opens an existing file for reading (files sent whole).
class TNetReadFileExclusiveStream : public TNetFileStream {
 public:
  explicit TNetReadFileExclusiveStream(const std::string& path);
};

// Opens an existing file for reading and writing positioned at its end, or creates it
// (resumed downloads).
class TNetAppendFileStream : public TNetFileStream {
 public:
  explicit TNetAppendFileStream(const std::string& path);
};

}  // namespace atualiza::net

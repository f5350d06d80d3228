// Writing entries into the destination folder safely: folders are opened one component at a
// time without following symbolic links, each entry goes to a temporary file beside its target,
// and only a checked file is renamed over the target (a rename replaces a symbolic link at the
// target instead of writing through it). A temporary file that is not committed is removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace atualiza::engine {

// A file descriptor closed when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// What is at a target name now.
struct TargetState {
  enum Kind { kNone, kFile, kFolder } kind = kNone;  // kFile: anything but a folder
  std::time_t mtime = 0;
};
TargetState InspectTarget(int dir_fd, const std::string& base);

// Opens (with `create`, creating) the folder part of `relative` below `root_fd`, refusing
// symbolic links and non-folders on the way. On success returns the folder and sets `base` to
// the last component; on failure returns an invalid fd and sets `why`.
UniqueFd OpenParent(int root_fd, const std::string& relative, bool create, std::string* base,
                    std::string* why);

class OutputFile {
 public:
  // `display` names the target in messages.
  OutputFile(int dir_fd, std::string base, std::string display);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file. Throws EntryError.
  void Create();
  int fd() const { return fd_.get(); }
  void Write(const void* data, std::size_t size);
  // Sets mode and modification time and renames the file over the target. Throws EntryError.
  void Commit(mode_t mode, bool set_mode, std::time_t mtime);
  // Removes the temporary file (also done by the destructor when not committed).
  void Discard();

 private:
  int dir_fd_;
  std::string base_;
  std::string display_;
  std::string temp_name_;
  UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace atualiza::engine

#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "archive_reader.h"
#include "name_rules.h"
#include "zipeng/zipeng.h"

namespace atualiza::engine {
namespace {

std::string Quoted(const std::string& text) { return QuotedName(text); }

// The skip type and message code for a failed file-system call.
EntryError FileError(const std::string& action, const std::string& what, int error) {
  int code = ZE_MSG_CREATE;
  int skip = ZE_SKIP_NO_OPEN;
  if (error == EACCES || error == EPERM || error == EROFS) {
    code = ZE_MSG_ACCESS_DENIED;
    skip = ZE_SKIP_NO_ACCESS;
  } else if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO) {
    code = ZE_MSG_WRITE;
    skip = ZE_SKIP_NO_ACCESS;
  }
  return EntryError(code, skip,
                    "cannot " + action + " " + Quoted(what) + ": " + std::strerror(error));
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

TargetState InspectTarget(int dir_fd, const std::string& base) {
  TargetState state;
  struct stat st {};
  if (::fstatat(dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return state;
  state.kind = S_ISDIR(st.st_mode) ? TargetState::kFolder : TargetState::kFile;
  state.mtime = st.st_mtime;
  return state;
}

UniqueFd OpenParent(int root_fd, const std::string& relative, bool create, std::string* base,
                    std::string* why) {
  UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  std::size_t start = 0;
  std::string walked;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) {
      *base = relative.substr(start);
      return dir;
    }
    std::string part = relative.substr(start, slash - start);
    walked += walked.empty() ? part : "/" + part;
    int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        *why = "cannot create folder " + Quoted(walked) + ": " + std::strerror(errno);
        return UniqueFd();
      }
      next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        *why = Quoted(walked) + " is a symbolic link or not a folder";
      } else {
        *why = "cannot open folder " + Quoted(walked) + ": " + std::strerror(errno);
      }
      return UniqueFd();
    }
    dir.Reset(next);
    start = slash + 1;
  }
}

OutputFile::OutputFile(int dir_fd, std::string base, std::string display)
    : dir_fd_(dir_fd), base_(std::move(base)), display_(std::move(display)) {}

OutputFile::~OutputFile() {
  if (!committed_) Discard();
}

void OutputFile::Create() {
  static std::atomic<std::uint32_t> sequence{0};
  // The temporary name is hidden and unique per process, try and moment; O_EXCL makes a
  // collision with anything already there (a link planted under that name included) fail
  // instead of being opened.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::uint32_t seq = sequence.fetch_add(1, std::memory_order_relaxed);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".zetmp-%ld-%u-%llx", static_cast<long>(::getpid()),
                  static_cast<unsigned>(seq), static_cast<unsigned long long>(now) & 0xFFFFFF);
    std::string name = "." + base_.substr(0, 100) + suffix;
    int fd =
        ::openat(dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      fd_.Reset(fd);
      temp_name_ = name;
      return;
    }
    if (errno != EEXIST) throw FileError("create a temporary file for", display_, errno);
  }
  throw EntryError(ZE_MSG_TEMP_FILE, ZE_SKIP_NO_OPEN,
                   "cannot find a free temporary name beside " + Quoted(display_));
}

void OutputFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError("write", display_, n < 0 ? errno : EIO);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void OutputFile::Commit(mode_t mode, bool set_mode, std::time_t mtime) {
  if (set_mode && ::fchmod(fd_.get(), mode) != 0) {
    throw FileError("set the permissions of", display_, errno);
  }
  struct timespec times[2];
  times[0].tv_sec = mtime;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::futimens(fd_.get(), times);  // a file system without times still gets the data
  if (::close(fd_.Release()) != 0) throw FileError("write", display_, errno);
  if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, base_.c_str()) != 0) {
    throw FileError("replace", display_, errno);
  }
  committed_ = true;
}

void OutputFile::Discard() {
  fd_.Reset();
  if (!temp_name_.empty()) {
    ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    temp_name_.clear();
  }
}

}  // namespace atualiza::engine

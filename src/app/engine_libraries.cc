#include "app/engine_libraries.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "platform/files.h"
#include "platform/library.h"
#include "platform/resources.h"

namespace atualiza::app {
namespace {

constexpr mode_t kLibraryMode = 0755;  // less the user's umask

[[noreturn]] void Fail(const std::string& what, const std::string& path, int os_code) {
  throw platform::PlatformError(what + " \"" + path + "\": " + platform::OsErrorText(os_code),
                                os_code);
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("Cannot write engine library", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Creates `path`, which must not exist yet, with `bytes`. On failure nothing is left at `path`.
void WriteExclusive(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLibraryMode);
  if (fd < 0) Fail("Cannot create engine library", path, errno);
  try {
    WriteAll(fd, bytes, path);
    if (::close(fd) != 0) Fail("Cannot write engine library", path, errno);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

// Writes `bytes` as the new file `target`. The bytes go to a temporary name in the same folder
// first and are then linked in place: the target appears whole or not at all, so a program that
// stops halfway leaves no truncated engine behind (which, never being replaced, would stay
// broken), and a file another process put there in the meantime is left as it is.
void WriteNewFile(const std::string& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLibraryMode);
    if (fd >= 0) {
      try {
        WriteAll(fd, bytes, temp);
        if (::close(fd) != 0) Fail("Cannot write engine library", temp, errno);
      } catch (...) {
        ::unlink(temp.c_str());
        throw;
      }
      break;
    }
    if (errno != EEXIST || attempt >= 100) {
      // No temporary file possible here: write the target itself.
      WriteExclusive(target, bytes);
      return;
    }
  }
  const int linked = ::link(temp.c_str(), target.c_str());
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return;
  if (link_error == EEXIST) {
    // Another writer was first: its file stays. Something else by that name (a folder) blocks
    // the engine file, which must be said.
    if (platform::FileExists(target)) return;
    Fail("Cannot create engine library", target, platform::FolderExists(target) ? EISDIR : EEXIST);
  }
  // A file system without hard links.
  WriteExclusive(target, bytes);
}

}  // namespace

std::vector<EngineLibrary> EngineLibraries() {
  const std::string extension = platform::kSharedLibraryExtension;
  return {{"ZipEng190DLL", "ZipEng190" + extension}, {"ZipEng64DLL", "ZipEng64" + extension}};
}

void ExtractEngineLibraries() {
  ExtractEngineLibraries(platform::ExecutableFolder(), platform::ProgramResources());
}

void ExtractEngineLibraries(const std::string& folder, const platform::ResourceSet& resources) {
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != platform::kPathSeparator) {
    prefix += platform::kPathSeparator;
  }
  for (const EngineLibrary& library : EngineLibraries()) {
    const std::string target = prefix + library.file_name;
    if (platform::FileExists(target)) continue;
    const platform::Resource* resource = resources.Find(kEngineResourceType, library.resource_name);
    if (resource == nullptr) {
      throw std::runtime_error(std::string("The program carries no resource ") +
                               kEngineResourceType + " \"" + library.resource_name +
                               "\" to write \"" + target + "\" from");
    }
    WriteNewFile(target, resource->data);
  }
}

}  // namespace atualiza::app

#include "support/sandbox.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "support/files.h"

namespace atualiza::testing {
namespace {

// The sandbox's paths are UTF-8, which a std::string path would read in the ANSI code page on
// Windows.
std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

Sandbox::Sandbox() {
  // A new folder with a random name in the temporary folder: creating it fails when the name is
  // taken, so two tests never share one.
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 | seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "atualiza-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    std::error_code error;
    if (std::filesystem::create_directory(temp / name, error)) {
      // Only its owner may enter it, as with mkdtemp: some tests keep private things there.
      std::filesystem::permissions(temp / name, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      // UTF-8 with "/" on every system, as the platform layer takes paths.
      const std::u8string path = (temp / name).generic_u8string();
      path_.assign(path.begin(), path.end());
      return;
    }
    if (error) throw std::runtime_error("cannot create a sandbox folder in " + temp.string());
  }
  throw std::runtime_error("no free sandbox name in " + temp.string());
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(Utf8Path(path_), ignored);
}

std::string Sandbox::Write(std::string_view name, std::string_view bytes) const {
  std::string file = *this / name;
  WriteBytes(Utf8Path(file), bytes);
  return file;
}

}  // namespace atualiza::testing

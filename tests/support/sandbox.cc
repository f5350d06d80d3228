#include "support/sandbox.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "support/files.h"

namespace atualiza::testing {

Sandbox::Sandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "atualiza-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a sandbox folder from " + pattern);
  }
  path_ = pattern;
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Sandbox::Write(std::string_view name, std::string_view bytes) const {
  std::string file = *this / name;
  WriteBytes(file, bytes);
  return file;
}

}  // namespace atualiza::testing

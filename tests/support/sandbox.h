// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace atualiza::testing {

class Sandbox {
 public:
  // Creates the folder under the system's temporary folder ($TMPDIR, else /tmp); throws when it
  // cannot.
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the sandbox.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `bytes` to `name` inside the sandbox (creating the folders it names); its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

}  // namespace atualiza::testing

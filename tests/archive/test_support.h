// Helpers shared by the archive tests: a scratch folder, and a user interface that records the
// component's dialogs instead of showing them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/user_interface.h"
#include "platform/files.h"

namespace atualiza::archive::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = platform::TempFolder() + "atualiza-archive-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string Write(std::string_view name, std::string_view bytes) const {
    std::string file = File(name);
    platform::WriteFileBytes(file, bytes);
    return file;
  }

 private:
  std::string path_;
};

// Installs a user interface that records dialogs (answering `answer`), cursor changes and
// message pumps; restores the defaults when it goes away.
class RecordingInterface {
 public:
  RecordingInterface() {
    ZipUserInterface hooks;
    hooks.show_dialog = [this](ZipDialogRequest& request) {
      dialogs.push_back(request);
      request.edit_text = typed;
      return answer;
    };
    hooks.set_busy_cursor = [this] {
      ++busy_cursor_sets;
      return 42;
    };
    hooks.restore_cursor = [this](int saved) { restored_cursors.push_back(saved); };
    hooks.process_messages = [this] { ++pumps; };
    hooks.application_title = [] { return std::string("Atualiza Test"); };
    hooks.application_window = [] { return kApplicationWindow; };
    SetArchiveUserInterface(hooks);
  }
  ~RecordingInterface() { SetArchiveUserInterface({}); }
  RecordingInterface(const RecordingInterface&) = delete;
  RecordingInterface& operator=(const RecordingInterface&) = delete;

  static constexpr std::intptr_t kApplicationWindow = 0x5A17;

  std::vector<ZipDialogRequest> dialogs;
  std::vector<int> restored_cursors;
  int busy_cursor_sets = 0;
  int pumps = 0;
  int answer = 1;
  std::string typed;
};

}  // namespace atualiza::archive::testing

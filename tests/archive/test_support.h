// Helpers shared by the archive tests: a user interface that records the component's dialogs
// instead of showing them, a recorder of its messages, plain archives and the tests' scratch
// folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "archive/user_interface.h"
#include "archive/zip_archiver.h"
#include "support/sandbox.h"
#include "zip_builder.h"

namespace atualiza::archive::testing {

using atualiza::testing::Sandbox;

// An archive of the entries `names`, each holding "x".
inline std::string ArchiveOf(std::initializer_list<std::string> names) {
  ZipBuilder b;
  for (const std::string& name : names) b.Add(name);
  return b.Build();
}

// The component's password dialog, as every password request shows it.
inline void ExpectPasswordDialog(const ZipDialogRequest& box) {
  EXPECT_EQ(box.title, "Password");
  EXPECT_EQ(box.text, "Enter Password ");
  EXPECT_EQ(box.kind, ZipDialogKind::kPassword);
  EXPECT_EQ(box.help_context, 10003);
  ASSERT_EQ(box.buttons.size(), 3u);
  EXPECT_EQ(box.buttons[0].caption, "&OK");
  EXPECT_EQ(box.buttons[1].caption, "&Cancel");
  EXPECT_EQ(box.buttons[2].caption, "CancelAll");
}

// Records every message the component reports (code and text) in `messages`, in order.
inline void RecordMessages(TCustomZipArchiver& zip,
                           std::vector<std::pair<int, std::string>>& messages) {
  zip.OnMessage = [&messages](TCustomZipArchiver*, int code, const std::string& text) {
    messages.emplace_back(code, text);
  };
}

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

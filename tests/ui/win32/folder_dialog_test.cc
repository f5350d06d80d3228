// The folder chooser on Windows: the folder it opens on, and the system's browser shown for real
// and answered through its controls: OK on the start folder, Cancel, and a typed folder that does
// not exist, created only when the user agrees to the question.
#include "ui/win32/folder_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/sandbox.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/window_text.h"
#include "window_test_support.h"

namespace {

namespace ui = atualiza::ui;
namespace platform = atualiza::platform;
using atualiza::testing::Sandbox;
using ui::test_support::BoxAnswerer;
using ui::test_support::TypeIntoField;

TEST(FolderChooser, StartFolder) {
  Sandbox sandbox;
  platform::CreateFolders(sandbox / "a/b");
  const std::string current = platform::CurrentDirectory();
  struct Case {
    std::string start;
    std::string expected;
  };
  const Case cases[] = {
      {sandbox / "a/b", sandbox / "a/b"},
      {sandbox / "a/b/", sandbox / "a/b"},
      {sandbox / "a\\b\\", sandbox / "a/b"},
      {sandbox / "a/falta/mais", sandbox / "a"},  // the nearest existing parent
      {"", current},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.start);
    std::string expected = test.expected;
    for (char& c : expected) {
      if (c == '\\') c = '/';
    }
    EXPECT_EQ(ui::StartFolder(test.start), expected);
  }
}

// Presses a button of the browser by its identifier (captions follow the system's language).
void Press(HWND browser, int id) { ::PostMessageW(browser, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// Waits until the browser's edit field shows `name`, the folder it selected, dispatching the
// browser's messages meanwhile (at most 10 s): Wine fills the folder tree and selects the start
// folder a moment after the browser shows, and an OK pressed before that answers the folder
// selected until then.
void AwaitSelection(HWND browser, const std::wstring& name) {
  const HWND edit = ::FindWindowExW(browser, nullptr, L"Edit", nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    wchar_t text[MAX_PATH] = {};
    if (edit != nullptr && ::GetWindowTextW(edit, text, MAX_PATH) > 0 && name == text) return;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::Sleep(10);
  }
}

TEST(FolderChooser, BrowserAnsweredWithOkAndCancel) {
  Sandbox sandbox;
  platform::CreateFolders(sandbox / "pasta");
  struct Case {
    const char* name;
    int button;
    std::string expected;
  };
  const std::string start = sandbox / "pasta/";
  for (const Case& test : {Case{"OK", IDOK, sandbox / "pasta"}, Case{"Cancel", IDCANCEL, start}}) {
    SCOPED_TRACE(test.name);
    BoxAnswerer answerer([&](HWND browser) {
      if (test.button == IDOK) AwaitSelection(browser, L"pasta");
      Press(browser, test.button);
    });
    EXPECT_EQ(ui::ChooseFolder(nullptr, start), test.expected);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_EQ(answerer.Boxes()[0].caption, "Select Directory");
    EXPECT_TRUE(answerer.Boxes()[0].has_edit);
  }
}

TEST(FolderChooser, TypedFolderIsCreatedOnlyWhenTheUserAgrees) {
  struct Case {
    const char* name;
    int answer;
    bool created;
  };
  for (const Case& test : {Case{"Yes", ui::kBoxYes, true}, Case{"No", ui::kBoxNo, false}}) {
    SCOPED_TRACE(test.name);
    Sandbox sandbox;
    const std::string wanted = sandbox / "nova/pasta";
    std::vector<std::string> questions;
    ui::ScopedBoxPresenter presenter([&](HWND, ui::BoxRequest& request) {
      questions.push_back(request.caption + ": " + request.text);
      return test.answer;
    });
    int presses = 0;
    BoxAnswerer answerer([&](HWND browser) {
      TypeIntoField(browser, wanted);
      Press(browser, IDOK);
      // Refused, the browser stays open: it is then cancelled.
      if (!test.created) Press(browser, IDCANCEL);
      ++presses;
    });
    const std::string chosen = ui::ChooseFolder(nullptr, sandbox.path());
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(questions,
              std::vector<std::string>{std::string("RIRurere: ") + ui::kCreateFolderQuestion});
    EXPECT_EQ(platform::FolderExists(wanted), test.created);
    EXPECT_EQ(chosen, test.created ? wanted : sandbox.path());
  }
}

}  // namespace

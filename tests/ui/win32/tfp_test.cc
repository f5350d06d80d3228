// Tfp, the Windows window as the updater's host, as a real window on a display: the first show
// (the version label from the program's resources, no box), the host's calls reaching the
// window's controls, boxes owned by the window with the application title, the folder chooser
// given the window, "Encerra" ending the program, the close button, and the archive component's
// hooks (the window reported, the hourglass).
#include "ui/win32/tfp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "ui/progress_bar.h"
#include "ui/win32/folder_dialog.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/window_text.h"
#include "window_test_support.h"

namespace {

namespace ui = atualiza::ui;
using atualiza::testing::Sandbox;
using ui::test_support::BoxAnswerer;
using ui::test_support::PressEscape;
using ui::test_support::Pump;
using ui::test_support::PumpUntil;

// Records every box instead of showing it and answers with its first button.
class BoxRecorder {
 public:
  BoxRecorder()
      : scope_([this](HWND parent, ui::BoxRequest& request) {
          parents.push_back(parent);
          texts.push_back(request.text);
          return request.buttons.empty() ? ui::kBoxOk : request.buttons.front().result;
        }) {}
  std::vector<HWND> parents;
  std::vector<std::string> texts;

 private:
  ui::ScopedBoxPresenter scope_;
};

// A shown window for a fresh updater's folder, with the first-show work done.
std::unique_ptr<ui::Tfp> ShowWindow(const Sandbox& sandbox) {
  auto window =
      std::make_unique<ui::Tfp>(std::vector<std::string>{"prog.exe", "lista.txt"}, sandbox.path());
  window->Show();
  EXPECT_TRUE(PumpUntil([&] { return !window->Window().PanelText(1).empty(); }));
  return window;
}

TEST(Tfp, FirstShowShowsTheVersionLabel) {
  Sandbox sandbox;
  BoxRecorder boxes;
  auto window = ShowWindow(sandbox);
  EXPECT_EQ(window->Window().PanelText(0), "Versão");
  EXPECT_EQ(window->Window().PanelText(1), "2.0.0.0");
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(ui::WindowTextUtf8(window->Handle()), "Varnel - Sistema de atualização ");
  // The program's icon "MAINICON" is the window's.
  EXPECT_NE(::GetClassLongPtrW(window->Handle(), GCLP_HICON), 0u);
  // The updater's progress bar design, on the window's control.
  const ui::TPxProgressBar& bar = window->ProgressBar();
  EXPECT_EQ(&bar, &window->Window().PxProgressBar1().Bar());
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.Step(), 2);
  EXPECT_EQ(bar.Left(), 0);
  EXPECT_EQ(bar.Top(), 201);
  EXPECT_EQ(bar.Width(), 484);
}

TEST(Tfp, HostCallsReachTheWindow) {
  Sandbox sandbox;
  BoxRecorder boxes;
  auto window = ShowWindow(sandbox);
  ui::Tfp& host = *window;
  host.AddLogLine("Baixando: prog.zip");
  host.AddLogLine("Terminado");
  EXPECT_EQ(host.LogLines(), (std::vector<std::string>{"Baixando: prog.zip", "Terminado"}));
  EXPECT_EQ(window->Window().LogLines(), host.LogLines());
  host.ClearLog();
  EXPECT_TRUE(host.LogLines().empty());

  host.SetButtonEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(window->Window().BitBtn1()));
  host.SetButtonEnabled(true);
  EXPECT_TRUE(::IsWindowEnabled(window->Window().BitBtn1()));

  host.ShowVersionLabel("1.2.3.4");
  EXPECT_EQ(window->Window().PanelText(1), "1.2.3.4");

  host.ShowMessage("mensagem");
  host.ShowError("erro.");
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"mensagem", "erro."}));
  EXPECT_EQ(boxes.parents, (std::vector<HWND>{window->Handle(), window->Handle()}));
}

TEST(Tfp, RealBoxesAreOwnedByTheWindow) {
  Sandbox sandbox;
  std::unique_ptr<ui::Tfp> window;
  {
    BoxRecorder boxes;  // the first show's work shows no box of its own here
    window = ShowWindow(sandbox);
  }
  HWND owner = nullptr;
  BoxAnswerer answerer([&](HWND box) {
    owner = ::GetWindow(box, GW_OWNER);
    PressEscape(box);
  });
  window->ShowError("Falha ao baixar o arquivo: prog.zip.");
  ASSERT_EQ(answerer.Boxes().size(), 1u);
  EXPECT_EQ(owner, window->Handle());
  EXPECT_EQ(answerer.Boxes()[0].caption, "RIRurere");
  EXPECT_TRUE(answerer.Boxes()[0].has_icon);
  EXPECT_EQ(answerer.Boxes()[0].texts,
            std::vector<std::string>{"Falha ao baixar o arquivo: prog.zip."});
}

TEST(Tfp, FolderChooserGetsTheWindowAndTheStart) {
  Sandbox sandbox;
  BoxRecorder boxes;
  auto window = ShowWindow(sandbox);
  HWND parent = nullptr;
  std::string start;
  ui::FolderChooser previous = ui::SetFolderChooser([&](HWND given, const std::string& from) {
    parent = given;
    start = from;
    return std::string("C:/escolhida");
  });
  EXPECT_EQ(window->ChooseFolder("C:/inicio"), "C:/escolhida");
  ui::SetFolderChooser(std::move(previous));
  EXPECT_EQ(parent, window->Handle());
  EXPECT_EQ(start, "C:/inicio");
}

TEST(Tfp, EncerraEndsTheProgramAndTheCloseButtonClosesAnIdleWindow) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wparam;
    int terminations;
  };
  for (const Case& test :
       {Case{"Encerra", WM_COMMAND, MAKEWPARAM(ui::MainWindow::kQuitCommand, 0), 1},
        Case{"close button", WM_SYSCOMMAND, SC_CLOSE, 0}}) {
    SCOPED_TRACE(test.name);
    Sandbox sandbox;
    BoxRecorder boxes;
    auto window = ShowWindow(sandbox);
    ASSERT_TRUE(::IsWindowVisible(window->Handle()));
    ::SendMessageW(window->Handle(), test.message, test.wparam, 0);
    Pump();
    EXPECT_EQ(window->TerminateCount(), test.terminations);
    EXPECT_FALSE(::IsWindowVisible(window->Handle()));
  }
}

TEST(Tfp, ArchiveHooksReportTheWindowAndShowTheHourglass) {
  Sandbox sandbox;
  BoxRecorder boxes;
  auto window = ShowWindow(sandbox);
  atualiza::archive::ZipUserInterface hooks = window->ArchiveHooks();
  EXPECT_EQ(hooks.application_window(), reinterpret_cast<std::intptr_t>(window->Handle()));
  EXPECT_EQ(hooks.application_title(), "RIRurere");
  HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
  const int token = hooks.set_busy_cursor();
  hooks.process_messages();
  EXPECT_EQ(::GetCursor(), wait);
  hooks.restore_cursor(token);
  ASSERT_TRUE(PumpUntil([&] { return ::GetCursor() != wait; }));
}

}  // namespace

// The window's boxes on Windows, shown for real and answered through their own controls: which
// requests go to the system's MessageBoxW and which to the box of our own, the captions, texts,
// icons and buttons they show, the answers of buttons, Escape and the close button, the password
// field, the presenter that tests install, and the archive component's requests.
#include "ui/win32/message_boxes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/user_interface.h"
#include "ui/win32/archive_dialogs.h"
#include "window_test_support.h"

namespace {

namespace ui = atualiza::ui;
namespace archive = atualiza::archive;
using ui::BoxIcon;
using ui::BoxRequest;
using ui::test_support::BoxAnswerer;
using ui::test_support::ClickButton;
using ui::test_support::CloseBox;
using ui::test_support::PressEnter;
using ui::test_support::PressEscape;
using ui::test_support::SeenBox;
using ui::test_support::TypeIntoField;

// Every box here has the same caption and text, so the tests can check them; the buttons keep the
// given order, and escape is the answer for Escape and the close button, or none when those should
// do nothing.
BoxRequest Request(std::vector<ui::BoxButton> buttons, std::optional<int> escape,
                   BoxIcon icon = BoxIcon::kNone) {
  BoxRequest request;
  request.caption = "Título";
  request.text = "Texto da caixa";
  request.icon = icon;
  request.buttons = std::move(buttons);
  request.escape_result = escape;
  return request;
}

// The system's box is chosen only when the results, in their order, and the Escape answer match
// one of its layouts; the captions do not matter, so Sim/Não/Cancelar with 6, 7, 2 and Escape 2
// still become MB_YESNOCANCEL.
TEST(SystemBoxStyle, RequestsTheSystemsBoxCanShow) {
  struct Case {
    const char* name;
    BoxRequest request;
    std::optional<UINT> style;
  };
  BoxRequest password = Request({{"OK", 1}, {"Cancel", 2}}, 2);
  password.password_field = true;
  // The results are the system's button identifiers (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7); OK
  // needs Escape 1, OK/Cancel needs Escape 2 and Yes/No needs none; any other order, button set,
  // Escape answer or password field gives std::nullopt and our own box.
  const Case cases[] = {
      {"OK", Request({{"OK", 1}}, 1), MB_OK},
      {"OK with the error icon", Request({{"OK", 1}}, 1, BoxIcon::kError), MB_OK | MB_ICONERROR},
      {"OK Cancel", Request({{"OK", 1}, {"Cancel", 2}}, 2, BoxIcon::kWarning),
       MB_OKCANCEL | MB_ICONWARNING},
      {"Yes No", Request({{"&Yes", 6}, {"&No", 7}}, std::nullopt, BoxIcon::kQuestion),
       MB_YESNO | MB_ICONQUESTION},
      {"Yes No Cancel", Request({{"Sim", 6}, {"Não", 7}, {"Cancelar", 2}}, 2), MB_YESNOCANCEL},
      {"Abort Retry Ignore",
       Request({{"Abort", 3}, {"Retry", 4}, {"Ignore", 5}}, std::nullopt, BoxIcon::kInformation),
       MB_ABORTRETRYIGNORE | MB_ICONINFORMATION},
      {"Retry Cancel", Request({{"Retry", 4}, {"Cancel", 2}}, 2), MB_RETRYCANCEL},
      // The system's Yes/No box has no Escape; one that must answer No to it is ours.
      {"Yes No with Escape", Request({{"&Yes", 6}, {"&No", 7}}, 7), std::nullopt},
      {"OK without Escape", Request({{"OK", 1}}, std::nullopt), std::nullopt},
      {"another order", Request({{"No", 7}, {"Yes", 6}}, std::nullopt), std::nullopt},
      {"Yes to All", Request({{"Yes", 6}, {"Yes to All", 10}, {"No", 7}}, std::nullopt),
       std::nullopt},
      {"no buttons", Request({}, std::nullopt), std::nullopt},
      {"password", password, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The icon adds its MB_ICON flag to the button style; BoxIcon::kNone adds nothing.
    EXPECT_EQ(ui::SystemBoxStyle(test.request), test.style);
  }
}

// One real box per case, answered through its controls.
struct BoxCase {
  const char* name;
  BoxRequest request;
  // Run on the box while it is shown modally, to answer it through its controls.
  void (*answer)(HWND box);
  int expected_result;
  bool expect_icon;
  std::vector<std::string> expected_buttons;
};

// Buttons are found by caption, ampersand included, since the system's buttons carry the captions
// asked for.
void ClickSecond(HWND box) { ClickButton(box, "&No"); }
void ClickYesToAll(HWND box) { ClickButton(box, "Sim para &todos"); }
void ClickFirstOk(HWND box) { ClickButton(box, "OK"); }
void ClickRetry(HWND box) { ClickButton(box, "&Repetir"); }

TEST(Boxes, ShownForRealAndAnswered) {
  const BoxCase cases[] = {
      {"system OK, Escape", Request({{"OK", 1}}, 1), PressEscape, 1, false, {"OK"}},
      {"system OK, clicked, error icon",
       Request({{"OK", 1}}, 1, BoxIcon::kError),
       ClickFirstOk,
       1,
       true,
       {"OK"}},
      {"system Yes No, No",
       Request({{"&Yes", 6}, {"&No", 7}}, std::nullopt, BoxIcon::kQuestion),
       ClickSecond,
       7,
       true,
       {"&Yes", "&No"}},
      // The captions asked for go on the system's buttons.
      {"system Retry Cancel in Portuguese, close button",
       Request({{"&Repetir", 4}, {"Cancelar", 2}}, 2),
       CloseBox,
       2,
       false,
       {"&Repetir", "Cancelar"}},
      {"system Retry Cancel in Portuguese, Retry",
       Request({{"&Repetir", 4}, {"Cancelar", 2}}, 2, BoxIcon::kWarning),
       ClickRetry,
       4,
       true,
       {"&Repetir", "Cancelar"}},
      {"own box, Yes to All",
       Request({{"&Sim", 6}, {"Sim para &todos", 10}, {"&Não", 7}}, std::nullopt,
               BoxIcon::kQuestion),
       ClickYesToAll,
       10,
       true,
       {"&Sim", "Sim para &todos", "&Não"}},
      // Enter answers with the first button, the default one.
      {"system Yes No, Enter",
       Request({{"&Yes", 6}, {"&No", 7}}, std::nullopt),
       PressEnter,
       6,
       false,
       {"&Yes", "&No"}},
      {"own box, Enter",
       Request({{"&Sim", 6}, {"Sim para &todos", 10}, {"&Não", 7}}, std::nullopt),
       PressEnter,
       6,
       false,
       {"&Sim", "Sim para &todos", "&Não"}},
      {"own box, Escape stands for No",
       Request({{"&Yes", 6}, {"&No", 7}}, 7),
       PressEscape,
       7,
       false,
       {"&Yes", "&No"}},
      {"own box, close button stands for No",
       Request({{"&Yes", 6}, {"&No", 7}}, 7),
       CloseBox,
       7,
       false,
       {"&Yes", "&No"}},
  };
  for (const BoxCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A copy, because ShowBoxModally takes the request by reference and may write the field's text
    // back into it.
    BoxRequest request = test.request;
    // The answerer lasts for one box and records what each box it saw showed.
    BoxAnswerer answerer(test.answer);
    EXPECT_EQ(ui::ShowBoxModally(nullptr, request), test.expected_result);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    const SeenBox& box = answerer.Boxes()[0];
    // Both the system's box and our own box are dialogs of the standard dialog class.
    EXPECT_EQ(box.window_class, L"#32770");
    EXPECT_EQ(box.caption, "Título");
    EXPECT_EQ(box.texts, std::vector<std::string>{"Texto da caixa"});
    EXPECT_EQ(box.has_icon, test.expect_icon);
    EXPECT_EQ(box.buttons, test.expected_buttons);
    EXPECT_FALSE(box.has_edit);
  }
}

TEST(Boxes, EscapeAndCloseDoNothingWithoutAnEscapeAnswer) {
  BoxRequest request = Request({{"&Um", 20}, {"&Dois", 21}}, std::nullopt);
  int step = 0;
  // The callback must run only once: if Escape or the close button had ended the box, the click on
  // the second button would have nothing to click.
  BoxAnswerer answerer([&](HWND box) {
    // Escape and the close button are ignored; the box stays until a button answers it.
    PressEscape(box);
    CloseBox(box);
    ClickButton(box, "&Dois");
    ++step;
  });
  EXPECT_EQ(ui::ShowBoxModally(nullptr, request), 21);
  // A single run shows that one box took all three inputs.
  EXPECT_EQ(step, 1);
}

TEST(Boxes, PasswordFieldInAndOut) {
  struct Case {
    const char* name;
    const char* initial;
    const char* typed;  // null: left as it was
    void (*answer)(HWND box);
    int expected_result;
    const char* expected_text;
  };
  // The typed text is written back even when Escape cancels, and an untouched field keeps its
  // initial text.
  const Case cases[] = {
      {"typed and confirmed", "", "senha secreta", ClickFirstOk, 1, "senha secreta"},
      {"kept and confirmed", "anterior", nullptr, ClickFirstOk, 1, "anterior"},
      {"typed and cancelled with Escape", "", "çãõ", PressEscape, 2, "çãõ"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BoxRequest request = Request({{"OK", 1}, {"Cancel", 2}}, 2);
    request.password_field = true;
    request.edit_text = test.initial;
    BoxAnswerer answerer([&](HWND box) {
      // The password field is looked up by its control identifier, 900.
      HWND field = ::GetDlgItem(box, 900);
      ASSERT_NE(field, nullptr);
      // The field masks its characters and holds the focus when the box opens, so typing goes
      // straight into it.
      EXPECT_TRUE(::GetWindowLongPtrW(field, GWL_STYLE) & ES_PASSWORD);
      EXPECT_EQ(::GetFocus(), field);
      if (test.typed != nullptr) TypeIntoField(box, test.typed);
      test.answer(box);
    });
    EXPECT_EQ(ui::ShowBoxModally(nullptr, request), test.expected_result);
    // edit_text carries the field's final contents back to the caller.
    EXPECT_EQ(request.edit_text, test.expected_text);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_TRUE(answerer.Boxes()[0].has_edit);
    EXPECT_EQ(answerer.Boxes()[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  }
}

TEST(Boxes, PlainAndErrorBoxesCarryTheApplicationTitle) {
  struct Case {
    const char* name;
    void (*show)(HWND parent, const std::string& text);
    bool icon;
  };
  for (const Case& test :
       {Case{"plain", ui::ShowPlainMessage, false}, Case{"error", ui::ShowErrorMessage, true}}) {
    SCOPED_TRACE(test.name);
    BoxAnswerer answerer(PressEscape);
    test.show(nullptr, "Erro ao tentar conexão com FTP");
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    const SeenBox& box = answerer.Boxes()[0];
    // Both helpers use this fixed caption, whatever the text, and offer a single OK button.
    EXPECT_EQ(box.caption, "RIRurere");
    EXPECT_EQ(box.texts, std::vector<std::string>{"Erro ao tentar conexão com FTP"});
    EXPECT_EQ(box.has_icon, test.icon);
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  }
}

TEST(Boxes, ABoxOverAWindowIsOwnedByIt) {
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"dono", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 300,
                                 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  // The owner is checked for both paths, our own box with an unusual result and the system's OK
  // box.
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own box" : "system box");
    BoxRequest request = own ? Request({{"A", 30}}, 30) : Request({{"OK", 1}}, 1);
    HWND seen_owner = nullptr;
    BoxAnswerer answerer([&](HWND box) {
      seen_owner = ::GetWindow(box, GW_OWNER);
      PressEscape(box);
    });
    // The result does not matter here; Escape only closes the box.
    ui::ShowBoxModally(owner, request);
    EXPECT_EQ(seen_owner, owner);
  }
  ::DestroyWindow(owner);
}

TEST(BoxPresenter, InstalledForAScopeAndPutBack) {
  std::vector<std::string> seen;
  {
    // While the scope lasts, every box request goes to this presenter, which records caption and
    // text and answers 42 without showing anything.
    ui::ScopedBoxPresenter scope([&](HWND, BoxRequest& request) {
      seen.push_back(request.caption + ": " + request.text);
      return 42;
    });
    ui::ShowPlainMessage(nullptr, "um");
    BoxRequest request = Request({{"X", 5}}, 5);
    EXPECT_EQ(ui::PresentBox(nullptr, request), 42);
  }
  // ShowPlainMessage also goes through the presenter, with its fixed caption, ahead of the direct
  // PresentBox call.
  EXPECT_EQ(seen, (std::vector<std::string>{"RIRurere: um", "Título: Texto da caixa"}));
  // The real box again.
  BoxAnswerer answerer(PressEscape);
  // After the scope ends a real box is shown again, and the presenter is not called, so seen keeps
  // two entries.
  ui::ShowPlainMessage(nullptr, "dois");
  EXPECT_EQ(answerer.Boxes().size(), 1u);
  EXPECT_EQ(seen.size(), 2u);
}

// Every button has the same kind and a caption built from its result, so a test can tell the order
// and results apart after conversion.
archive::ZipDialogRequest ArchiveRequest(archive::ZipDialogKind kind, std::vector<int> results) {
  archive::ZipDialogRequest request;
  request.title = "ZipArchiver";
  request.text = "Mensagem";
  request.kind = kind;
  for (int result : results) {
    request.buttons.push_back({archive::mbOK, "Botão " + std::to_string(result), result});
  }
  return request;
}

TEST(ArchiveDialogs, RequestsBecomeBoxes) {
  struct Case {
    const char* name;
    archive::ZipDialogKind kind;
    std::vector<int> results;
    BoxIcon icon;
    std::optional<int> escape;
    bool password;
  };
  using Kind = archive::ZipDialogKind;
  // Escape answers 2 when a button returns 2, even when it is last; otherwise a lone button's
  // result; otherwise nothing. A password request shows no icon but a password field.
  const Case cases[] = {
      {"warning with Cancel", Kind::kWarning, {1, 2}, BoxIcon::kWarning, 2, false},
      {"error, one button", Kind::kError, {4}, BoxIcon::kError, 4, false},
      {"information, two without Cancel",
       Kind::kInformation,
       {6, 7},
       BoxIcon::kInformation,
       std::nullopt,
       false},
      {"question with Cancel last", Kind::kQuestion, {6, 10, 7, 2}, BoxIcon::kQuestion, 2, false},
      {"password", Kind::kPassword, {1, 2, 8}, BoxIcon::kNone, 2, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    archive::ZipDialogRequest request = ArchiveRequest(test.kind, test.results);
    request.edit_text = "inicial";
    // The conversion copies the title, text and initial field text as they are.
    const BoxRequest box = ui::ArchiveBoxRequest(request);
    EXPECT_EQ(box.caption, "ZipArchiver");
    EXPECT_EQ(box.text, "Mensagem");
    EXPECT_EQ(box.icon, test.icon);
    EXPECT_EQ(box.escape_result, test.escape);
    EXPECT_EQ(box.password_field, test.password);
    EXPECT_EQ(box.edit_text, "inicial");
    ASSERT_EQ(box.buttons.size(), test.results.size());
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
      EXPECT_EQ(box.buttons[i].caption, "Botão " + std::to_string(test.results[i]));
      EXPECT_EQ(box.buttons[i].result, test.results[i]);
    }
  }
}

TEST(ArchiveDialogs, HooksShowThePasswordPromptAndReportTheWindow) {
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"dono", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 300,
                                 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  // The hooks are bound to this owner window for titles, ownership and the cursor.
  archive::ZipUserInterface hooks = ui::ArchiveDialogHooks(owner);
  EXPECT_EQ(hooks.application_title(), "RIRurere");
  // The window handle is reported as an integer.
  EXPECT_EQ(hooks.application_window(), reinterpret_cast<std::intptr_t>(owner));

  archive::ZipDialogRequest request =
      ArchiveRequest(archive::ZipDialogKind::kPassword, {archive::mrOk, archive::mrCancel, 8});
  HWND seen_owner = nullptr;
  BoxAnswerer answerer([&](HWND box) {
    seen_owner = ::GetWindow(box, GW_OWNER);
    TypeIntoField(box, "zip123");
    ClickButton(box, "Botão 1");
  });
  // Clicking the button with result mrOk answers the password prompt, and the typed text comes
  // back in the request.
  EXPECT_EQ(hooks.show_dialog(request), archive::mrOk);
  EXPECT_EQ(request.edit_text, "zip123");
  EXPECT_EQ(seen_owner, owner);
  ASSERT_EQ(answerer.Boxes().size(), 1u);
  EXPECT_EQ(answerer.Boxes()[0].caption, "ZipArchiver");
  EXPECT_FALSE(answerer.Boxes()[0].has_icon);

  // The hourglass goes back to what it replaced, innermost first.
  HCURSOR before = ::SetCursor(::LoadCursorW(nullptr, IDC_CROSS));
  // Each busy cursor returns a token for the cursor it replaced, so the tokens must be restored
  // from the innermost outward.
  const int outer = hooks.set_busy_cursor();
  const int inner = hooks.set_busy_cursor();
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_WAIT));
  // Restoring the inner token brings back the outer hourglass, and only the outer one brings back
  // the cross.
  hooks.restore_cursor(inner);
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_WAIT));
  hooks.restore_cursor(outer);
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_CROSS));
  ::SetCursor(before);

  // Once the window is gone the hooks use no owner and report window 0.
  ::DestroyWindow(owner);
  // The hooks check whether the window still exists, so a destroyed owner reads as 0.
  EXPECT_EQ(hooks.application_window(), 0);
}

}  // namespace

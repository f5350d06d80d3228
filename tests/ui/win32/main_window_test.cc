// The Windows main window without the updater, as real windows on a display: its design
// (caption, class, topmost, client size, menu, fonts, controls, status panels, tab order), the
// layout after resizing, the log, the button and the commands, closing, the first show and the
// hourglass.
#include "ui/win32/main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress_bar_design.h"
#include "ui/win32/window_text.h"
#include "ui/win32/windows_api.h"
#include "window_test_support.h"

namespace {

namespace ui = atualiza::ui;
using ui::MainWindow;
using ui::test_support::ChildRect;
using ui::test_support::ClientSize;
using ui::test_support::Pump;
using ui::test_support::PumpUntil;
using ui::test_support::SetClientSize;

// Reads the caption of the item at a menu position, not at a command identifier, into a zeroed
// buffer of 128 wide characters, so a failed read gives an empty string and a longer caption is
// cut off; Narrow then turns it into the std::string the tests compare against.
std::string MenuText(HMENU menu, UINT position) {
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
  return atualiza::platform::win32::Narrow(text);
}

LOGFONTW FontOf(HWND window) {
  LOGFONTW font{};
  // WM_GETFONT gives null when the control draws with the system font, so the expectation fails
  // while the zeroed LOGFONTW is still returned and the face-name checks fail instead of crashing.
  auto handle = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  EXPECT_NE(handle, nullptr);
  ::GetObjectW(handle, sizeof(font), &font);
  return font;
}

// Checks a child's left and top and derives its width and height from right minus left and bottom
// minus top; only the first check names the window class, which is enough to tell the failing
// control apart.
void ExpectRect(HWND child, int left, int top, int width, int height) {
  const RECT rect = ChildRect(child);
  EXPECT_EQ(rect.left, left) << "class " << atualiza::platform::win32::Narrow(ui::ClassName(child));
  EXPECT_EQ(rect.top, top);
  EXPECT_EQ(rect.right - rect.left, width);
  EXPECT_EQ(rect.bottom - rect.top, height);
}

TEST(MainWindowDesign, CaptionClassStylesAndClientSize) {
  MainWindow window;
  EXPECT_EQ(ui::WindowTextUtf8(window.Handle()), "Varnel - Sistema de atualização ");
  EXPECT_EQ(ui::ClassName(window.Handle()), L"Tfp");
  EXPECT_TRUE(::GetWindowLongPtrW(window.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  const LONG_PTR style = ::GetWindowLongPtrW(window.Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(::IsWindowVisible(window.Handle()));  // until Show
  // The 236 pixels of client height are the controls stacked from the top: the button band of 51
  // (8 above, 35 of button, 8 below), the log's 150, the progress bar's 16 and the status bar's
  // 19.
  const SIZE client = ClientSize(window.Handle());
  EXPECT_EQ(client.cx, 484);
  EXPECT_EQ(client.cy, 236);
  // Centred on the work area (within the rounding of an odd difference).
  RECT frame, work;
  ::GetWindowRect(window.Handle(), &frame);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Compares the left margin with the right margin; when the work area and the frame differ by an
  // odd number, one margin is a pixel wider than the other.
  EXPECT_LE(std::abs((frame.left - work.left) - (work.right - frame.right)), 1);
  EXPECT_LE(std::abs((frame.top - work.top) - (work.bottom - frame.bottom)), 1);
}

TEST(MainWindowDesign, MenuSistema) {
  MainWindow window;
  HMENU bar = ::GetMenu(window.Handle());
  ASSERT_NE(bar, nullptr);
  // ASSERT rather than EXPECT, so the text and item checks below never read a position that does
  // not exist.
  ASSERT_EQ(::GetMenuItemCount(bar), 1);
  EXPECT_EQ(MenuText(bar, 0), "Sistema");
  EXPECT_EQ(::GetSubMenu(bar, 0), window.Sistema1());
  ASSERT_EQ(::GetMenuItemCount(window.Sistema1()), 2);
  EXPECT_EQ(MenuText(window.Sistema1(), 0), "Lista de executaveis");
  EXPECT_EQ(MenuText(window.Sistema1(), 1), "Encerra");
  // The braced UINT conversion rejects at compile time a constant that would narrow, so the
  // identifiers compare as the values GetMenuItemID returns.
  EXPECT_EQ(::GetMenuItemID(window.Sistema1(), 0), UINT{MainWindow::kInventoryCommand});
  EXPECT_EQ(::GetMenuItemID(window.Sistema1(), 1), UINT{MainWindow::kQuitCommand});
}

TEST(MainWindowDesign, ControlsFontsAndPanels) {
  MainWindow window;
  EXPECT_EQ(ui::ClassName(window.BitBtn1()), L"Button");
  EXPECT_EQ(ui::WindowTextUtf8(window.BitBtn1()), "Atualiza");
  // 192 is (484 - 100) / 2, the centre of the design width; the layout test shows that the button
  // stays at 192 when the width changes.
  ExpectRect(window.BitBtn1(), 192, 8, 100, 35);

  EXPECT_EQ(ui::ClassName(window.memo()), L"Edit");
  const LONG_PTR log_style = ::GetWindowLongPtrW(window.memo(), GWL_STYLE);
  EXPECT_TRUE(log_style & ES_MULTILINE);
  EXPECT_TRUE(log_style & ES_READONLY);
  EXPECT_TRUE(log_style & WS_VSCROLL);
  EXPECT_FALSE(log_style & WS_HSCROLL);
  EXPECT_FALSE(log_style & ES_AUTOHSCROLL);  // lines wrap at the width
  // The log starts at 51, just below the button band of 8 + 35 + 8.
  ExpectRect(window.memo(), 0, 51, 484, 150);

  EXPECT_EQ(ui::ClassName(window.PxProgressBar1().Window()), L"TPxProgressBar");
  // The progress bar sits directly under the log: 51 + 150 = 201.
  ExpectRect(window.PxProgressBar1().Window(), 0, 201, 484, 16);

  EXPECT_EQ(ui::ClassName(window.StatusBar1()), L"msctls_statusbar32");
  // 201 + 16 = 217, and 217 + 19 = 236, the bottom of the client area.
  ExpectRect(window.StatusBar1(), 0, 217, 484, 19);
  EXPECT_FALSE(::GetWindowLongPtrW(window.StatusBar1(), GWL_STYLE) & SBARS_SIZEGRIP);
  // SB_GETPARTS fills at most 8 right edges and returns the number of parts, so a bar with more
  // than 8 parts would still report its full count here.
  int edges[8] = {};
  ASSERT_EQ(::SendMessageW(window.StatusBar1(), SB_GETPARTS, 8, reinterpret_cast<LPARAM>(edges)),
            3);
  EXPECT_EQ(edges[0], 50);
  EXPECT_EQ(edges[1], 100);
  EXPECT_EQ(edges[2], 150);
  // Panel 0 holds the fixed label and panel 1 starts empty until the caller writes the version
  // into it.
  EXPECT_EQ(window.PanelText(0), "Versão");
  EXPECT_EQ(window.PanelText(1), "");
  window.SetPanelText(1, "2.0.0.0");
  EXPECT_EQ(window.PanelText(1), "2.0.0.0");

  struct Expected {
    HWND control;
    const wchar_t* family;
  };
  // Every control is checked for both its face name and its height, so a control whose font was
  // never set fails in FontOf.
  for (const Expected& expected :
       {Expected{window.BitBtn1(), L"Tahoma"}, Expected{window.memo(), L"Courier New"},
        Expected{window.StatusBar1(), L"Tahoma"}}) {
    const LOGFONTW font = FontOf(expected.control);
    EXPECT_STREQ(font.lfFaceName, expected.family);
    EXPECT_EQ(font.lfHeight, -11);  // 8 points at 96 dots per inch
  }
  // The low two bits of lfPitchAndFamily hold the pitch; the other bits hold the font family.
  EXPECT_EQ(FontOf(window.memo()).lfPitchAndFamily & 3, FIXED_PITCH);
}

TEST(MainWindowDesign, TabGoesFromTheButtonToTheLogAndBack) {
  MainWindow window;
  window.Show();
  // Show puts the focus on the button, and the two tab checks show that the tab order holds just
  // these two controls and wraps from the log back to the button.
  EXPECT_EQ(::GetFocus(), window.BitBtn1());
  EXPECT_EQ(::GetNextDlgTabItem(window.Handle(), window.BitBtn1(), FALSE), window.memo());
  EXPECT_EQ(::GetNextDlgTabItem(window.Handle(), window.memo(), FALSE), window.BitBtn1());
}

// The button keeps its place; the log, the progress bar and the status bar stick to the bottom
// edge at their heights and take the full width, and the progress bar's own bounds follow.
TEST(MainWindowLayout, ResizedWindows) {
  struct Size {
    int width, height;
  };
  MainWindow window;
  window.Show();
  // The first and last sizes are the design size, so the layout is also checked on its way back;
  // 300 still leaves room for the button's right edge at 292.
  for (const Size size :
       {Size{484, 236}, Size{640, 400}, Size{300, 236}, Size{800, 260}, Size{484, 236}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    SetClientSize(window.Handle(), size.width, size.height);
    // Lets any messages the resize left in the queue run before the children are measured.
    Pump();
    const SIZE client = ClientSize(window.Handle());
    ASSERT_EQ(client.cx, size.width);
    ASSERT_EQ(client.cy, size.height);
    ExpectRect(window.BitBtn1(), 192, 8, 100, 35);
    // For 640 x 400, for example, the status bar is at 381, the progress bar at 365 and the log at
    // 215, each as wide as the client area.
    ExpectRect(window.StatusBar1(), 0, size.height - 19, size.width, 19);
    ExpectRect(window.PxProgressBar1().Window(), 0, size.height - 35, size.width, 16);
    ExpectRect(window.memo(), 0, size.height - 185, size.width, 150);
    // The bar object keeps its own bounds, and these must match the window's place after every
    // resize.
    const atualiza::ui::TPxProgressBar& bar = window.PxProgressBar1().Bar();
    EXPECT_EQ(bar.Left(), 0);
    EXPECT_EQ(bar.Top(), size.height - 35);
    EXPECT_EQ(bar.Width(), size.width);
    EXPECT_EQ(bar.Height(), 16);
  }
}

// One log scenario: the lines handed to AddLogLine in order, and the lines LogLines must read
// back.
struct LogCase {
  const char* name;
  std::vector<std::string> added;
  std::vector<std::string> expected;
};

TEST(MainWindowLog, LinesInAndOut) {
  const LogCase cases[] = {
      {"nothing", {}, {}},
      {"one line", {"Baixando: pacote.zip"}, {"Baixando: pacote.zip"}},
      {"several", {"um", "dois", "três"}, {"um", "dois", "três"}},
      {"empty lines inside", {"a", "", "b", ""}, {"a", "", "b", ""}},
      // The first line of an empty log fills its (empty) first line, as a plain-text log does.
      {"empty first line", {"", "x"}, {"x"}},
      {"a line with breaks", {"a\nb", "c\r\nd"}, {"a", "b", "c", "d"}},
      {"beyond Latin-1", {"Ação € ✓"}, {"Ação € ✓"}},
  };
  for (const LogCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh window for each case, so no case starts with lines left by the one before.
    MainWindow window;
    for (const std::string& line : test.added) window.AddLogLine(line);
    // LogLines splits the edit's text back into lines, so a \n or \r\n inside one added line comes
    // back as separate lines.
    EXPECT_EQ(window.LogLines(), test.expected);
  }
}

TEST(MainWindowLog, ClearingEmptiesItAndLinesStartAfresh) {
  MainWindow window;
  // 500 lines are far more than the 150-pixel log can show, so the scroll position is checked
  // against a log that cannot fit.
  for (int i = 0; i < 500; ++i) window.AddLogLine("linha " + std::to_string(i));
  ASSERT_EQ(window.LogLines().size(), 500u);
  EXPECT_EQ(window.LogLines().back(), "linha 499");
  // Long logs scroll to their end, where the last line is.
  EXPECT_GT(::SendMessageW(window.memo(), EM_GETFIRSTVISIBLELINE, 0, 0), 400);
  // After clearing, the next line fills the empty first line, as in the case of an empty first
  // line, so no blank line comes before it.
  window.ClearLog();
  EXPECT_TRUE(window.LogLines().empty());
  EXPECT_EQ(::GetWindowTextLengthW(window.memo()), 0);
  window.AddLogLine("Terminado");
  EXPECT_EQ(window.LogLines(), std::vector<std::string>{"Terminado"});
}

TEST(MainWindowLog, TheUserCannotTypeIntoIt) {
  MainWindow window;
  window.Show();
  window.AddLogLine("fixo");
  ::SetFocus(window.memo());
  ::SendMessageW(window.memo(), WM_CHAR, L'x', 1);
  ::SendMessageW(window.memo(), WM_PASTE, 0, 0);
  // The read-only edit rejects both the typed character and the paste, whatever the clipboard
  // holds.
  EXPECT_EQ(window.LogLines(), std::vector<std::string>{"fixo"});
}

TEST(MainWindowCommands, ButtonEnablingAndClicks) {
  MainWindow window;
  int clicks = 0;
  window.on_button = [&] { ++clicks; };
  window.Show();
  // BM_CLICK is sent, not posted, and the count is read with no pump, so the handler runs inside
  // that send.
  EXPECT_TRUE(::IsWindowEnabled(window.BitBtn1()));
  ::SendMessageW(window.BitBtn1(), BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 1);

  window.SetButtonEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(window.BitBtn1()));
  // Disabled, the button takes no input: the mouse and the keyboard go past it.
  EXPECT_TRUE(::GetWindowLongPtrW(window.BitBtn1(), GWL_STYLE) & WS_DISABLED);
  // A disabled control is skipped by GetNextDlgTabItem, so from the log the tab order no longer
  // reaches the button.
  EXPECT_NE(::GetNextDlgTabItem(window.Handle(), window.memo(), FALSE), window.BitBtn1());

  window.SetButtonEnabled(true);
  EXPECT_TRUE(::IsWindowEnabled(window.BitBtn1()));
  ::SendMessageW(window.BitBtn1(), BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 2);
}

TEST(MainWindowCommands, MenuItemsReachTheirHandlers) {
  MainWindow window;
  std::vector<std::string> calls;
  window.on_button = [&] { calls.push_back("button"); };
  window.on_inventory = [&] { calls.push_back("inventory"); };
  window.on_quit = [&] { calls.push_back("quit"); };
  window.Show();
  ::PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(MainWindow::kInventoryCommand, 0), 0);
  ::PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(MainWindow::kQuitCommand, 0), 0);
  // Keyboard navigation's IDOK and IDCANCEL are no commands of this window.
  ::PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
  ::PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  // Posted commands only run when dispatched; waiting for two calls, then pumping once more, gives
  // the IDOK and IDCANCEL messages posted after them the time to reach a handler if any were wired
  // to them.
  ASSERT_TRUE(PumpUntil([&] { return calls.size() >= 2; }));
  Pump();
  // Posted messages are dispatched in the order they were posted, so inventory comes before quit.
  EXPECT_EQ(calls, (std::vector<std::string>{"inventory", "quit"}));
}

TEST(MainWindowCommands, FirstShowRunsOnceAfterTheWindowIsOnScreen) {
  MainWindow window;
  int first_shows = 0;
  bool visible_then = false;
  window.on_first_show = [&] {
    ++first_shows;
    visible_then = ::IsWindowVisible(window.Handle());
  };
  window.Show();
  EXPECT_EQ(first_shows, 0);  // posted, not run inside Show
  // The first-show handler is posted by Show and runs only once the queue is pumped, by which time
  // the window is visible.
  ASSERT_TRUE(PumpUntil([&] { return first_shows > 0; }));
  EXPECT_TRUE(visible_then);
  ::ShowWindow(window.Handle(), SW_HIDE);
  // Showing the window again after hiding it posts no second first-show call.
  window.Show();
  Pump();
  EXPECT_EQ(first_shows, 1);
}

TEST(MainWindowCommands, CloseButtonAsksTheHandler) {
  struct Case {
    const char* name;
    bool has_handler;
    bool allowed;
    bool visible_after;
  };
  // Without a handler the close hides the window; a handler that returns false keeps it visible,
  // and one that returns true lets it hide.
  for (const Case& test :
       {Case{"no handler", false, false, false}, Case{"refused", true, false, true},
        Case{"allowed", true, true, false}}) {
    SCOPED_TRACE(test.name);
    MainWindow window;
    int asked = 0;
    if (test.has_handler) {
      window.on_close = [&] {
        ++asked;
        return test.allowed;
      };
    }
    window.Show();
    ::SendMessageW(window.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    // The handler is asked exactly once for each SC_CLOSE.
    EXPECT_EQ(asked, test.has_handler ? 1 : 0);
    EXPECT_EQ(::IsWindowVisible(window.Handle()) != FALSE, test.visible_after);
    EXPECT_TRUE(::IsWindow(window.Handle()));  // closed, not destroyed under its owner
  }
}

TEST(MainWindowCommands, ClosingTheProgramsWindowEndsTheMessageLoop) {
  MainWindow window;
  // With quit on close set, Close ends the program's message loop with WM_QUIT as well as hiding
  // the window.
  window.SetQuitOnClose(true);
  window.Show();
  window.Close();
  MSG message;
  bool quit = false;
  ASSERT_TRUE(PumpUntil([&] {
    // A loop of its own here: the test's pump would post the quit message again.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT is only recorded here; with no window it has nothing to be dispatched to.
      if (message.message == WM_QUIT) quit = true;
      ::DispatchMessageW(&message);
    }
    return quit;
  }));
  EXPECT_FALSE(::IsWindowVisible(window.Handle()));
}

TEST(MainWindowMessages, APumpLeavesTheQuitMessageToTheProgramsLoop) {
  MainWindow window;
  int clicks = 0;
  window.on_button = [&] { ++clicks; };
  window.Show();
  ::PostMessageW(window.BitBtn1(), BM_CLICK, 0, 0);
  ::PostQuitMessage(5);
  // ProcessMessages dispatches the posted click but leaves the WM_QUIT in the queue.
  window.ProcessMessages();  // inside a handler, as the updater pumps
  EXPECT_EQ(clicks, 1);      // what came before the quit message was dispatched
  MSG message;
  // Filtering the range WM_QUIT to WM_QUIT finds only the quit message, and its wParam carries the
  // exit code 5 given to PostQuitMessage.
  ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 5u);
}

TEST(MainWindowCursor, HourglassWhileRequestsAreOutstanding) {
  MainWindow window;
  window.Show();
  HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
  // The requests are counted: two requests need two releases before the hourglass goes.
  window.RequestBusyCursor();
  window.RequestBusyCursor();
  window.ProcessMessages();
  EXPECT_EQ(::GetCursor(), wait);
  window.ReleaseBusyCursor();
  window.ProcessMessages();
  EXPECT_EQ(::GetCursor(), wait);  // one request is still outstanding
  window.ReleaseBusyCursor();
  // Restoring the arrow happens through the message queue, so the test waits for it rather than
  // checking at once.
  ASSERT_TRUE(PumpUntil([&] { return ::GetCursor() != wait; }));
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_ARROW));
}

TEST(MainWindowProgressBar, TheUpdatersDesignInTheWindow) {
  MainWindow window;
  // Applying the updater's design to the bar must leave the window at the place the layout gave
  // it, with the position at 0 and a step of 2.
  atualiza::app::ApplyProgressBarDesign(window.PxProgressBar1().Bar());
  // The design's own bounds are the window's place.
  ExpectRect(window.PxProgressBar1().Window(), 0, 201, 484, 16);
  EXPECT_EQ(window.PxProgressBar1().Bar().Position(), 0);
  EXPECT_EQ(window.PxProgressBar1().Bar().Step(), 2);
}

}  // namespace

// The updater's main window on Windows, without the updater: the button "Atualiza", the log (a
// read-only multi-line edit in "Courier New"), the progress bar control and the status bar with
// three panels, in a 484 x 236 client area under the menu "Sistema" ("Lista de executaveis",
// "Encerra"). The button stays at its place from the top left corner; the log, the progress bar
// and the status bar stick to the bottom edge, stretched to the full width, at their own heights.
// Commands go to the handlers below; Tfp (tfp.h) connects them to the updater.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "ui/win32/progress_bar_control.h"

namespace atualiza::ui {

// The window's caption.
inline constexpr char kMainWindowCaption[] = "Varnel - Sistema de atualização ";

class MainWindow {
 public:
  static constexpr wchar_t kClassName[] = L"Tfp";
  static constexpr int kClientWidth = 484;
  static constexpr int kClientHeight = 236;
  // Heights of the controls stacked on the bottom edge, from the bottom up.
  static constexpr int kStatusBarHeight = 19;
  static constexpr int kProgressBarHeight = 16;
  static constexpr int kLogHeight = 150;
  static constexpr int kPanelWidth = 50;
  static constexpr int kPanelCount = 3;
  // Control and menu identifiers (never IDOK or IDCANCEL, which keyboard navigation sends).
  static constexpr int kButtonId = 101, kLogId = 102, kProgressBarId = 103, kStatusBarId = 104;
  static constexpr int kInventoryCommand = 201, kQuitCommand = 202;

  // Created hidden, centred on the work area, topmost.
  MainWindow();
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The handlers of the commands: the button, "Lista de executaveis", "Encerra", the first show
  // (run once the window is on screen), and the close button, whose handler answers whether the
  // window may close now (no handler: it may).
  std::function<void()> on_button;
  std::function<void()> on_inventory;
  std::function<void()> on_quit;
  std::function<void()> on_first_show;
  std::function<bool()> on_close;

  // Makes the window the program's: closing it ends the message loop (PostQuitMessage).
  void SetQuitOnClose(bool value) { quit_on_close_ = value; }

  void Show();
  // Closes the window as the close button does, without asking on_close; the window is hidden.
  void Close();

  // The windows, by their design names.
  HWND Handle() const { return window_; }
  HWND BitBtn1() const { return button_; }
  HWND memo() const { return log_; }
  HWND StatusBar1() const { return status_bar_; }
  HMENU Sistema1() const { return menu_; }
  ProgressBarControl& PxProgressBar1() { return *progress_bar_; }

  // The log: one entry per line.
  void ClearLog();
  void AddLogLine(const std::string& line);
  std::vector<std::string> LogLines() const;

  void SetButtonEnabled(bool enabled);
  // The text of status panel `index` (0: "Versão", 1: the updater's version label).
  void SetPanelText(int index, const std::string& text);
  std::string PanelText(int index) const;

  // Dispatches every pending window message and returns without waiting for more; shows the
  // hourglass while busy requests are outstanding.
  void ProcessMessages();
  // The hourglass over the window while at least one request is outstanding. A request's end is
  // shown at the next pump or once the window's loop runs again.
  void RequestBusyCursor();
  void ReleaseBusyCursor();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void LayOut();
  void ShowBusyCursor();

  HWND window_ = nullptr;
  HWND button_ = nullptr;
  HWND log_ = nullptr;
  HWND status_bar_ = nullptr;
  HMENU menu_ = nullptr;
  std::unique_ptr<ProgressBarControl> progress_bar_;
  HFONT window_font_ = nullptr;
  HFONT log_font_ = nullptr;
  bool log_started_ = false;  // a line was added since the log was last cleared
  bool shown_ = false;
  bool quit_on_close_ = false;
  int busy_cursor_requests_ = 0;
  bool busy_cursor_shown_ = false;
};

}  // namespace atualiza::ui

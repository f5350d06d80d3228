// Tfp: the updater's main window on Windows, a host for the window-free Updater: the window of
// main_window.h with its commands handed to the updater, and the log, the button, the boxes, the
// folder chooser, message pumping, the progress bar and ending the program as the host offers
// them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/updater.h"
#include "app/updater_host.h"
#include "ui/win32/main_window.h"

namespace atualiza::ui {

class Tfp : public app::UpdaterHost {
 public:
  // `arguments` are the command-line arguments after the program's name; `folder` the updater's
  // folder (empty: the executable's).
  explicit Tfp(std::vector<std::string> arguments, std::string folder = {});
  ~Tfp() override;
  Tfp(const Tfp&) = delete;
  Tfp& operator=(const Tfp&) = delete;

  app::Updater& updater() { return *updater_; }
  MainWindow& Window() { return window_; }
  HWND Handle() const { return window_.Handle(); }

  void Show() { window_.Show(); }

  // How many times the program was asked to end (the window then closes).
  int TerminateCount() const { return terminate_count_; }

  // --- UpdaterHost ---
  void ClearLog() override;
  void AddLogLine(const std::string& line) override;
  std::vector<std::string> LogLines() const override;
  void SetButtonEnabled(bool enabled) override;
  void ShowVersionLabel(const std::string& label) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  std::string ChooseFolder(const std::string& start) override;
  void ProcessMessages() override;
  TPxProgressBar& ProgressBar() override;
  void Terminate() override;
  archive::ZipUserInterface ArchiveHooks() override;

 private:
  MainWindow window_;
  int terminate_count_ = 0;
  // Last: the components go before the window the progress handlers touch.
  std::unique_ptr<app::Updater> updater_;
};

}  // namespace atualiza::ui

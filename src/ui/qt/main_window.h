// Tfp: the updater's main window. It lays out the button "Atualiza", the log, the progress bar
// and the status bar in a 484 x 236 client area under the menu "Sistema", and hands every
// command to the window-free Updater, for which it is the host: the log, the button, the boxes,
// the folder chooser, message pumping, the progress bar and ending the program.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/updater.h"
#include "app/updater_host.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace atualiza::ui {

class ProgressBarWidget;

// The client area: keeps the button at its place from the top left corner and the log, the
// progress bar and the status bar stuck to the bottom edge, stretched to the full width, at
// their own heights.
class ClientArea : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  static constexpr int kWidth = 484;
  static constexpr int kHeight = 236;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class Tfp : public QMainWindow, public app::UpdaterHost {
  Q_OBJECT
 public:
  // `arguments` are the command-line arguments after the program's name; `folder` the updater's
  // folder (empty: the executable's).
  explicit Tfp(std::vector<std::string> arguments, std::string folder = {});
  ~Tfp() override;

  app::Updater& updater() { return *updater_; }

  // The controls, by their design names.
  QPushButton* BitBtn1() const { return bit_btn1_; }
  QPlainTextEdit* memo() const { return memo_; }
  ProgressBarWidget* PxProgressBar1() const { return progress_bar_; }
  QStatusBar* StatusBar1() const { return status_bar_; }
  QLabel* StatusPanel(int index) const { return panels_[index]; }
  QWidget* Client() const { return client_; }
  QAction* Sistemas1() const { return sistemas1_; }
  QAction* Encerra1() const { return encerra1_; }
  QMenu* Sistema1() const { return sistema1_; }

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

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  // Shows or takes away the hourglass as the archive component's operations ask.
  void ShowBusyCursor();

  QWidget* client_ = nullptr;
  QPushButton* bit_btn1_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  ProgressBarWidget* progress_bar_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
  QLabel* panels_[3] = {nullptr, nullptr, nullptr};
  QMenu* sistema1_ = nullptr;
  QAction* sistemas1_ = nullptr;
  QAction* encerra1_ = nullptr;
  int busy_cursor_requests_ = 0;
  bool busy_cursor_shown_ = false;
  bool shown_ = false;
  bool closing_allowed_ = false;
  int terminate_count_ = 0;
  // Last: the components go before the widgets the progress handlers touch.
  std::unique_ptr<app::Updater> updater_;
};

}  // namespace atualiza::ui

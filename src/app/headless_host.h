// An UpdaterHost without a window, for atualiza-cli and the tests: log lines and message-box
// texts go to streams (and are kept), the folder chooser and the archive component's questions
// are answered without anyone at the keyboard, and the progress bar is drawn off screen only.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/updater_host.h"

namespace atualiza::app {

class HeadlessHost : public UpdaterHost {
 public:
  // `log` receives each log line, `messages` each message-box text (either may be null).
  HeadlessHost(std::ostream* log = nullptr, std::ostream* messages = nullptr);
  ~HeadlessHost() override;

  void ClearLog() override;
  void AddLogLine(const std::string& line) override;
  std::vector<std::string> LogLines() const override { return log_lines_; }
  void SetButtonEnabled(bool enabled) override { button_enabled_ = enabled; }
  void ShowVersionLabel(const std::string& label) override { version_label_ = label; }
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  std::string ChooseFolder(const std::string& start) override;
  void ProcessMessages() override;
  ui::TPxProgressBar& ProgressBar() override { return *progress_bar_; }
  void Terminate() override { ++terminate_requests_; }
  archive::ZipUserInterface ArchiveHooks() override;

  // What happened, for callers that look afterwards.
  bool ButtonEnabled() const { return button_enabled_; }
  const std::string& VersionLabel() const { return version_label_; }
  const std::vector<std::string>& Messages() const { return messages_; }
  const std::vector<std::string>& Errors() const { return errors_; }
  // The archive component's dialogs, as "title: text".
  const std::vector<std::string>& ArchiveDialogs() const { return archive_dialogs_; }
  int TerminateRequests() const { return terminate_requests_; }

  // How the folder chooser answers (by default as a cancel: the start folder).
  std::function<std::string(const std::string& start)> folder_answer;
  // Runs at every message pump.
  std::function<void()> on_process_messages;

 private:
  std::ostream* log_;
  std::ostream* message_stream_;
  std::vector<std::string> log_lines_;
  bool button_enabled_ = true;
  std::string version_label_;
  std::vector<std::string> messages_;
  std::vector<std::string> errors_;
  std::vector<std::string> archive_dialogs_;
  int terminate_requests_ = 0;
  std::unique_ptr<ui::TPxProgressBar> progress_bar_;
};

}  // namespace atualiza::app

// What the updater's logic needs of a window. The window program implements it with widgets;
// atualiza-cli and the tests implement it without one. Everything is called on the thread that
// runs the updater.
#pragma once

#include <string>
#include <vector>

#include "archive/user_interface.h"

namespace atualiza::ui {
class TPxProgressBar;
}

namespace atualiza::app {

class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;

  // The log: one entry per line.
  virtual void ClearLog() = 0;
  virtual void AddLogLine(const std::string& line) = 0;
  virtual std::vector<std::string> LogLines() const = 0;

  // The button that starts an update run.
  virtual void SetButtonEnabled(bool enabled) = 0;
  // Status panel 1: the updater's own version label.
  virtual void ShowVersionLabel(const std::string& label) = 0;

  // A plain message box (the text, the application title, one OK button).
  virtual void ShowMessage(const std::string& text) = 0;
  // The error box; `text` already carries its full stop.
  virtual void ShowError(const std::string& text) = 0;

  // Lets the user pick a folder, starting at `start`; returns `start` when the user cancels.
  virtual std::string ChooseFolder(const std::string& start) = 0;

  // Dispatches every pending window message and returns without waiting for more.
  virtual void ProcessMessages() = 0;

  virtual ui::TPxProgressBar& ProgressBar() = 0;

  // Ends the program once the handler that asks for it has returned.
  virtual void Terminate() = 0;

  // The archive component's dialog, password prompt, busy cursor and message pumping.
  virtual archive::ZipUserInterface ArchiveHooks() = 0;
};

}  // namespace atualiza::app

#include "ui/win32/tfp.h"

#include <utility>

#include "app/progress_bar_design.h"
#include "ui/win32/archive_dialogs.h"
#include "ui/win32/folder_dialog.h"
#include "ui/win32/message_boxes.h"

namespace atualiza::ui {

Tfp::Tfp(std::vector<std::string> arguments, std::string folder) {
  app::ApplyProgressBarDesign(window_.PxProgressBar1().Bar());
  window_.on_button = [this] { updater_->BitBtn1Click(); };
  window_.on_inventory = [this] { updater_->Sistemas1Click(); };
  window_.on_quit = [this] { updater_->Encerra1Click(); };
  window_.on_first_show = [this] { updater_->FormShow(); };
  // Closing in the middle of a handler ends the program only once the handler has returned.
  window_.on_close = [this] {
    if (!updater_->Busy()) return true;
    updater_->RequestTerminate();
    return false;
  };
  updater_ = std::make_unique<app::Updater>(*this, std::move(arguments), std::move(folder));
}

Tfp::~Tfp() {
  // The components go first, while the archive component's hooks still reach this window; then
  // the hooks go back to the defaults.
  updater_.reset();
  archive::SetArchiveUserInterface({});
}

void Tfp::ClearLog() { window_.ClearLog(); }

void Tfp::AddLogLine(const std::string& line) { window_.AddLogLine(line); }

std::vector<std::string> Tfp::LogLines() const { return window_.LogLines(); }

void Tfp::SetButtonEnabled(bool enabled) { window_.SetButtonEnabled(enabled); }

void Tfp::ShowVersionLabel(const std::string& label) { window_.SetPanelText(1, label); }

void Tfp::ShowMessage(const std::string& text) { ShowPlainMessage(window_.Handle(), text); }

void Tfp::ShowError(const std::string& text) { ShowErrorMessage(window_.Handle(), text); }

std::string Tfp::ChooseFolder(const std::string& start) {
  return ui::ChooseFolder(window_.Handle(), start);
}

void Tfp::ProcessMessages() { window_.ProcessMessages(); }

TPxProgressBar& Tfp::ProgressBar() { return window_.PxProgressBar1().Bar(); }

void Tfp::Terminate() {
  ++terminate_count_;
  window_.Close();
}

archive::ZipUserInterface Tfp::ArchiveHooks() {
  archive::ZipUserInterface hooks = ArchiveDialogHooks(window_.Handle());
  // The archive component asks for the hourglass around each of its operations, and an update
  // run makes several in a row for every package: the change is shown at the next message pump
  // (every block of work pumps) or, for the way back, once the window's loop runs again, so the
  // pointer shows the hourglass while work is under way without flickering between operations.
  hooks.set_busy_cursor = [this] {
    window_.RequestBusyCursor();
    return 0;
  };
  hooks.restore_cursor = [this](int) { window_.ReleaseBusyCursor(); };
  hooks.process_messages = [this] { ProcessMessages(); };
  return hooks;
}

}  // namespace atualiza::ui

/*
 * Implements the windowless host: each output is kept in its own list and, when a stream was
 * given, written there and flushed at once. The folder chooser and archive dialogs answer by
 * themselves.
 */
#include "app/headless_host.h"

#include <ostream>

#include "app/progress_bar_design.h"
#include "ui/progress_bar.h"

namespace atualiza::app {

HeadlessHost::HeadlessHost(std::ostream* log, std::ostream* messages)
    : log_(log), message_stream_(messages), progress_bar_(std::make_unique<ui::TPxProgressBar>()) {
  ApplyProgressBarDesign(*progress_bar_);
}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::ClearLog() { log_lines_.clear(); }

void HeadlessHost::AddLogLine(const std::string& line) {
  // Kept even when no log stream was given, so LogLines works either way.
  log_lines_.push_back(line);
  if (log_ != nullptr) *log_ << line << '\n' << std::flush;
}

void HeadlessHost::ShowMessage(const std::string& text) {
  messages_.push_back(text);
  if (message_stream_ != nullptr) *message_stream_ << text << '\n' << std::flush;
}

void HeadlessHost::ShowError(const std::string& text) {
  errors_.push_back(text);
  // Errors share the message stream with ShowMessage; only the kept lists tell them apart.
  if (message_stream_ != nullptr) *message_stream_ << text << '\n' << std::flush;
}

std::string HeadlessHost::ChooseFolder(const std::string& start) {
  return folder_answer ? folder_answer(start) : start;
}

void HeadlessHost::ProcessMessages() {
  if (on_process_messages) on_process_messages();
}

archive::ZipUserInterface HeadlessHost::ArchiveHooks() {
  archive::ZipUserInterface hooks;
  // Nobody is there to answer: the text is reported and the dialog answered as a cancel (or
  // with its only button), so no question ever blocks an unattended run.
  hooks.show_dialog = [this](archive::ZipDialogRequest& request) {
    archive_dialogs_.push_back(request.title + ": " + request.text);
    if (message_stream_ != nullptr) *message_stream_ << request.text << '\n' << std::flush;
    int only = archive::mrCancel;
    for (const archive::ZipDialogButton& button : request.buttons) {
      if (button.modal_result == archive::mrCancel) return archive::mrCancel;
      only = button.modal_result;
    }
    // A dialog with a cancel button gets cancel and one with a single button gets that button; any
    // other, with no buttons or several without cancel, gets cancel.
    return request.buttons.size() == 1 ? only : archive::mrCancel;
  };
  hooks.process_messages = [this] { ProcessMessages(); };
  hooks.application_title = [] { return std::string("RIRurere"); };
  return hooks;
}

}  // namespace atualiza::app

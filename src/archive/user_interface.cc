/*
 * Keeps the process-wide user-interface hooks and builds the component's dialog requests on them.
 * Hooks() holds one static set created from Defaults on first use. SetArchiveUserInterface fills
 * each empty hook from the defaults before storing the set, so callers of ArchiveUserInterface
 * need not check for empty hooks. TZipDialogBox turns a button set into an ordered list of
 * captioned buttons, and ShowModal hands that request to whichever show_dialog hook is installed.
 */
#include "archive/user_interface.h"

#include <iostream>
#include <utility>

#include "archive/errors.h"
#include "archive/message_table.h"
#include "platform/files.h"

namespace atualiza::archive {
namespace {

constexpr int kPasswordHelpContext = 10003;

int DefaultDialog(ZipDialogRequest& request) {
  std::cerr << request.title << ": " << request.text << "\n";
  int only = 0;
  for (const ZipDialogButton& button : request.buttons) {
    // Any Cancel button wins at once; otherwise a single button answers with its result, and more
    // than one answers Cancel.
    if (button.modal_result == mrCancel) return mrCancel;
    only = button.modal_result;
  }
  return request.buttons.size() == 1 ? only : mrCancel;
}

std::string DefaultTitle() {
  try {
    std::string name = platform::NamePart(platform::ExecutablePath());
    auto dot = name.rfind('.');
    // Drops the last extension unless there is none or the only dot leads: "tool.exe" gives
    // "tool", ".profile" stays.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  } catch (const std::exception&) {
    // If finding the executable's path throws a standard exception, a fixed title is used instead.
    return "Atualiza";
  }
}

ZipUserInterface Defaults() {
  ZipUserInterface d;
  d.show_dialog = DefaultDialog;
  d.set_busy_cursor = [] { return 0; };
  d.restore_cursor = [](int) {};
  d.process_messages = [] {};
  d.application_title = DefaultTitle;
  d.application_window = [] { return std::intptr_t{0}; };
  return d;
}

ZipUserInterface& Hooks() {
  static ZipUserInterface hooks = Defaults();
  return hooks;
}

}  // namespace

const ZipUserInterface& ArchiveUserInterface() { return Hooks(); }

void SetArchiveUserInterface(ZipUserInterface hooks) {
  ZipUserInterface defaults = Defaults();
  if (!hooks.show_dialog) hooks.show_dialog = defaults.show_dialog;
  if (!hooks.set_busy_cursor) hooks.set_busy_cursor = defaults.set_busy_cursor;
  if (!hooks.restore_cursor) hooks.restore_cursor = defaults.restore_cursor;
  if (!hooks.process_messages) hooks.process_messages = defaults.process_messages;
  if (!hooks.application_title) hooks.application_title = defaults.application_title;
  if (!hooks.application_window) hooks.application_window = defaults.application_window;
  Hooks() = std::move(hooks);
}

int TZipDialogBox::ModalResultOf(TMsgDlgBtn button) {
  static constexpr int kResults[] = {mrYes,   mrNo,     mrOk,  mrCancel,  mrAbort,
                                     mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll};
  // Indexed by the enumeration value, so the table must stay in TMsgDlgBtn order: mbAll (7) gives
  // mrAll (8).
  return kResults[button];
}

TZipDialogBox::TZipDialogBox(std::string title, std::string text, ZipDialogKind kind,
                             TMsgDlgButtons buttons, int help_context) {
  request_.title = std::move(title);
  request_.text = std::move(text);
  request_.kind = kind;
  request_.help_context = help_context;
  // Buttons come out in enumeration order whatever order the set was built in; each caption is
  // message kMsgButtonYes plus the button's value.
  for (int b = mbYes; b <= mbYesToAll; ++b) {
    auto button = static_cast<TMsgDlgBtn>(b);
    if (buttons.Contains(button)) {
      request_.buttons.push_back({button, LoadZipStr(kMsgButtonYes + b), ModalResultOf(button)});
    }
  }
}

int TZipDialogBox::ShowModal() { return ArchiveUserInterface().show_dialog(request_); }

int ZipPasswordDialog(std::string& password) {
  TZipDialogBox box(LoadZipStr(kMsgPasswordTitle), LoadZipStr(kMsgEnterPassword),
                    ZipDialogKind::kPassword, {mbOK, mbCancel, mbAll}, kPasswordHelpContext);
  int result = box.ShowModal();
  // The field's text is copied whichever button closed the dialog, Cancel included.
  password = box.EditText();
  return result;
}

}  // namespace atualiza::archive

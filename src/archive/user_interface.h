// What the archive component needs of a user interface, as replaceable hooks: its modal dialog
// (message boxes and the password prompt), the busy cursor, message pumping at every tick, and
// the application's title and window. The defaults serve a program without a window: dialogs go
// to the standard error stream and answer Cancel (or their only button), the cursor and the pump
// do nothing. A windowed application installs its own at start; tests install theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/types.h"

namespace atualiza::archive {

// The dialog's kind selects its icon and sound.
enum class ZipDialogKind : std::uint8_t {
  kWarning = 0,
  kError = 1,
  kInformation = 2,
  kQuestion = 3,
  kPassword = 4,  // no icon; an edit field for the password
};

struct ZipDialogButton {
  TMsgDlgBtn button;
  std::string caption;
  int modal_result;
};

struct ZipDialogRequest {
  std::string title;
  std::string text;
  ZipDialogKind kind = ZipDialogKind::kInformation;
  int help_context = 0;
  std::vector<ZipDialogButton> buttons;
  std::string edit_text;  // the password field (kPassword): initial value in, typed text out
};

struct ZipUserInterface {
  // Shows the modal dialog and returns the modal result of the button used.
  std::function<int(ZipDialogRequest& request)> show_dialog;
  // Sets the hourglass cursor and returns a token for the cursor it replaced.
  std::function<int()> set_busy_cursor;
  std::function<void(int saved)> restore_cursor;
  // Dispatches pending window messages.
  std::function<void()> process_messages;
  std::function<std::string()> application_title;
  std::function<std::intptr_t()> application_window;
};

// The hooks in force (process-wide). Install them once at start, before any component runs;
// hooks left empty fall back to the defaults.
const ZipUserInterface& ArchiveUserInterface();
void SetArchiveUserInterface(ZipUserInterface hooks);

// Modal results of the dialog buttons.
inline constexpr int mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                     mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// The component's modal dialog window: a button for each requested TMsgDlgBtn in enumeration
// order, captioned by messages 83-92.
class TZipDialogBox {
 public:
  TZipDialogBox(std::string title, std::string text, ZipDialogKind kind, TMsgDlgButtons buttons,
                int help_context = 0);

  static int ModalResultOf(TMsgDlgBtn button);

  // Shows it through the user-interface hook; returns the modal result.
  int ShowModal();
  const ZipDialogRequest& request() const { return request_; }
  // The password field's text after ShowModal.
  const std::string& EditText() const { return request_.edit_text; }

 private:
  ZipDialogRequest request_;
};

// The password dialog: title message 70, prompt message 72, an edit field, buttons &OK, &Cancel
// and CancelAll (results 1, 2 and 8), help context 10003. Returns the modal result; the typed
// text goes to `password`.
int ZipPasswordDialog(std::string& password);

}  // namespace atualiza::archive

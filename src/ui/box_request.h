// The boxes the window shows, described apart from any window system: the caption, the text, the
// icon, the buttons with their answers, what Escape stands for, and a password field. Both window
// layers (qt/ and win32/) show them; the requests that the updater's window and the archive
// component make are built here once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace atualiza::archive {
struct ZipDialogRequest;
}

namespace atualiza::ui {

// The application title: the caption of every message box the program shows.
inline constexpr char kApplicationTitle[] = "RIRurere";

// The answers of the boxes the window shows itself (the same numbers the archive component's
// dialog uses for its buttons, and Windows' IDOK ... IDNO).
inline constexpr int kBoxOk = 1, kBoxCancel = 2, kBoxYes = 6, kBoxNo = 7;

// The question asked before confirming a folder that does not exist.
inline constexpr char kCreateFolderQuestion[] =
    "The specified directory does not exist. Create it?";

enum class BoxIcon { kNone, kInformation, kWarning, kError, kQuestion };

struct BoxButton {
  std::string caption;  // "&" marks the access key
  int result;           // what the box returns when this button is used
};

// One box: what it shows and, for a box with an edit field, what was typed.
struct BoxRequest {
  std::string caption;
  std::string text;
  BoxIcon icon = BoxIcon::kNone;
  std::vector<BoxButton> buttons;  // left to right
  // The result of the button that Escape and the window's close button stand for; without one
  // (or with a result no button has) the box can only be answered by a button.
  std::optional<int> escape_result;
  // An edit field for a password: its initial text in, the typed text out.
  bool password_field = false;
  std::string edit_text;
};

// The box with the application title and one OK button, which Escape answers too: the plain box
// (no icon) and the error box.
BoxRequest OkBoxRequest(const std::string& text, BoxIcon icon);

// The question before a typed folder that does not exist is created: Yes or No, Escape for No.
BoxRequest CreateFolderRequest();

// How a request of the archive component becomes a box: the title as caption, the text, the icon
// of its kind (a password request has no icon and a password field holding edit_text), one
// button per requested button in the request's order, and Escape standing for the Cancel button
// when there is one (else for the only button, if there is just one).
BoxRequest ArchiveBoxRequest(const archive::ZipDialogRequest& request);

}  // namespace atualiza::ui

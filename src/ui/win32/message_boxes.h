// The window's message boxes on Windows: the plain box for the updater's informational messages,
// the error box for errors no handler caught, the folder chooser's question, and the archive
// component's dialogs. As in the Qt layer, every box goes through one process-wide presenter, so a
// test can answer boxes without a human; the default presenter shows a real modal box: MessageBoxW
// when the buttons are one of its sets (their captions put on its buttons), else a small dialog of
// our own, which also carries the password field. Every box carries the application title.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/win32/text.h"
#include "ui/box_request.h"
#include "ui/replaceable.h"

namespace atualiza::ui {

// Shows `request` modally above `parent` (may be null) and returns the result of the answer.
using BoxPresenter = std::function<int(HWND parent, BoxRequest& request)>;

// Installs `presenter` for every box of the window and returns the one it replaces; an empty
// function puts the default (a real modal box) back.
BoxPresenter SetBoxPresenter(BoxPresenter presenter);

// Shows a box through the presenter in force.
int PresentBox(HWND parent, BoxRequest& request);

// The default presenter. Buttons keep the request's order; the first is the default button.
int ShowBoxModally(HWND parent, BoxRequest& request);

// The MessageBoxW style (buttons and icon) that shows `request` as the system's box, or nothing
// when the system's box cannot: a password field, a set of buttons (by their results) that is
// none of the system's, or an Escape answer other than the one the system's box gives.
std::optional<UINT> SystemBoxStyle(const BoxRequest& request);

// Where the presenter in force is kept.
Replaceable<int(HWND, BoxRequest&)>& BoxPresenters();

// Installs a presenter for the lifetime of the object and puts the previous one back after.
class ScopedBoxPresenter : public ScopedReplacement<int(HWND, BoxRequest&)> {
 public:
  explicit ScopedBoxPresenter(BoxPresenter presenter)
      : ScopedReplacement(BoxPresenters(), std::move(presenter)) {}
};

// The plain box: the text, the application title, no icon, one OK button.
void ShowPlainMessage(HWND parent, const std::string& text);

// The error box: the text, the application title, the error icon, one OK button.
void ShowErrorMessage(HWND parent, const std::string& text);

// The error box for an error that no handler caught: the innermost error's text with its full
// stop (app::ErrorBoxText). A silent abort (app::EAbort) shows nothing. Needs atualiza_app.
void ShowExceptionMessage(HWND parent, const std::exception& error);

}  // namespace atualiza::ui

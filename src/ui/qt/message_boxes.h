// The window's message boxes: the plain box for the updater's informational messages, the error
// box for errors no handler caught, the folder chooser's question, and the archive component's
// dialogs. Every box the window shows goes through one process-wide presenter, so a test (or a
// program without a screen) can answer boxes without a human; the default presenter shows a real
// modal box. Every box carries the application title as its caption.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "ui/box_request.h"
#include "ui/replaceable.h"

class QWidget;

namespace atualiza::ui {

// Shows `request` modally above `parent` (may be null) and returns the result of the answer.
using BoxPresenter = std::function<int(QWidget* parent, BoxRequest& request)>;

// Installs `presenter` for every box of the window and returns the one it replaces; an empty
// function puts the default (a real modal box) back.
BoxPresenter SetBoxPresenter(BoxPresenter presenter);

// Shows a box through the presenter in force.
int PresentBox(QWidget* parent, BoxRequest& request);

// The default presenter: a QMessageBox, or a small dialog with the edit field when the request
// has one. Buttons keep the request's order; the first is the default button.
int ShowBoxModally(QWidget* parent, BoxRequest& request);

// Where the presenter in force is kept.
Replaceable<int(QWidget*, BoxRequest&)>& BoxPresenters();

// Installs a presenter for the lifetime of the object and puts the previous one back after.
class ScopedBoxPresenter : public ScopedReplacement<int(QWidget*, BoxRequest&)> {
 public:
  explicit ScopedBoxPresenter(BoxPresenter presenter)
      : ScopedReplacement(BoxPresenters(), std::move(presenter)) {}
};

// The plain box: the text, the application title, no icon, one OK button.
void ShowPlainMessage(QWidget* parent, const std::string& text);

// The error box: the text, the application title, the error icon, one OK button.
void ShowErrorMessage(QWidget* parent, const std::string& text);

// The error box for an error that no handler caught: the innermost error's text with its full
// stop (app::ErrorBoxText). A silent abort (app::EAbort) shows nothing.
void ShowExceptionMessage(QWidget* parent, const std::exception& error);

}  // namespace atualiza::ui

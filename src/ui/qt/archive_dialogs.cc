#include "ui/qt/archive_dialogs.h"

#include <QApplication>
#include <utility>

namespace atualiza::ui {
namespace {

BoxIcon IconOf(archive::ZipDialogKind kind) {
  switch (kind) {
    case archive::ZipDialogKind::kWarning:
      return BoxIcon::kWarning;
    case archive::ZipDialogKind::kError:
      return BoxIcon::kError;
    case archive::ZipDialogKind::kInformation:
      return BoxIcon::kInformation;
    case archive::ZipDialogKind::kQuestion:
      return BoxIcon::kQuestion;
    case archive::ZipDialogKind::kPassword:
      return BoxIcon::kNone;
  }
  return BoxIcon::kNone;
}

// The cursor hooks only act where a widget application runs.
bool HasWidgetApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

}  // namespace

BoxRequest ArchiveBoxRequest(const archive::ZipDialogRequest& request) {
  BoxRequest box;
  box.caption = request.title;
  box.text = request.text;
  box.icon = IconOf(request.kind);
  for (const archive::ZipDialogButton& button : request.buttons) {
    box.buttons.push_back({button.caption, button.modal_result});
    if (button.modal_result == archive::mrCancel) box.escape_result = archive::mrCancel;
  }
  if (!box.escape_result && box.buttons.size() == 1) box.escape_result = box.buttons[0].result;
  box.password_field = request.kind == archive::ZipDialogKind::kPassword;
  box.edit_text = request.edit_text;
  return box;
}

archive::ZipUserInterface ArchiveDialogHooks(QPointer<QWidget> main_window) {
  archive::ZipUserInterface hooks;
  hooks.show_dialog = [main_window](archive::ZipDialogRequest& request) {
    BoxRequest box = ArchiveBoxRequest(request);
    int result = PresentBox(main_window.data(), box);
    if (box.password_field) request.edit_text = std::move(box.edit_text);
    return result;
  };
  // Qt's override-cursor stack remembers the cursor the hourglass replaced, so the token carries
  // nothing.
  hooks.set_busy_cursor = [] {
    if (HasWidgetApplication()) QApplication::setOverrideCursor(Qt::WaitCursor);
    return 0;
  };
  hooks.restore_cursor = [](int) {
    if (HasWidgetApplication() && QApplication::overrideCursor() != nullptr) {
      QApplication::restoreOverrideCursor();
    }
  };
  hooks.process_messages = [] { QCoreApplication::processEvents(); };
  hooks.application_title = [] { return std::string(kApplicationTitle); };
  hooks.application_window = [main_window]() -> std::intptr_t {
    return main_window ? static_cast<std::intptr_t>(main_window->internalWinId()) : 0;
  };
  return hooks;
}

void InstallArchiveUserInterface(QWidget* main_window) {
  archive::SetArchiveUserInterface(ArchiveDialogHooks(main_window));
}

}  // namespace atualiza::ui

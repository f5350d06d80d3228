/*
 * Builds the archive component's hook table from lambdas. Each lambda holds a guarded pointer to
 * the main window, so a closed window becomes a null dialog parent and window id 0. The cursor
 * hooks do nothing without a QApplication.
 */
#include "ui/qt/archive_dialogs.h"

#include <QApplication>
#include <utility>

namespace atualiza::ui {
namespace {

// The cursor hooks only act where a widget application runs.
bool HasWidgetApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

}  // namespace

archive::ZipUserInterface ArchiveDialogHooks(QPointer<QWidget> main_window) {
  archive::ZipUserInterface hooks;
  hooks.show_dialog = [main_window](archive::ZipDialogRequest& request) {
    BoxRequest box = ArchiveBoxRequest(request);
    int result = PresentBox(main_window.data(), box);
    // Only a password prompt's typed text is handed back; other boxes leave request.edit_text
    // untouched.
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
    // The restore is skipped when no override cursor is set, so an extra restore_cursor call does
    // nothing.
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

// What in this layer calls into the libraries that atualiza_app links (the archive component, the
// updater's error texts), kept apart so that a program using only the controls, the boxes and the
// folder chooser links without them.
#include "app/error_text.h"
#include "ui/win32/archive_dialogs.h"
#include "ui/win32/message_boxes.h"

namespace atualiza::ui {

void ShowExceptionMessage(HWND parent, const std::exception& error) {
  if (app::IsSilentAbort(error)) return;
  ShowErrorMessage(parent, app::ErrorBoxText(error));
}

void InstallArchiveUserInterface(HWND main_window) {
  archive::SetArchiveUserInterface(ArchiveDialogHooks(main_window));
}

}  // namespace atualiza::ui

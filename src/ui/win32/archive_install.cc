// Apart from archive_dialogs.cc: installing the hooks calls into the archive component's library,
// which programs that only build the hooks (the window tests) do not link.
#include "archive/user_interface.h"
#include "ui/win32/archive_dialogs.h"

namespace atualiza::ui {

void InstallArchiveUserInterface(HWND main_window) {
  archive::SetArchiveUserInterface(ArchiveDialogHooks(main_window));
}

}  // namespace atualiza::ui

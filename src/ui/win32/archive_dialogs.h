// The archive component's user interface on the Windows window: its modal dialog (message boxes
// and the password prompt) shown through the window's box presenter, the hourglass cursor,
// message pumping at every tick, the application title and the main window.
#pragma once

#include "archive/user_interface.h"
#include "ui/win32/message_boxes.h"

namespace atualiza::ui {

// The hooks for the archive component, with `main_window` (may be null) as the owner of its
// dialogs and as the application window it reports. The window may go away before the hooks:
// they then use no owner and report window 0.
archive::ZipUserInterface ArchiveDialogHooks(HWND main_window);

// Installs ArchiveDialogHooks(main_window) as the archive component's user interface.
void InstallArchiveUserInterface(HWND main_window);

}  // namespace atualiza::ui

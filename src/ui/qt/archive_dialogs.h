// The archive component's user interface on the window: its modal dialog (message boxes and the
// password prompt) shown through the window's box presenter, the hourglass cursor, message
// pumping at every tick, the application title and the main window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "archive/user_interface.h"
#include "ui/qt/message_boxes.h"

namespace atualiza::ui {

// The hooks for the archive component, with `main_window` (may be null) as the parent of its
// dialogs and as the application window it reports. The window may go away before the hooks:
// they then use no parent and report window 0.
archive::ZipUserInterface ArchiveDialogHooks(QPointer<QWidget> main_window);

// Installs ArchiveDialogHooks(main_window) as the archive component's user interface.
void InstallArchiveUserInterface(QWidget* main_window);

}  // namespace atualiza::ui

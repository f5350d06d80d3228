// Dispatching the window messages that are waiting, without waiting for more: what the updater's
// progress handlers and the archive component call during blocking work so the window keeps
// painting and answering.
#pragma once

#include "platform/win32/text.h"

namespace atualiza::ui {

// Dispatches every message waiting for this thread's windows; keyboard navigation (Tab between
// the controls) goes through IsDialogMessageW for `main_window` (may be null). A WM_QUIT found
// is posted again for the message loop that owns it and ends the pump; returns false then.
bool PumpPendingMessages(HWND main_window);

}  // namespace atualiza::ui

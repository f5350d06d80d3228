#include "ui/win32/message_pump.h"

namespace atualiza::ui {

bool PumpPendingMessages(HWND main_window) {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The program's message loop, further out, ends on it; a pump inside a handler must not
      // swallow it.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (main_window != nullptr && ::IsDialogMessageW(main_window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return true;
}

}  // namespace atualiza::ui

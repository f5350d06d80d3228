#include "ui/win32/archive_dialogs.h"

#include <utility>
#include <vector>

#include "ui/win32/message_pump.h"

namespace atualiza::ui {
namespace {

// A window handle that still names a window (the main window may be gone before the hooks).
HWND Alive(HWND window) { return window != nullptr && ::IsWindow(window) ? window : nullptr; }

// The cursors the hourglass replaced, innermost last: the token the component keeps is the depth,
// since a cursor handle does not fit its int.
std::vector<HCURSOR>& ReplacedCursors() {
  thread_local std::vector<HCURSOR> cursors;
  return cursors;
}

}  // namespace

archive::ZipUserInterface ArchiveDialogHooks(HWND main_window) {
  archive::ZipUserInterface hooks;
  hooks.show_dialog = [main_window](archive::ZipDialogRequest& request) {
    BoxRequest box = ArchiveBoxRequest(request);
    int result = PresentBox(Alive(main_window), box);
    if (box.password_field) request.edit_text = std::move(box.edit_text);
    return result;
  };
  hooks.set_busy_cursor = [] {
    ReplacedCursors().push_back(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT)));
    return static_cast<int>(ReplacedCursors().size());
  };
  hooks.restore_cursor = [](int saved) {
    std::vector<HCURSOR>& cursors = ReplacedCursors();
    if (saved <= 0 || static_cast<std::size_t>(saved) > cursors.size()) return;
    ::SetCursor(cursors[static_cast<std::size_t>(saved) - 1]);
    cursors.resize(static_cast<std::size_t>(saved) - 1);
  };
  hooks.process_messages = [main_window] { PumpPendingMessages(Alive(main_window)); };
  hooks.application_title = [] { return std::string(kApplicationTitle); };
  hooks.application_window = [main_window]() -> std::intptr_t {
    return reinterpret_cast<std::intptr_t>(Alive(main_window));
  };
  return hooks;
}

}  // namespace atualiza::ui

/*
 * Reads the connection settings first, then runs the Tfp window's message loop until it ends,
 * returning the quit code as the exit status.
 */
#include "ui/win32/program.h"

#include <exception>

#include "app/connection_settings.h"
#include "app/error_text.h"
#include "platform/process.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/tfp.h"
#include "ui/win32/windows_api.h"

namespace atualiza::ui {

int RunProgram() { return RunProgram(platform::ProgramArguments(0, nullptr)); }

int RunProgram(std::vector<std::string> arguments) {
  app::ConnectionSettings settings;
  try {
    settings = app::EffectiveConnectionSettings();
  } catch (const std::exception& error) {
    // A wrong override must not send the run to the production server instead.
    ShowErrorMessage(nullptr, app::ErrorBoxText(error));
    // Exit status 2 marks a settings failure, before any window is created.
    return 2;
  }

  Tfp window(std::move(arguments));
  window.updater().SetConnectionSettings(settings);
  window.Window().SetQuitOnClose(true);
  window.Show();
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window.Handle(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // Closing the window posts WM_QUIT because of SetQuitOnClose, and its wParam becomes the exit
  // status; any other end gives 1.
  return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 1;
}

}  // namespace atualiza::ui

// A window for pictures: the main window with its version label, a few log lines and the progress
// bar at a given position, shown until it is closed (tools/screenshots-windows.sh takes its
// pictures and closes it) or, at the latest, after ten minutes.
//
//   ui_win32_window_driver.exe idle
//   ui_win32_window_driver.exe progress POSITION
#include <cstdlib>
#include <string>

#include "app/progress_bar_design.h"
#include "ui/win32/main_window.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/windows_api.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::wstring state = count > 1 ? arguments[1] : L"idle";
  const int position = count > 2 ? _wtoi(arguments[2]) : 0;
  ::LocalFree(arguments);

  atualiza::ui::MainWindow window;
  window.SetQuitOnClose(true);
  atualiza::app::ApplyProgressBarDesign(window.PxProgressBar1().Bar());
  window.SetPanelText(1, "2.0.0.0");
  window.on_quit = [&] { window.Close(); };
  if (state == L"progress") {
    window.SetButtonEnabled(false);
    window.AddLogLine("Baixando: Programas/Faturamento.zip");
    window.PxProgressBar1().Bar().SetPosition(position);
  }
  window.Show();
  ::SetTimer(window.Handle(), 1, 10 * 60 * 1000,
             [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(3); });
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window.Handle(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

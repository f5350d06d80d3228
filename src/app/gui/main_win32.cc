// atualiza.exe: the updater's window program on Windows. Everything happens in the window layer,
// which reads the program's arguments from its own command line.
#include "ui/win32/program.h"
#include "ui/win32/windows_api.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return atualiza::ui::RunProgram(); }

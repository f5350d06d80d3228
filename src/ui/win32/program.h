// The window program on Windows: the window and its message loop.
#pragma once

#include <string>
#include <vector>

namespace atualiza::ui {

// Runs the updater's window program with the process's own command line (GetCommandLineW);
// returns its exit status. What the executable's entry point (wWinMain or main) calls.
int RunProgram();

// The same with the arguments after the program's name given, UTF-8.
int RunProgram(std::vector<std::string> arguments);

}  // namespace atualiza::ui

// The window program: the application object, the window and its message loop.
#pragma once

namespace atualiza::ui {

// Runs the updater's window program with the process's command line; returns its exit status.
int RunProgram(int argc, char** argv);

}  // namespace atualiza::ui

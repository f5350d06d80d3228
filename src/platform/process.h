// Process start.
#pragma once

#include <string>
#include <vector>

namespace atualiza::platform {

// Starts the file named by `command_line` as a new process and returns at once, without waiting
// for it. The whole text names the file to run; no arguments are passed. Returns false when the
// process could not be started (no such file, not executable).
bool StartProcess(const std::string& command_line);

// The program's arguments after its name, in UTF-8, from what `main` received. On Windows they
// are read from the process's own wide-character command line instead: `main`'s argv is in the
// ANSI code page there, which loses every character it lacks.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// True when the process's standard error goes to a terminal, where progress can be redrawn in
// place.
bool StandardErrorIsTerminal();

// The operating system's numbers for the running process and the calling thread, as a
// diagnostics viewer shows them.
long CurrentProcessNumber();
long CurrentThreadNumber();

}  // namespace atualiza::platform

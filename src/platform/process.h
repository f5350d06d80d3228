// Process start.
#pragma once

#include <string>

namespace atualiza::platform {

// Starts the file named by `command_line` as a new process and returns at once, without waiting
// for it. The whole text names the file to run; no arguments are passed. Returns false when the
// process could not be started (no such file, not executable).
bool StartProcess(const std::string& command_line);

// True when the process's standard error goes to a terminal, where progress can be redrawn in
// place.
bool StandardErrorIsTerminal();

// The operating system's numbers for the running process and the calling thread, as a
// diagnostics viewer shows them.
long CurrentProcessNumber();
long CurrentThreadNumber();

}  // namespace atualiza::platform

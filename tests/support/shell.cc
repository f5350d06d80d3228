/*
 * Runs shell commands through popen and collects their standard output and exit status. RunTool
 * puts a fixed locale before the command and hands the output back through an optional pointer.
 */
#include "support/shell.h"

#include <stdio.h>
#include <sys/wait.h>

namespace atualiza::testing {

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote inside the word closes the quoted part, adds an escaped quote and reopens it: it's
      // becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ShellRun RunShell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

int RunTool(const std::string& command, std::string* output) {
  ShellRun run = RunShell("LC_ALL=C.UTF-8 " + command);
  if (output != nullptr) *output = std::move(run.out);
  return run.status;
}

}  // namespace atualiza::testing

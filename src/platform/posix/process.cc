#include "platform/process.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace atualiza::platform {

bool StartProcess(const std::string& command_line) {
  if (command_line.empty()) return false;
  // The new program runs on after the updater ends, so it must not stay our child: an
  // intermediate child starts it and exits at once, and init adopts it.
  pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    setsid();
    char* argv[] = {const_cast<char*>(command_line.c_str()), nullptr};
    pid_t grandchild;
    int rc = posix_spawn(&grandchild, command_line.c_str(), nullptr, nullptr, argv, environ);
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

long CurrentProcessNumber() { return static_cast<long>(getpid()); }

long CurrentThreadNumber() { return syscall(SYS_gettid); }

}  // namespace atualiza::platform

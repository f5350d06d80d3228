#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/support/program_run.h"

namespace atualiza::app::test_support {
namespace {

// A pipe whose ends are closed when it goes away.
struct Pipe {
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseEnd(int which) {
    ::close(fds[which]);
    fds[which] = -1;
  }
  int fds[2] = {-1, -1};
};

// A file for GNU time's figure, removed when it goes away.
struct TimeFile {
  TimeFile() {
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
  }
  ~TimeFile() { ::unlink(path); }
  // The peak resident size in KiB: the last line GNU time wrote (a line before it says why a
  // program ended otherwise than with status 0); -1 when there is none.
  long PeakKib() const {
    std::string text;
    if (FILE* in = std::fopen(path, "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, in) != nullptr) text = buffer;
      std::fclose(in);
    }
    char* end = nullptr;
    const long kib = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? kib : -1;
  }
  char path[32] = "/tmp/atualiza-time-XXXXXX";
};

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, ErrorStream error_stream,
                      int time_limit_seconds) {
  if (argv.empty()) throw std::invalid_argument("RunProgram: no program");
  // The program runs under GNU time, which reports the peak resident size of the program alone: a
  // process forked from this one would count this test program's own pages, which the kernel
  // carries into the figure across exec (hundreds of MiB under AddressSanitizer).
  const TimeFile time_file;
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", time_file.path};
  timed.insert(timed.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& arg : timed) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  Pipe out, err;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls before exec. A group of its own, which a time limit ends
    // whole: GNU time and the program.
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out.fds[1], 1);
    ::dup2(error_stream == ErrorStream::kMerged ? out.fds[1] : err.fds[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  out.CloseEnd(1);
  err.CloseEnd(1);
  ProgramRun run;
  std::string* targets[2] = {&run.out, &run.err};
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  int open_streams = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds);
  while (open_streams > 0) {
    int wait_ms = -1;
    if (time_limit_seconds > 0) {
      wait_ms = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                   std::chrono::steady_clock::now())
                 .count()));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Past the limit: the program and GNU time are ours, ended by their group's id (the pid of
      // the process started here); the streams close with them.
      ::kill(-pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // GNU time ends with the program's own status.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = time_file.PeakKib();
  return run;
}

ProgramRun RunLinuxTool(const std::vector<std::string>& argv, const std::string& folder,
                        const std::vector<std::size_t>&) {
  // Paths are Linux paths already; only the folder changes, in the child alone.
  std::vector<std::string> in_folder = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
  in_folder.insert(in_folder.end(), argv.begin(), argv.end());
  return RunProgram(in_folder, ErrorStream::kMerged);
}

}  // namespace atualiza::app::test_support

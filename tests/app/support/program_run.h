// Programs the app tests start and wait for: atualiza-cli as its users run it, and, on Windows
// under Wine, the Linux archiver that makes the test packages.
#pragma once

#include <string>
#include <vector>

namespace atualiza::app::test_support {

struct ProgramRun {
  int exit_code = -1;      // -1 when the program did not end by itself
  bool timed_out = false;  // it ran past its time limit and was ended
  long peak_kib = -1;      // its peak resident size (Windows: peak working set), in KiB
  std::string out;         // its standard output (and its standard error when merged)
  std::string err;         // its standard error when kept apart
};

enum class ErrorStream { kApart, kMerged };

// Runs `argv[0]` with the arguments after it, without a shell, in the current directory, to its
// end; its standard input is empty. On Windows the arguments are quoted as the C runtime reads
// them back, so the program sees exactly `argv`. With a time limit (seconds; 0 for none) a
// program still running then is ended, which only a hung program meets.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      ErrorStream error_stream = ErrorStream::kApart, int time_limit_seconds = 0);

// Runs a Linux tool (zip) in `folder`, with standard output and error merged. On Linux that is
// RunProgram; a Windows test program under Wine starts it through Wine, which runs it as a Linux
// process of its own that no handle reaches, so the tool reports its end through a file.
// `folder` and the arguments that name files are the test's own paths (Z:/... or C:/... under
// Wine), given in `file_arguments` by index so they are turned into Linux paths.
// A program's output as the lines it wrote: on Windows the C runtime writes the standard streams
// in text mode, so each "\n" a program writes arrives as "\r\n"; elsewhere the text as it is.
inline std::string FromTextMode(std::string text) {
#ifdef _WIN32
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; ++at) {
    text.erase(at, 1);
  }
#endif
  return text;
}

ProgramRun RunLinuxTool(const std::vector<std::string>& argv, const std::string& folder,
                        const std::vector<std::size_t>& file_arguments = {});

}  // namespace atualiza::app::test_support

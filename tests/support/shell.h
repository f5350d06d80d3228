// Commands run through /bin/sh: the archivers and readers the tests compare against, and the
// programs under test started as their users start them.
#pragma once

#include <string>
#include <string_view>

namespace atualiza::testing {

// `text` as one shell word.
std::string ShellQuote(std::string_view text);

struct ShellRun {
  int status = -1;  // the exit status; -1 when the command did not exit by itself
  std::string out;  // its standard output
};

// Runs `command` as it is, in the test's environment.
ShellRun RunShell(const std::string& command);

// Runs a tool (zip, unzip, readelf...) in the C.UTF-8 locale, so that it answers alike on every
// machine; its exit status, and its standard output in `output` when given.
int RunTool(const std::string& command, std::string* output = nullptr);

}  // namespace atualiza::testing

// Subcommands of atualiza-cli. Each lives in its own `<name>_command.cc`, compiled straight into
// the executable, and registers itself with a static CommandRegistrar, so adding a subcommand
// touches no other file.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace atualiza::cli {

// Thrown by a subcommand for wrong arguments: the tool prints the message and the usage text and
// exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandContext {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // progress displays redraw one line only on a terminal
};

struct Command {
  std::string name;
  std::string usage;    // "label FILE..." (without the program name)
  std::string summary;  // one line for the general usage text
  // Runs with the arguments after the subcommand's name; returns the exit status (0 or 1).
  // Other failures are exceptions: the tool prints them on one line and exits with 1.
  int (*run)(const std::vector<std::string>& args, CommandContext& context);
};

class CommandRegistrar {
 public:
  explicit CommandRegistrar(Command command);
};

// The registered subcommands, sorted by name.
std::vector<const Command*> RegisteredCommands();

}  // namespace atualiza::cli

// Subcommands of atualiza-cli. Each lives in its own `<name>_command.cc`, compiled straight into
// the executable, and registers itself with a static CommandRegistrar, so adding a subcommand
// touches no other file.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The operands of a subcommand that takes one switch, spelt any of `names`; `given` tells whether
// it was. The switch counts wherever it stands; any other argument that starts with '-' before
// the first operand is an unknown option (UsageError), after it an operand like the rest.
inline std::vector<std::string> OperandsAndSwitch(const std::vector<std::string>& args,
                                                  std::initializer_list<std::string_view> names,
                                                  bool& given) {
  std::vector<std::string> operands;
  for (const std::string& arg : args) {
    if (std::find(names.begin(), names.end(), arg) != names.end()) {
      given = true;
    } else if (arg.size() > 1 && arg[0] == '-' && operands.empty()) {
      throw UsageError("unknown option '" + arg + "'");
    } else {
      operands.push_back(arg);
    }
  }
  return operands;
}

// Takes "--timeout MS" out of `args` wherever it stands and answers MS
// (1 to 2147483647 milliseconds), or -1 when it is not given. A missing or bad value is a
// UsageError.
inline int TakeTimeoutOption(std::vector<std::string>& args) {
  int timeout = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--timeout") continue;
    if (i + 1 >= args.size()) throw UsageError("--timeout needs a number of milliseconds");
    const std::string& text = args[i + 1];
    long long value = 0;
    bool digits = !text.empty() && text.size() <= 10;
    for (char c : text) {
      if (c < '0' || c > '9') digits = false;
      if (digits) value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 2147483647) {
      throw UsageError("--timeout must be 1-2147483647 milliseconds, not " + text);
    }
    timeout = static_cast<int>(value);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    --i;
  }
  return timeout;
}

}  // namespace atualiza::cli

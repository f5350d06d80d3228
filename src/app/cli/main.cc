// atualiza-cli: the updater's jobs for scripts and build pipelines, without a window.
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/unit_global.h"
#include "platform/files.h"
#include "platform/process.h"

namespace atualiza::cli {
namespace {

// A function-local static is built on first use, so the registrars in other files can run during
// static initialisation whatever their order.
std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> registry;
  return registry;
}

void PrintUsage(std::ostream& out) {
  out << "usage: atualiza-cli COMMAND [ARGS...]\n"
         "       atualiza-cli --version\n\ncommands:\n";
  for (const Command* command : RegisteredCommands()) {
    // The usage line is followed by the summary indented by six spaces.
    out << "  " << command->usage << "\n      " << command->summary << "\n";
  }
}

}  // namespace

CommandRegistrar::CommandRegistrar(Command command) {
  std::string name = command.name;
  // The name is copied before the move, so the key does not depend on the order in which emplace's
  // arguments are evaluated. emplace keeps the first command registered under a name.
  Registry().emplace(std::move(name), std::move(command));
}

// The map orders commands by name, and its nodes never move, so the pointers stay valid.
std::vector<const Command*> RegisteredCommands() {
  std::vector<const Command*> commands;
  for (const auto& [name, command] : Registry()) commands.push_back(&command);
  return commands;
}

int Main(std::vector<std::string> args) {
  // A missing command prints the usage on the error stream with status 2; an explicit help request
  // prints it on standard output with status 0.
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    PrintUsage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    // The version resource embedded in this executable, as the updater reads any program's.
    std::cout << "atualiza-cli " << app::FileVersionLabel(platform::ExecutablePath()) << "\n";
    return 0;
  }
  auto found = Registry().find(args[0]);
  if (found == Registry().end()) {
    std::cerr << "atualiza-cli: unknown command '" << args[0] << "'\n";
    PrintUsage(std::cerr);
    return 2;
  }
  const Command& command = found->second;
  // The command name is removed, so run sees only the arguments after it.
  args.erase(args.begin());
  CommandContext context{std::cout, std::cerr, platform::StandardErrorIsTerminal()};
  try {
    int status = command.run(args, context);
    // Standard output is flushed before a normal return and before an error message, so a
    // command's output comes ahead of the error on a shared terminal.
    std::cout.flush();
    return status;
  } catch (const UsageError& e) {
    std::cerr << "atualiza-cli " << command.name << ": " << e.what() << "\n"
              << "usage: atualiza-cli " << command.usage << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "atualiza-cli " << command.name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace atualiza::cli

int main(int argc, char** argv) {
  return atualiza::cli::Main(atualiza::platform::ProgramArguments(argc, argv));
}

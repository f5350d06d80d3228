// atualiza-cli inventory: the update list of a folder's executables, for publishers.
#include <ostream>

#include "app/cli/command.h"
#include "app/list_records.h"

namespace atualiza::cli {
namespace {

// "-o" takes the next argument as the output file, and a later -o replaces an earlier one. The
// first argument that is not empty and does not start with '-' is the folder. A second folder, an
// empty argument or any other dash argument is a UsageError. Without -o, the lines go to standard
// output.
int RunInventory(const std::vector<std::string>& args, CommandContext& context) {
  std::string folder;
  std::string output;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (++i == args.size()) throw UsageError("-o needs a file name");
      output = args[i];
    } else if (folder.empty() && !args[i].empty() && args[i][0] != '-') {
      folder = args[i];
    } else {
      throw UsageError("unexpected argument '" + args[i] + "'");
    }
  }
  if (folder.empty()) throw UsageError("no folder given");
  std::vector<std::string> lines = app::BuildInventory(folder);
  if (!output.empty()) {
    app::WriteInventoryFile(output, lines);
  } else {
    for (const std::string& line : lines) context.out << line << "\n";
  }
  return 0;
}

const CommandRegistrar kRegistrar(
    {"inventory", "inventory FOLDER [-o FILE]",
     "list FOLDER's executables with their version labels as an update list; with -o, write it "
     "as the updater's update.txt (ANSI, CR LF)",
     &RunInventory});

}  // namespace
}  // namespace atualiza::cli

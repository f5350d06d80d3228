// atualiza-cli label: the version label of each file, one per line.
#include <ostream>

#include "app/cli/command.h"
#include "app/unit_global.h"

namespace atualiza::cli {
namespace {

int RunLabel(const std::vector<std::string>& args, CommandContext& context) {
  if (args.empty()) throw UsageError("no file given");
  for (const std::string& path : args) context.out << app::FileVersionLabel(path) << "\n";
  return 0;
}

const CommandRegistrar kRegistrar({"label", "label FILE...",
                                   "print the version label of each file, one per line",
                                   &RunLabel});

}  // namespace
}  // namespace atualiza::cli

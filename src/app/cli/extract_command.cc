// atualiza-cli extract [--dir-names] ARCHIVE FOLDER: extracts a package the way the updater does.
// It writes the engine library files beside itself when they are missing (saying so on the error
// stream when one cannot be written), loads the engine
// (DLL_Load), assigns ZipFileName, checks EntryCount, asks for every entry ("*.*") to be written
// into FOLDER with overwriting (plus the stored folder names with --dir-names) and prints
//   processed N          the entries the engine processed
//   error CODE MESSAGE   (last, when the component recorded an error; the exit status is then 1)
// The component runs unattended: no message boxes, no password prompt.
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/cli/one_line.h"
#include "app/engine_libraries.h"
#include "archive/zip_archiver.h"

namespace atualiza::cli {
namespace {

int Fail(CommandContext& context, int code, const std::string& message) {
  context.out << "error " << code << " " << OneLine(message) << "\n";
  return 1;
}

int RunExtract(const std::vector<std::string>& args, CommandContext& context) {
  bool dir_names = false;
  const std::vector<std::string> operands = OperandsAndSwitch(args, {"--dir-names"}, dir_names);
  if (operands.size() != 2) throw UsageError("expected an archive and a folder");
  const std::string& archive = operands[0];
  const std::string& folder = operands[1];

  // As at the updater's start: a file that cannot be written is said, and the engine is then
  // looked for all the same (it may be there from before).
  try {
    app::ExtractEngineLibraries();
  } catch (const std::exception& e) {
    context.err << "atualiza-cli extract: " << e.what() << "\n";
  }

  archive::TZipArchiver zip;
  zip.SetUnattended(true);
  zip.SetDLL_Load(true);
  if (!zip.DLL_Load()) return Fail(context, zip.ErrorCode(), zip.ErrorMessage());

  zip.SetZipFileName(archive);
  if (zip.EntryCount() == 0) {
    if (zip.ErrorCode() != 0) return Fail(context, zip.ErrorCode(), zip.ErrorMessage());
    return Fail(context, 0, "no entries in '" + archive + "'");
  }
  zip.FSpecArgs().push_back("*.*");
  zip.SetExtrBaseDir(folder);
  archive::TZAExtrOpts options = zip.ExtrOptions();
  options.Include(archive::ExtrOverWrite);
  if (dir_names) options.Include(archive::ExtrDirNames);
  zip.SetExtrOptions(options);

  const int code = zip.ExtractEntries();
  context.out << "processed " << zip.ProcessedCount() << "\n";
  if (code != 0) return Fail(context, code, zip.ErrorMessage());
  return 0;
}

const CommandRegistrar kRegistrar({
    "extract",
    "extract [--dir-names] ARCHIVE FOLDER",
    "extract every entry of a package into FOLDER as the updater does (with --dir-names keeping "
    "the stored folders)",
    RunExtract,
});

}  // namespace
}  // namespace atualiza::cli

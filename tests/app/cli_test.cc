// atualiza-cli as publishers run it: real processes, real files, exact output bytes.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/support/program_run.h"
#include "platform/files.h"
#include "support/sandbox.h"

namespace atualiza::app {
namespace {

// Folder of prebuilt sample executables that the tests copy or label, given at build time.
const std::string kFixtures = ATUALIZA_PE_FIXTURES;

// One run of the tool: exit status and both streams as FromTextMode gives them, which the tests
// compare against plain newline endings.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

CliRun RunCli(std::vector<std::string> args) {
  // The tool's own path becomes the first element, so callers pass only its arguments.
  args.insert(args.begin(), ATUALIZA_CLI);
  const test_support::ProgramRun run = test_support::RunProgram(args);
  return {run.exit_code, test_support::FromTextMode(run.out), test_support::FromTextMode(run.err)};
}

// A UTF-8 name as the file system's path (a plain string would be read in the ANSI code page on
// Windows).
std::filesystem::path Utf8Path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The names in the folder in the order the OS reports them, as the inventory must list them.
std::vector<std::string> OsOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

TEST(Cli, InventoryOfAFolderIsByteExact) {
  testing::Sandbox box;
  std::string folder = box / "programs";
  std::filesystem::create_directory(folder);
  // A 60-character stem, longer than the 50-character column the other names are padded to, shows
  // that a long name is written whole, not cut.
  std::string stem60(60, 'L');
  const std::map<std::string, std::string> copies = {
      {"atualiza.exe", ATUALIZA_CLI},  // the updater lists itself like any other program
      {"prog.exe", kFixtures + "/prog32.exe"},
      {"tool.exe", kFixtures + "/noversion64.exe"},
      {"setup.new.exe", kFixtures + "/twelve.exe"},
      {stem60 + ".exe", kFixtures + "/lib64.dll"},
      {".hidden.exe", kFixtures + "/prog64.exe"},
      {"readme.txt", kFixtures + "/prog64.exe"},
  };
  // Each map entry is the name in the folder and the file it is copied from.
  for (const auto& [name, source] : copies) std::filesystem::copy_file(source, folder + "/" + name);
  // A folder named like a program, holding a file named like one, must get no line of its own and
  // must not be descended into.
  std::filesystem::create_directory(folder + "/sub.exe");
  std::ofstream(folder + "/sub.exe/inner.exe");

  // Names are padded to 50 characters: "prog" has 4, so 46 spaces follow; then one space and the
  // version.
  const std::string pad(46, ' ');
  const std::map<std::string, std::string> expected_lines = {
      {"atualiza.exe", "atualiza" + std::string(42, ' ') + " 2.0.0.0"},
      {"prog.exe", "prog" + pad + " 2.15.3.12"},
      {"tool.exe", "tool" + pad + " 0.0.0.0"},
      {"setup.new.exe", "setup" + std::string(45, ' ') + " 12.34.56.78"},
      {stem60 + ".exe", stem60 + " 1.2.30.40"},
  };
  std::string expected_stdout, expected_file;
  // Readdir also yields "." and ".."; they and the unlisted names find no entry and are skipped,
  // and the remaining lines keep the order the OS reported.
  for (const std::string& name : OsOrder(folder)) {
    auto line = expected_lines.find(name);
    if (line == expected_lines.end()) continue;
    expected_stdout += line->second + "\n";
    // The saved file ends each line in CR LF, while standard output ends it in LF.
    expected_file += line->second + "\r\n";
  }

  CliRun listed = RunCli({"inventory", folder});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, expected_stdout);

  // A trailing slash on the folder must give the same listing, and with -o nothing goes to
  // standard output.
  CliRun saved = RunCli({"inventory", folder + "/", "-o", box / "update.txt"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(platform::ReadFileBytes(box / "update.txt"), expected_file);
}

TEST(Cli, InventoryWritesTheAnsiCodePage) {
  testing::Sandbox box;
  std::filesystem::create_directory(box / "p");
  std::filesystem::copy_file(kFixtures + "/prog32.exe", Utf8Path(box / "p/a\u00E7\u00E3o.exe"));
  CliRun run = RunCli({"inventory", box / "p", "-o", box / "update.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The name is written in the ANSI code page: one byte each for ç and ã (0xE7, 0xE3), not UTF-8's
  // two.
  EXPECT_EQ(platform::ReadFileBytes(box / "update.txt"),
            "a\xE7\xE3o" + std::string(46, ' ') + " 2.15.3.12\r\n");
}

TEST(Cli, LabelsInArgumentOrder) {
  testing::Sandbox box;
  CliRun run =
      RunCli({"label", kFixtures + "/twelve.exe", box / "missing", kFixtures + "/ten.exe"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "12.34.56.78\n0.0.0.0\n10.0.0.12\n");
}

TEST(Cli, UsageErrorsAndFailures) {
  testing::Sandbox box;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err_contains;
  };
  // Status 2 marks a usage error; status 1 a failure while running, here an output file in a
  // folder that does not exist.
  const Case cases[] = {
      {{}, 2, "usage: atualiza-cli"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"label"}, 2, "usage: atualiza-cli label FILE..."},
      {{"inventory"}, 2, "no folder given"},
      {{"inventory", box.path(), "-o"}, 2, "-o needs a file name"},
      {{"inventory", box.path(), "extra"}, 2, "unexpected argument 'extra'"},
      {{"inventory", box.path(), "-o", box / "missing/update.txt"}, 1, "missing/update.txt"},
  };
  for (const Case& c : cases) {
    CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err_contains), std::string::npos) << run.err;
  }
  // A failure is one line on standard error.
  CliRun failed = RunCli({"inventory", box.path(), "-o", box / "missing/update.txt"});
  // Exactly one newline: the failure is reported once, not once per layer.
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
  // --help writes to standard output with status 0, unlike the usage errors above.
  CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("inventory FOLDER [-o FILE]"), std::string::npos);
}

// --version reads the version resource embedded in the tool, the way `label` reads any program's.
TEST(Cli, VersionIsTheToolsOwnVersionResource) {
  testing::Sandbox box;
  CliRun label = RunCli({"label", ATUALIZA_CLI});
  ASSERT_EQ(label.status, 0) << label.err;
  ASSERT_NE(label.out, "0.0.0.0\n");
  CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  // --version prints the tool's name, a space and the same label line, newline included.
  EXPECT_EQ(version.out, "atualiza-cli " + label.out);
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace atualiza::app

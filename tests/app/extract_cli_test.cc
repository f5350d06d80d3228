// atualiza-cli extract, run from a folder of its own as a publisher would: it writes the engine
// files beside itself, extracts like the updater and says what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../archive/zip_builder.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/shell.h"

namespace atualiza::app {
namespace {

namespace fs = std::filesystem;

using atualiza::testing::RunShell;
using atualiza::testing::RunTool;
using atualiza::testing::ShellQuote;
using atualiza::testing::ShellRun;
using Tree = std::map<std::string, std::string>;

class ExtractCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool in a folder of its own, where it writes the engine files.
    fs::create_directory(box_ / "bin");
    cli_ = box_ / "bin/atualiza-cli";
    fs::copy_file(ATUALIZA_CLI, cli_);
    fs::create_directory(box_ / "out");
    // A package made by Info-ZIP zip.
    fs::create_directories(box_ / "tree/bin/lib");
    platform::WriteFileBytes(box_ / "tree/prog.exe", std::string(30000, 'p'));
    platform::WriteFileBytes(box_ / "tree/bin/lib/helper.dll", "helper");
    platform::WriteFileBytes(box_ / "tree/leia-me.txt", "leia\n");
    package_ = box_ / "prog.zip";
    ASSERT_EQ(
        RunTool("cd " + ShellQuote(box_ / "tree") + " && zip -q -r " + ShellQuote(package_) + " ."),
        0);
  }

  ShellRun Extract(const std::vector<std::string>& args) {
    std::string command = ShellQuote(cli_) + " extract";
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    return RunShell(command + " 2>" + ShellQuote(box_ / "stderr.txt"));
  }

  // What the extraction folder holds.
  Tree Out() const { return atualiza::testing::FilesBelow(box_ / "out"); }

  testing::Sandbox box_;
  std::string cli_;
  std::string package_;
};

TEST_F(ExtractCliTest, ExtractsLikeTheUpdaterAndWritesTheEngines) {
  const ShellRun run = Extract({package_, box_ / "out"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "processed 3\n");
  EXPECT_EQ(Out(), (Tree{{"prog.exe", std::string(30000, 'p')},
                         {"helper.dll", "helper"},
                         {"leia-me.txt", "leia\n"}}));
  EXPECT_TRUE(fs::is_regular_file(box_ / "bin/ZipEng190.so"));
  EXPECT_TRUE(platform::ReadFileBytes(box_ / "bin/ZipEng64.so") ==
              platform::ReadFileBytes(ATUALIZA_ENGINE64_IMAGE));
  // Again: the files are there and are overwritten.
  platform::WriteFileBytes(box_ / "out/prog.exe", "old");
  EXPECT_EQ(Extract({package_, box_ / "out"}).out, "processed 3\n");
  EXPECT_EQ(platform::ReadFileBytes(box_ / "out/prog.exe"), std::string(30000, 'p'));
}

TEST_F(ExtractCliTest, DirNamesKeepsTheStoredFolders) {
  const ShellRun run = Extract({"--dir-names", package_, box_ / "out"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "processed 3\n");
  EXPECT_EQ(Out(), (Tree{{"prog.exe", std::string(30000, 'p')},
                         {"bin/lib/helper.dll", "helper"},
                         {"leia-me.txt", "leia\n"}}));
}

TEST_F(ExtractCliTest, FailuresEndWithTheComponentsError) {
  // Not an archive.
  platform::WriteFileBytes(box_ / "page.zip", "<html>not found</html>");
  ShellRun run = Extract({box_ / "page.zip", box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "error 127 This archive is not a valid Zip archive\n");
  // A destination that does not exist.
  run = Extract({package_, box_ / "nowhere"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "processed 0\nerror 129 Extract directory '" + box_ / "nowhere" + "/' must exist\n");
  // An encrypted package: nobody to ask for the password.
  ASSERT_EQ(RunTool("cd " + ShellQuote(box_ / "tree") + " && zip -q -P x " +
                    ShellQuote(box_ / "enc.zip") + " leia-me.txt"),
            0);
  run = Extract({box_ / "enc.zip", box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processed 0\nerror 22 Error - no extract password given\n");
  EXPECT_TRUE(Out().empty());
}

TEST_F(ExtractCliTest, ArchiveClaimingBillionsOfPartsIsRefusedInWords) {
  archive::testing::ZipBuilder b;
  b.Add("prog.exe", "new version");
  b.zip64_end = true;
  b.zip64_parts = 4294967295u;
  platform::WriteFileBytes(box_ / "claims.zip", b.Build());
  const ShellRun run = Extract({box_ / "claims.zip", box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "processed 0\nerror 179 More than 999 parts in multi volume archive: the archive "
            "claims 4294967295 parts\n");
  EXPECT_TRUE(Out().empty());
}

TEST_F(ExtractCliTest, ReplacedEngineFileStaysAndFailsToLoad) {
  platform::WriteFileBytes(box_ / "bin/ZipEng64.so", "not a library");
  const ShellRun run = Extract({package_, box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("error 19 Failed to load " + box_ / "bin/ZipEng64.so", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);  // one line
  EXPECT_EQ(platform::ReadFileBytes(box_ / "bin/ZipEng64.so"), "not a library");
  EXPECT_TRUE(Out().empty());
}

TEST_F(ExtractCliTest, EngineFileThatCannotBeWrittenLeavesNoEngine) {
  fs::create_directory(box_ / "bin/ZipEng190.so");
  const ShellRun run = Extract({package_, box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("error 19 Failed to load ZipEng64.so ", 0), 0u) << run.out;
  EXPECT_NE(platform::ReadFileBytes(box_ / "stderr.txt").find(box_ / "bin/ZipEng190.so"),
            std::string::npos);
  EXPECT_TRUE(Out().empty());
}

TEST_F(ExtractCliTest, WrongArgumentsAreUsageErrors) {
  EXPECT_EQ(Extract({package_}).status, 2);
  EXPECT_EQ(Extract({"--keep", package_, box_ / "out"}).status, 2);
  EXPECT_EQ(Extract({package_, box_ / "out", "extra"}).status, 2);
}

}  // namespace
}  // namespace atualiza::app

// atualiza-cli extract, run from a folder of its own as a publisher would: it writes the engine
// files beside itself, extracts like the updater and says what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../archive/zip_builder.h"
#include "platform/files.h"
#include "platform/library.h"
#include "support/files.h"
#include "support/program_run.h"
#include "support/sandbox.h"

namespace atualiza::app {
namespace {

namespace fs = std::filesystem;

using test_support::ProgramRun;
using Tree = std::map<std::string, std::string>;

// The engine files the tool writes beside itself.
const std::string kEngine64 = std::string("ZipEng64") + platform::kSharedLibraryExtension;
const std::string kEngine32 = std::string("ZipEng190") + platform::kSharedLibraryExtension;

// What the tool said: its exit status, its standard output as the lines it wrote, and its
// standard error.
struct Said {
  int status;
  std::string out;
  std::string err;
};

class ExtractCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool in a folder of its own, where it writes the engine files.
    fs::create_directory(box_ / "bin");
    cli_ = box_ / ("bin/" + platform::NamePart(ATUALIZA_CLI));
    fs::copy_file(ATUALIZA_CLI, cli_);
    fs::create_directory(box_ / "out");
    // A package made by Info-ZIP zip.
    fs::create_directories(box_ / "tree/bin/lib");
    platform::WriteFileBytes(box_ / "tree/prog.exe", std::string(30000, 'p'));
    platform::WriteFileBytes(box_ / "tree/bin/lib/helper.dll", "helper");
    platform::WriteFileBytes(box_ / "tree/leia-me.txt", "leia\n");
    package_ = box_ / "prog.zip";
    ASSERT_EQ(Zip({"-q", "-r", package_, "."}), 0);
  }

  // Info-ZIP zip run in the tree folder; the archive is its first argument after the options.
  int Zip(std::vector<std::string> args) {
    std::size_t archive = 0;
    while (args[archive].front() == '-') archive += args[archive] == "-P" ? 2 : 1;
    args.insert(args.begin(), "/usr/bin/zip");
    const ProgramRun run = test_support::RunLinuxTool(args, box_ / "tree", {archive + 1});
    return run.exit_code;
  }

  Said Extract(std::vector<std::string> args) {
    args.insert(args.begin(), {cli_, "extract"});
    const ProgramRun run = test_support::RunProgram(args);
    return {run.exit_code, test_support::FromTextMode(run.out),
            test_support::FromTextMode(run.err)};
  }

  // What the extraction folder holds.
  Tree Out() const { return atualiza::testing::FilesBelow(box_ / "out"); }

  testing::Sandbox box_;
  std::string cli_;
  std::string package_;
};

TEST_F(ExtractCliTest, ExtractsLikeTheUpdaterAndWritesTheEngines) {
  const Said run = Extract({package_, box_ / "out"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "processed 3\n");
  EXPECT_EQ(Out(), (Tree{{"prog.exe", std::string(30000, 'p')},
                         {"helper.dll", "helper"},
                         {"leia-me.txt", "leia\n"}}));
  EXPECT_TRUE(platform::FileExists(box_ / ("bin/" + kEngine32)));
  EXPECT_TRUE(platform::ReadFileBytes(box_ / ("bin/" + kEngine64)) ==
              platform::ReadFileBytes(ATUALIZA_ENGINE64_IMAGE));
  // Again: the files are there and are overwritten.
  platform::WriteFileBytes(box_ / "out/prog.exe", "old");
  EXPECT_EQ(Extract({package_, box_ / "out"}).out, "processed 3\n");
  EXPECT_EQ(platform::ReadFileBytes(box_ / "out/prog.exe"), std::string(30000, 'p'));
}

TEST_F(ExtractCliTest, DirNamesKeepsTheStoredFolders) {
  const Said run = Extract({"--dir-names", package_, box_ / "out"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "processed 3\n");
  EXPECT_EQ(Out(), (Tree{{"prog.exe", std::string(30000, 'p')},
                         {"bin/lib/helper.dll", "helper"},
                         {"leia-me.txt", "leia\n"}}));
}

TEST_F(ExtractCliTest, FailuresEndWithTheComponentsError) {
  // Not an archive.
  platform::WriteFileBytes(box_ / "page.zip", "<html>not found</html>");
  Said run = Extract({box_ / "page.zip", box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "error 127 This archive is not a valid Zip archive\n");
  // A destination that does not exist.
  run = Extract({package_, box_ / "nowhere"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "processed 0\nerror 129 Extract directory '" + box_ / "nowhere" + "/' must exist\n");
  // An encrypted package: nobody to ask for the password.
  ASSERT_EQ(Zip({"-q", "-P", "x", box_ / "enc.zip", "leia-me.txt"}), 0);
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
  const Said run = Extract({box_ / "claims.zip", box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "processed 0\nerror 179 More than 999 parts in multi volume archive: the archive "
            "claims 4294967295 parts\n");
  EXPECT_TRUE(Out().empty());
}

TEST_F(ExtractCliTest, ReplacedEngineFileStaysAndFailsToLoad) {
  platform::WriteFileBytes(box_ / ("bin/" + kEngine64), "not a library");
  const Said run = Extract({package_, box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("error 19 Failed to load " + box_ / ("bin/" + kEngine64), 0), 0u)
      << run.out;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);  // one line
  EXPECT_EQ(platform::ReadFileBytes(box_ / ("bin/" + kEngine64)), "not a library");
  EXPECT_TRUE(Out().empty());
}

TEST_F(ExtractCliTest, EngineFileThatCannotBeWrittenLeavesNoEngine) {
  platform::CreateFolders(box_ / ("bin/" + kEngine32));
  const Said run = Extract({package_, box_ / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("error 19 Failed to load " + kEngine64 + " ", 0), 0u) << run.out;
  EXPECT_NE(run.err.find(box_ / ("bin/" + kEngine32)), std::string::npos) << run.err;
  EXPECT_TRUE(Out().empty());
}

TEST_F(ExtractCliTest, WrongArgumentsAreUsageErrors) {
  EXPECT_EQ(Extract({package_}).status, 2);
  EXPECT_EQ(Extract({"--keep", package_, box_ / "out"}).status, 2);
  EXPECT_EQ(Extract({package_, box_ / "out", "extra"}).status, 2);
}

}  // namespace
}  // namespace atualiza::app

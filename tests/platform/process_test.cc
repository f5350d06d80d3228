#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace atualiza::platform {
namespace {

#ifdef _WIN32
TEST(StartProcess, StartsTheFileWithoutWaiting) {
  // A copy of a small program that waits (for at most ten seconds) for "go" beside itself before
  // it writes its argument count to "started" there, so StartProcess must return before it ends.
  // The second copy's path has blanks (the command line must quote it) and letters beyond ASCII.
  testing::Sandbox box;
  for (const std::string& folder : {box.path() + "/", box / "pasta com a\u00E7\u00E3o/"}) {
    CreateFolders(folder);
    const std::string program = folder + "program.exe";
    const std::string marker = folder + "started";
    WriteFileBytes(program, ReadFileBytes(ATUALIZA_TEST_PROGRAM));
    ASSERT_TRUE(StartProcess(program)) << program;
    EXPECT_FALSE(FileExists(marker)) << program;
    WriteFileBytes(folder + "go", "");
    EXPECT_TRUE(testing::WaitFor([&] {
      try {
        return ReadFileBytes(marker) == "0\n";  // started, and with no arguments
      } catch (const PlatformError&) {
        return false;
      }
    })) << program;
  }
}

#else
TEST(StartProcess, StartsTheFileWithoutWaiting) {
  testing::Sandbox box;
  std::string script = box / "program";
  std::string marker = box / "started";
  {
    std::ofstream out(script);
    // The program waits (for at most ten seconds) for a go signal, so StartProcess must return
    // before it ends.
    out << "#!/bin/sh\nn=0\nwhile [ ! -e '" << box / "go"
        << "' ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
        << "echo \"$#\" > '" << marker << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(StartProcess(script));
  EXPECT_FALSE(FileExists(marker));
  std::ofstream(box / "go");
  ASSERT_TRUE(testing::WaitFor([&] {
    try {
      return ReadFileBytes(marker) == "0\n";  // started, and with no arguments
    } catch (const PlatformError&) {
      return false;
    }
  }));
}
#endif  // _WIN32

TEST(StartProcess, FailsForAMissingOrNonExecutableFile) {
  testing::Sandbox box;
  EXPECT_FALSE(StartProcess(box / "missing"));
  std::ofstream(box / "plain") << "not a program";
  EXPECT_FALSE(StartProcess(box / "plain"));
  EXPECT_FALSE(StartProcess(""));
}

#ifdef _WIN32
TEST(ProgramArguments, AreReadFromTheProcesssOwnCommandLine) {
  // What main received is not looked at: the arguments are this test program's own, as the
  // system started it (under ctest: the test's filter among them), the same as the runtime's argv
  // for these ASCII arguments.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  char name[] = "ignored";
  char* ignored[] = {name, name};
  const std::vector<std::string> arguments = ProgramArguments(2, ignored);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(arguments, std::vector<std::string>(argv.begin() + 1, argv.end()));
}
#else
TEST(ProgramArguments, AreWhatMainReceivedAfterTheProgramName) {
  char program[] = "atualiza", first[] = "a\xC3\xA7\xC3\xA3o", second[] = "";
  char* argv[] = {program, first, second};
  EXPECT_EQ(ProgramArguments(3, argv), (std::vector<std::string>{"a\xC3\xA7\xC3\xA3o", ""}));
  EXPECT_TRUE(ProgramArguments(1, argv).empty());
  EXPECT_TRUE(ProgramArguments(0, nullptr).empty());
}
#endif

}  // namespace
}  // namespace atualiza::platform

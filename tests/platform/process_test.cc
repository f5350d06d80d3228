#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace atualiza::platform

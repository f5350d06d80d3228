#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace atualiza::platform {
namespace {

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

TEST(StartProcess, FailsForAMissingOrNonExecutableFile) {
  testing::Sandbox box;
  EXPECT_FALSE(StartProcess(box / "missing"));
  std::ofstream(box / "plain") << "not a program";
  EXPECT_FALSE(StartProcess(box / "plain"));
  EXPECT_FALSE(StartProcess(""));
}

}  // namespace
}  // namespace atualiza::platform

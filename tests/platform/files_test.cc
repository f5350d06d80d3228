#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/sandbox.h"

namespace atualiza::platform {
namespace {

TEST(Files, ExecutablePathAndFolder) {
  std::string path = ExecutablePath();
  EXPECT_EQ(NamePart(path), "platform_tests");
  EXPECT_EQ(ExecutableFolder() + "platform_tests", path);
  EXPECT_EQ(ExecutableFolder().back(), kPathSeparator);
}

TEST(Files, PathParts) {
  EXPECT_EQ(FolderPart("/opt/app/prog.exe"), "/opt/app/");
  EXPECT_EQ(NamePart("/opt/app/prog.exe"), "prog.exe");
  EXPECT_EQ(FolderPart("prog.exe"), "");
  EXPECT_EQ(NamePart("prog.exe"), "prog.exe");
  EXPECT_EQ(NamePart("/opt/app/"), "");
}

TEST(Files, ExistenceIgnoresFolders) {
  testing::Sandbox box;
  std::ofstream(box / "file");
  std::filesystem::create_directory(box / "folder");
  EXPECT_TRUE(FileExists(box / "file"));
  EXPECT_FALSE(FileExists(box / "folder"));
  EXPECT_FALSE(FileExists(box / "missing"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(FolderExists(box / "folder"));
  EXPECT_FALSE(FolderExists(box / "file"));

  EXPECT_TRUE(DeleteFile(box / "file"));
  EXPECT_FALSE(FileExists(box / "file"));
  EXPECT_FALSE(DeleteFile(box / "file"));
  EXPECT_FALSE(DeleteFile(box / "folder"));
}

TEST(Files, CreateFoldersMakesParentsAndFailsOverAFile) {
  testing::Sandbox box;
  CreateFolders(box / "a/b/c");
  EXPECT_TRUE(FolderExists(box / "a/b/c"));
  CreateFolders(box / "a/b/c");  // already there: nothing to do
  std::ofstream(box / "plain");
  EXPECT_THROW(CreateFolders(box / "plain/sub"), PlatformError);
}

TEST(Files, CreateWriteSeekBeyondFourGigabytes) {
  testing::Sandbox box;
  const std::int64_t far = (std::int64_t{5} << 30) + 3;
  {
    File file(box / "big", File::Mode::kCreate);
    file.Write("head");
    EXPECT_EQ(file.Seek(far, File::Whence::kBegin), far);
    file.Write("tail");
    EXPECT_EQ(file.Size(), far + 4);
  }
  File file(box / "big", File::Mode::kRead);
  char buffer[4];
  file.ReadAt(far, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  EXPECT_EQ(file.Seek(-4, File::Whence::kEnd), far);
  EXPECT_THROW(file.ReadAt(far + 2, buffer, 4), PlatformError);  // short read is an error
}

TEST(Files, CreateTruncatesAndReportsThePath) {
  testing::Sandbox box;
  WriteFileBytes(box / "f", "long content");
  WriteFileBytes(box / "f", "short");
  EXPECT_EQ(ReadFileBytes(box / "f"), "short");
  try {
    File file(box / "missing/f", File::Mode::kCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find(box / "missing/f"), std::string::npos) << e.what();
    EXPECT_EQ(e.os_code(), ENOENT);
  }
  EXPECT_THROW(File(box.path(), File::Mode::kRead), PlatformError);  // a folder is no file
}

TEST(Files, TemporaryFilesAreUniqueAndInTheirFolder) {
  testing::Sandbox box;
  File a = File::CreateTemporary(box.path(), "ZE_");
  File b = File::CreateTemporary(box.path() + "/", "ZE_");
  EXPECT_NE(a.path(), b.path());
  EXPECT_EQ(FolderPart(a.path()), box.path() + "/");
  EXPECT_EQ(NamePart(a.path()).substr(0, 3), "ZE_");
  a.Write("x");
  EXPECT_EQ(ReadFileBytes(a.path()), "x");
  EXPECT_EQ(TempFolder().back(), kPathSeparator);
}

TEST(Files, CurrentDirectory) {
  EXPECT_EQ(CurrentDirectory(), std::filesystem::current_path().string());
}

}  // namespace
}  // namespace atualiza::platform

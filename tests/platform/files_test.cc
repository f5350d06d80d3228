/*
 * Exercises the path and file helpers: where the running program lives, splitting a path into its
 * folder and name, and telling files from folders. It also covers creating folders, the File class
 * with offsets beyond 32 bits, temporary files, WriteNewFile and ReadPrivateFile. Failures come as
 * a PlatformError that carries the OS error number (os_code) and a message naming the path. Checks
 * such as FileExists and DeleteFile answer with a bool instead. Each test works inside its own
 * Sandbox.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/sandbox.h"

namespace atualiza::platform {
namespace {

#ifdef _WIN32
// The expected program name must equal NamePart of ExecutablePath, so the Windows name carries
// ".exe".
constexpr const char* kProgramName = "platform_tests.exe";
#else
constexpr const char* kProgramName = "platform_tests";
#endif

TEST(Files, ExecutablePathAndFolder) {
  std::string path = ExecutablePath();
  EXPECT_EQ(NamePart(path), kProgramName);
  // ExecutableFolder ends with the separator, so appending the bare name rebuilds the whole path.
  EXPECT_EQ(ExecutableFolder() + kProgramName, path);
  EXPECT_EQ(ExecutableFolder().back(), kPathSeparator);
}

TEST(Files, PathParts) {
  // FolderPart keeps the trailing slash. A bare name has an empty folder part, and a path ending
  // in a slash has an empty name part.
  EXPECT_EQ(FolderPart("/opt/app/prog.exe"), "/opt/app/");
  EXPECT_EQ(NamePart("/opt/app/prog.exe"), "prog.exe");
  EXPECT_EQ(FolderPart("prog.exe"), "");
  EXPECT_EQ(NamePart("prog.exe"), "prog.exe");
  EXPECT_EQ(NamePart("/opt/app/"), "");
}

// FileExists is false for folders, for missing paths and for "". DeleteFile returns false rather
// than throwing for a missing file or for a folder.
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
  // CreateFolders makes every missing level and does nothing when the folder already exists. It
  // throws when a component on the way is a file.
  CreateFolders(box / "a/b/c");
  EXPECT_TRUE(FolderExists(box / "a/b/c"));
  CreateFolders(box / "a/b/c");  // already there: nothing to do
  std::ofstream(box / "plain");
  EXPECT_THROW(CreateFolders(box / "plain/sub"), PlatformError);
}

TEST(Files, CreateWriteSeekBeyondFourGigabytes) {
  testing::Sandbox box;
  // far is 5 × 2^30 + 3 = 5368709123, above 4294967295, so Seek, Size and ReadAt must carry 64-bit
  // offsets.
  const std::int64_t far = (std::int64_t{5} << 30) + 3;
  {
    // The block ends this File's lifetime before the same file is opened again for reading.
    File file(box / "big", File::Mode::kCreate);
    file.Write("head");
    EXPECT_EQ(file.Seek(far, File::Whence::kBegin), far);
    file.Write("tail");
    // "tail" is written at far, so the size is far + 4.
    EXPECT_EQ(file.Size(), far + 4);
  }
  File file(box / "big", File::Mode::kRead);
  char buffer[4];
  file.ReadAt(far, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  // Seeking 4 bytes back from the end, at far + 4, lands exactly at far.
  EXPECT_EQ(file.Seek(-4, File::Whence::kEnd), far);
  // From far + 2 only 2 of the 4 bytes exist. ReadAt throws instead of returning a short count.
  EXPECT_THROW(file.ReadAt(far + 2, buffer, 4), PlatformError);  // short read is an error
}

TEST(Files, CreateTruncatesAndReportsThePath) {
  testing::Sandbox box;
  // Writing again truncates, so the shorter second content is all that remains.
  WriteFileBytes(box / "f", "long content");
  WriteFileBytes(box / "f", "short");
  EXPECT_EQ(ReadFileBytes(box / "f"), "short");
  try {
    File file(box / "missing/f", File::Mode::kCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const PlatformError& e) {
    // The message names the path, and os_code keeps ENOENT.
    EXPECT_NE(std::string(e.what()).find(box / "missing/f"), std::string::npos) << e.what();
    EXPECT_EQ(e.os_code(), ENOENT);
  }
  // A folder opened with kRead throws here, whereas FileHandle::OpenForReading accepts a folder.
  EXPECT_THROW(File(box.path(), File::Mode::kRead), PlatformError);  // a folder is no file
}

TEST(Files, TemporaryFilesAreUniqueAndInTheirFolder) {
  testing::Sandbox box;
  File a = File::CreateTemporary(box.path(), "ZE_");
  // The folder is given once without and once with a trailing slash. FolderPart equal to the
  // sandbox path plus "/" shows that the joined path has a single separator either way.
  File b = File::CreateTemporary(box.path() + "/", "ZE_");
  EXPECT_NE(a.path(), b.path());
  EXPECT_EQ(FolderPart(a.path()), box.path() + "/");
  EXPECT_EQ(NamePart(a.path()).substr(0, 3), "ZE_");
  a.Write("x");
  EXPECT_EQ(ReadFileBytes(a.path()), "x");
  EXPECT_EQ(TempFolder().back(), kPathSeparator);
}

TEST(Files, CurrentDirectory) {
#ifdef _WIN32
  // The layer's paths have "/" for a separator on every system.
  EXPECT_EQ(CurrentDirectory(), std::filesystem::current_path().generic_string());
#else
  EXPECT_EQ(CurrentDirectory(), std::filesystem::current_path().string());
#endif
}

// WriteNewFile: the file appears whole, never replaces anything, and leaves no temporary file.
TEST(Files, NewFilesArePutInPlaceWithoutReplacingAnything) {
  // kProgram is expected to give the file the owner's execute bit, and the default kind not to. A
  // second WriteNewFile on an existing name returns false and leaves "first" in place.
  testing::Sandbox box;
  const std::string program = box / "engine.so";
  EXPECT_TRUE(WriteNewFile(program, "first", NewFileKind::kProgram));
  EXPECT_FALSE(WriteNewFile(program, "second", NewFileKind::kProgram));
  EXPECT_EQ(ReadFileBytes(program), "first");
#ifndef _WIN32
  // Windows has no permission to run a file (its name's extension decides).
  struct stat info {};
  ASSERT_EQ(stat(program.c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
#endif

  EXPECT_TRUE(WriteNewFile(box / "data", std::string(200000, 'x')));
  EXPECT_EQ(ReadFileBytes(box / "data"), std::string(200000, 'x'));
#ifndef _WIN32
  ASSERT_EQ(stat((box / "data").c_str(), &info), 0);
  EXPECT_FALSE(info.st_mode & S_IXUSR);
#endif

  std::filesystem::create_directory(box / "folder");
  // A folder at the target throws with EISDIR and the path in the message, and a missing parent
  // throws with ENOENT.
  try {
    WriteNewFile(box / "folder", "bytes");
    FAIL() << "a folder was taken for the file";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.os_code(), EISDIR);
    EXPECT_NE(std::string(e.what()).find(box / "folder"), std::string::npos);
  }
  try {
    WriteNewFile(box / "missing/file", "bytes");
    FAIL() << "a file was written into a folder that is not there";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.os_code(), ENOENT);
  }
  // Only these three names remain, so no call, not even a failed one, left a temporary file
  // behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"data", "engine.so", "folder"}));
}

// ReadPrivateFile: a file with secrets is read only while no one else may read it. On Windows
// the access list decides instead of the mode (win32_files_test.cc).
#ifndef _WIN32
TEST(Files, PrivateFilesAreReadOnlyWhileTheyArePrivate) {
  // A missing path, or one below a file, gives an empty optional. Content comes back only with
  // mode 0600. Any permission for group or others, including the write-only 0602, throws.
  testing::Sandbox box;
  const std::string path = box.Write("netrc", "machine host password secret\n");
  EXPECT_FALSE(ReadPrivateFile(box / "missing").has_value());
  EXPECT_FALSE(ReadPrivateFile(box / "netrc/below-a-file").has_value());
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(ReadPrivateFile(path), "machine host password secret\n");
  for (const mode_t mode : {0644, 0640, 0602}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    char expected[80];
    // %04o prints the mode as four octal digits, for example 0644 as "0644", to match the text of
    // the error message.
    std::snprintf(expected, sizeof expected, "may be read by other users (mode %04o)",
                  static_cast<unsigned>(mode));
    try {
      ReadPrivateFile(path);
      // ADD_FAILURE lets the loop go on, so every mode is checked even after one is wrongly
      // accepted.
      ADD_FAILURE() << "mode " << expected << " was accepted";
    } catch (const PlatformError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }
}
#endif  // _WIN32

}  // namespace
}  // namespace atualiza::platform

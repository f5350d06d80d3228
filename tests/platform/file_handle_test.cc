// The file and folder handles (file_handle.h, folder_handle.h) and ModulePath (library.h): names
// below a folder handle never follow a symbolic link, creation is exclusive, and failures come
// back as the OS error number.
#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "opened_folder_test.h"
#include "platform/folder_handle.h"
#include "platform/library.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::Sandbox;

// folder_ is open on "in", so names given to sub resolve under "in/folder". The new file must
// appear there and not directly in "in".
TEST_F(OpenedFolderTest, NamesResolveInsideTheOpenedFolder) {
  FolderHandle sub;
  ASSERT_EQ(folder_.OpenFolder("folder", &sub), 0);
  FileHandle file;
  ASSERT_EQ(sub.CreateFile("new.txt", &file), 0);
  ASSERT_EQ(file.WriteAll("abc", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadBytes(box_ / "in/folder/new.txt"), "abc");
  EXPECT_FALSE(FileExists(box_ / "in/new.txt"));

  // A second handle of the folder keeps working after the first is closed.
  FolderHandle copy;
  // Duplicate gives copy a handle of its own. Closing sub afterwards must leave copy usable, which
  // Inspect then shows by finding the 3-byte file.
  ASSERT_EQ(sub.Duplicate(&copy), 0);
  sub.Close();
  EntryStatus status;
  EXPECT_EQ(copy.Inspect("new.txt", &status), 0);
  EXPECT_EQ(status.size, 3u);
}

// Each call returns the OS error number, 0 on success. Creation is exclusive, so a second "made"
// gets EEXIST, and a missing parent gives ENOENT.
TEST_F(OpenedFolderTest, CreateFolderIsExclusiveAndErrorsComeBack) {
  EXPECT_EQ(folder_.CreateFolder("made"), 0);
  EXPECT_TRUE(FolderExists(box_ / "in/made"));
  EXPECT_EQ(folder_.CreateFolder("made"), EEXIST);
  EXPECT_EQ(folder_.CreateFolder("missing/made"), ENOENT);
  EXPECT_EQ(folder_.Remove("missing"), ENOENT);
  EXPECT_EQ(folder_.Rename("missing", "other"), ENOENT);
}

// Each call keeps the given prefix, appends something of its own and creates the file at once. Two
// calls with the same prefix therefore end with two distinct existing files.
TEST_F(OpenedFolderTest, CreateUniqueFileGivesEachCallItsOwnName) {
  FileHandle first, second;
  std::string first_name, second_name;
  ASSERT_EQ(folder_.CreateUniqueFile(".file.txt.tmp-", &first, &first_name), 0);
  ASSERT_EQ(folder_.CreateUniqueFile(".file.txt.tmp-", &second, &second_name), 0);
  EXPECT_NE(first_name, second_name);
  for (const std::string& name : {first_name, second_name}) {
    // rfind with a start position of 0 returning 0 is the starts-with test for the prefix.
    EXPECT_EQ(name.rfind(".file.txt.tmp-", 0), 0u) << name;
    EXPECT_GT(name.size(), std::strlen(".file.txt.tmp-")) << name;
    EXPECT_TRUE(FileExists(box_ / ("in/" + name))) << name;
  }
  ASSERT_EQ(first.WriteAll("one", 3), 0);
  ASSERT_EQ(second.WriteAll("two", 3), 0);
  EXPECT_EQ(ReadBytes(box_ / ("in/" + first_name)), "one");
  EXPECT_EQ(ReadBytes(box_ / ("in/" + second_name)), "two");

  FileHandle third;
  std::string third_name;
  // On failure, the handle stays closed and the output name stays empty.
  EXPECT_EQ(folder_.CreateUniqueFile("missing/x-", &third, &third_name), ENOENT);
  EXPECT_FALSE(third.is_open());
  EXPECT_TRUE(third_name.empty());
}

// Links, permission bits and the creation mask are POSIX matters; win32_files_test.cc holds
// the Windows counterparts of these tests (read-only attribute, letter case, wide names).
#ifndef _WIN32
// The opened folder also holds a link to its file and to its folder, one to the sandbox, and a
// dangling link; links to the outside lead to "outside.txt" and "created_through_link".
class FolderHandleTest : public OpenedFolderTest {
 protected:
  // ASSERT_NO_FATAL_FAILURE ends SetUp here if the base SetUp failed, so no links are made in a
  // half-built sandbox. folder_link leads to "in/folder", up_link to the sandbox, file_link to
  // "outside.txt", and dangling to "created_through_link", which does not exist.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedFolderTest::SetUp());
    fs::create_directory_symlink(box_ / "in/folder", box_ / "in/folder_link");
    fs::create_directory_symlink(box_.path(), box_ / "in/up_link");
    fs::create_symlink(box_ / "outside.txt", box_ / "in/file_link");
    fs::create_symlink(box_ / "created_through_link", box_ / "in/dangling");
  }
};

// Open takes a whole path. Naming a file gives ENOTDIR, and after a failed Open the handle is not
// open.
TEST_F(FolderHandleTest, OpenReportsTheErrorNumber) {
  FolderHandle other;
  EXPECT_EQ(other.Open(box_ / "missing"), ENOENT);
  EXPECT_FALSE(other.is_open());
  EXPECT_EQ(other.Open(box_ / "in/file.txt"), ENOTDIR);
  EXPECT_EQ(other.Open(box_ / "missing/deeper"), ENOENT);
  // The folder the caller names may be reached through a link.
  EXPECT_EQ(other.Open(box_ / "in/folder_link"), 0);
  EXPECT_TRUE(other.is_open());
}

// Any link, whether it leads to a folder, a file or nothing, is expected to give ENOTDIR, the same
// as a plain file. Only a real folder opens, and the handle is open exactly when the error is 0.
TEST_F(FolderHandleTest, OpenFolderNeverFollowsALink) {
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"folder", 0},         {"folder_link", ENOTDIR}, {"up_link", ENOTDIR}, {"file_link", ENOTDIR},
      {"dangling", ENOTDIR}, {"file.txt", ENOTDIR},    {"missing", ENOENT},
  };
  for (const Case& c : cases) {
    FolderHandle sub;
    EXPECT_EQ(folder_.OpenFolder(c.name, &sub), c.error) << c.name;
    EXPECT_EQ(sub.is_open(), c.error == 0) << c.name;
  }
}

// Inspect is expected to report links as kLink without following them, so even the dangling link
// inspects with 0. A path that passes through a file gives ENOTDIR.
TEST_F(FolderHandleTest, InspectLooksAtTheLinkItself) {
  const InspectCase cases[] = {
      {"file.txt", 0, EntryKind::kFile},
      {"folder", 0, EntryKind::kFolder},
      {"folder_link", 0, EntryKind::kLink},
      {"file_link", 0, EntryKind::kLink},
      {"dangling", 0, EntryKind::kLink},
      {"missing", ENOENT, EntryKind::kOther},
      {"file.txt/below", ENOTDIR, EntryKind::kOther},
  };
  ExpectInspected(folder_, cases);

  // lstat of the same file supplies the reference values. Permissions keep only the low bits
  // 07777, which drops the file type bits from st_mode.
  struct stat st {};
  ASSERT_EQ(::lstat((box_ / "in/file.txt").c_str(), &st), 0);
  EntryStatus file;
  ASSERT_EQ(folder_.Inspect("file.txt", &file), 0);
  // The file holds "hello" from SetUp, which is 5 bytes.
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modified, static_cast<std::int64_t>(st.st_mtime));
  EXPECT_EQ(file.permissions, static_cast<std::uint32_t>(st.st_mode & 07777));
}

// Every name already exists as a file, folder or link, and a dangling link counts as existing.
// CreateFile must refuse each one and leave the handle closed.
TEST_F(FolderHandleTest, CreateFileRefusesEveryExistingName) {
  for (const char* name : {"file.txt", "folder", "file_link", "folder_link", "dangling"}) {
    FileHandle file;
    EXPECT_EQ(folder_.CreateFile(name, &file), EEXIST) << name;
    EXPECT_FALSE(file.is_open()) << name;
  }
  // Nothing was written through the links or over the file.
  EXPECT_EQ(ReadBytes(box_ / "in/file.txt"), "hello");
  // "outside.txt" is where file_link leads, so an unchanged content shows nothing was written
  // through that link.
  EXPECT_EQ(ReadBytes(box_ / "outside.txt"), "outside");
  // Following the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(box_ / "created_through_link"));
  EXPECT_TRUE(fs::is_empty(box_ / "in/folder"));
}

// CreateFolder must also refuse the dangling link rather than create a folder at its target.
TEST_F(FolderHandleTest, CreateFolderRefusesADanglingLink) {
  EXPECT_EQ(folder_.CreateFolder("dangling"), EEXIST);
  EXPECT_FALSE(fs::exists(box_ / "created_through_link"));
}

// Each round makes a fresh ".tmp-" file, writes "replaced", closes it and renames it over the
// target. "brand_new" covers a target that does not exist yet. Afterwards the target is a plain
// file and the temporary name is gone.
TEST_F(FolderHandleTest, RenamePutsTheFileInPlaceOfAFileOrALink) {
  for (const char* target : {"file.txt", "file_link", "dangling", "brand_new"}) {
    FileHandle file;
    std::string temporary;
    ASSERT_EQ(folder_.CreateUniqueFile(".tmp-", &file, &temporary), 0);
    ASSERT_EQ(file.WriteAll("replaced", 8), 0);
    ASSERT_EQ(file.Close(), 0);
    ASSERT_EQ(folder_.Rename(temporary, target), 0) << target;
    EntryStatus status;
    ASSERT_EQ(folder_.Inspect(target, &status), 0) << target;
    EXPECT_EQ(status.kind, EntryKind::kFile) << target;
    EXPECT_EQ(ReadBytes(box_ / (std::string("in/") + target)), "replaced") << target;
    EXPECT_EQ(folder_.Inspect(temporary, &status), ENOENT) << target;
  }
  // The links were replaced, not written through.
  EXPECT_EQ(ReadBytes(box_ / "outside.txt"), "outside");
  EXPECT_FALSE(fs::exists(box_ / "created_through_link"));
}

// Remove is expected to unlink file_link and leave "outside.txt" as it was. It refuses a folder
// with a non-zero error and leaves the folder in place.
TEST_F(FolderHandleTest, RemoveTakesTheLinkNotWhatItLeadsTo) {
  EXPECT_EQ(folder_.Remove("file_link"), 0);
  EXPECT_FALSE(fs::is_symlink(box_ / "in/file_link"));
  EXPECT_EQ(ReadBytes(box_ / "outside.txt"), "outside");
  EXPECT_EQ(folder_.Remove("file.txt"), 0);
  EXPECT_FALSE(fs::exists(box_ / "in/file.txt"));
  EXPECT_NE(folder_.Remove("folder"), 0);  // a folder is no file (EISDIR on Linux)
  EXPECT_TRUE(fs::is_directory(box_ / "in/folder"));
}

TEST(FileHandle, WritesSetsPermissionsAndTimeThenCloses) {
  Sandbox box;
  FolderHandle folder;
  ASSERT_EQ(folder.Open(box.path()), 0);
  FileHandle file;
  ASSERT_EQ(folder.CreateFile("out.bin", &file), 0);
  std::string data(300000, '\0');
  // The bytes vary and include zeros, so the final ReadBytes comparison catches any lost or
  // misplaced part of the 300000-byte write.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_EQ(file.WriteAll(data.data(), data.size()), 0);
  // Permissions and time are set through the open handle. They are read back with Status while the
  // file is still open, and with stat after it is closed.
  ASSERT_EQ(file.SetPermissions(0640), 0);
  ASSERT_EQ(file.SetModificationTime(1234567890), 0);
  EntryStatus status;
  ASSERT_EQ(file.Status(&status), 0);
  EXPECT_EQ(status.kind, EntryKind::kFile);
  EXPECT_EQ(status.size, data.size());
  EXPECT_EQ(status.permissions, 0640u);
  EXPECT_EQ(status.modified, 1234567890);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(file.is_open());
  // A second Close on a closed handle is expected to return 0.
  EXPECT_EQ(file.Close(), 0);  // closing twice does nothing

  struct stat st {};
  ASSERT_EQ(::stat((box / "out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(ReadBytes(box / "out.bin"), data);
}

#endif  // _WIN32

// Reading at or past the end is not an error: done gives how many bytes came back. For example,
// offset 10 with size 100 on 16 bytes yields 6 bytes, "abcdef", and offsets 16 or 1000 yield 0.
// The buffer is pre-filled with '#' and done with 12345, so a value that is not overwritten shows
// up.
TEST(FileHandle, ReadAtStopsAtTheEndOfTheFile) {
  Sandbox box;
  const std::string content = "0123456789abcdef";
  FileHandle file;
  ASSERT_EQ(file.OpenForReading(box.Write("data.bin", content)), 0);
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {0, 16, content}, {4, 6, "456789"}, {10, 100, "abcdef"},
      {16, 4, ""},      {1000, 4, ""},    {0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string buffer(c.size, '#');
    std::size_t done = 12345;
    EXPECT_EQ(file.ReadAt(c.offset, buffer.data(), c.size, &done), 0) << c.offset;
    ASSERT_EQ(done, c.expected.size()) << c.offset;
    EXPECT_EQ(buffer.substr(0, done), c.expected) << c.offset;
  }
  EntryStatus status;
  ASSERT_EQ(file.Status(&status), 0);
  EXPECT_EQ(status.size, content.size());
}

// A missing file gives ENOENT, and a path continuing below a file gives ENOTDIR.
TEST(FileHandle, FailuresComeBackAsErrorNumbers) {
  Sandbox box;
  FileHandle file;
  EXPECT_EQ(file.OpenForReading(box / "missing"), ENOENT);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(file.OpenForReading(box.Write("file.txt", "x") + "/below"), ENOTDIR);

  // A folder opens for reading; reading it fails with the OS's number.
  ASSERT_EQ(file.OpenForReading(box.path()), 0);
  // The same handle is then used on a folder and later on a file. Each OpenForReading is expected
  // to succeed even though the handle already holds something open.
  EntryStatus status;
  ASSERT_EQ(file.Status(&status), 0);
  EXPECT_EQ(status.kind, EntryKind::kFolder);
  char byte = 0;
  std::size_t done = 99;
  // Reading a folder gives EISDIR, and done is reset from 99 to 0.
  EXPECT_EQ(file.ReadAt(0, &byte, 1, &done), EISDIR);
  EXPECT_EQ(done, 0u);

  // A file opened for reading takes no writes.
  ASSERT_EQ(file.OpenForReading(box / "file.txt"), 0);
  // Writing through a handle opened for reading gives EBADF, and the file keeps its content.
  EXPECT_EQ(file.WriteAll("y", 1), EBADF);
  EXPECT_EQ(ReadBytes(box / "file.txt"), "x");
}

#ifndef _WIN32
// ::umask sets a mask and returns the old one, so reading the mask takes a second call to put it
// back. The test checks that FileCreationMask returns the mask just set, and that the mask is
// unchanged afterwards.
TEST(FileCreationMask, IsTheProcessUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    const mode_t before = ::umask(mask);
    const std::uint32_t read = FileCreationMask();
    const mode_t after = ::umask(before);
    EXPECT_EQ(read, static_cast<std::uint32_t>(mask)) << std::oct << mask;
    EXPECT_EQ(after, mask) << "reading the mask changed it";
  }
}

// The expected modes are what 0666 and 0777 become once the bits 027 are cleared: 0640 for the
// file and 0750 for the folder.
TEST(FileCreationMask, NewFilesAndFoldersLoseItsBits) {
  Sandbox box;
  const mode_t before = ::umask(027);
  FolderHandle folder;
  ASSERT_EQ(folder.Open(box.path()), 0);
  FileHandle file;
  ASSERT_EQ(folder.CreateFile("file", &file), 0);
  // The old mask goes back right after this creation, and the checks come after that.
  ASSERT_EQ(folder.CreateFolder("folder"), 0);
  ::umask(before);
  EntryStatus status;
  ASSERT_EQ(file.Status(&status), 0);
  EXPECT_EQ(status.permissions, 0640u);
  ASSERT_EQ(folder.Inspect("folder", &status), 0);
  EXPECT_EQ(status.permissions, 0750u);
}

#endif  // _WIN32

// ModulePath maps an address to the file of the loaded module that holds it. Both sides go through
// fs::canonical, so links and relative parts in the paths do not matter.
TEST(ModulePath, NamesTheLibraryHoldingAnAddress) {
  SharedLibrary library;
  ASSERT_TRUE(library.Load(ATUALIZA_TEST_MODULE)) << library.error_text();
  void* function = library.Symbol("test_module_answer");
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(fs::canonical(ModulePath(function)), fs::canonical(ATUALIZA_TEST_MODULE));
  // Code of the test program is not in the library.
  EXPECT_NE(ModulePath(reinterpret_cast<const void*>(&ModulePath)), ModulePath(function));
  // An address on the stack belongs to no module.
  int local = 0;
  // An address on the stack gives an empty string.
  EXPECT_EQ(ModulePath(&local), "");
}

}  // namespace
}  // namespace atualiza::platform

// The file layer on Windows, where it differs from POSIX systems: names ignore letter case and
// are UTF-16 on disk, the read-only attribute stands for the permission bits, an open folder
// stays where it is, the system's own wildcards and hidden attribute, and access lists decide
// whether a file is private.
#include <windows.h>
// Needs windows.h before it.
#include <sddl.h>
// windows.h's macros CreateFile and DeleteFile would rename the platform layer's functions.
#undef CreateFile
#undef DeleteFile

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "opened_folder_test.h"
#include "platform/directory.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/folder_handle.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::platform {
namespace {

using testing::Sandbox;

std::wstring Wide(const std::string& utf8) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Read(const std::string& path) { return ReadFileBytes(path); }

class WindowsFolderHandleTest : public OpenedFolderTest {};

TEST_F(WindowsFolderHandleTest, OpenAndOpenFolderReportTheErrorNumber) {
  FolderHandle other;
  EXPECT_EQ(other.Open(box_ / "missing"), ENOENT);
  EXPECT_EQ(other.Open(box_ / "in/file.txt"), ENOTDIR);
  EXPECT_EQ(other.Open(box_ / "in/file.txt/below"), ENOTDIR);
  EXPECT_EQ(other.Open(box_ / "missing/deeper"), ENOENT);
  EXPECT_FALSE(other.is_open());

  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"folder", 0},         {"FOLDER", 0},           {"file.txt", ENOTDIR}, {"missing", ENOENT},
      {"..", EINVAL},        {"folder/..", EINVAL},   {".", EINVAL},         {"file.txt:s", EINVAL},
      {"folder\\x", EINVAL}, {"file.txt/x", ENOTDIR},
  };
  for (const Case& c : cases) {
    FolderHandle sub;
    EXPECT_EQ(folder_.OpenFolder(c.name, &sub), c.error) << c.name;
    EXPECT_EQ(sub.is_open(), c.error == 0) << c.name;
  }
}

// While it is open the folder cannot be moved away, so its names keep meaning the same entries
// (names resolving inside an opened folder is tested on every platform, file_handle_test.cc).
TEST_F(WindowsFolderHandleTest, AnOpenedFolderStaysInPlace) {
  FolderHandle sub;
  ASSERT_EQ(folder_.OpenFolder("folder", &sub), 0);
  EXPECT_FALSE(::MoveFileExW(Wide(box_ / "in/folder").c_str(), Wide(box_ / "moved").c_str(), 0));
  EXPECT_TRUE(FolderExists(box_ / "in/folder"));
  EXPECT_FALSE(FolderExists(box_ / "moved"));
  FileHandle file;
  ASSERT_EQ(sub.CreateFile("new.txt", &file), 0);
  ASSERT_EQ(file.WriteAll("abc", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(Read(box_ / "in/folder/new.txt"), "abc");
}

TEST_F(WindowsFolderHandleTest, InspectMatchesTheSystemsViewAndIgnoresCase) {
  const InspectCase cases[] = {
      {"file.txt", 0, EntryKind::kFile},
      {"FILE.TXT", 0, EntryKind::kFile},
      {"folder", 0, EntryKind::kFolder},
      {"missing", ENOENT, EntryKind::kOther},
      {"file.txt/below", ENOTDIR, EntryKind::kOther},
  };
  ExpectInspected(folder_, cases);

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(
      ::GetFileAttributesExW(Wide(box_ / "in/file.txt").c_str(), GetFileExInfoStandard, &data));
  const long long ticks = (static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
  EntryStatus file;
  ASSERT_EQ(folder_.Inspect("file.txt", &file), 0);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modified, (ticks - 116444736000000000LL) / 10000000);
  EXPECT_EQ(file.permissions, 0666u);
}

TEST_F(WindowsFolderHandleTest, CreateIsExclusiveWhateverTheLetterCase) {
  for (const char* name : {"file.txt", "FILE.TXT", "File.Txt", "folder", "Folder"}) {
    FileHandle file;
    EXPECT_EQ(folder_.CreateFile(name, &file), EEXIST) << name;
    EXPECT_FALSE(file.is_open()) << name;
    EXPECT_EQ(folder_.CreateFolder(name), EEXIST) << name;
  }
  EXPECT_EQ(Read(box_ / "in/file.txt"), "hello");
}

// Two unique files open at once (CreateUniqueFile itself is tested on every platform).
TEST_F(WindowsFolderHandleTest, UniqueFilesRenameAndRemove) {
  FileHandle first, second;
  std::string first_name, second_name;
  ASSERT_EQ(folder_.CreateUniqueFile(".tmp-", &first, &first_name), 0);
  ASSERT_EQ(folder_.CreateUniqueFile(".tmp-", &second, &second_name), 0);
  ASSERT_EQ(first.WriteAll("replaced", 8), 0);
  ASSERT_EQ(first.Close(), 0);
  // The temporary file takes the place of the existing one, also when the case differs.
  ASSERT_EQ(folder_.Rename(first_name, "FILE.txt"), 0);
  EXPECT_EQ(Read(box_ / "in/file.txt"), "replaced");
  EntryStatus status;
  EXPECT_EQ(folder_.Inspect(first_name, &status), ENOENT);

  ASSERT_EQ(second.Close(), 0);
  EXPECT_EQ(folder_.Remove(second_name), 0);
  EXPECT_FALSE(FileExists(box_ / ("in/" + second_name)));
  EXPECT_EQ(folder_.Remove("folder"), EISDIR);
  EXPECT_TRUE(FolderExists(box_ / "in/folder"));
  EXPECT_EQ(Read(box_ / "outside.txt"), "outside");
}

// Windows refuses to remove or replace a read-only file; the layer does both as POSIX systems
// do, where the folder decides (extracting over an earlier read-only file must work).
TEST_F(WindowsFolderHandleTest, ReadOnlyFilesAreRemovedAndReplacedAsOnPosixSystems) {
  for (const char* name : {"in/remove.txt", "in/replace.txt", "in/delete.txt"}) {
    box_.Write(name, "old");
    ASSERT_TRUE(::SetFileAttributesW(Wide(box_ / name).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_EQ(folder_.Remove("remove.txt"), 0);
  EXPECT_FALSE(FileExists(box_ / "in/remove.txt"));

  FileHandle file;
  std::string temporary;
  ASSERT_EQ(folder_.CreateUniqueFile(".tmp-", &file, &temporary), 0);
  ASSERT_EQ(file.WriteAll("new", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(folder_.Rename(temporary, "replace.txt"), 0);
  EXPECT_EQ(Read(box_ / "in/replace.txt"), "new");

  EXPECT_TRUE(DeleteFile(box_ / "in/delete.txt"));
  EXPECT_FALSE(FileExists(box_ / "in/delete.txt"));
  // What cannot be removed for another reason keeps its attribute.
  EXPECT_FALSE(DeleteFile(box_ / "in/folder"));
  EXPECT_EQ(folder_.Remove("missing.txt"), ENOENT);
}

// Names beyond ASCII reach the disk as the same characters in UTF-16, through every way in.
TEST_F(WindowsFolderHandleTest, WideCharacterNames) {
  const std::string names[] = {"a\u00E7\u00E3o.txt", "\u00C9dition \u20AC.txt", "\u4E2D\u6587.txt",
                               "\U0001F600.txt"};
  for (const std::string& name : names) {
    FileHandle file;
    ASSERT_EQ(folder_.CreateFile(name, &file), 0) << name;
    ASSERT_EQ(file.WriteAll(name.data(), name.size()), 0);
    ASSERT_EQ(file.Close(), 0);
    // The system sees exactly these characters.
    EXPECT_NE(::GetFileAttributesW(Wide(box_ / ("in/" + name)).c_str()), INVALID_FILE_ATTRIBUTES)
        << name;
    EXPECT_TRUE(FileExists(box_ / ("in/" + name))) << name;
    EXPECT_EQ(Read(box_ / ("in/" + name)), name);
  }
  // Letter case is ignored beyond ASCII too.
  EntryStatus status;
  EXPECT_EQ(folder_.Inspect("A\u00C7\u00C3O.TXT", &status), 0);

  std::vector<DirectoryEntry> listed = EnumerateDirectory(box_ / "in/*.txt");
  std::vector<std::string> found;
  for (const DirectoryEntry& entry : listed) found.push_back(entry.name);
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected(std::begin(names), std::end(names));
  expected.push_back("file.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST(WindowsFileHandle, ReadOnlyAttributeStandsForThePermissionsAndTimesAreKept) {
  Sandbox box;
  FolderHandle folder;
  ASSERT_EQ(folder.Open(box.path()), 0);
  FileHandle file;
  ASSERT_EQ(folder.CreateFile("out.bin", &file), 0);
  ASSERT_EQ(file.WriteAll("data", 4), 0);
  struct Case {
    std::uint32_t set;
    std::uint32_t reported;
    bool read_only;
  };
  const Case cases[] = {
      {0444, 0444, true}, {0644, 0666, false}, {0400, 0444, true}, {0200, 0666, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(file.SetPermissions(c.set), 0) << std::oct << c.set;
    EntryStatus status;
    ASSERT_EQ(file.Status(&status), 0);
    EXPECT_EQ(status.permissions, c.reported) << std::oct << c.set;
    const DWORD attributes = ::GetFileAttributesW(Wide(box / "out.bin").c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.read_only) << std::oct << c.set;
  }
  for (const std::int64_t seconds :
       {std::int64_t{1234567890}, std::int64_t{0}, std::int64_t{4102444800}}) {
    ASSERT_EQ(file.SetModificationTime(seconds), 0);
    EntryStatus status;
    ASSERT_EQ(file.Status(&status), 0);
    EXPECT_EQ(status.modified, seconds);
  }
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(FileCreationMask(), 0u);
  EXPECT_EQ(Read(box / "out.bin"), "data");
}

TEST(WindowsDirectory, TheSystemsWildcardsIgnoreCaseAndItsHiddenAttributeCounts) {
  Sandbox box;
  for (const char* name : {"PROG.EXE", "setup.Exe", "a\u00E7\u00E3o.exe", "readme.txt",
                           "prog.exe.bak", "hidden.exe", "page.html", "page.htm"}) {
    box.Write(name, "x");
  }
  ASSERT_TRUE(::SetFileAttributesW(Wide(box / "hidden.exe").c_str(), FILE_ATTRIBUTE_HIDDEN));
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.exe", {"PROG.EXE", "a\u00E7\u00E3o.exe", "hidden.exe", "setup.Exe"}},
      {"*.EXE", {"PROG.EXE", "a\u00E7\u00E3o.exe", "hidden.exe", "setup.Exe"}},
      {"A\u00C7*", {"a\u00E7\u00E3o.exe"}},
      {"?rog.*", {"PROG.EXE", "prog.exe.bak"}},
      {"*.bak", {"prog.exe.bak"}},
      // "page.html" has a short alias ending in ".HTM" where the file system makes them.
      {"*.htm", {"page.htm"}},
      {"*.HTM?", {"page.html"}},
      {"nothing*", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const DirectoryEntry& entry : EnumerateDirectory(box / c.pattern)) {
      found.push_back(entry.name);
      EXPECT_EQ(entry.is_hidden, entry.name == "hidden.exe") << entry.name;
      EXPECT_FALSE(entry.is_folder) << entry.name;
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.names) << c.pattern;
  }
}

// ReadPrivateFile on Windows: the access list decides. A list that gives reading to Everyone
// (or to all users) makes the file no longer private; one that names only the owner is private.
class PrivateFileTest : public ::testing::Test {
 protected:
  // Gives the file an access list of its own (nothing inherited): full access for the owner,
  // and reading for `reader` when one is named ("WD" Everyone, "BU" Users, in SDDL).
  static bool SetAccess(const std::string& path, const char* reader) {
    std::wstring sddl = L"D:P(A;;FA;;;OW)";
    if (reader != nullptr) sddl += L"(A;;FR;;;" + Wide(reader) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
      return false;
    }
    const bool set = ::SetFileSecurityW(Wide(path).c_str(), DACL_SECURITY_INFORMATION, descriptor);
    ::LocalFree(descriptor);
    return set;
  }

  Sandbox box_;
};

TEST_F(PrivateFileTest, OnlyAFileNoOneElseMayReadIsRead) {
  const std::string path = box_.Write("netrc", "machine host password secret\n");
  EXPECT_FALSE(ReadPrivateFile(box_ / "missing").has_value());
  EXPECT_FALSE(ReadPrivateFile(box_ / "netrc/below-a-file").has_value());
  ASSERT_TRUE(SetAccess(path, nullptr));
  EXPECT_EQ(ReadPrivateFile(path), "machine host password secret\n");
  // Everyone is the group every system keeps: Wine holds an access list as the file's Unix mode,
  // which has room for the owner and Everyone only (entries for Users or Authenticated Users,
  // which the same check refuses on Windows, do not survive there).
  ASSERT_TRUE(SetAccess(path, "WD"));
  try {
    ReadPrivateFile(path);
    ADD_FAILURE() << "a file everyone may read was accepted";
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("may be read by other users (access granted to Everyone)"),
              std::string::npos)
        << e.what();
    EXPECT_EQ(e.os_code(), EACCES);
  }
  // Private again: read again.
  ASSERT_TRUE(SetAccess(path, nullptr));
  EXPECT_EQ(ReadPrivateFile(path), "machine host password secret\n");
}

}  // namespace
}  // namespace atualiza::platform

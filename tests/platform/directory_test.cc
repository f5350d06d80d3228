/*
 * Checks WildcardMatch against a table of pattern and name pairs, and EnumerateDirectory against a
 * sandbox folder. A pattern's last part selects the names, and matching folders and links are
 * listed too. Names that start with a dot come back marked hidden. A missing folder yields an
 * empty list.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/sandbox.h"

namespace atualiza::platform {
namespace {

// The table expects letter case to be ignored, even for accented letters such as ç against Ç. "*"
// matches any run of characters, including none, and "?" matches exactly one character, however
// many UTF-8 bytes it spans.
TEST(WildcardMatch, FollowsTheFileSystemsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.exe", "prog.exe", true},
      {"*.exe", "PROG.EXE", true},
      {"*.EXE", "prog.exe", true},
      {"*.exe", "prog.exe.bak", false},
      {"*.exe", "setup.new.exe", true},
      {"*.exe", ".exe", true},
      {"*.exe", "progexe", false},
      {"p?og.exe", "prog.exe", true},
      {"p?og.exe", "pog.exe", false},
      {"*", "", true},
      {"*.*", "noextension.", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*\u00E7*", "A\u00C7\u00C3O", true},
      {"?", "\u00E7", true},  // one character, however many bytes it takes
      {"**x", "abx", true},
  };
  for (const Case& c : cases) {
    // Streaming the pattern and the name into the failure message shows which row of the table
    // failed.
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(EnumerateDirectory, ReportsFoldersAndHiddenEntries) {
  testing::Sandbox box;
  // Each std::ofstream temporary creates an empty file and closes it at once.
  std::ofstream(box / "a.exe");
  std::ofstream(box / "B.EXE");
  std::ofstream(box / ".hidden.exe");
  std::ofstream(box / "readme.txt");
  std::filesystem::create_directory(box / "folder.exe");
#ifndef _WIN32
  // Windows lets only privileged users make symbolic links.
  std::filesystem::create_symlink(box / "a.exe", box / "link.exe");
#endif

  // The folder part is the sandbox and the wildcard sits in the last part, so "readme.txt" is left
  // out.
  std::vector<DirectoryEntry> entries = EnumerateDirectory(box / "*.exe");
  // Sorting by name in byte order gives ".hidden.exe", "B.EXE", "a.exe", "folder.exe", "link.exe",
  // because '.' comes before uppercase and uppercase before lowercase in ASCII. The result can
  // then be compared with the expected table index by index.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  const struct {
    const char* name;
    bool folder;
    bool hidden;
  } expected[] = {{".hidden.exe", false, true},
                  {"B.EXE", false, false},
                  {"a.exe", false, false},
                  {"folder.exe", true, false},
                  {"link.exe", false, false}};
#ifndef _WIN32
  ASSERT_EQ(entries.size(), 5u);
#else
  // Without the link, only the first four rows of the table are compared.
  ASSERT_EQ(entries.size(), 4u);
#endif
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    // "link.exe" is expected as neither a folder nor hidden, like the file it leads to.
    EXPECT_EQ(entries[i].is_folder, expected[i].folder) << entries[i].name;
    EXPECT_EQ(entries[i].is_hidden, expected[i].hidden) << entries[i].name;
  }
}

TEST(EnumerateDirectory, MissingFolderGivesNothing) {
  testing::Sandbox box;
  // The missing folder is expected to give an empty vector rather than an error.
  EXPECT_TRUE(EnumerateDirectory(box / "missing/*.exe").empty());
}

}  // namespace
}  // namespace atualiza::platform

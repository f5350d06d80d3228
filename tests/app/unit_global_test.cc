#include "app/unit_global.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/sandbox.h"

namespace atualiza::app {
namespace {

const std::string kFixtures = ATUALIZA_PE_FIXTURES;

TEST(VersionComponent, CutsToTheFirstTwoDigits) {
  // Numbers below 100 stay whole; longer ones keep only their leading two digits, so 2024 gives
  // "20" and 65535 gives "65".
  const std::pair<unsigned, const char*> cases[] = {
      {0, "0"},    {9, "9"},    {10, "10"},   {99, "99"},   {100, "10"},
      {123, "12"}, {999, "99"}, {1000, "10"}, {2024, "20"}, {65535, "65"},
  };
  for (const auto& [number, component] : cases) {
    EXPECT_EQ(VersionComponent(number), component) << number;
  }
}

// Labels of real Windows executables and libraries built by the MinGW cross tools.
TEST(FileVersionLabel, WindowsExecutables) {
  const std::pair<const char*, const char*> cases[] = {
      {"prog32.exe", "2.15.3.12"},    {"prog64.exe", "2.15.3.12"},    {"lib32.dll", "1.2.30.40"},
      {"lib64.dll", "1.2.30.40"},     {"twelve.exe", "12.34.56.78"},  {"ten.exe", "10.0.0.12"},
      {"zero.exe", "0.0.0.0"},        {"twolang.exe", "7.8.9.10"},  // first language found
      {"noversion32.exe", "0.0.0.0"}, {"noversion64.exe", "0.0.0.0"},
  };
  for (const auto& [file, label] : cases) {
    EXPECT_EQ(FileVersionLabel(kFixtures + "/" + file), label) << file;
  }
}

TEST(FileVersionLabel, OurOwnExecutablesCarryTheirVersion) {
  EXPECT_EQ(FileVersionLabel(ATUALIZA_CLI), "2.0.0.0");
}

TEST(FileVersionLabel, AnythingUnreadableIsZero) {
  testing::Sandbox box;
  std::ofstream(box / "text.exe") << "just some text\r\n";
  std::filesystem::create_directory(box / "folder.exe");
  // The empty path and a folder named like an executable both count as unreadable, alongside a
  // missing file and plain text.
  for (const std::string& path : {box / "missing.exe", box / "text.exe", box / "folder.exe",
                                  std::string(), std::string(ATUALIZA_MODULE_WITHOUT_RESOURCES)}) {
    EXPECT_EQ(FileVersionLabel(path), "0.0.0.0") << path;
  }
}

TEST(NameBeforeDot, TakesTheTextBeforeTheFirstDot) {
  // Without a dot the result is empty rather than the whole text; a leading dot also gives empty.
  const std::pair<const char*, const char*> cases[] = {
      {"setup.new.exe", "setup"},
      {"prog.exe", "prog"},
      {".hidden.exe", ""},
      {"nodot", ""},
      {"", ""},
      {"a.", "a"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(NameBeforeDot(text), name) << text;
}

TEST(PadText, FillsTowardsTheWidth) {
  struct Case {
    const char* text;
    int width;
    int mode;
    const char* result;
  };
  // The text is trimmed first: "  ab " becomes "ab", and width 6 leaves a fill of 4. Mode 0 puts
  // it on the left and mode 1 on the right. Mode 2 puts half of it, 2, on the left.
  const Case cases[] = {
      {"  ab ", 6, 0, "    ab"},
      {"  ab ", 6, 1, "ab    "},
      {"  ab ", 6, 2, "  ab"},  // half the fill, on the left only
      {"  ab ", 7, 2, "  ab"},  // 5 / 2 truncated
      {"\tab\r\n", 4, 1, "ab  "},
      {"abcdef", 4, 1, "abcdef"},  // longer than the width: whole, never cut
      {"ab", 2, 0, "ab"},
      {"ab", 4, 3, "ab"},                        // unknown mode: just trimmed
      {"\u00E7\u00E3", 4, 1, "\u00E7\u00E3  "},  // widths count characters, not bytes
      {"\U0001F600", 3, 0, " \U0001F600"},       // ... as UTF-16 code units
      {"", 3, 1, "   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadText(c.text, u' ', c.width, c.mode), c.result)
        << "'" << c.text << "' width " << c.width << " mode " << c.mode;
  }
  EXPECT_EQ(PadText("7", u'0', 3, 0), "007");
  // Sixty characters against width 50 come back unchanged, with no cut.
  std::string sixty(60, 'n');
  EXPECT_EQ(PadText(sixty, u' ', 50, 1), sixty);
}

TEST(ListFiles, ListsPlainFilesWithTheMasksFolder) {
  testing::Sandbox box;
  // The mask matches "B.EXE" regardless of case, but skips ".hidden.exe", "notes.txt" and the
  // folder.
  for (const char* name : {"a.exe", "B.EXE", ".hidden.exe", "notes.txt"}) {
    std::ofstream(box / name);
  }
  std::filesystem::create_directory(box / "folder.exe");
  std::vector<std::string> files = ListFiles(box / "*.exe");
  // Sorted before comparing, since the listing order is not fixed.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{box / "B.EXE", box / "a.exe"}));
  EXPECT_TRUE(ListFiles(box / "missing/*.exe").empty());
}

}  // namespace
}  // namespace atualiza::app

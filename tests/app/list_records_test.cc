/*
 * Tests the update-list helpers against tables of cases. ReadUpdateListLines turns a file's bytes
 * into text lines, and ParseUpdateListRecord reads a name and a version from fixed columns of one
 * line. InventoryLine builds such a line from a file name and a version, and InventoryFileBytes
 * writes lines out as ANSI with CR LF. The last two tests check round trips: a built line parses
 * back to the same stem and version, and written bytes read back to the same lines.
 */
#include "app/list_records.h"

#include <gtest/gtest.h>

namespace atualiza::app {
namespace {

using Lines = std::vector<std::string>;

// The byte-order mark picks the decoding: UTF-8, UTF-16 LE or BE, or else the ANSI code page. CR,
// LF and CR LF each end a line, a final break adds no line, and a NUL ends the text.
TEST(ReadUpdateListLines, DecodesAndSplitsLikeTheWindowsTextReader) {
  struct Case {
    std::string bytes;
    Lines lines;
    const char* note;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, "CR LF, final break adds no line"},
      {"a\rb\nc", {"a", "b", "c"}, "lone CR and lone LF"},
      {"a\n\r\nb", {"a", "", "b"}, "LF then CR LF: one empty line"},
      {"a\r\rb", {"a", "", "b"}, "two CRs"},
      {"\r\n\r\n", {"", ""}, "blank lines count"},
      {"", {}, "empty file"},
      {"a\nb\n\n", {"a", "b", ""}, "one trailing blank line"},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}, "NUL ends the text"},
      {"prog\nprog\n", {"prog", "prog"}, "duplicates kept"},
      {"a\xE7\xE3o\n", {"a\u00E7\u00E3o"}, "no mark: ANSI code page"},
      {"\xEF\xBB\xBF"
       "a\xC3\xA7\n",
       {"a\u00E7"},
       "UTF-8 mark"},
      {std::string("\xFF\xFE"
                   "a\0\xE7\0\r\0\n\0b\0",
                   12),
       {"a\u00E7", "b"},
       "UTF-16 LE"},
      {std::string("\xFE\xFF\0a\0\xE7\0\n\0b", 10), {"a\u00E7", "b"}, "UTF-16 BE"},
      {std::string("\xFF\xFE"
                   "a\0\0\0b\0",
                   8),
       {"a"},
       "NUL in UTF-16"},
      {std::string("\xFF\xFE"
                   "a\0b",
                   5),
       {"a"},
       "odd byte at the end of UTF-16"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadUpdateListLines(c.bytes), c.lines) << c.note;
}

TEST(ParseUpdateListRecord, ReadsTheFixedColumns) {
  // The name fills columns 1 to 50. The version is read from columns 51 to 70 and trimmed of
  // spaces, tabs and CR, so "prog" plus 46 spaces ends exactly at column 50.
  std::string pad46(46, ' ');
  struct Case {
    std::string line;
    std::string name;
    std::string version;
  };
  const Case cases[] = {
      {"prog" + pad46 + " 1.2.3.4", "prog", "1.2.3.4"},  // version from column 52
      {"prog" + pad46 + "1.2.3.4", "prog", "1.2.3.4"},   // version from column 51
      {"prog", "prog", ""},
      {"", "", ""},
      {"\tprog" + std::string(45, ' ') + "\t1.0 \r", "prog", "1.0"},
      {std::string(50, 'n') + "9.9.9.9", std::string(50, 'n'), "9.9.9.9"},
      // A 60-character name runs into the version columns.
      {std::string(60, 'n') + " 1.2.3.4", std::string(50, 'n'), "nnnnnnnnnn 1.2.3.4"},
      // Columns past 70 are ignored.
      {"p" + std::string(49, ' ') + "12345678901234567890XYZ", "p", "12345678901234567890"},
      // Columns count characters: accented names take one column each.
      {"a\u00E7\u00E3o" + std::string(46, ' ') + "2.0", "a\u00E7\u00E3o", "2.0"},
  };
  for (const Case& c : cases) {
    UpdateListRecord record = ParseUpdateListRecord(c.line);
    EXPECT_EQ(record.name, c.name) << c.line;
    EXPECT_EQ(record.version, c.version) << c.line;
  }
}

TEST(InventoryLine, PadsTheStemAndReadsBackAsARecord) {
  std::string pad46(46, ' ');
  // The stem ends at the first dot, so "setup.new.exe" gives "setup". It is padded to 50 columns
  // and then followed by a space and the version. A 60-character stem is neither padded nor cut.
  EXPECT_EQ(InventoryLine("prog.exe", "2.15.3.12"), "prog" + pad46 + " 2.15.3.12");
  EXPECT_EQ(InventoryLine("setup.new.exe", "0.0.0.0"), "setup" + std::string(45, ' ') + " 0.0.0.0");
  std::string stem60(60, 's');
  EXPECT_EQ(InventoryLine(stem60 + ".exe", "1.0.0.0"), stem60 + " 1.0.0.0");

  for (const char* name : {"prog.exe", "x.exe", "a\u00E7\u00E3o.exe"}) {
    UpdateListRecord back = ParseUpdateListRecord(InventoryLine(name, "1.2.30.40"));
    EXPECT_EQ(back.name + ".exe", name);
    EXPECT_EQ(back.version, "1.2.30.40");
  }
}

TEST(InventoryFileBytes, AnsiWithCrLfAfterEveryLine) {
  EXPECT_EQ(InventoryFileBytes({"a\u00E7\u00E3o 1", "b 2"}), "a\xE7\xE3o 1\r\nb 2\r\n");
  EXPECT_EQ(InventoryFileBytes({}), "");
  // What ANSI cannot hold becomes a question mark rather than breaking the file.
  EXPECT_EQ(InventoryFileBytes({"\u4E2D"}), "?\r\n");
  // An empty line survives the round trip because each line, the last one included, ends with CR
  // LF.
  EXPECT_EQ(ReadUpdateListLines(InventoryFileBytes({"a\u00E7", "", "b"})),
            (Lines{"a\u00E7", "", "b"}));
}

}  // namespace
}  // namespace atualiza::app

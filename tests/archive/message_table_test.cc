// The message table: the generated built-in block, look-ups, formatting, OnLoadStr and the
// selection of language blocks from a "ZEResStr191" resource.
#include "archive/message_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "archive/errors.h"
#include "archive/zip_archiver.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "support/deflate.h"
#include "test_support.h"
#include "zip_builder.h"

#ifdef _WIN32
#include <windows.h>
// The system's macros would rename the platform layer's calls.
#undef CreateFile
#undef DeleteFile
#endif

namespace atualiza::archive {
namespace {

using testing::Put16;
using testing::Put32;

// Restores the process-wide message state after each test.
class MessageTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetOnLoadStr(nullptr);
    SetLanguageResources(nullptr);
    ResetLanguage();
  }
};

// The entries of messages.txt, parsed independently of the generator.
std::map<int, std::string> SourceList() {
  // The path comes from the build; if the file cannot be opened the loop reads nothing and the map
  // stays empty, which the size check in the first test then catches.
  std::ifstream in(ATUALIZA_MESSAGES_TXT);
  std::map<int, std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines that start with '#' carry no entry.
    if (line.empty() || line[0] == '#') continue;
    // An entry is the numeric id, a space, then a quoted literal; the text starts after the first
    // quote that follows that space.
    std::size_t space = line.find(' ');
    std::string literal = line.substr(line.find('"', space) + 1);
    literal.pop_back();  // closing quote
    std::string text;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      // \r, \n and \t become control characters; any other escaped character, such as a quote or a
      // backslash, stands for itself, and a lone backslash at the very end is kept.
      if (literal[i] == '\\' && i + 1 < literal.size()) {
        char c = literal[++i];
        text += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        text += literal[i];
      }
    }
    // std::stoi reads the id before the space; a later line with the same id replaces the earlier
    // text.
    texts[std::stoi(line.substr(0, space))] = text;
  }
  return texts;
}

TEST_F(MessageTableTest, EveryListedTextComesBackFromTheCompressedBlock) {
  auto texts = SourceList();
  // More than 200 entries are required so that an empty or unreadable list cannot let the loop
  // pass without checking anything.
  ASSERT_GT(texts.size(), 200u);
  for (const auto& [id, text] : texts) EXPECT_EQ(LoadZipStr(id), text) << "id " << id;
  // Id 59 is spelled out so the decoding of \r\n escapes is checked against a fixed string, not
  // only against the parser above.
  EXPECT_EQ(LoadZipStr(59), "'%s'\r\nwill overwrite\r\n '%s'\r\nRename to '%s'?");
}

struct LookupCase {
  int requested;
  const char* text;
};

class LookupTest : public MessageTableTest, public ::testing::WithParamInterface<LookupCase> {};

// For example, 635 is 512 + 123; its low nine bits are 123, so it returns the same text as id 123
// (compare the English text checked in SelectsByIdAndFallsBackToBuiltInTexts).
TEST_P(LookupTest, SelectsByTheLowNineBits) {
  EXPECT_EQ(LoadZipStr(GetParam().requested), GetParam().text);
}

// Ids with no text come back as "Resource missing for" plus the id as requested, both for the gap
// at 23 and for 300 past the end.
INSTANTIATE_TEST_SUITE_P(
    Ids, LookupTest,
    ::testing::Values(LookupCase{127, "This archive is not a valid Zip archive"},
                      LookupCase{635, "Input file does not exist"},  // 512 + 123
                      LookupCase{23, "Resource missing for 23"},     // gap between ranges
                      LookupCase{300, "Resource missing for 300"},   // past the last range
                      LookupCase{-(ZACode(3, 77, 152)), "Error while reading a central header"},
                      LookupCase{279, "US: default"}));

// The recorded ids show that the hook receives the id after reduction (512 + 127 arrives as 127),
// is called once per look-up, and is consulted even for id 23, which has no table text, so its
// answer fills the gap.
TEST_F(MessageTableTest, OnLoadStrSeesEveryLookupAndReplacesNonEmptyAnswers) {
  std::vector<int> asked;
  SetOnLoadStr([&asked](int ident, std::string& text) {
    asked.push_back(ident);
    if (ident == 127) text = "Not a package";
    if (ident == 23) text = "Filled gap";
    if (ident == 2) text.clear();  // an empty answer keeps the table's text
  });
  EXPECT_EQ(LoadZipStr(127), "Not a package");
  EXPECT_EQ(LoadZipStr(512 + 127), "Not a package");
  EXPECT_EQ(LoadZipStr(23), "Filled gap");
  EXPECT_EQ(LoadZipStr(2), "User canceled operation");
  EXPECT_EQ(asked, (std::vector<int>{127, 127, 23, 2}));
}

// The hook set through `first` is seen by `second`, so it is held once for the process and not per
// component.
TEST_F(MessageTableTest, OnLoadStrIsSharedByEveryComponent) {
  TZipArchiver first, second;
  first.SetOnLoadStr([](int ident, std::string& text) {
    if (ident == 127) text = "Overridden";
  });
  ASSERT_TRUE(second.GetOnLoadStr());
  testing::Sandbox folder;
  second.SetUnattended(true);
  // Setting the file name loads it at once; a plain text file fails with code 127, whose message
  // goes through the hook installed on `first`.
  second.SetZipFileName(folder.Write("plain.txt", "this is no archive at all, just text"));
  EXPECT_EQ(second.ErrorCode(), 127);
  EXPECT_EQ(second.ErrorMessage(), "Overridden");
}

struct FormatCase {
  const char* format;
  std::vector<ZipArg> args;
  const char* expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatZipText(GetParam().format, GetParam().args), GetParam().expected);
}

// %u and %x take the value as 32 bits (-1 gives 4294967295 and FFFFFFFF) and %x prints upper case.
// %p pads to 16 hex digits, and a precision sets the minimum digit count (%.3d of 7 gives 007). A
// missing argument prints nothing, and an argument of the other kind prints as is. Width and '-'
// justify, and an unknown letter or "% " stays literal.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, FormatTest,
    ::testing::Values(
        FormatCase{"Skipped %s %d", {std::string("a.txt"), std::int64_t{3}}, "Skipped a.txt 3"},
        FormatCase{"%d", {std::int64_t{-12}}, "-12"},
        FormatCase{"%u", {std::int64_t{-1}}, "4294967295"},
        FormatCase{" [$%x] %s", {std::int64_t{0x1F4}, std::string("x")}, " [$1F4] x"},
        FormatCase{"%x", {std::int64_t{-1}}, "FFFFFFFF"},
        FormatCase{"<%p>", {std::int64_t{0xABC}}, "<0000000000000ABC>"},
        FormatCase{"volume %.1d of %.1d", {std::int64_t{2}, std::int64_t{10}}, "volume 2 of 10"},
        FormatCase{"%.3d", {std::int64_t{7}}, "007"}, FormatCase{"100%% done", {}, "100% done"},
        FormatCase{"%s and %s", {std::string("one")}, "one and "},  // missing argument
        FormatCase{"code %d", {std::string("text")}, "code text"},  // other kind: shown as is
        FormatCase{"%5d|%-4s|", {std::int64_t{42}, std::string("ab")}, "   42|ab  |"},
        FormatCase{"50% off %q", {}, "50% off %q"}));  // not placeholders

// Message 199 takes two numbers; the exception built from ZACode(1, 10, 199) yields the same
// formatted text from its arguments.
TEST_F(MessageTableTest, FormatsIndexRangeMessage) {
  EXPECT_EQ(ZipFmtLoadStr(199, {std::int64_t{5}, std::int64_t{2}}), "Index (5) outside range 0..2");
  EXPECT_EQ(EZipArchiver(ZACode(1, 10, 199), {std::int64_t{-1}, std::int64_t{0}}).what(),
            std::string("Index (-1) outside range 0..0"));
}

// A leading '!' becomes "info: " and a leading '#' becomes "Trace: ", each setting the flag; any
// other text is returned unchanged and the flag is cleared, even though the previous call left it
// true.
TEST_F(MessageTableTest, InfoAndTracePrefixes) {
  bool info = false;
  EXPECT_EQ(ExpandInfoPrefix("!loaded", &info), "info: loaded");
  EXPECT_TRUE(info);
  EXPECT_EQ(ExpandInfoPrefix("#done = 0", &info), "Trace: done = 0");
  EXPECT_TRUE(info);
  EXPECT_EQ(ExpandInfoPrefix("plain", &info), "plain");
  EXPECT_FALSE(info);
}

// --- Language blocks ---

std::string ReadBlock(const char* path) { return platform::ReadFileBytes(path); }

// A ".res" stream holding one RCDATA resource named `name`.
std::string ResData(std::u16string_view name, std::string_view data) {
  // The Win32 .res header fields are DataSize (0), HeaderSize (32), then type and name, each given
  // as an ordinal by an 0xFFFF marker.
  std::string out(32, '\0');  // the empty entry that starts every .res stream
  out[4] = 32;
  out[8] = out[9] = '\xFF';
  out[12] = out[13] = '\xFF';
  std::string header;
  // The type is the ordinal 10, RCDATA, written after the 0xFFFF marker; the name follows as
  // zero-terminated UTF-16, padded to a 4-byte boundary.
  Put16(header, 0xFFFF);
  Put16(header, 10);
  for (char16_t c : name) Put16(header, c);
  Put16(header, 0);
  while (header.size() % 4) header += '\0';
  // These 16 zero bytes are DataVersion, MemoryFlags, LanguageId, Version and Characteristics.
  header += std::string(16, '\0');
  Put32(out, static_cast<std::uint32_t>(data.size()));
  // HeaderSize counts the two 4-byte size fields plus the type, name and trailing fields.
  Put32(out, static_cast<std::uint32_t>(8 + header.size()));
  out += header;
  out += data;
  while (out.size() % 4) out += '\0';
  return out;
}

class LanguageTest : public MessageTableTest {
 protected:
  // The table keeps a pointer to resources_, so TearDown clears it before the fixture, and with it
  // resources_, goes away.
  void Use(std::string blocks) {
    resources_ = platform::ResourceSet::FromResData(ResData(u"ZEResStr191", blocks));
    ASSERT_FALSE(resources_.empty());
    SetLanguageResources(&resources_);
  }
  std::string br_ = ReadBlock(ATUALIZA_LANG_BR_BLOCK);
  std::string de_ = ReadBlock(ATUALIZA_LANG_DE_BLOCK);
  platform::ResourceSet resources_;
};

TEST_F(LanguageTest, GeneratedBlocksDecode) {
  auto br = DecodeLanguageBlock(br_);
  ASSERT_TRUE(br);
  EXPECT_EQ(br->language_id, 1046u);
  EXPECT_EQ(br->code, "BR");
  EXPECT_EQ(LookUpTable(br->table, 127), "Este arquivo não é um arquivo Zip válido");
  EXPECT_FALSE(LookUpTable(br->table, 128));
  auto de = DecodeLanguageBlock(de_);
  ASSERT_TRUE(de);
  EXPECT_EQ(LookUpTable(de->table, 123), "Eingabedatei existiert nicht");
}

// The German block comes first, so selection has to search past it to find id 1046; id 164 has no
// Portuguese text and falls back to English, and 1033 returns every text to English.
TEST_F(LanguageTest, SelectsByIdAndFallsBackToBuiltInTexts) {
  Use(de_ + br_);
  SelectLanguageById(1046);
  EXPECT_EQ(CurrentLanguageId(), 1046u);
  EXPECT_EQ(CurrentLanguage(), "BR");
  EXPECT_EQ(LoadZipStr(123), "Arquivo de entrada não existe");
  EXPECT_EQ(ZipFmtLoadStr(199, {std::int64_t{4}, std::int64_t{1}}),
            "Índice (4) fora do intervalo 0..1");
  EXPECT_EQ(LoadZipStr(164), "Zip file could not be opened");  // not in the block
  SelectLanguageById(1033);
  EXPECT_EQ(CurrentLanguageId(), 1033u);
  EXPECT_EQ(LoadZipStr(123), "Input file does not exist");
}

struct IdCase {
  unsigned requested;
  unsigned selected;  // 1033 = none
};

class LanguageIdTest : public LanguageTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(LanguageIdTest, PicksTheBlock) {
  Use(de_ + br_);
  SelectLanguageById(GetParam().requested);
  EXPECT_EQ(CurrentLanguageId(), GetParam().selected);
}

// 22 (0x16) is the low ten bits of 1046 (0x416), the primary-language part of a Windows language
// id; 2070 (0x816) has the same low bits, so it also picks the Brazilian block. 0x10000 has low
// bits 0 and finds nothing.
INSTANTIATE_TEST_SUITE_P(Ids, LanguageIdTest,
                         ::testing::Values(IdCase{1031, 1031}, IdCase{1046, 1046},
                                           IdCase{22, 1046},    // primary language only
                                           IdCase{2070, 1046},  // pt-PT: same primary language
                                           IdCase{1036, 1033},  // French: no block
                                           IdCase{0, 1033}, IdCase{0x10000, 1033}));

struct CodeCase {
  const char* requested;
  unsigned selected;
};

class LanguageCodeTest : public LanguageTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(LanguageCodeTest, PicksTheBlock) {
  Use(de_ + br_);
  SelectLanguageByCode(GetParam().requested);
  EXPECT_EQ(CurrentLanguageId(), GetParam().selected) << GetParam().requested;
}

// Case is ignored, and only the first two characters count; a code shorter than two letters or
// starting with a digit selects nothing.
INSTANTIATE_TEST_SUITE_P(Codes, LanguageCodeTest,
                         ::testing::Values(CodeCase{"br", 1046}, CodeCase{"DE", 1031},
                                           CodeCase{"de-AT", 1031},  // reduced to "DE"
                                           CodeCase{"DEU", 1031},    // two leading characters
                                           CodeCase{"FR", 1033}, CodeCase{"US", 1033},
                                           CodeCase{"d", 1033}, CodeCase{"1D", 1033}));

// After "BR", asking for "US" leaves id 1046 in place rather than returning to 1033.
TEST_F(LanguageTest, UsKeepsTheCurrentTable) {
  Use(br_);
  SelectLanguageByCode("BR");
  SelectLanguageByCode("US");
  EXPECT_EQ(CurrentLanguageId(), 1046u);
}

#ifdef _WIN32
// Windows keeps the user's language as a setting of its own, not in the POSIX locale variables
// (which Wine hands on from the build machine). Here they name a language that has a block and is
// not the user's, so reading them would pick the wrong block.
TEST_F(LanguageTest, StarSelectsTheUsersLanguageSetting) {
  Use(de_ + br_);
  const unsigned user = ::GetUserDefaultLangID();
  // LC_ALL always names a block-bearing language other than the user's: German when the user's is
  // 1046, Brazilian Portuguese otherwise.
  const unsigned expected = user == 1046 || user == 1031 ? user : 1033;
  ASSERT_EQ(_putenv_s("LC_ALL", user == 1046 ? "de_DE.UTF-8" : "pt_BR.UTF-8"), 0);
  SelectLanguageByCode("*");
  _putenv_s("LC_ALL", "");  // an empty value removes the variable
  EXPECT_EQ(CurrentLanguageId(), expected);
}
#else
TEST_F(LanguageTest, StarSelectsTheUsersDefaultLanguage) {
  Use(de_ + br_);
  const char* saved = std::getenv("LC_ALL");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  std::string restore = saved ? saved : "";
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  SelectLanguageByCode("*");
  EXPECT_EQ(CurrentLanguageId(), 1046u);
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  // A locale with no matching block goes back to the built-in texts, 1033.
  SelectLanguageByCode("*");  // no French block: built-in texts
  EXPECT_EQ(CurrentLanguageId(), 1033u);
  // The variable is restored even after a failed check, since no ASSERT stands between setenv and
  // here.
  if (saved) {
    setenv("LC_ALL", restore.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}
#endif

// In the layout make_block builds below, byte 8 lies in the CRC-32 and byte 14 in the deflated
// data. Cutting three bytes leaves less data than the header declares. "\x16\x04" holds only the
// id 1046 (0x0416), little-endian. Each must leave id 1033 and English.
TEST_F(LanguageTest, DamagedBlocksLeaveTheBuiltInTexts) {
  std::string bad_crc = br_;
  bad_crc[8] ^= 0x55;
  std::string truncated = br_.substr(0, br_.size() - 3);
  std::string bad_data = br_;
  bad_data[14] ^= 0x7F;
  for (const std::string& blocks : {bad_crc, truncated, bad_data, std::string("\x16\x04")}) {
    Use(blocks);
    SelectLanguageById(1046);
    EXPECT_EQ(CurrentLanguageId(), 1033u);
    EXPECT_EQ(LoadZipStr(123), "Input file does not exist");
  }
}

// The header is the language id, the length of the CRC plus the packed data, two code letters, two
// zero bytes, and the CRC-32 of the uninflated table; negative window bits give a raw deflate
// stream with no zlib header.
TEST_F(LanguageTest, OversizedOrTinyTablesAreRefused) {
  // A block whose table inflates to 20000 bytes or more is refused; one under 50 bytes holds no
  // texts.
  auto make_block = [](const std::string& table) {
    const std::string packed =
        atualiza::testing::Deflate(table, {.window_bits = -15, .level = 9, .mem_level = 9});
    std::string block;
    Put16(block, 1046);
    Put16(block, static_cast<std::uint32_t>(packed.size() + 4));
    block += "BR";
    block += std::string(2, '\0');
    Put32(block, testing::Crc32Of(table));
    return block + packed;
  };
  EXPECT_FALSE(DecodeLanguageBlock(make_block(std::string(20000, 'a'))));
  auto tiny = DecodeLanguageBlock(make_block(std::string(40, '\0')));
  ASSERT_TRUE(tiny);
  EXPECT_FALSE(LookUpTable(tiny->table, 1));
}

// Id 0 selects no block, and Language() then reports the same text as message 279.
TEST_F(LanguageTest, ComponentSelectsInsideAnOperationAndReadsBack) {
  Use(br_);
  TZipArchiver zip;
  zip.SetLanguageID(1046);
  EXPECT_EQ(zip.LanguageID(), 1046u);
  EXPECT_EQ(zip.Language(), "BR");
  zip.SetLanguageID(0);
  EXPECT_EQ(zip.LanguageID(), 1033u);
  EXPECT_EQ(zip.Language(), "US: default");
}

// TearDown has cleared the resource set, so asking for 1046 finds no block and keeps 1033.
TEST_F(MessageTableTest, WithoutAnyLanguageResourceEnglishStays) {
  TZipArchiver zip;
  zip.SetLanguageID(1046);
  EXPECT_EQ(zip.LanguageID(), 1033u);
  EXPECT_EQ(LoadZipStr(127), "This archive is not a valid Zip archive");
}

}  // namespace
}  // namespace atualiza::archive

/*
 * Checks the platform's code page conversions. For both code pages it checks that every byte
 * survives a trip through UTF-8 and back. Known single bytes are checked against their characters
 * in both directions. Characters a code page lacks, and cut-off UTF-8, must become '?' and set the
 * lossy flag. UTF-16 conversion must build and read surrogate pairs, and malformed UTF-8 must be
 * rejected and decoded to U+FFFD.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace atualiza::platform {
namespace {

class CodePageRoundTrip : public ::testing::TestWithParam<CodePage> {};

// Every byte of both code pages decodes to one character that encodes back to the same byte.
TEST_P(CodePageRoundTrip, AllBytesSurvive) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = ToUtf8(all, GetParam());
  EXPECT_TRUE(IsValidUtf8(utf8));
  // Exactly 256 UTF-16 units means each byte became one character below U+10000; a character above
  // that would take two units.
  EXPECT_EQ(Utf8ToUtf16(utf8).size(), 256u);
  // Starting at true proves that FromUtf8 clears the flag, not merely that it leaves it alone.
  bool lossy = true;
  EXPECT_EQ(FromUtf8(utf8, GetParam(), &lossy), all);
  EXPECT_FALSE(lossy);
}

INSTANTIATE_TEST_SUITE_P(BothCodePages, CodePageRoundTrip,
                         ::testing::Values(CodePage::kAnsi, CodePage::kOem));

struct Mapping {
  CodePage code_page;
  unsigned char byte;
  const char* utf8;
};

TEST(CodePage, KnownCharacters) {
  const Mapping cases[] = {
      {CodePage::kAnsi, 0x80, "\u20AC"}, {CodePage::kAnsi, 0xE7, "\u00E7"},
      {CodePage::kAnsi, 0xC3, "\u00C3"}, {CodePage::kAnsi, 0x9F, "\u0178"},
      {CodePage::kAnsi, 0x81, "\u0081"},  // unassigned: the C1 control of the same value
      {CodePage::kOem, 0x87, "\u00E7"},  {CodePage::kOem, 0xC7, "\u00C3"},
      {CodePage::kOem, 0x80, "\u00C7"},  {CodePage::kOem, 0xB0, "\u2591"},
      {CodePage::kOem, 0xFF, "\u00A0"},  {CodePage::kOem, 0x41, "A"},
  };
  for (const Mapping& m : cases) {
    std::string byte(1, static_cast<char>(m.byte));
    EXPECT_EQ(ToUtf8(byte, m.code_page), m.utf8) << "byte " << int(m.byte);
    EXPECT_EQ(FromUtf8(m.utf8, m.code_page), byte) << "byte " << int(m.byte);
  }
}

TEST(CodePage, UnrepresentableCharactersBecomeQuestionMarks) {
  // Starting at false proves that each call below sets the flag.
  bool lossy = false;
  EXPECT_EQ(FromUtf8("a\u4E2Db\U0001F600c", CodePage::kAnsi, &lossy), "a?b?c");
  EXPECT_TRUE(lossy);
  EXPECT_EQ(FromUtf8("\u20AC", CodePage::kOem, &lossy), "?");  // the euro sign is not in 850
  EXPECT_TRUE(lossy);
  EXPECT_EQ(FromUtf8("x\xC3", CodePage::kAnsi, &lossy), "x?");  // cut-off UTF-8 sequence
  EXPECT_TRUE(lossy);
}

TEST(CodePage, Utf16ConversionsHandleSurrogatesAndInvalidInput) {
  // 0x1F600 - 0x10000 = 0xF600. The high unit is 0xD800 + (0xF600 >> 10) = 0xD83D, and the low
  // unit is 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
  EXPECT_EQ(Utf8ToUtf16("a\U0001F600"), (std::u16string{u'a', 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD83D, 0xDE00}), "a\U0001F600");
  // A high surrogate without its low partner becomes U+FFFD, and the following 'x' is kept.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'x'}), "\uFFFDx");  // unpaired surrogate
  struct Invalid {
    const char* bytes;
    const char* note;
  };
  const Invalid invalid[] = {{"\xC0\xAF", "overlong"},
                             {"\xED\xA0\x80", "encoded surrogate"},
                             {"\xF4\x90\x80\x80", "past U+10FFFF"},
                             {"\x80", "lone continuation"},
                             {"\xE2\x82", "cut short"}};
  for (const Invalid& c : invalid) {
    EXPECT_FALSE(IsValidUtf8(c.bytes)) << c.note;
    // The first UTF-16 unit decoded from each malformed sequence must be the replacement
    // character.
    EXPECT_EQ(Utf8ToUtf16(c.bytes).front(), 0xFFFD) << c.note;
  }
  EXPECT_TRUE(IsValidUtf8("plain \u00E7\u20AC\U0001F600"));
}

}  // namespace
}  // namespace atualiza::platform

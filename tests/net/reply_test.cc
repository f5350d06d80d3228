// The reply model: recognising final lines, parsing, rendering, copying and raising.
#include "net/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/exceptions.h"

namespace atualiza::net {
namespace {

using Lines = std::vector<std::string>;

// One line checked against both reply kinds; ftp_final and rfc_final are what TNetReplyFTP and
// TNetReplyRFC must answer for it.
struct FinalLineCase {
  const char* name;
  std::string line;
  bool ftp_final;
  bool rfc_final;
};

class FinalLineTest : public ::testing::TestWithParam<FinalLineCase> {};

TEST_P(FinalLineTest, Recognises) {
  const FinalLineCase& c = GetParam();
  EXPECT_EQ(TNetReplyFTP::IsFinalLineOf(c.line), c.ftp_final);
  EXPECT_EQ(TNetReplyRFC::IsFinalLineOf(c.line), c.rfc_final);
}

// The two kinds differ only where the line does not start with a number: "ab" and "abc def" end an
// RFC reply but not an FTP one. A hyphen after the code, a four-digit code or a leading space ends
// neither kind, and "$1F" counts as a code for both.
INSTANTIATE_TEST_SUITE_P(
    Lines, FinalLineTest,
    ::testing::Values(FinalLineCase{"CodeAndText", "220 Service ready", true, true},
                      FinalLineCase{"ContinuationWithHyphen", "211-Features:", false, false},
                      FinalLineCase{"CodeOnly", "230", true, true},
                      FinalLineCase{"ShortHexNumber", "$1F", true, true},
                      FinalLineCase{"ShortNonNumber", "ab", false, true},
                      FinalLineCase{"FourDigitCode", "2205 x", false, false},
                      FinalLineCase{"OtherCodeEndsReplyToo", "123 abc", true, true},
                      FinalLineCase{"IndentedMiddleLine", " MDTM", false, false},
                      FinalLineCase{"LettersThenSpace", "abc def", false, true}),
    [](const auto& info) { return info.param.name; });

// Input lines and what FtpParseTest expects from them: the numeric code (0 for none), the text
// lines with code and separator removed, and the detected format.
struct ParseCase {
  const char* name;
  Lines lines;
  int code;
  Lines text;
  TNetReplyRFCFormat format;
};

class FtpParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FtpParseTest, Parses) {
  const ParseCase& c = GetParam();
  TNetReplyFTP reply;
  reply.ParseLines(c.lines);
  EXPECT_EQ(reply.CodeValue(), c.code);
  // Code() is the decimal text of CodeValue(), and empty rather than "0" when there is no code.
  EXPECT_EQ(reply.Code(), c.code ? std::to_string(c.code) : "");
  EXPECT_EQ(reply.Text(), c.text);
  EXPECT_EQ(reply.ReplyFormat(), c.format);
}

// In Features only the first and last lines carry the code, and the middle lines pass through
// unchanged. A leading space on a middle line gives rfIndentMidLines, and that space is removed
// from the text. With no lines the reply keeps code 0 and no text.
INSTANTIATE_TEST_SUITE_P(
    Replies, FtpParseTest,
    ::testing::Values(
        ParseCase{"SingleLine", {"220 Service ready"}, 220, {"Service ready"}, rfNormal},
        ParseCase{"CodeOnly", {"230"}, 230, {""}, rfNormal},
        ParseCase{"Features",
                  {"211-Features:", "MDTM", "SIZE", "211 End"},
                  211,
                  {"Features:", "MDTM", "SIZE", "End"},
                  rfNormal},
        ParseCase{"RepeatedCodeLosesCodeAndSeparator",
                  {"211-x", "211-MDTM", "211 End"},
                  211,
                  {"x", "MDTM", "End"},
                  rfNormal},
        ParseCase{"IndentedMiddleLines",
                  {"211-Features:", " MDTM", "211 End"},
                  211,
                  {"Features:", "MDTM", "End"},
                  rfIndentMidLines},
        ParseCase{"NoLinesStaysEmpty", {}, 0, {}, rfNormal}),
    [](const auto& info) { return info.param.name; });

// A reply whose code fails validation, and the exact message expected; the message quotes the
// characters taken as the code.
struct BadCodeCase {
  const char* name;
  Lines lines;
  const char* message;
};

class BadCodeTest : public ::testing::TestWithParam<BadCodeCase> {};

TEST_P(BadCodeTest, RaisesWithTheOffendingCode) {
  TNetReplyFTP reply;
  try {
    reply.ParseLines(GetParam().lines);
    FAIL() << "no exception";
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// "220Welcome" quotes four characters, "220W": the three digits and the character where a
// separator belongs. "099" is refused even though it has three digits.
INSTANTIATE_TEST_SUITE_P(
    Codes, BadCodeTest,
    ::testing::Values(
        BadCodeCase{"TextGluedToCode", {"220Welcome"}, "Reply Code is not valid: 220W"},
        BadCodeCase{"FourDigits", {"2205 x", "220 y"}, "Reply Code is not valid: 2205"},
        BadCodeCase{"BelowRange", {"099 x"}, "Reply Code is not valid: 099"}),
    [](const auto& info) { return info.param.name; });

// An RFC reply drops the first four characters of every line, code and separator together, so
// "250-first" and "250 second" leave "first" and "second".
TEST(RfcReplyTest, ParsesEveryLineFromTheFifthCharacter) {
  TNetReplyRFC reply;
  reply.ParseLines({"250-first", "250 second"});
  EXPECT_EQ(reply.CodeValue(), 250);
  EXPECT_EQ(reply.Text(), (Lines{"first", "second"}));
}

// SetCodeAndText splits its text at CR LF. In the normal format every line but the last starts
// "211-"; in rfIndentMidLines the middle lines start with a space instead. RenderedText ends each
// line with CR LF.
TEST(ReplyRenderTest, RendersBothFormats) {
  TNetReplyFTP reply;
  reply.SetCodeAndText(211, "Features:\r\nMDTM\r\nEnd");
  EXPECT_EQ(reply.RenderLines(), (Lines{"211-Features:", "211-MDTM", "211 End"}));
  reply.SetReplyFormat(rfIndentMidLines);
  EXPECT_EQ(reply.RenderLines(), (Lines{"211-Features:", " MDTM", "211 End"}));
  EXPECT_EQ(reply.RenderedText(), "211-Features:\r\n MDTM\r\n211 End\r\n");
}

// Without text the code is rendered alone, and without a code the text lines are rendered bare.
// HasContent is true once either is set and false for a fresh reply.
TEST(ReplyRenderTest, CodeWithoutTextAndTextWithoutCode) {
  TNetReplyRFC reply;
  reply.SetCodeValue(200);
  EXPECT_EQ(reply.RenderLines(), (Lines{"200"}));
  TNetReplyRFC empty;
  empty.Text() = {"just text"};
  EXPECT_EQ(empty.RenderLines(), (Lines{"just text"}));
  EXPECT_TRUE(empty.HasContent());
  EXPECT_FALSE(TNetReplyRFC().HasContent());
}

// Setting the same code keeps the text, a different code clears it, and a code that fails
// validation throws and leaves the previous code in place.
TEST(ReplyCodeTest, SettingADifferentCodeClearsTheText) {
  TNetReplyRFC reply;
  reply.SetCodeAndText(220, "hello");
  reply.SetCode("220");
  EXPECT_EQ(reply.Text(), (Lines{"hello"}));
  reply.SetCode("221");
  EXPECT_TRUE(reply.Text().empty());
  EXPECT_THROW(reply.SetCode("1000"), ENetException);
  EXPECT_EQ(reply.Code(), "221");
}

// A collection refuses a second reply with the same code, and the count stays at one.
TEST(ReplyCodeTest, CodesAreUniqueWithinACollection) {
  TNetReplies replies(TNetReplyRFC::Class());
  replies.Add(200, "ok");
  try {
    replies.Add(200, "again");
    FAIL();
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Reply Code already exists: 200");
  }
  EXPECT_EQ(replies.Count(), 1);
}

// Assign carries over the format detected while parsing, as well as the code and text.
TEST(ReplyCopyTest, CopiesCodeFormatAndText) {
  TNetReplyFTP source;
  source.ParseLines({"211-a", " b", "211 c"});
  TNetReplyFTP target;
  target.Assign(source);
  EXPECT_EQ(target.CodeValue(), 211);
  EXPECT_EQ(target.ReplyFormat(), rfIndentMidLines);
  EXPECT_EQ(target.Text(), source.Text());
}

// Assign validates the copied code again, so copying a fresh reply with code 0 raises instead of
// giving a second empty reply.
TEST(ReplyCopyTest, CopyingAnEmptyReplyRevalidatesItsZeroCode) {
  TNetReplyFTP empty;
  TNetReplyFTP target;
  try {
    target.Assign(empty);
    FAIL();
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Reply Code is not valid: 0");
  }
}

// RaiseAsError throws the text lines, each ended by CR LF, as the message, and the numeric code as
// ReplyCode.
TEST(ReplyErrorTest, RaisesTextLinesAndCode) {
  TNetReplyFTP reply;
  reply.ParseLines({"530 Login incorrect."});
  try {
    reply.RaiseAsError();
  } catch (const ENetReplyRFCError& e) {
    EXPECT_STREQ(e.what(), "Login incorrect.\r\n");
    EXPECT_EQ(e.ReplyCode(), 530);
  }
}

}  // namespace
}  // namespace atualiza::net

// Byte buffer and wire encodings.
#include "net/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/encoding.h"
#include "net/exceptions.h"
#include "net/streams.h"

namespace atualiza::net {
namespace {

// Each int is cast to uint8_t, so values must lie in 0..255 to mean themselves. B({'a', 0xFF})
// yields the two bytes 0x61, 0xFF.
TNetBytes B(std::initializer_list<int> values) {
  TNetBytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

struct EncodingCase {
  const char* name;
  TNetWireEncoding encoding;
  std::string text;  // UTF-8
  TNetBytes bytes;
  // False where the encoding loses information, so only the text-to-bytes direction is checked for
  // that case.
  bool round_trips;
};

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, TextToBytesAndBack) {
  const EncodingCase& c = GetParam();
  EXPECT_EQ(TextToBytes(c.text, c.encoding), c.bytes);
  if (c.round_trips) {
    EXPECT_EQ(BytesToText(c.bytes, c.encoding), c.text);
  }
}

// The lambda uses each case's name as the test name suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodingTest,
    ::testing::Values(
        EncodingCase{"EightBitLatin1", we8Bit, "\xC3\xA9", B({0xE9}), true},
        EncodingCase{"EightBitEuroTruncated", we8Bit, "\xE2\x82\xAC", B({0xAC}), false},
        EncodingCase{"EightBitAllBytes", we8Bit, "a\xC3\xBF\x01", B({'a', 0xFF, 0x01}), true},
        EncodingCase{"EightBitSurrogatePairLowBytes", we8Bit, "\xF0\x9F\x98\x80", B({0x3D, 0x00}),
                     false},
        EncodingCase{"Utf8TwoBytes", weUTF8, "\xC3\xA9", B({0xC3, 0xA9}), true},
        EncodingCase{"Utf8FourBytes", weUTF8, "\xF0\x9F\x98\x80", B({0xF0, 0x9F, 0x98, 0x80}),
                     true},
        EncodingCase{"AsciiPlain", weASCII, "220 ok", B({'2', '2', '0', ' ', 'o', 'k'}), true},
        EncodingCase{"AsciiReplacesNonAscii", weASCII, "a\xC3\xA9z", B({'a', '?', 'z'}), false},
        EncodingCase{"EmptyText", weUTF8, "", TNetBytes{}, true}),
    [](const auto& info) { return info.param.name; });

// Decoding never throws on bytes outside the encoding; ASCII and UTF-8 substitute a replacement
// instead.
TEST(EncodingTest, BytesOutsideTheEncodingDecodeToReplacements) {
  EXPECT_EQ(BytesToText(B({'a', 0xE9}), weASCII), "a?");
  EXPECT_EQ(BytesToText(B({'a', 0xC3}), weUTF8), "a\xEF\xBF\xBD");
  EXPECT_EQ(BytesToText(B({0xE9}), we8Bit), "\xC3\xA9");
}

TEST(EncodingTest, NoEncodingAtAllIsRefused) {
  EXPECT_THROW(TextToBytes("x", weDefault), ENetNoEncodingSpecified);
  EXPECT_THROW(BytesToText(B({1}), weDefault), ENetNoEncodingSpecified);
}

class BufferTest : public ::testing::Test {
 protected:
  // Every report of taken bytes is logged, so tests can check which calls report and with what
  // count.
  void SetUp() override {
    buffer_.OnBytesTaken = [this](TNetBuffer*, std::int64_t count) { taken_.push_back(count); };
  }
  void Fill(const std::string& text) { buffer_.AppendText(text, we8Bit); }
  TNetBuffer buffer_;
  std::vector<std::int64_t> taken_;
};

TEST_F(BufferTest, AskingForMoreThanHeldRaisesWithCountsAndKeepsBytes) {
  Fill("abcd");
  TNetBytes out;
  try {
    buffer_.ExtractBytes(out, 10);
    FAIL() << "no exception";
  } catch (const ENetNotEnoughDataInBuffer& e) {
    // A failed extraction names the requested and held counts (10/4), and the later checks show it
    // removes nothing and reports nothing.
    EXPECT_STREQ(e.what(), "Not enough data in buffer. (10/4)");
  }
  EXPECT_EQ(buffer_.ByteCount(), 4);
  EXPECT_TRUE(taken_.empty());
  EXPECT_EQ(buffer_.ExtractText(-1, we8Bit), "abcd");
}

TEST_F(BufferTest, NegativeCountTakesAllAndZeroTakesNothingSilently) {
  Fill("hello");
  TNetBytes out;
  // A zero count is neither an error nor a report. The following -1 takes all five bytes and
  // leaves the head back at index 0.
  buffer_.ExtractBytes(out, 0);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(taken_.empty());
  buffer_.ExtractBytes(out, -1);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  EXPECT_EQ(buffer_.ByteCount(), 0);
  EXPECT_EQ(buffer_.HeadIndex(), 0);
  EXPECT_EQ(taken_, (std::vector<std::int64_t>{5}));
}

TEST_F(BufferTest, ExtractAppendsOrOverwritesTheTarget) {
  Fill("abcdef");
  TNetBytes out = B({'x', 'y', 'z', 'w'});
  // With append false, the bytes overwrite the target from index 0 and keep its tail: "xyzw"
  // becomes "abzw". Appending then adds "cd" at the end.
  buffer_.ExtractBytes(out, 2, false);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abzw");
  buffer_.ExtractBytes(out, 2, true);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abzwcd");
  EXPECT_EQ(taken_, (std::vector<std::int64_t>{2, 2}));
}

struct FindCase {
  const char* name;
  std::string held;
  std::string pattern;
  int start;
  // Any other value is the match index, with -1 meaning not found.
  int expected;  // -2: "Buffer start position is invalid.", -3: terminator required
};

class BufferFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(BufferFindTest, Finds) {
  const FindCase& c = GetParam();
  TNetBuffer buffer;
  buffer.AppendText(c.held, we8Bit);
  if (c.expected == -2) {
    try {
      buffer.FindBytes(c.pattern, c.start);
      FAIL();
    } catch (const ENetException& e) {
      EXPECT_STREQ(e.what(), "Buffer start position is invalid.");
    }
  } else if (c.expected == -3) {
    try {
      buffer.FindBytes(c.pattern, c.start);
      FAIL();
    } catch (const ENetException& e) {
      EXPECT_STREQ(e.what(), "Buffer terminator must be specified.");
    }
  } else {
    EXPECT_EQ(buffer.FindBytes(c.pattern, c.start), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Searches, BufferFindTest,
    ::testing::Values(FindCase{"CrLfAfterAbc", "abc\r\n", "\r\n", 0, 3},
                      FindCase{"StartAtCountInvalid", "abc\r\n", "\r\n", 5, -2},
                      FindCase{"NegativeStartInvalid", "abc", "c", -1, -2},
                      FindCase{"EmptyBufferAnswersMinusOneEvenForEmptyPattern", "", "", 0, -1},
                      FindCase{"EmptyPatternRefused", "abc", "", 0, -3},
                      FindCase{"PatternMustFitWholly", "abc\r", "\r\n", 0, -1},
                      FindCase{"SearchFromStart", "a\na\n", "\n", 2, 3}),
    [](const auto& info) { return info.param.name; });

TEST_F(BufferTest, TakingPastTheReserveCompactsAndShrinksStorage) {
  buffer_.AppendBytes(TNetBytes(5000, 7));
  buffer_.AppendBytes(B({1, 2}));
  TNetBytes out;
  // Of 5002 bytes, 3000 are taken. The remaining 2002 are moved to index 0 and storage shrinks to
  // at most 2002+2048, so the bytes 1 and 2 land at 2000 and 2001.
  buffer_.ExtractBytes(out, 3000);
  EXPECT_EQ(buffer_.HeadIndex(), 0);
  EXPECT_EQ(buffer_.ByteCount(), 2002);
  EXPECT_LE(buffer_.StorageLength(), 2002 + 2048);
  EXPECT_EQ(buffer_.Data()[2000], 1);
  EXPECT_EQ(buffer_.Data()[2001], 2);
}

TEST_F(BufferTest, SmallRemovalsOnlyMoveTheHead) {
  Fill(std::string(100, 'a') + "b");
  // Dropping 100 of 101 bytes moves only the head, yet it is reported through OnBytesTaken like an
  // extraction.
  buffer_.DropBytes(100);
  EXPECT_EQ(buffer_.HeadIndex(), 100);
  EXPECT_EQ(buffer_.ExtractText(-1, we8Bit), "b");
  EXPECT_EQ(taken_, (std::vector<std::int64_t>{100, 1}));
}

TEST_F(BufferTest, MoveToStreamReportsEvenAnEmptyMove) {
  Fill("data");
  TNetMemoryStream stream;
  // Unlike ExtractBytes, a zero-count move is still reported. After three bytes have moved, only
  // one is left, so asking for two throws.
  buffer_.MoveToStream(stream, 0);
  buffer_.MoveToStream(stream, 3);
  EXPECT_EQ(stream.Data(), "dat");
  EXPECT_EQ(taken_, (std::vector<std::int64_t>{0, 3}));
  EXPECT_THROW(buffer_.MoveToStream(stream, 2), ENetNotEnoughDataInBuffer);
}

TEST_F(BufferTest, AppendClampsToTheSourceSlice) {
  TNetBytes source = B({1, 2, 3, 4, 5});
  // The arguments are count, then start. (10,3) clamps to the two bytes 4,5; (1,0) adds 1; (5,9)
  // starts past the end and adds nothing.
  buffer_.AppendBytes(source, 10, 3);
  buffer_.AppendBytes(source, 1, 0);
  buffer_.AppendBytes(source, 5, 9);
  TNetBytes out;
  buffer_.ExtractBytes(out);
  EXPECT_EQ(out, B({4, 5, 1}));
}

TEST_F(BufferTest, ManyFillDrainCyclesKeepContentsInOrder) {
  // Receiving directly into the tail and taking chunks of another size must neither lose nor
  // reorder bytes while the store is compacted and reused.
  TNetBytes expected;
  TNetBytes got;
  unsigned next = 0;
  for (int round = 0; round < 200; ++round) {
    // n ranges over 1000..5999, while each round takes at most 3333. Bytes therefore pile up and
    // the store is compacted while data is still held. The byte values wrap at 256.
    int n = 1000 + (round * 7919) % 5000;
    std::uint8_t* tail = buffer_.ReserveTail(n);
    for (int i = 0; i < n; ++i) {
      tail[i] = static_cast<std::uint8_t>(next);
      expected.push_back(static_cast<std::uint8_t>(next++));
    }
    buffer_.CommitTail(n);
    // Capping at ByteCount avoids ENetNotEnoughDataInBuffer when less than 3333 is held.
    buffer_.ExtractBytes(got, std::min(buffer_.ByteCount(), 3333));
  }
  // Takes whatever is still held, so got must match expected in full.
  buffer_.ExtractBytes(got);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace atualiza::net

// Entry names: the encoding decision, decoding with its fall-backs, the extra-field walk, and
// the name hash with its bucket table.
#include "archive/entry_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/name_hash.h"
#include "zip_builder.h"

namespace atualiza::archive {
namespace {

using testing::ExtraField;
using testing::UnicodeField;

struct DecideCase {
  const char* what;
  std::uint16_t flags;
  std::uint16_t made_by;
  std::string name;
  std::string extra;
  std::string comment;
  TZAEncodingOpts expected;
};

class DecideEncodingTest : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideEncodingTest, PerRecord) {
  const DecideCase& c = GetParam();
  EXPECT_EQ(DecideEncoding(c.flags, c.made_by, c.name, c.extra, c.comment), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Records, DecideEncodingTest,
    ::testing::Values(DecideCase{"utf-8 flag", 0x0800, 0x031E, "a", "", "", zeoUTF8},
                      DecideCase{"unicode path", 0, 0x031E, "a",
                                 UnicodeField(0x7075, "a", "\xC3\xA1"), "", zeoUPath},
                      DecideCase{"unicode comment", 0, 0x031E, "a", UnicodeField(0x6375, "c", "c"),
                                 "c", zeoUPath},
                      DecideCase{"path crc of another name", 0, 0x031E, "a",
                                 UnicodeField(0x7075, "b", "\xC3\xA1"), "", zeoNone},
                      DecideCase{"path version 2", 0, 0x031E, "a",
                                 UnicodeField(0x7075, "a", "a", 2), "", zeoNone},
                      DecideCase{"path malformed utf-8", 0, 0x031E, "a",
                                 UnicodeField(0x7075, "a", "\xC3"), "", zeoNone},
                      DecideCase{"path field cut by the block", 0, 0x031E, "a",
                                 UnicodeField(0x7075, "a", "xyz").substr(0, 9), "", zeoNone},
                      DecideCase{"ms-dos host", 0, 20, "a", "", "", zeoOEM},
                      DecideCase{"host 6", 0, 0x0614, "a", "", "", zeoOEM},
                      DecideCase{"2866", 0, 2866, "a", "", "", zeoOEM},
                      DecideCase{"ntfs host", 0, 0x0A14, "a", "", "", zeoNone},
                      DecideCase{"unix host", 0, 0x031E, "a", "", "", zeoNone}));

struct DecodeCase {
  const char* what;
  std::string raw;
  std::string extra;
  TZAEncodingOpts encoding;
  std::string expected;
};

class DecodeNameTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeNameTest, ConvertsWithFallbacks) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(DecodeEntryName(c.raw, c.extra, c.encoding), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Names, DecodeNameTest,
    ::testing::Values(
        DecodeCase{"oem 0x87 is c-cedilla", "a\x87\x61o.txt", "", zeoOEM, "a\xC3\xA7\x61o.txt"},
        DecodeCase{"ansi 0x87 is double dagger", "a\x87.txt", "", zeoNone, "a\xE2\x80\xA1.txt"},
        DecodeCase{"valid utf-8", "\xC3\xADndice.txt", "", zeoUTF8, "\xC3\xADndice.txt"},
        DecodeCase{"invalid utf-8 reads as ansi", "\xE9t\xE9.txt", "", zeoUTF8,
                   "\xC3\xA9t\xC3\xA9.txt"},
        DecodeCase{"plain ascii under utf-8", "dir/file.txt", "", zeoUTF8, "dir/file.txt"},
        DecodeCase{"unicode path text", "indice.txt",
                   UnicodeField(0x7075, "indice.txt", "\xC3\xADndice.txt"), zeoUPath,
                   "\xC3\xADndice.txt"},
        DecodeCase{"unicode path of another name", "x\x87.txt",
                   UnicodeField(0x7075, "other", "\xC3\xADndice.txt"), zeoUPath,
                   "x\xE2\x80\xA1.txt"},
        DecodeCase{"ascii unicode path text takes the raw bytes", "raw.txt",
                   UnicodeField(0x7075, "raw.txt", "other.txt"), zeoUPath, "raw.txt"},
        DecodeCase{"backslashes become separators", "dir\\sub\\f.txt", "", zeoNone,
                   "dir/sub/f.txt"},
        DecodeCase{"slashes stay separators", "dir/sub/file.txt", "", zeoOEM, "dir/sub/file.txt"},
        DecodeCase{"control byte converts", "a\x01", "", zeoOEM, "a\x01"},
        DecodeCase{"empty", "", "", zeoNone, ""}));

TEST(ExtraFieldTest, WalksRecordsAndChecksBounds) {
  std::string block =
      ExtraField(0x5455, "12345") + ExtraField(0x0001, "abcdefgh") + ExtraField(0x0001, "second");
  EXPECT_EQ(FindExtraField(block, 0x0001), "abcdefgh");  // the first one wins
  EXPECT_EQ(FindExtraField(block, 0x5455), "12345");
  EXPECT_FALSE(FindExtraField(block, 0x7075));
  // A record whose size runs past the block does not count.
  std::string cut = ExtraField(0x0001, "abcdefgh").substr(0, 10);
  EXPECT_FALSE(FindExtraField(cut, 0x0001));
  // Fewer than 4 bytes left: the walk stops.
  EXPECT_FALSE(FindExtraField(std::string("\x01\x00\x00", 3), 0x0001));
  // A huge size on an earlier record ends the walk without reading past the block.
  std::string huge = std::string("\x55\x54\xFF\xFF", 4) + ExtraField(0x0001, "x");
  EXPECT_FALSE(FindExtraField(huge, 0x0001));
}

TEST(NameHashTest, ElfHashOverUpperCasedUtf16Units) {
  // Computed by hand from the ELF rule: h = (h << 4) + unit, folding the top nibble.
  auto reference = [](const std::u16string& units) {
    std::uint32_t h = 0;
    for (char16_t u : units) {
      h = (h << 4) + u;
      std::uint32_t g = h & 0xF0000000u;
      if (g) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
    }
    return h;
  };
  EXPECT_EQ(NameHash("readme.txt"), reference(u"README.TXT"));
  EXPECT_EQ(NameHash("a-much-longer-folder/with/a-file-name.exe"),
            reference(u"A-MUCH-LONGER-FOLDER/WITH/A-FILE-NAME.EXE"));
  EXPECT_EQ(NameHash("a\xC3\xA7\xC3\xA3o.txt"), reference(u"A\u00C7\u00C3O.TXT"));
  EXPECT_EQ(NameHash("\xF0\x9F\x98\x80"), reference(u"\U0001F600"));  // a surrogate pair
  EXPECT_EQ(NameHash("\xD0\xB6"), reference(u"\u0416"));              // Cyrillic zhe
}

TEST(NameHashTest, SameNameIgnoresCase) {
  EXPECT_TRUE(SameName("X.TXT", "x.txt"));
  EXPECT_TRUE(SameName("a\xC3\xA7\xC3\xA3o", "A\xC3\x87\xC3\x83O"));
  EXPECT_FALSE(SameName("x.txt", "x.txt2"));
  EXPECT_FALSE(SameName("a", "\xC3\xA1"));
}

struct BucketCase {
  std::int64_t records;
  std::uint32_t buckets;
};

class BucketCountTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketCountTest, FromTheTable) {
  EXPECT_EQ(TZADirHashList::BucketCountFor(GetParam().records), GetParam().buckets);
}

INSTANTIATE_TEST_SUITE_P(Counts, BucketCountTest,
                         ::testing::Values(BucketCase{0, 61}, BucketCase{61, 61},
                                           BucketCase{62, 131}, BucketCase{11999, 12289},
                                           BucketCase{12000, 10243}, BucketCase{12290, 12289},
                                           BucketCase{65537, 40961}, BucketCase{100000, 65537},
                                           BucketCase{4000000000LL, 65537}));

// A record list for the hash on its own.
class Names final : public TZAHashRecords {
 public:
  explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
  int RecordCount() const override { return static_cast<int>(names_.size()); }
  std::uint32_t RecordHash(int i) override { return NameHash(names_[static_cast<std::size_t>(i)]); }
  std::string_view RecordName(int i) override { return names_[static_cast<std::size_t>(i)]; }
  bool RecordMarked(int i) const override { return marked_ == i; }
  int marked_ = -1;

 private:
  std::vector<std::string> names_;
};

TEST(NameHashTest, DuplicatesWhileReadingAreNotChained) {
  Names names({"X.TXT", "b.txt", "x.txt", "B.TXT"});
  TZADirHashList hash(names);
  hash.SetSize(4);
  EXPECT_EQ(hash.BucketCount(), 61u);
  EXPECT_EQ(hash.Add(0, true), -1);
  EXPECT_EQ(hash.Add(1, true), -1);
  EXPECT_EQ(hash.Add(2, true), 0);  // duplicate of X.TXT
  EXPECT_EQ(hash.Add(3, true), 1);
  EXPECT_EQ(hash.Find("x.txt", false), 0);
  EXPECT_EQ(hash.Find("B.txt", false), 1);
  EXPECT_EQ(hash.Find("c.txt", false), -1);
  names.marked_ = 0;
  EXPECT_EQ(hash.Find("x.txt", false), -1);
  EXPECT_EQ(hash.Find("x.txt", true), 0);
}

TEST(NameHashTest, RemovedNodesAreReusedAndClearEmpties) {
  std::vector<std::string> list;
  for (int i = 0; i < 1200; ++i) list.push_back("file" + std::to_string(i));
  Names names(list);
  TZADirHashList hash(names);
  EXPECT_FALSE(hash.HasBuckets());
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(hash.Add(i, true), -1);
  EXPECT_EQ(hash.BucketCount(), TZADirHashList::kDefaultBuckets);
  for (int i = 0; i < 1200; i += 2) hash.Remove(i);
  EXPECT_EQ(hash.Find("file10", false), -1);
  EXPECT_EQ(hash.Find("FILE11", false), 11);
  for (int i = 0; i < 1200; i += 2) ASSERT_EQ(hash.Add(i, true), -1);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(hash.Find(list[static_cast<std::size_t>(i)], false), i);
  EXPECT_THROW(hash.Add(1200, true), std::logic_error);
  hash.Clear();
  EXPECT_FALSE(hash.HasBuckets());
  EXPECT_EQ(hash.Find("file1", false), -1);
}

}  // namespace
}  // namespace atualiza::archive

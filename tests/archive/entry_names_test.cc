// Entry names: the encoding decision, decoding with its fall-backs, the extra-field walk, and
// the upper-casing of code units, the name hash with its bucket table.
#include "archive/entry_names.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/central.h"
#include "archive/name_hash.h"
#include "platform/codepage.h"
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

// FindExtraField walks records of a 2-byte id, a 2-byte size and that many data bytes. It returns
// the data of the first record carrying the id, or a result that tests false when none does.
TEST(ExtraFieldTest, WalksRecordsAndChecksBounds) {
  std::string block =
      ExtraField(0x5455, "12345") + ExtraField(0x0001, "abcdefgh") + ExtraField(0x0001, "second");
  EXPECT_EQ(FindExtraField(block, 0x0001), "abcdefgh");  // the first one wins
  EXPECT_EQ(FindExtraField(block, 0x5455), "12345");
  EXPECT_FALSE(FindExtraField(block, 0x7075));
  // A record whose size runs past the block does not count.
  std::string cut = ExtraField(0x0001, "abcdefgh").substr(0, 10);
  // Cut to 10 bytes, the record keeps its 4-byte header but only 6 of the 8 data bytes its size
  // claims. The walk therefore finds nothing rather than returning the short remainder.
  EXPECT_FALSE(FindExtraField(cut, 0x0001));
  // Fewer than 4 bytes left: the walk stops.
  EXPECT_FALSE(FindExtraField(std::string("\x01\x00\x00", 3), 0x0001));
  // A huge size on an earlier record ends the walk without reading past the block.
  std::string huge = std::string("\x55\x54\xFF\xFF", 4) + ExtraField(0x0001, "x");
  // The first record has id 0x5455 and size 0xFFFF, far beyond the block. Stepping over it would
  // land past the end, so the 0x0001 record behind it is never reached.
  EXPECT_FALSE(FindExtraField(huge, 0x0001));
}

// One case for UpperCaseUnit: a code unit and the single unit it must become.
struct UpperCase {
  const char* what;
  char16_t unit;
  char16_t upper;
};

// Lets gtest print a parameter by its label instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const UpperCase& c) { return os << c.what; }

class UpperCaseUnitTest : public ::testing::TestWithParam<UpperCase> {};

TEST_P(UpperCaseUnitTest, SimpleMapping) {
  const UpperCase& c = GetParam();
  EXPECT_EQ(static_cast<unsigned>(UpperCaseUnit(c.unit)), static_cast<unsigned>(c.upper)) << c.what;
}

// The cases pin a one-unit-to-one-unit simple mapping. Targets may lie outside the source's block,
// as in 0x00FF to 0x0178, micro sign to mu, or mkhedruli to mtavruli. Units whose upper case needs
// more than one unit (sharp s, 0x0149) stay as they are, capitals stay, and surrogate halves are
// never mapped.
INSTANTIATE_TEST_SUITE_P(
    Scripts, UpperCaseUnitTest,
    ::testing::Values(
        UpperCase{"ascii", u'q', u'Q'}, UpperCase{"ascii capital stays", u'Q', u'Q'},
        UpperCase{"digit stays", u'7', u'7'}, UpperCase{"latin-1", 0x00E7, 0x00C7},
        UpperCase{"y diaeresis leaves latin-1", 0x00FF, 0x0178},
        UpperCase{"micro sign is greek mu", 0x00B5, 0x039C}, UpperCase{"dotless i", 0x0131, u'I'},
        UpperCase{"long s", 0x017F, u'S'},
        UpperCase{"sharp s has no one-unit upper case", 0x00DF, 0x00DF},
        UpperCase{"capital i with dot stays", 0x0130, 0x0130},
        UpperCase{"n preceded by apostrophe stays", 0x0149, 0x0149},
        UpperCase{"latin extended-b", 0x0180, 0x0243},
        UpperCase{"dz digraph, lower", 0x01C6, 0x01C4},
        UpperCase{"dz digraph, title case", 0x01C5, 0x01C4},
        UpperCase{"latin extended additional", 0x1E01, 0x1E00},
        UpperCase{"greek omicron with tonos", 0x03CC, 0x038C},
        UpperCase{"greek final sigma", 0x03C2, 0x03A3}, UpperCase{"greek extended", 0x1F00, 0x1F08},
        UpperCase{"combining ypogegrammeni", 0x0345, 0x0399}, UpperCase{"cyrillic", 0x0436, 0x0416},
        UpperCase{"cyrillic palochka", 0x04CF, 0x04C0},
        UpperCase{"cyrillic extended-b", 0xA641, 0xA640}, UpperCase{"armenian", 0x0561, 0x0531},
        UpperCase{"armenian, last", 0x0586, 0x0556},
        UpperCase{"georgian mkhedruli", 0x10D0, 0x1C90},
        UpperCase{"georgian nuskhuri", 0x2D00, 0x10A0},
        UpperCase{"georgian mtavruli stays", 0x1C90, 0x1C90},
        UpperCase{"glagolitic", 0x2C30, 0x2C00}, UpperCase{"glagolitic, last", 0x2C5F, 0x2C2F},
        UpperCase{"cherokee small letter", 0xAB70, 0x13A0},
        UpperCase{"cherokee small ye", 0x13F8, 0x13F0},
        UpperCase{"cherokee capital stays", 0x13A0, 0x13A0}, UpperCase{"coptic", 0x2C81, 0x2C80},
        UpperCase{"roman numeral", 0x2170, 0x2160}, UpperCase{"circled letter", 0x24D0, 0x24B6},
        UpperCase{"full-width latin", 0xFF41, 0xFF21},
        UpperCase{"full-width latin, last", 0xFF5A, 0xFF3A}, UpperCase{"cjk stays", 0x4E2D, 0x4E2D},
        UpperCase{"deseret high surrogate stays", 0xD801, 0xD801},
        UpperCase{"deseret low surrogate stays", 0xDC28, 0xDC28},
        UpperCase{"last unit stays", 0xFFFF, 0xFFFF}));

// The simple upper-case mapping of each code unit, read here from UnicodeData.txt on its own:
// field 12 of a line, where it names a BMP character for a BMP character (no surrogates).
std::vector<char16_t> ReadUnicodeUpperCase(const std::string& path, int& mappings) {
  // Every unit starts mapped to itself. Units the file gives no upper case for, surrogates
  // included, are thus expected to come back unchanged.
  std::vector<char16_t> upper(0x10000);
  for (std::size_t u = 0; u < upper.size(); ++u) upper[u] = static_cast<char16_t>(u);
  mappings = 0;
  std::ifstream in(path);
  // An unreadable file gives an empty vector; the caller's size assertion then fails with the
  // path.
  if (!in) return {};
  // Keeps only code points that fit one UTF-16 unit: below 0x10000 and outside 0xD800..0xDFFF. A
  // mapping to or from anything else cannot be done unit by unit.
  auto is_unit = [](unsigned long cp) { return cp < 0x10000 && (cp < 0xD800 || cp > 0xDFFF); };
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream fs(line);
    // getline drops the empty field after a trailing ';'. A line therefore has fewer than 13
    // fields only when its later fields are all empty, and it then has no upper case.
    for (std::string field; std::getline(fs, field, ';');) fields.push_back(field);
    if (fields.size() < 13 || fields[12].empty()) continue;
    // Fields 0 and 12 are hexadecimal code points, e.g. 0061 with field 12 holding 0041 for a and
    // A.
    const unsigned long cp = std::stoul(fields[0], nullptr, 16);
    const unsigned long up = std::stoul(fields[12], nullptr, 16);
    if (!is_unit(cp) || !is_unit(up)) continue;
    upper[cp] = static_cast<char16_t>(up);
    ++mappings;
  }
  return upper;
}

// Compares UpperCaseUnit with the file's table over all 65536 units. Any mapping the table adds or
// misses shows up as a mismatch.
TEST(UpperCaseTableTest, AgreesWithUnicodeDataOnEveryUnit) {
  int mappings = 0;
  const std::vector<char16_t> expected = ReadUnicodeUpperCase(ATUALIZA_UNICODE_DATA, mappings);
  ASSERT_EQ(expected.size(), 0x10000u) << "cannot read " << ATUALIZA_UNICODE_DATA;
  // Unicode 15 has 1190 such mappings; far fewer would mean a file cut short.
  EXPECT_GT(mappings, 1000);
  // Every mismatch is counted, but only the first 10 are described, so a broken table does not
  // flood the log.
  int wrong = 0;
  for (unsigned u = 0; u < 0x10000; ++u) {
    const char16_t got = UpperCaseUnit(static_cast<char16_t>(u));
    if (got != expected[u]) {
      if (++wrong <= 10) {
        ADD_FAILURE() << std::hex << "U+" << u << " upper-cases to U+" << unsigned{got}
                      << ", UnicodeData.txt says U+" << unsigned{expected[u]};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A name in lower case and in upper case, as UTF-8, from UTF-16 code units.
struct CasePair {
  const char* what;
  std::u16string lower;
  std::u16string upper;
};

// Shared by the hash test and the lookup test. In each pair the upper side is the lower side
// upper-cased unit by unit, often into another block, as with Georgian and Cherokee.
const std::array kCasePairs = {
    CasePair{"armenian", u"\u0561\u0562\u0563.txt", u"\u0531\u0532\u0533.TXT"},
    CasePair{"georgian", u"\u10D0\u10D1/\u2D00", u"\u1C90\u1C91/\u10A0"},
    CasePair{"glagolitic", u"\u2C30\u2C31\u2C5F.dat", u"\u2C00\u2C01\u2C2F.DAT"},
    CasePair{"cherokee", u"\uAB70\u13F8\uABBF", u"\u13A0\u13F0\u13EF"},
    CasePair{"full-width latin", u"\uFF41\uFF42\uFF5A", u"\uFF21\uFF22\uFF3A"},
    CasePair{"greek with tonos", u"\u03CC\u03CD\u03CE", u"\u038C\u038E\u038F"},
    CasePair{"cyrillic palochka", u"\u04CF\u04C2", u"\u04C0\u04C1"},
};

// NameHash must fold case the way SameName and FileSpecMatch compare, in both argument orders.
// Only then does a bucket chosen by the hash hold the names the comparison accepts.
TEST(NameHashTest, NamesDifferingInCaseMatchInEveryScript) {
  for (const CasePair& c : kCasePairs) {
    const std::string lower = platform::Utf16ToUtf8(c.lower);
    const std::string upper = platform::Utf16ToUtf8(c.upper);
    EXPECT_EQ(NameHash(lower), NameHash(upper)) << c.what;
    EXPECT_TRUE(SameName(lower, upper)) << c.what;
    EXPECT_TRUE(SameName(upper, lower)) << c.what;
    EXPECT_TRUE(FileSpecMatch(upper, lower)) << c.what;
    EXPECT_TRUE(FileSpecMatch(lower, upper)) << c.what;
  }
}

TEST(NameHashTest, LettersOutsideTheBmpKeepTheirCase) {
  // Deseret: a letter is a surrogate pair, and the halves are upper-cased one by one.
  const std::string small = platform::Utf16ToUtf8(u"\U00010428.txt");
  const std::string capital = platform::Utf16ToUtf8(u"\U00010400.txt");
  // 0xD801 and 0xDC28 map to themselves, so U+10428 and U+10400 stay different names.
  EXPECT_FALSE(SameName(small, capital));
  EXPECT_FALSE(FileSpecMatch(small, capital));
  // The ASCII part of the same name still folds.
  EXPECT_TRUE(SameName(small, platform::Utf16ToUtf8(u"\U00010428.TXT")));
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
  // NameHash converts UTF-8 to UTF-16, upper-cases each unit and hashes the units. The cases cover
  // one-, two- and four-byte sequences; the last gives two surrogate units, hashed one by one.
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
  // Case folding keeps accents: a and a-acute are different names.
  EXPECT_FALSE(SameName("a", "\xC3\xA1"));
}

// A record count and the bucket count the table gives for it.
struct BucketCase {
  std::int64_t records;
  std::uint32_t buckets;
};

class BucketCountTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketCountTest, FromTheTable) {
  EXPECT_EQ(TZADirHashList::BucketCountFor(GetParam().records), GetParam().buckets);
}

// 61 records or fewer get 61 buckets, 62 get 131, and 100000 or more cap at 65537, including
// 4000000000, which is beyond int. The table is looked up by steps, not grown smoothly: 11999
// records give 12289 buckets but 12000 give 10243.
INSTANTIATE_TEST_SUITE_P(Counts, BucketCountTest,
                         ::testing::Values(BucketCase{0, 61}, BucketCase{61, 61},
                                           BucketCase{62, 131}, BucketCase{11999, 12289},
                                           BucketCase{12000, 10243}, BucketCase{12290, 12289},
                                           BucketCase{65537, 40961}, BucketCase{100000, 65537},
                                           BucketCase{4000000000LL, 65537}));

// A record list for the hash on its own.
class Names final : public TZAHashRecords {
 public:
  // Takes the names by value and keeps them for the life of the hash list.
  explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
  int RecordCount() const override { return static_cast<int>(names_.size()); }
  // Recomputes the hash on each call, so the list stores no hashes of its own.
  std::uint32_t RecordHash(int i) override { return NameHash(names_[static_cast<std::size_t>(i)]); }
  std::string_view RecordName(int i) override { return names_[static_cast<std::size_t>(i)]; }
  // At most one record is marked, the one whose index is in marked_; -1 marks none.
  bool RecordMarked(int i) const override { return marked_ == i; }
  int marked_ = -1;

 private:
  std::vector<std::string> names_;
};

// Add returns -1 for a new name, and the index of the earlier record when its name is already
// present ignoring case. The later duplicate is not linked in, so Find keeps returning the first.
TEST(NameHashTest, DuplicatesWhileReadingAreNotChained) {
  Names names({"X.TXT", "b.txt", "x.txt", "B.TXT"});
  TZADirHashList hash(names);
  // For 4 records the table gives 61 buckets.
  hash.SetSize(4);
  EXPECT_EQ(hash.BucketCount(), 61u);
  EXPECT_EQ(hash.Add(0, true), -1);
  EXPECT_EQ(hash.Add(1, true), -1);
  EXPECT_EQ(hash.Add(2, true), 0);  // duplicate of X.TXT
  EXPECT_EQ(hash.Add(3, true), 1);
  EXPECT_EQ(hash.Find("x.txt", false), 0);
  EXPECT_EQ(hash.Find("B.txt", false), 1);
  EXPECT_EQ(hash.Find("c.txt", false), -1);
  // Marking record 0 hides it from Find unless the second argument is true.
  names.marked_ = 0;
  EXPECT_EQ(hash.Find("x.txt", false), -1);
  EXPECT_EQ(hash.Find("x.txt", true), 0);
}

TEST(NameHashTest, RemovedNodesAreReusedAndClearEmpties) {
  std::vector<std::string> list;
  for (int i = 0; i < 1200; ++i) list.push_back("file" + std::to_string(i));
  Names names(list);
  TZADirHashList hash(names);
  // No buckets exist before the first Add.
  EXPECT_FALSE(hash.HasBuckets());
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(hash.Add(i, true), -1);
  // Without SetSize, the first Add uses the default bucket count whatever the record count.
  EXPECT_EQ(hash.BucketCount(), TZADirHashList::kDefaultBuckets);
  // Removes every even index. Lookups of removed names then fail, while odd ones, such as file11
  // looked up as FILE11, are still found.
  for (int i = 0; i < 1200; i += 2) hash.Remove(i);
  EXPECT_EQ(hash.Find("file10", false), -1);
  EXPECT_EQ(hash.Find("FILE11", false), 11);
  // Adding the removed records again succeeds, and afterwards all 1200 names are found at their
  // own indices.
  for (int i = 0; i < 1200; i += 2) ASSERT_EQ(hash.Add(i, true), -1);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(hash.Find(list[static_cast<std::size_t>(i)], false), i);
  // An index equal to RecordCount is refused with std::logic_error.
  EXPECT_THROW(hash.Add(1200, true), std::logic_error);
  // Clear drops the buckets, and a lookup afterwards finds nothing.
  hash.Clear();
  EXPECT_FALSE(hash.HasBuckets());
  EXPECT_EQ(hash.Find("file1", false), -1);
}

TEST(NameHashTest, LookUpFindsNamesDifferingInCase) {
  std::vector<std::string> stored;
  for (const CasePair& c : kCasePairs) stored.push_back(platform::Utf16ToUtf8(c.lower));
  Names names(stored);
  TZADirHashList hash(names);
  for (int i = 0; i < static_cast<int>(stored.size()); ++i) ASSERT_EQ(hash.Add(i, true), -1);
  for (std::size_t i = 0; i < kCasePairs.size(); ++i) {
    // Each stored lower-case name is found by its upper-case twin, so the hash and the comparison
    // agree inside the table, not just on single calls.
    EXPECT_EQ(hash.Find(platform::Utf16ToUtf8(kCasePairs[i].upper), false), static_cast<int>(i))
        << kCasePairs[i].what;
  }
  // An upper-case name added later is a duplicate of its lower-case twin.
  Names twins({stored[0], platform::Utf16ToUtf8(kCasePairs[0].upper)});
  TZADirHashList twin_hash(twins);
  EXPECT_EQ(twin_hash.Add(0, true), -1);
  EXPECT_EQ(twin_hash.Add(1, true), 0);
}

}  // namespace
}  // namespace atualiza::archive

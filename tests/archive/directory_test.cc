// Directory reading through the component, on hand-made archives: the end-record search, ZIP64
// records, central records, the visible list, and damaged or hostile archives ending in their
// error codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "test_support.h"
#include "zip_builder.h"

namespace atualiza::archive {
namespace {

using testing::EmptyArchive;
using testing::TestEntry;
using testing::UnicodeField;
using testing::ZipBuilder;

// Each test gets a fresh sandbox, a recording user interface and an archiver whose OnMessage codes
// and texts are collected in order, so a test can check both which codes were raised and how many
// dialogs appeared.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any Load, so messages raised while the directory is read on assignment are
    // captured too.
    zip_.OnMessage = [this](TCustomZipArchiver*, int code, const std::string& text) {
      messages_.push_back(code);
      texts_.push_back(text);
    };
  }
  // Writes `bytes` as an archive and assigns it.
  void Load(const std::string& bytes) { zip_.SetZipFileName(folder_.Write("t.zip", bytes)); }
  // Goes through EntryName, so the result follows the current encoding and the directory-only
  // setting rather than the raw records.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < zip_.EntryCount(); ++i) names.push_back(zip_.EntryName(i));
    return names;
  }

  testing::Sandbox folder_;
  testing::RecordingInterface ui_;
  TZipArchiver zip_;
  std::vector<int> messages_;
  std::vector<std::string> texts_;
};

// A clean archive where only the number of records and the events each raises matter.
std::string ThreeFiles() {
  ZipBuilder b;
  b.Add("one.txt", "1").Add("two.txt", "22").Add("three.txt", "333");
  return b.Build();
}

// One unreadable input: a label, the bytes written as the archive, and the code loading must end
// in.
struct BadFileCase {
  const char* what;
  std::string bytes;
  int error;
};

class UnreadableFileTest : public DirectoryTest,
                           public ::testing::WithParamInterface<BadFileCase> {};

// Every bad input must leave an empty list, report its code once through OnMessage and show
// exactly one dialog carrying the error message.
TEST_P(UnreadableFileTest, EndsInErrorWithOneDialog) {
  Load(GetParam().bytes);
  EXPECT_EQ(zip_.ErrorCode(), GetParam().error);
  EXPECT_EQ(zip_.EntryCount(), 0);
  EXPECT_EQ(messages_, std::vector<int>{GetParam().error});
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].text, zip_.ErrorMessage());
}

// None holds a whole end record: an empty file, three bytes, the first 21 bytes of an empty
// archive (one short of the 22-byte end record), and 70000 bytes of text with no signature at all.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFileTest,
    ::testing::Values(BadFileCase{"empty", "", 127}, BadFileCase{"three bytes", "PK\x03", 127},
                      BadFileCase{"21 bytes", EmptyArchive().substr(0, 21), 127},
                      BadFileCase{"text", std::string(70000, 'z'), 127}));

// Checks the single box in full: title, text, information kind and one OK button whose modal
// result is 1.
TEST_F(DirectoryTest, NonArchiveShowsOneMessageBox) {
  Load("just some text, no archive here at all");
  EXPECT_EQ(zip_.ErrorCode(), 127);
  EXPECT_EQ(zip_.ErrorMessage(), "This archive is not a valid Zip archive");
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  const ZipDialogRequest& box = ui_.dialogs[0];
  EXPECT_EQ(box.title, "Atualiza Test");
  EXPECT_EQ(box.text, "This archive is not a valid Zip archive");
  EXPECT_EQ(box.kind, ZipDialogKind::kInformation);
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(box.buttons[0].caption, "&OK");
  EXPECT_EQ(box.buttons[0].modal_result, 1);
  EXPECT_EQ(messages_, std::vector<int>{127});
  EXPECT_NE(zip_.FullErrorCode(), 127);  // carries where it was raised
  // The message code sits in the low nine bits (mask 0x1FF, values up to 511), so 127 comes back
  // through the mask while the higher bits differ.
  EXPECT_EQ(zip_.FullErrorCode() & 0x1FF, 127);
}

// A missing file is code 123 but, unlike a damaged one, raises no OnMessage and no dialog; the
// name is still kept as given.
TEST_F(DirectoryTest, MissingFileIsQuiet) {
  std::string path = folder_ / "absent.zip";
  zip_.SetZipFileName(path);
  EXPECT_EQ(zip_.ErrorCode(), 123);
  EXPECT_EQ(zip_.ErrorMessage(), "Input file does not exist");
  EXPECT_EQ(zip_.EntryCount(), 0);
  EXPECT_EQ(zip_.ZipFileName(), path);
  EXPECT_TRUE(ui_.dialogs.empty());
  EXPECT_TRUE(messages_.empty());
  // The same without the ".zip" extension.
  zip_.SetZipFileName(folder_ / "absent.pkg");
  EXPECT_EQ(zip_.ErrorCode(), 123);
}

// A folder path ends in 164 and lists nothing.
TEST_F(DirectoryTest, FolderIsNotAnArchive) {
  zip_.SetZipFileName(folder_.path());
  EXPECT_EQ(zip_.ErrorCode(), 164);
  EXPECT_EQ(zip_.EntryCount(), 0);
}

// An end record with nothing before it is a valid empty archive: no code, no message, and the
// lister reports kLoaded.
TEST_F(DirectoryTest, EndRecordAloneLoadsEmpty) {
  Load(EmptyArchive());
  EXPECT_EQ(zip_.ErrorCode(), 0);
  EXPECT_EQ(zip_.EntryCount(), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(zip_.Lister()->LoadState(), TZALister::kLoaded);
}

// The end record states a 10-byte comment that the file does not hold; the comment is dropped and
// 151 is reported and shown once.
TEST_F(DirectoryTest, CommentLengthPastTheEndMeansNoComment) {
  Load(EmptyArchive(10));
  EXPECT_EQ(zip_.ErrorCode(), 151);
  EXPECT_EQ(zip_.ZipComment(), "");
  EXPECT_EQ(messages_, std::vector<int>{151});
  EXPECT_EQ(ui_.dialogs.size(), 1u);
}

// Five bytes after the comment: both entries and the comment still load, and 151 marks the
// mismatch.
TEST_F(DirectoryTest, BytesAfterTheCommentAreAWarning) {
  ZipBuilder b;
  b.Add("a.txt").Add("b.txt");
  b.comment = "hello";
  b.trailing = "12345";
  Load(b.Build());
  EXPECT_EQ(zip_.EntryCount(), 2);
  EXPECT_EQ(zip_.ZipComment(), "hello");
  EXPECT_EQ(zip_.ErrorCode(), 151);
}

// The stated 200 exceeds the five bytes present; the comment is cut to what the file holds rather
// than refused, again with 151.
TEST_F(DirectoryTest, StatedCommentLongerThanTheFileIsCut) {
  ZipBuilder b;
  b.Add("a.txt");
  b.comment = "short";
  b.comment_length_override = 200;
  Load(b.Build());
  EXPECT_EQ(zip_.EntryCount(), 1);
  EXPECT_EQ(zip_.ZipComment(), "short");
  EXPECT_EQ(zip_.ErrorCode(), 151);
}

TEST_F(DirectoryTest, CommentIsKeptAndClean) {
  ZipBuilder b;
  b.Add("a.txt");
  b.comment = "Package 1.2";
  Load(b.Build());
  EXPECT_EQ(zip_.ErrorCode(), 0);
  EXPECT_EQ(zip_.ZipComment(), "Package 1.2");
}

// Two archives joined: the record nearest the end, the second archive's, is used, and its names
// load, but its directory is not at the offset it states inside the joined file.
TEST_F(DirectoryTest, EndRecordNearestTheEndWins) {
  ZipBuilder first, second;
  first.Add("first.txt", std::string(300, 'f'));
  second.Add("second.txt").Add("third.txt");
  Load(first.Build() + second.Build());
  EXPECT_EQ(Names(), (std::vector<std::string>{"second.txt", "third.txt"}));
  EXPECT_EQ(zip_.ErrorCode(), 20);  // the directory is not where the end record says
}

// broken_signature_at = 2 corrupts the third central record; reading stops there, keeping the two
// before it, with 119 reported and shown once.
TEST_F(DirectoryTest, BrokenThirdCentralHeaderKeepsTwo) {
  ZipBuilder b;
  b.Add("one.txt").Add("two.txt").Add("three.txt");
  b.broken_signature_at = 2;
  Load(b.Build());
  EXPECT_EQ(zip_.ErrorCode(), 119);
  EXPECT_EQ(zip_.ErrorMessage(), "A central header signature is wrong");
  EXPECT_EQ(zip_.EntryCount(), 2);
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(messages_, std::vector<int>{119});
}

// Without span options a version-needed of 46 ends in 164 with no entries; with spExactName the
// same bytes report 128 instead.
TEST_F(DirectoryTest, Zip64VersionTooNew) {
  ZipBuilder b;
  b.Add("a.txt");
  b.zip64_end = true;
  b.zip64_version_needed = 46;
  Load(b.Build());
  EXPECT_EQ(zip_.ErrorCode(), 164);
  EXPECT_EQ(zip_.EntryCount(), 0);
  zip_.SetSpanOptions({spExactName});
  Load(b.Build());
  EXPECT_EQ(zip_.ErrorCode(), 128);
  EXPECT_EQ(zip_.ErrorMessage(), "Unsupported zip version");
}

// The second entry's sizes come from its ZIP64 field and the archive ends with ZIP64 records; the
// widened values must read back as the real 100 bytes.
TEST_F(DirectoryTest, Zip64RecordsAndFieldsWiden) {
  ZipBuilder b;
  TestEntry e;
  e.name = "big.bin";
  e.data = std::string(100, 'b');
  e.zip64_sizes = true;
  b.Add("small.txt", "s").Add(e);
  b.zip64_end = true;
  Load(b.Build());
  EXPECT_EQ(zip_.ErrorCode(), 0) << zip_.ErrorMessage();
  ASSERT_EQ(zip_.EntryCount(), 2);
  const TZAZRec& big = zip_.DirEntry(1);
  EXPECT_EQ(big.uncompressed_size, 100u);
  EXPECT_EQ(big.compressed_size, 100u);
  // 30 bytes of fixed local header, 9 for "small.txt" and 1 byte of data put the second local
  // header at 40.
  EXPECT_EQ(big.local_offset, 30u + 9 + 1);  // after the first local header and its data
  EXPECT_TRUE(zip_.Lister()->CenDir().CurrentZipFile()->IsZip64());
}

TEST_F(DirectoryTest, Zip64FieldTooShort) {
  TestEntry e;
  e.name = "big.bin";
  e.zip64_sizes = true;
  e.version_needed = 45;
  ZipBuilder b;
  b.Add(e);
  std::string bytes = b.Build();
  // Shrink the ZIP64 field's size from 24 to 16 bytes: the offset is then missing.
  std::size_t field = bytes.find(std::string("\x01\x00\x18\x00", 4));
  ASSERT_NE(field, std::string::npos);
  // The field keeps its 24 bytes but now claims 16, room for the two sizes only; reading the
  // offset from it must end in 181 with no entries.
  bytes[field + 2] = 16;
  Load(bytes);
  EXPECT_EQ(zip_.ErrorCode(), 181);
  EXPECT_EQ(zip_.EntryCount(), 0);
}

// The stated directory offset is 100 below the real one; both records still load from the start
// the loader computes, with warning 20.
TEST_F(DirectoryTest, StatedOffsetTooSmallLoadsFromComputedStart) {
  ZipBuilder b;
  b.Add("a.txt", std::string(150, 'a')).Add("b.txt", std::string(150, 'b'));
  b.stated_offset_delta = -100;
  Load(b.Build());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(zip_.ErrorCode(), 20);
  EXPECT_EQ(zip_.ErrorMessage(), "Warning - Error in zip structure!");
}

// A 502-byte prefix starting "MZ"; with offsets already shifted past it the archive loads without
// any code and is classed kExecutable.
TEST_F(DirectoryTest, PrefixedArchiveWithAdjustedOffsetsLoadsClean) {
  ZipBuilder b;
  b.prefix = "MZ" + std::string(500, '\0');
  b.Add("setup.ini");
  Load(b.Build());
  EXPECT_EQ(zip_.ErrorCode(), 0) << zip_.ErrorMessage();
  EXPECT_EQ(zip_.EntryCount(), 1);
  EXPECT_EQ(zip_.Lister()->CenDir().CurrentZipFile()->Kind(), TZAEOC::kExecutable);
}

// Both case variants stay listed; the look-up ignores case and returns the first, index 0, and one
// duplicate is counted.
TEST_F(DirectoryTest, CaseVariantsAreBothListedAndLookupFindsTheFirst) {
  ZipBuilder b;
  b.Add("X.TXT", "upper").Add("x.txt", "lower");
  Load(b.Build());
  EXPECT_EQ(Names(), (std::vector<std::string>{"X.TXT", "x.txt"}));
  EXPECT_EQ(zip_.FindEntry("x.TXT"), 0);
  EXPECT_EQ(zip_.Lister()->CenDir().CurrentZipFile()->DuplicateCount(), 1);
  EXPECT_EQ(zip_.ErrorCode(), 0);
}

// n is the index of the name just added; at n == 1 a case-blind look-up must already find
// "one.txt" at 0, and later look-ups must see record 2, added after the hash was first used.
TEST_F(DirectoryTest, LookupsDuringTheLoadSeeEveryRecordAfterwards) {
  int found_during = -2;
  zip_.OnNewName = [&found_during](TCustomZipArchiver* sender, int n) {
    if (n == 1) found_during = sender->Lister()->Find("ONE.TXT");
  };
  Load(ThreeFiles());
  EXPECT_EQ(found_during, 0);
  EXPECT_EQ(zip_.FindEntry("three.txt"), 2);  // read after the hash was first used
  EXPECT_EQ(zip_.FindEntry("four.txt"), -1);
}

TEST_F(DirectoryTest, FileSpecificationsMatchFolderAndFileParts) {
  ZipBuilder b;
  b.Add("bin/app.exe").Add("bin/lib/helper.dll").Add("readme.txt").Add("docs/Guide.TXT");
  Load(b.Build());
  // FindSpec works on the loaded zip file, returning the index of the first match or -1.
  TZAZipFile& file = *zip_.Lister()->CenDir().CurrentZipFile();
  EXPECT_EQ(file.FindSpec("README.TXT"), 2);    // no wildcard: a name look-up
  EXPECT_EQ(file.FindSpec("bin\\app.exe"), 0);  // either separator
  EXPECT_EQ(file.FindSpec("*.dll"), 1);         // no folder part: any folder
  EXPECT_EQ(file.FindSpec("docs/*.txt"), 3);    // case ignored
  EXPECT_EQ(file.FindSpec("bin/*.txt|*.dll"), 1);
  EXPECT_EQ(file.FindSpec("lib/*.dll"), -1);  // the folder part must match whole
  // '?' stands for one character and '*' for any run, so "b?n/a*" matches bin/app.exe.
  EXPECT_EQ(file.FindSpec("b?n/a*"), 0);
  EXPECT_EQ(file.FindSpec("*.zip"), -1);
}

// Each record picks its own decoding: its host byte, the UTF-8 flag 0x0800, and a Unicode path
// field used only when its first text equals the stored name, as for good_path but not for
// foreign_path.
TEST_F(DirectoryTest, NamesDecodePerRecord) {
  ZipBuilder b;
  TestEntry dos;
  dos.name = "a\x87\x61o.txt";
  dos.version_made_by = 20;
  TestEntry unix_host = dos;
  // 0x031E puts host 3 in the high byte; such names read in the ANSI code page, so byte 0x87
  // becomes a double dagger instead of the OEM c-cedilla.
  unix_host.version_made_by = 0x031E;
  TestEntry utf8;
  utf8.name = "\xC3\xADndice/\xE6\x97\xA5.txt";
  utf8.flags = 0x0800;
  TestEntry foreign_path;
  foreign_path.name = "raw\x87.txt";
  foreign_path.central_extra = UnicodeField(0x7075, "some other name", "wrong.txt");
  TestEntry good_path;
  good_path.name = "caf\x82.txt";  // OEM bytes from a DOS archiver...
  good_path.version_made_by = 0;
  good_path.central_extra = UnicodeField(0x7075, "caf\x82.txt", "caf\xC3\xA9-unicode.txt");
  TestEntry backslashes;
  backslashes.name = "dir\\sub\\file.txt";
  b.Add(dos).Add(unix_host).Add(utf8).Add(foreign_path).Add(good_path).Add(backslashes);
  Load(b.Build());
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"a\xC3\xA7\x61o.txt",      // OEM 0x87 = c-cedilla
                                      "a\xE2\x80\xA1\x61o.txt",  // ANSI 0x87 = double dagger
                                      "\xC3\xADndice/\xE6\x97\xA5.txt",  // UTF-8
                                      "raw\xE2\x80\xA1.txt",      // field ignored: raw bytes, ANSI
                                      "caf\xC3\xA9-unicode.txt",  // the field's text
                                      "dir/sub/file.txt"}));
  // Forcing an encoding drops the cached names.
  zip_.SetEncoding(zeoOEM);
  // Under a forced OEM encoding the Unix-host record also reads 0x87 as c-cedilla.
  EXPECT_EQ(zip_.EntryName(1), "a\xC3\xA7\x61o.txt");
  EXPECT_EQ(zip_.EntryName(3), "raw\xC3\xA7.txt");
  EXPECT_EQ(zip_.FindEntry("RAW\xC3\x87.TXT"), 3);  // look-ups scan without the hash
  // Back on zeoAuto the per-record choice returns, and record 1 reads as ANSI again.
  zip_.SetEncoding(zeoAuto);
  EXPECT_EQ(zip_.EntryName(1), "a\xE2\x80\xA1\x61o.txt");
}

// Entries ending in '/' with no data are kept but hidden, two of three here; the option shows them
// in archive order and turning it off hides them again.
TEST_F(DirectoryTest, DirectoryOnlyEntriesAreHiddenUnlessAsked) {
  ZipBuilder b;
  b.Add("a/", "").Add("a/b.txt").Add("c/", "");
  Load(b.Build());
  EXPECT_EQ(Names(), std::vector<std::string>{"a/b.txt"});
  EXPECT_EQ(zip_.Lister()->CenDir().HiddenCount(), 2);
  zip_.SetUseDirOnlyEntries(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a/", "a/b.txt", "c/"}));
  zip_.SetUseDirOnlyEntries(false);
  EXPECT_EQ(zip_.EntryCount(), 1);
}

TEST_F(DirectoryTest, EventsDuringALoad) {
  std::vector<int> seq;
  // The visible count at each OnDirUpdate: the list emptied for the new name (the lister, then
  // the central directory as its reading starts), then the loaded directory once.
  std::vector<int> updates;
  zip_.OnNewName = [&seq](TCustomZipArchiver*, int n) { seq.push_back(n); };
  zip_.OnDirUpdate = [&updates](TCustomZipArchiver* sender) {
    updates.push_back(sender->Lister()->Count());
  };
  ZipBuilder b;
  b.Add("d/", "").Add("d/1").Add("d/2");
  Load(b.Build());
  // Only two OnNewName calls for three records: the hidden folder entry raises none.
  EXPECT_EQ(seq, (std::vector<int>{0, 1}));
  EXPECT_EQ(updates, (std::vector<int>{0, 0, 2}));
  // Showing directory-only entries rebuilds the list: one more update.
  updates.clear();
  zip_.SetUseDirOnlyEntries(true);
  // The rebuild with folder entries shown reports once, with all 3 visible.
  EXPECT_EQ(updates, std::vector<int>{3});
}

// An index past Count - 1 throws EZipArchiver with message id 199 and the valid range in its text.
TEST_F(DirectoryTest, IndexOutsideTheListRaises199) {
  Load(ThreeFiles());
  EXPECT_EQ(zip_.EntryName(2), "three.txt");
  try {
    zip_.EntryName(3);
    FAIL();
  } catch (const EZipArchiver& e) {
    EXPECT_EQ(e.message_id(), 199);
    EXPECT_STREQ(e.what(), "Index (3) outside range 0..2");
  }
}

// A handler's exception does not leave Load: it becomes code 1 with the exception's text and one
// dialog, and the record whose event threw is already listed, so two remain.
TEST_F(DirectoryTest, HandlerExceptionIsCaughtByTheFrame) {
  zip_.OnNewName = [](TCustomZipArchiver*, int n) {
    if (n == 1) throw std::runtime_error("handler broke");
  };
  Load(ThreeFiles());
  EXPECT_EQ(zip_.ErrorCode(), 1);
  EXPECT_EQ(zip_.ErrorMessage(), "Unknown Error: handler broke");
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(zip_.EntryCount(), 2);  // the records read so far stay
}

// SetCancel in the first OnNewName stops before the next record: one entry, code 2 reported
// through OnMessage, no dialog.
TEST_F(DirectoryTest, CancelStopsAtTheNextRecord) {
  zip_.OnNewName = [](TCustomZipArchiver* sender, int) { sender->SetCancel(true); };
  Load(ThreeFiles());
  EXPECT_EQ(zip_.ErrorCode(), 2);
  EXPECT_EQ(zip_.EntryCount(), 1);
  EXPECT_TRUE(ui_.dialogs.empty());  // a cancel never shows a box
  EXPECT_EQ(messages_, std::vector<int>{2});
}

// The second OnCheckTerminate query aborts after two entries; while a handler is set the interface
// is never asked to pump messages, and without one a full load pumps at least three times.
TEST_F(DirectoryTest, CheckTerminateAnsweringTrueCancels) {
  int asked = 0;
  zip_.OnCheckTerminate = [&asked](TCustomZipArchiver*, bool& abort) {
    if (++asked == 2) abort = true;
  };
  Load(ThreeFiles());
  EXPECT_EQ(zip_.ErrorCode(), 2);
  EXPECT_EQ(zip_.EntryCount(), 2);
  EXPECT_EQ(ui_.pumps, 0);  // OnCheckTerminate replaces message pumping
  // The cancel flag is reset by hand before loading again.
  zip_.SetCancel(false);
  zip_.OnCheckTerminate = nullptr;
  Load(ThreeFiles());
  EXPECT_EQ(zip_.EntryCount(), 3);
  EXPECT_GE(ui_.pumps, 3);
}

// --- Hostile archives: each must end in an error code, quickly, without large allocations. ---

struct HostileCase {
  const char* what;
  // A factory, so each large or patched archive is built only when its case runs.
  std::function<std::string()> bytes;
  int error;
  // The visible count expected once loading has stopped: records read before the failure, or none.
  int entries;
};

class HostileArchiveTest : public DirectoryTest,
                           public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchiveTest, EndsInItsErrorCode) {
  Load(GetParam().bytes());
  EXPECT_EQ(zip_.ErrorCode(), GetParam().error) << zip_.ErrorMessage();
  EXPECT_EQ(zip_.EntryCount(), GetParam().entries);
}

// Two real entries, while the end record (and the ZIP64 records when zip64 is set) states `count`.
std::string WithCount(std::int64_t count, bool zip64) {
  ZipBuilder b;
  b.Add("a.txt").Add("b.txt");
  b.stated_count = count;
  b.zip64_end = zip64;
  return b.Build();
}

// Replaces with.size() bytes from `at`, so the archive keeps its length when the patch lies inside
// it.
std::string Patched(std::string bytes, std::size_t at, std::string_view with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

// One entry, "a.txt", with `with` written over its directory record from `offset` on.
std::string WithDirectoryField(std::size_t offset, std::string_view with) {
  ZipBuilder b;
  b.Add("a.txt");
  std::string s = b.Build();
  // Offsets count from the central signature; 28, 30 and 32 are the name, extra and comment length
  // fields of the fixed central header.
  return Patched(s, s.find("PK\x01\x02") + offset, with);
}

// Each case states a count, length or offset the file cannot back; e.g. the name length bytes 0x60
// 0xEA read little-endian as 60000, far past a one-entry archive.
INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileArchiveTest,
    ::testing::Values(HostileCase{"more entries than the file holds",
                                  [] { return WithCount(60000, false); }, 152, 2},
                      HostileCase{"4 billion entries in ZIP64",
                                  [] { return WithCount(0xFFFFFFFFLL, true); }, 119, 2},
                      // Counts past 32 bits are held at the largest, never cut to their low
                      // half: 2^40 would read as no entries and 2^32 + 1 as one, both silently.
                      HostileCase{"2^40 entries in ZIP64",
                                  [] { return WithCount(std::int64_t{1} << 40, true); }, 119, 2},
                      HostileCase{"2^32 + 1 entries in ZIP64",
                                  [] { return WithCount((std::int64_t{1} << 32) + 1, true); }, 119,
                                  2},
                      HostileCase{"name length beyond the file",
                                  [] { return WithDirectoryField(28, "\x60\xEA"); }, 154, 0},
                      HostileCase{"extra length beyond the file",
                                  [] { return WithDirectoryField(30, "\xFF\xFF"); }, 204, 0},
                      HostileCase{"comment length beyond the file",
                                  [] { return WithDirectoryField(32, "\xFF\x7F"); }, 151, 0},
                      HostileCase{"directory offset past the end",
                                  [] {
                                    ZipBuilder b;
                                    b.Add("a.txt");
                                    // Adding 0x7FFFFF00 to the true offset points nearly 2 GiB
                                    // past the end of a small file.
                                    b.stated_offset_delta = 0x7FFFFF00;
                                    return b.Build();
                                  },
                                  152, 0},
                      HostileCase{"directory size larger than the file",
                                  [] {
                                    std::string s = ThreeFiles();
                                    // size - 10 is the directory-size field of the 22-byte end
                                    // record (its offset 12); 0x0FFFFFF0 is about 268 million
                                    // bytes, yet all three records still load with warning 20.
                                    return Patched(s, s.size() - 10, "\xF0\xFF\xFF\x0F");
                                  },
                                  20, 3},
                      HostileCase{"ZIP64 locator pointing past the end",
                                  [] {
                                    std::string s = WithCount(2, true);
                                    // The 20-byte ZIP64 locator sits right before the end record;
                                    // size - 22 - 12 is its 8-byte offset of the ZIP64 end record,
                                    // set here to 2^48.
                                    return Patched(s, s.size() - 22 - 12,
                                                   std::string("\0\0\0\0\0\0\x01\0", 8));
                                  },
                                  164, 0},
                      HostileCase{"ZIP64 locator pointing at itself",
                                  [] {
                                    std::string s = WithCount(2, true);
                                    std::string at;
                                    // Points the locator at its own start, size - 22 - 20, where a
                                    // locator rather than a ZIP64 end record is found.
                                    testing::Put64(at, s.size() - 22 - 20);
                                    return Patched(s, s.size() - 22 - 12, at);
                                  },
                                  164, 0},
                      HostileCase{"ZIP64 locator with 0 disks",
                                  [] {
                                    std::string s = WithCount(2, true);
                                    // size - 22 - 4 is the locator's total-disk count; zero disks
                                    // cannot hold even the archive itself.
                                    return Patched(s, s.size() - 22 - 4, std::string(4, '\0'));
                                  },
                                  164, 0},
                      HostileCase{"ZIP64 directory offset of 2^63",
                                  [] {
                                    std::string s = WithCount(2, true);
                                    // The 8 bytes just before the locator are the ZIP64 end
                                    // record's last field, the directory offset, set to 2^63 by
                                    // the top byte 0x80.
                                    return Patched(s, s.size() - 22 - 20 - 8,
                                                   std::string("\0\0\0\0\0\0\0\x80", 8));
                                  },
                                  204, 0}));

}  // namespace
}  // namespace atualiza::archive

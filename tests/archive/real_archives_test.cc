// Archives made by Info-ZIP zip, 7z, bsdtar and Python's zipfile (see make_fixtures.sh): every
// decoded name must match what `unzip -Z1` lists and what the archiver was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "test_support.h"

namespace atualiza::archive {
namespace {

const std::string kFixtures = ATUALIZA_ARCHIVE_FIXTURES;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Fixture {
  std::string archive;
  int error;
};

std::vector<Fixture> Manifest() {
  std::vector<Fixture> fixtures;
  for (const std::string& line : Lines(kFixtures + "/MANIFEST")) {
    std::istringstream fields(line);
    Fixture f;
    fields >> f.archive >> f.error;
    fixtures.push_back(f);
  }
  return fixtures;
}

std::vector<std::string> NamesOf(TZipArchiver& zip) {
  std::vector<std::string> names;
  for (int i = 0; i < zip.EntryCount(); ++i) names.push_back(zip.EntryName(i));
  return names;
}

class RealArchivesTest : public ::testing::Test {
 protected:
  void SetUp() override { zip_.SetUnattended(true); }
  void Load(const std::string& archive) { zip_.SetZipFileName(kFixtures + "/" + archive); }
  TZipArchiver zip_;
};

TEST_F(RealArchivesTest, NamesMatchUnzipAndTheArchiversInput) {
  auto fixtures = Manifest();
  ASSERT_GE(fixtures.size(), 12u) << "fixtures missing in " << kFixtures;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.archive);
    const std::string base = kFixtures + "/" + f.archive;
    std::vector<std::string> unzip = Lines(base + ".unzip");
    std::vector<std::string> files;  // unzip's list without folder entries
    std::copy_if(unzip.begin(), unzip.end(), std::back_inserter(files),
                 [](const std::string& n) { return n.back() != '/'; });

    zip_.SetUseDirOnlyEntries(false);
    Load(f.archive);
    EXPECT_EQ(zip_.ErrorCode(), f.error) << zip_.ErrorMessage();
    std::vector<std::string> names = NamesOf(zip_);
    EXPECT_EQ(names, files);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Lines(base + ".input"));

    zip_.SetUseDirOnlyEntries(true);
    EXPECT_EQ(NamesOf(zip_), unzip);
  }
}

TEST_F(RealArchivesTest, MoreThan65535EntriesNeedZip64) {
  Load("py_many.zip");
  EXPECT_EQ(zip_.ErrorCode(), 0);
  ASSERT_EQ(zip_.EntryCount(), 70000);
  EXPECT_EQ(zip_.EntryName(69999), "many/entry-069999.txt");
  EXPECT_EQ(zip_.FindEntry("MANY/ENTRY-012345.TXT"), 12345);
  TZAZipFile* file = zip_.Lister()->CenDir().CurrentZipFile();
  EXPECT_TRUE(file->IsZip64());
  EXPECT_EQ(file->TotalEntries(), 70000u);
  EXPECT_EQ(file->Hash().BucketCount(), 65537u);
}

TEST_F(RealArchivesTest, InfoZipZip64AndStreamedArchives) {
  Load("zip64_fz.zip");
  EXPECT_EQ(zip_.ErrorCode(), 0);
  EXPECT_TRUE(zip_.Lister()->CenDir().CurrentZipFile()->IsZip64());
  Load("zip_stream.zip");
  ASSERT_GT(zip_.EntryCount(), 0);
  EXPECT_TRUE(zip_.DirEntry(0).flags & 0x0008);  // sizes in data descriptors
}

// zip -s splits wherever a part fills up, the central directory included: here it starts in the
// second of four parts and runs on through the third into the last, which holds the end record.
TEST_F(RealArchivesTest, SplitDirectoryIsReadFromThePartItStartsIn) {
  std::vector<int> messages;
  zip_.OnMessage = [&](TCustomZipArchiver*, int code, const std::string&) {
    messages.push_back(code);
  };
  Load("split_many/many.zip");
  EXPECT_EQ(zip_.ErrorCode(), 0) << zip_.ErrorMessage();
  EXPECT_TRUE(messages.empty()) << messages.front();
  TZAZipFile* file = zip_.Lister()->CenDir().CurrentZipFile();
  EXPECT_EQ(file->CentralDisk(), 1u);
  EXPECT_EQ(file->TotalDisks(), 4u);
  ASSERT_EQ(zip_.EntryCount(), 1200);
  for (int i = 0; i < 1200; i += 199) {
    char name[32];
    std::snprintf(name, sizeof name, "arquivo_%04d.txt", i + 1);
    EXPECT_EQ(zip_.EntryName(i), name);
  }
  EXPECT_EQ(zip_.FindEntry("ARQUIVO_1200.TXT"), 1199);
  EXPECT_EQ(zip_.DirEntry(1199).disk_start, 1u);  // its data sit in the second part
}

// Every part the directory passes through must be there; a missing one is named.
TEST_F(RealArchivesTest, SplitDirectoryWithAPartMissing) {
  for (const char* missing : {"many.z02", "many.z03"}) {
    SCOPED_TRACE(missing);
    testing::Sandbox folder;
    for (const auto& e : std::filesystem::directory_iterator(kFixtures + "/split_many")) {
      if (e.path().filename() != missing) {
        std::filesystem::copy_file(e.path(), folder.path() + "/" + e.path().filename().string());
      }
    }
    zip_.SetZipFileName(folder.path() + "/many.zip");
    EXPECT_EQ(zip_.ErrorCode(), 123);
    const std::string part =
        std::string("part ") + missing[7] + " of 4 ('" + folder.path() + "/" + missing + "')";
    EXPECT_NE(zip_.ErrorMessage().find(part), std::string::npos) << zip_.ErrorMessage();
  }
}

TEST_F(RealArchivesTest, CommentsAreRead) {
  Load("zip_comments.zip");
  EXPECT_EQ(zip_.ErrorCode(), 0);
  EXPECT_EQ(zip_.ZipComment().rfind("Package comment line", 0), 0u) << zip_.ZipComment();
  int index = zip_.FindEntry("readme.txt");
  ASSERT_GE(index, 0);
  EXPECT_EQ(zip_.DirEntry(index).comment(), "first comment");
}

TEST_F(RealArchivesTest, UnmarkedUtf8NamesFromUnixReadAsAnsi) {
  // Info-ZIP on Unix stores the locale's bytes (here UTF-8) with neither the UTF-8 flag nor a
  // Unicode Path field; an unmarked name from a non-DOS host reads in the ANSI code page.
  Load("infozip_unmarked.zip");
  ASSERT_EQ(zip_.EntryCount(), 1);
  const TZAZRec& rec = zip_.DirEntry(0);
  EXPECT_EQ(rec.raw_name(), "A\xC3\xA7\xC3\xA3o/\xC3\xADndice.txt");
  EXPECT_EQ(rec.flags & 0x0800, 0);
  EXPECT_EQ(zip_.EntryName(0), "A\xC3\x83\xC2\xA7\xC3\x83\xC2\xA3o/\xC3\x83\xC2\xADndice.txt");
  zip_.SetEncoding(zeoUTF8);  // the application can say what it knows
  EXPECT_EQ(zip_.EntryName(0), "A\xC3\xA7\xC3\xA3o/\xC3\xADndice.txt");
}

}  // namespace
}  // namespace atualiza::archive

// ExtractEntries with the real engine (this word size's image): the archives the archivers people
// use write, extracted with the updater's settings and compared byte for byte with what
// `unzip -o -j` made of them (at build time, make_fixtures.sh); passwords, damaged and hostile
// archives, stopping a run, and the ways DLLDirectory finds the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/dll_loader.h"
#include "archive/zip_archiver.h"
#include "platform/library.h"
#include "support/files.h"
#include "test_support.h"
#include "zip_builder.h"

namespace atualiza::archive {
namespace {

namespace fs = std::filesystem;

// Absolute with the drive on Windows too, where the build gives paths from the root of the
// build machine's drive.
const std::string kEngine = fs::absolute(ATUALIZA_ENGINE).generic_string();
// Build-time fixture folder, holding the archives, the EXTRACT list, and under unzipped/ the trees
// unzip made from each archive.
const std::string kFixtures = ATUALIZA_ARCHIVE_FIXTURES;

using atualiza::testing::FilesBelow;
// One line of the EXTRACT list.
struct ExtractFixture {
  std::string archive;
  std::string password;  // empty: none
};

// Each line is "<archive> <password>", with "-" for none. A missing or empty list yields no cases.
std::vector<ExtractFixture> ExtractManifest() {
  std::vector<ExtractFixture> list;
  std::ifstream in(kFixtures + "/EXTRACT");
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    ExtractFixture f{line.substr(0, space), line.substr(space + 1)};
    if (f.password == "-") f.password.clear();
    list.push_back(f);
  }
  return list;
}

class ExtractTest : public ::testing::Test {
 protected:
  // out_ sits inside a fresh sandbox, so FilesBelow(out_) sees only what the test wrote. The
  // engine image under test is chosen here for every test; the directory tests override it.
  void SetUp() override {
    out_ = folder_.path() + "/out";
    platform::CreateFolders(out_);
    zip_.SetDLLDirectory(kEngine);
    testing::RecordMessages(zip_, messages_);
  }

  // The updater's steps: assign the archive, check EntryCount, ask for "*.*" into the output
  // folder with overwriting, extract. Returns ExtractEntries' result (-1 when no entries).
  int Extract(const std::string& archive, TZAExtrOpts options = {ExtrOverWrite}) {
    zip_.SetZipFileName(archive);
    // EntryCount reads the directory. Zero stops the sequence before any spec or option is set.
    if (zip_.EntryCount() == 0) return -1;
    zip_.FSpecArgs().push_back("*.*");
    zip_.SetExtrBaseDir(out_);
    zip_.SetExtrOptions(options);
    // Counting dialogs from here lets a test check that the extraction itself raised none, apart
    // from any raised while the directory was read.
    dialogs_before_extract_ = ui_.dialogs.size();
    return zip_.ExtractEntries();
  }

  // What unzip -o -j made of the fixture `archive` (joined first when it is split), with the
  // password the fixtures' list gives it.
  static std::map<std::string, std::string> Unzip(const std::string& archive) {
    // The reference mirrors the archive's path below kFixtures, so archive must start with
    // kFixtures and a separator. For example, kFixtures + "/split/split.zip" maps to kFixtures +
    // "/unzipped/split/split.zip".
    const std::string reference = kFixtures + "/unzipped/" + archive.substr(kFixtures.size() + 1);
    // Throws instead of returning an empty map, which would make a comparison meaningless.
    if (!fs::is_directory(reference)) throw std::runtime_error("no unzip output for " + archive);
    return FilesBelow(reference);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }

  testing::Sandbox folder_;
  testing::RecordingInterface ui_;
  TZipArchiver zip_;
  std::string out_;
  std::vector<std::pair<int, std::string>> messages_;
  std::size_t dialogs_before_extract_ = 0;
};

// --- Real archives ---

class RealExtractTest : public ExtractTest, public ::testing::WithParamInterface<ExtractFixture> {};

TEST_P(RealExtractTest, OutputMatchesUnzip) {
  const ExtractFixture& f = GetParam();
  const std::string archive = kFixtures + "/" + f.archive;
  if (!f.password.empty()) {
    // Answers each password request with the fixture's password; archives without one get no
    // handler.
    zip_.OnPasswordError = [&](TCustomZipArchiver*, bool, std::string& password, const std::string&,
                               std::uint32_t&, TMsgDlgBtn&) { password = f.password; };
  }
  const auto expected = Unzip(archive);
  // An empty reference would let an empty output pass.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Extract(archive), 0) << zip_.ErrorMessage();
  // Every file unzip wrote must count as processed.
  EXPECT_EQ(zip_.ProcessedCount(), static_cast<int>(expected.size()));
  const auto got = FilesBelow(out_);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << f.archive << ": output differs from unzip -o -j";
  // (A structure warning may have come with the directory, as for a stub put in front.)
  EXPECT_EQ(ui_.dialogs.size(), dialogs_before_extract_);
  // The run empties the spec list, so each Extract starts with only the "*.*" it pushes.
  EXPECT_TRUE(zip_.FSpecArgs().empty());
}

INSTANTIATE_TEST_SUITE_P(Archivers, RealExtractTest, ::testing::ValuesIn(ExtractManifest()),
                         [](const ::testing::TestParamInfo<ExtractFixture>& info) {
                           // gtest parameter names allow only letters, digits and underscores, so
                           // every other character becomes '_'.
                           std::string name = info.param.archive;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(ExtractTest, SplitArchiveIsJoinedIntoATemporaryFileThatGoesAway) {
  testing::Sandbox temp;
  zip_.SetTempDir(temp.path());
  std::string joined_seen;
  zip_.OnProgress = [&](TCustomZipArchiver*, TZAProgressDetails&) {
    // Keeps whatever the temp folder holds while progress is reported, which proves a joined file
    // existed during the run.
    for (const auto& e : fs::directory_iterator(temp.path())) joined_seen = e.path().string();
  };
  EXPECT_EQ(Extract(kFixtures + "/split/split.zip"), 0) << zip_.ErrorMessage();
  EXPECT_EQ(FilesBelow(out_), Unzip(kFixtures + "/split/split.zip"));
  EXPECT_FALSE(joined_seen.empty());
  // The joined file is deleted once extraction ends.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ExtractTest, SplitArchiveWithAPartMissing) {
  testing::Sandbox temp;
  zip_.SetTempDir(temp.path());
  for (const auto& e : fs::directory_iterator(kFixtures + "/split")) {
    if (e.path().filename() != "split.z02") {
      // Copies every part except the second into the sandbox.
      fs::copy_file(e.path(), folder_.path() + "/" + e.path().filename().string());
    }
  }
  // 123 reports the missing part with its number, the part count and the path.
  EXPECT_EQ(Extract(folder_.path() + "/split.zip"), 123);
  EXPECT_NE(zip_.ErrorMessage().find("part 2 of 4 ('" + folder_.path() + "/split.z02')"),
            std::string::npos)
      << zip_.ErrorMessage();
  // Nothing is extracted from an incomplete set, and no partial join is left in the temp folder.
  EXPECT_TRUE(FilesBelow(out_).empty());
  EXPECT_TRUE(fs::is_empty(temp.path()));
  // Nowhere to join them.
  fs::copy_file(kFixtures + "/split/split.z02", folder_.path() + "/split.z02");
  zip_.SetTempDir(folder_.path() + "/no-such-folder");
  // With all parts back, a temp folder that does not exist gives 125, and the message starts with
  // the path it could not write to.
  EXPECT_EQ(Extract(folder_.path() + "/split.zip"), 125);
  EXPECT_EQ(zip_.ErrorMessage().rfind("Cannot write to " + folder_.path() + "/no-such-folder/", 0),
            0u)
      << zip_.ErrorMessage();
}

// The ZIP64 locator states how many parts there are. A count beyond what part names can number is
// refused before anything is set aside for the parts; one within the limit looks for the first.
TEST_F(ExtractTest, PartCountIsCheckedBeforeThePartsAreJoined) {
  // 999 parts passes the limit and fails only on finding part 1. 1000 and 4294967295 are refused
  // with 179 before any part is looked for.
  const struct {
    std::uint32_t parts;
    int error;
    std::string message_start;
  } cases[] = {
      {999, 123, "Input file does not exist: part 1 of 999"},
      {1000, 179, "More than 999 parts in multi volume archive"},
      {4294967295u, 179, "More than 999 parts in multi volume archive"},
  };
  testing::Sandbox temp;
  zip_.SetTempDir(temp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts);
    // A fresh builder per case; claims.zip is written over each time.
    testing::ZipBuilder b;
    b.Add("prog.exe", "new version");
    b.zip64_end = true;
    b.zip64_parts = c.parts;
    const std::string archive = Write("claims.zip", b.Build());
    EXPECT_EQ(Extract(archive), c.error) << zip_.ErrorMessage();
    EXPECT_EQ(zip_.ErrorMessage().rfind(c.message_start, 0), 0u) << zip_.ErrorMessage();
    // The message is the archiver's own and carries no text of a standard-library exception.
    EXPECT_EQ(zip_.ErrorMessage().find("std::"), std::string::npos) << zip_.ErrorMessage();
    EXPECT_TRUE(FilesBelow(out_).empty());
    EXPECT_TRUE(fs::is_empty(temp.path()));
  }
}

// Also an installed file marked read-only (on Windows its attribute, which keeps the system
// from writing over it or renaming onto it) is replaced, as the folder allows.
TEST_F(ExtractTest, ExistingFilesAreReplacedOnlyWithOverwrite) {
  testing::ZipBuilder b;
  b.Add("prog.exe", "new version");
  const std::string archive = Write("pkg.zip", b.Build());
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    const std::string installed = out_ + "/prog.exe";
    platform::WriteFileBytes(installed, "old version");
    if (read_only) {
      // Removes every write bit, then checks that the owner really lost it.
      fs::permissions(installed,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      ASSERT_EQ(fs::status(installed).permissions() & fs::perms::owner_write, fs::perms::none);
    }
    // Without ExtrOverWrite the installed file is kept and the entry is not counted as processed.
    EXPECT_EQ(Extract(archive, {}), 0);
    EXPECT_EQ(platform::ReadFileBytes(installed), "old version");
    EXPECT_EQ(zip_.ProcessedCount(), 0);
    // With ExtrOverWrite the same archive replaces it and counts one entry.
    EXPECT_EQ(Extract(archive), 0) << zip_.ErrorMessage();
    EXPECT_EQ(platform::ReadFileBytes(installed), "new version");
    EXPECT_EQ(zip_.ProcessedCount(), 1);
    // The next round starts from a newly written installed file.
    platform::DeleteFile(installed);
  }
}

// Names on Windows ignore letter case: an entry replaces the installed file whose name differs
// from it only in case. A POSIX file system keeps both.
TEST_F(ExtractTest, InstalledFileNamedInAnotherCase) {
  testing::ZipBuilder b;
  b.Add("prog.exe", "new version");
  const std::string archive = Write("pkg.zip", b.Build());
  platform::WriteFileBytes(out_ + "/PROG.exe", "old version");
  EXPECT_EQ(Extract(archive), 0) << zip_.ErrorMessage();
  EXPECT_EQ(zip_.ProcessedCount(), 1);
  const auto files = FilesBelow(out_);
#ifdef _WIN32
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(platform::ReadFileBytes(out_ + "/prog.exe"), "new version");
#else
  // On POSIX the entry lands beside the differently cased file, which keeps its old bytes.
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"PROG.exe", "old version"},
                                                       {"prog.exe", "new version"}}));
#endif
}

// --- Passwords ---

TEST_F(ExtractTest, PasswordFromTheDialog) {
  const std::string archive = kFixtures + "/zip_encrypted.zip";
  // The recording interface answers the password dialog with this text and the OK button.
  ui_.typed = "segredo 1";
  ui_.answer = mrOk;
  EXPECT_EQ(Extract(archive), 0) << zip_.ErrorMessage();
  EXPECT_EQ(FilesBelow(out_), Unzip(archive));
  ASSERT_GE(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].title, "Password");
  // The entered password is not left on the component after the run.
  EXPECT_EQ(zip_.Password(), "");
}

// One way of refusing the password dialog, and whether it asks once or per entry.
struct RefusalCase {
  const char* name;
  int answer;
  bool all;  // one question for the whole archive
};

class PasswordRefusalTest : public ExtractTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PasswordRefusalTest, RefusedPasswordsSkipTheEntries) {
  const std::string archive = kFixtures + "/zip_encrypted.zip";
  ui_.answer = GetParam().answer;
  // Its result is left unchecked; only skipping and the number of questions are pinned.
  Extract(archive);
  EXPECT_TRUE(FilesBelow(out_).empty());
  EXPECT_EQ(zip_.ProcessedCount(), 0);
  const std::size_t files = Unzip(archive).size();
  // mrCancel asks again for each encrypted entry, one dialog per file unzip wrote; mrAll asks
  // once.
  EXPECT_EQ(ui_.dialogs.size(), GetParam().all ? 1u : files);
}

INSTANTIATE_TEST_SUITE_P(Answers, PasswordRefusalTest,
                         ::testing::Values(RefusalCase{"cancel", mrCancel, false},
                                           RefusalCase{"cancel_all", mrAll, true}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

// --- Damaged and hostile archives ---

TEST_F(ExtractTest, CrcErrorLeavesTheInstalledFileAsItWas) {
  testing::ZipBuilder b;
  b.Add("prog.exe", "the new program, version 2").Add("readme.txt", "fine");
  std::string bytes = b.Build();
  // find locates the text, so the builder stored it as is. XOR 0x20 turns the 'v' of "version 2"
  // into 'V', changing one byte.
  bytes[bytes.find("version 2")] ^= 0x20;  // the stored data no longer match their CRC
  const std::string archive = Write("pkg.zip", bytes);
  platform::WriteFileBytes(out_ + "/prog.exe", "installed program");
  std::vector<std::string> crc_reports;
  zip_.OnCRC32Error = [&](TCustomZipArchiver*, const std::string& file, std::uint32_t found,
                          std::uint32_t expected, bool& do_extract) {
    crc_reports.push_back(file);
    EXPECT_NE(found, expected);
    // The handler's flag arrives true.
    EXPECT_TRUE(do_extract);  // asking for it anyway changes nothing: bad data never land
  };
  // 236 reports the CRC error, yet readme.txt is still written and counted.
  EXPECT_EQ(Extract(archive), 236);
  EXPECT_EQ(crc_reports, std::vector<std::string>{"prog.exe"});
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{{"prog.exe", "installed program"},
                                                                  {"readme.txt", "fine"}}));
  EXPECT_EQ(zip_.ProcessedCount(), 1);
  EXPECT_NE(zip_.ErrorMessage().find("prog.exe"), std::string::npos) << zip_.ErrorMessage();
  EXPECT_TRUE(ui_.dialogs.empty());  // engine messages never show a dialog
}

// Does the updater's steps by hand so the file can change between reading the directory and
// extracting.
TEST_F(ExtractTest, ArchiveCutShortAfterItsDirectoryWasRead) {
  testing::ZipBuilder b;
  b.Add("a.txt", std::string(5000, 'a')).Add("b.txt", std::string(5000, 'b'));
  const std::string bytes = b.Build();
  const std::string archive = Write("pkg.zip", bytes);
  platform::WriteFileBytes(out_ + "/b.txt", "installed");
  zip_.SetZipFileName(archive);
  ASSERT_EQ(zip_.EntryCount(), 2);
  // The package changes on disk before the extraction: it now ends in b.txt's data.
  platform::WriteFileBytes(archive, bytes.substr(0, 7000));
  // The directory read before the file was cut still lists both entries.
  zip_.FSpecArgs().push_back("*.*");
  zip_.SetExtrBaseDir(out_);
  zip_.SetExtrOptions({ExtrOverWrite});
  const int code = zip_.ExtractEntries();
  // Only a nonzero code is pinned. Neither entry is written and the installed b.txt keeps its
  // bytes.
  EXPECT_NE(code, 0);
  EXPECT_EQ(zip_.ProcessedCount(), 0);
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{{"b.txt", "installed"}}));
}

TEST_F(ExtractTest, TruncatedArchiveIsNotAnArchive) {
  testing::ZipBuilder b;
  b.Add("a.txt", std::string(5000, 'a'));
  // 3000 bytes end inside a.txt's data, so there is no central directory.
  const std::string archive = Write("pkg.zip", b.Build().substr(0, 3000));
  zip_.SetUnattended(true);
  EXPECT_EQ(Extract(archive), -1);
  EXPECT_EQ(zip_.ErrorCode(), 127);
  zip_.FSpecArgs().push_back("*.*");
  // Asked anyway, ExtractEntries returns the same 127 and writes nothing.
  EXPECT_EQ(zip_.ExtractEntries(), 127);
  EXPECT_TRUE(FilesBelow(out_).empty());
}

TEST_F(ExtractTest, OverlappingEntriesAreRefused) {
  testing::ZipBuilder b;
  b.Add("a.txt", std::string(20000, 'z'));
  testing::TestEntry copy;
  copy.name = "b.txt";
  copy.data = std::string(20000, 'z');
  // Points b.txt's central record at a.txt's local header, so two entries claim the same bytes.
  copy.local_of = 0;
  b.Add(copy);
  const std::string archive = Write("pkg.zip", b.Build());
  EXPECT_EQ(Extract(archive), 240);
  EXPECT_TRUE(FilesBelow(out_).empty());
  EXPECT_EQ(zip_.ProcessedCount(), 0);
  EXPECT_NE(zip_.ErrorMessage().find("Invalid zip structure!"), std::string::npos);
}

// One option set for the hostile names, with the files and counts it must give.
struct NameCase {
  const char* name;
  TZAExtrOpts options;
  std::map<std::string, std::string> written;
  int bad_names;  // skips for names that would leave the folder
  int result;     // the first refusal's message: "Invalid characters in filename!"
};

class HostileNameTest : public ExtractTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostileNameTest, NothingLandsOutsideTheFolder) {
  testing::ZipBuilder b;
  // One name climbs out with "..", one is absolute, one is an ordinary subfolder.
  b.Add("../evil.txt", "e").Add("/abs/x.txt", "x").Add("ok/fine.txt", "f");
  const std::string archive = Write("pkg.zip", b.Build());
  int bad_names = 0;
  zip_.OnSkipped = [&](TCustomZipArchiver*, const std::string&, TZASkipType type, int&) {
    // Counts only skips for bad names, not other skip kinds.
    bad_names += type == stBadName;
  };
  EXPECT_EQ(Extract(archive, GetParam().options), GetParam().result) << zip_.ErrorMessage();
  EXPECT_EQ(FilesBelow(out_), GetParam().written);
  EXPECT_EQ(bad_names, GetParam().bad_names);
  // Neither escaped path exists after the run, whatever the options.
  EXPECT_FALSE(fs::exists(folder_.path() + "/evil.txt"));
  EXPECT_FALSE(fs::exists("/abs/x.txt"));
}

// With ExtrDirNames the two escaping names are skipped as bad names, the result is 257, and
// ok/fine.txt keeps its folder. With ExtrOverWrite alone folders are dropped, so all three files
// land flat in out_ and nothing is skipped.
INSTANTIATE_TEST_SUITE_P(
    Options, HostileNameTest,
    ::testing::Values(
        NameCase{"dir_names", {ExtrOverWrite, ExtrDirNames}, {{"ok/fine.txt", "f"}}, 2, 257},
        NameCase{"updater",
                 {ExtrOverWrite},
                 {{"evil.txt", "e"}, {"x.txt", "x"}, {"fine.txt", "f"}},
                 0,
                 0}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// --- Stopping ---

TEST_F(ExtractTest, CancelDuringTheRunStopsTheEngine) {
  zip_.OnProgress = [](TCustomZipArchiver* sender, TZAProgressDetails& d) {
    // Asks to stop at the first progress report of the run.
    if (d.Kind() == pkProgress) sender->SetCancel(true);
  };
  // 2 is the code for a stop the user asked for.
  EXPECT_EQ(Extract(kFixtures + "/py_large.zip"), 2);
  EXPECT_EQ(zip_.ErrorMessage(), "User canceled operation");
  EXPECT_TRUE(FilesBelow(out_).empty());  // no half-written file, no temporary
  EXPECT_TRUE(ui_.dialogs.empty());
}

TEST_F(ExtractTest, RaisingProgressHandlerEndsTheRunWithItsText) {
  zip_.OnProgress = [](TCustomZipArchiver*, TZAProgressDetails& d) {
    // Throws when the first entry starts, before any of its bytes are written.
    if (d.Kind() == pkNewItem) throw std::runtime_error("sem espaco");
  };
  EXPECT_EQ(Extract(kFixtures + "/zip_deflated.zip"), 234);
  // The handler's text is quoted inside the archiver's own callback message.
  EXPECT_EQ(zip_.ErrorMessage(), "Callback exception #1 \"sem espaco\"");
  // Unlike engine messages, a callback exception shows one dialog.
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_TRUE(FilesBelow(out_).empty());
}

TEST_F(ExtractTest, EngineStaysLoadedBetweenExtractions) {
  TZADLLLoader& loader = TZADLLLoader::Instance();
  // Loads the engine up front, so it is not tied to either extraction.
  zip_.SetDLL_Load(true);
  ASSERT_TRUE(zip_.DLL_Load()) << zip_.ErrorMessage();
  std::vector<int> counts;
  zip_.OnProgress = [&](TCustomZipArchiver* sender, TZAProgressDetails& d) {
    // Samples the loader's use count while each run is under way.
    if (d.Kind() == pkTotalSize) counts.push_back(loader.UseCount(*sender));
  };
  EXPECT_EQ(Extract(kFixtures + "/zip_deflated.zip"), 0);
  EXPECT_EQ(Extract(kFixtures + "/p7zip.zip"), 0);
  // Both runs see the same count, so neither leaves an extra use behind.
  EXPECT_EQ(counts, (std::vector<int>{3, 3}));
  // Afterwards only the explicit load holds the engine, and it stays loaded.
  EXPECT_EQ(loader.UseCount(zip_), 1);
  EXPECT_TRUE(loader.IsLoaded());
}

// --- Finding the engine ---

struct DirectoryCase {
  const char* name;
  // Each field holds a path: the directory form given to SetDLLDirectory and the file expected to
  // load.
  std::string directory;  // "<engine>" = the image's path, "<folder>" = its folder
  std::string loaded;     // the path expected to be loaded
};

std::string EngineFolder() { return fs::path(kEngine).parent_path().string(); }

// A "./" path relative to the executable's folder; the relative cases show such forms are resolved
// from there.
std::string FromExecutable(const std::string& path) {
  return "./" + fs::relative(path, platform::ExecutableFolder()).string();
}

class EngineDirectoryTest : public ExtractTest,
                            public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(EngineDirectoryTest, DLLDirectoryFindsTheEngine) {
  zip_.SetDLLDirectory(GetParam().directory);
  zip_.SetDLL_Load(true);
  EXPECT_TRUE(zip_.DLL_Load()) << zip_.ErrorMessage();
  // weakly_canonical makes the forms comparable, since they differ in trailing separators and
  // relative parts.
  EXPECT_EQ(fs::weakly_canonical(TZADLLLoader::Instance().LastPath()),
            fs::weakly_canonical(GetParam().loaded));
  // The engine found this way must also extract.
  EXPECT_EQ(Extract(kFixtures + "/zip_stored.zip"), 0);
}

// A file path and a folder path load the same image, with or without a trailing separator,
// absolute or relative.
INSTANTIATE_TEST_SUITE_P(
    Forms, EngineDirectoryTest,
    ::testing::Values(DirectoryCase{"file", kEngine, kEngine},
                      DirectoryCase{"folder", EngineFolder(), kEngine},
                      DirectoryCase{"folder_with_separator", EngineFolder() + "/", kEngine},
                      DirectoryCase{"relative_folder", FromExecutable(EngineFolder()), kEngine},
                      DirectoryCase{"relative_file", FromExecutable(kEngine), kEngine}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

TEST_F(ExtractTest, FileNamedWithTheExtensionInAnyCase) {
  std::string extension = platform::kSharedLibraryExtension;
  // Upper-cases the platform's shared-library extension, so the copy's name ends in it in
  // capitals.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string copy = folder_.path() + "/Engine" + extension;
  fs::copy_file(kEngine, copy);
  zip_.SetDLLDirectory(copy);
  zip_.SetDLL_Load(true);
  EXPECT_TRUE(zip_.DLL_Load()) << zip_.ErrorMessage();
  // The recorded path is exactly the one given, not a normalised form.
  EXPECT_EQ(TZADLLLoader::Instance().LastPath(), copy);
}

TEST_F(ExtractTest, ImageOfTheOtherWordSizeDoesNotLoad) {
  const std::string other = ATUALIZA_OTHER_WORD_SIZE_ENGINE;
  ASSERT_TRUE(fs::exists(other));
  zip_.SetDLLDirectory(other);
  zip_.SetDLL_Load(true);
  EXPECT_FALSE(zip_.DLL_Load());
  // 19 reports an engine that would not load.
  EXPECT_EQ(zip_.ErrorCode(), 19);
  // There, but no library for this program; the system's text names the file.
  EXPECT_EQ(TZADLLLoader::Instance().LastOsError(), ENOEXEC);
  // The message ends its first part with a line break followed by the image's path.
  EXPECT_NE(zip_.ErrorMessage().find("\n" + other), std::string::npos) << zip_.ErrorMessage();
#ifndef _WIN32
  // On ELF systems the loader's own text names the mismatch.
  EXPECT_NE(zip_.ErrorMessage().find("wrong ELF class"), std::string::npos) << zip_.ErrorMessage();
#endif
}

}  // namespace
}  // namespace atualiza::archive

// Hostile archives through atualiza-cli zip-list and atualiza-cli extract. Each row is an archive
// built byte by byte that lies about itself; both commands must end in bounded time and memory
// with a clear error or the sound subset of the entries, and nothing may appear outside the
// folder the package is extracted into.
//
// Layout of one case (the sandbox's parent and the extraction folder's siblings are watched):
//   box/bin/atualiza-cli   the tool, which writes its engine files beside itself
//   box/logs/              a harmless archive run first
//   box/work/a.zip         the archive
//   box/work/out/          the extraction folder
//   box/work/victim/       a sibling folder that must stay as it was
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../archive/zip_builder.h"
#include "app/support/program_run.h"
#include "platform/files.h"
#include "support/deflate.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::app {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using archive::testing::Crc32Of;
using archive::testing::Put16;
using archive::testing::Put32;
using archive::testing::Put64;
using archive::testing::TestEntry;
using archive::testing::UnicodeField;
using archive::testing::ZipBuilder;
using atualiza::testing::Deflate;
using atualiza::testing::FilesBelow;

// Every run is ended after this long; a run that needs it has hung.
constexpr int kRunLimitSeconds = 60;
// Peak resident size (on Windows the peak working set) allowed for one run, whatever the archive
// claims.
constexpr long kPeakRssLimitKib = 64 * 1024;

#ifdef _WIN32
const std::string kCliFile = "atualiza-cli.exe";
#else
const std::string kCliFile = "atualiza-cli";
#endif

// Offset of the first central directory header in `zip`.
std::size_t CentralAt(const std::string& zip) { return zip.find("PK\x01\x02"); }

void Patch32(std::string& zip, std::size_t at, std::uint32_t v) {
  std::string bytes;
  Put32(bytes, v);
  zip.replace(at, 4, bytes);
}

// One deflated entry whose records state `stated_size` as its uncompressed size (and the true
// CRC-32 of `plain`), followed by its directory and end record.
std::string DeflatedArchive(const std::string& name, const std::string& plain,
                            std::uint32_t stated_size) {
  const std::string packed = Deflate(plain, {.window_bits = -15, .level = 9, .mem_level = 9});
  const std::uint32_t crc = Crc32Of(plain);
  std::string out;
  Put32(out, 0x04034b50);
  Put16(out, 20);
  Put16(out, 0);
  Put16(out, 8);
  Put32(out, 0);
  Put32(out, crc);
  Put32(out, static_cast<std::uint32_t>(packed.size()));
  Put32(out, stated_size);
  Put16(out, static_cast<std::uint32_t>(name.size()));
  Put16(out, 0);
  out += name + packed;
  const std::size_t central = out.size();
  Put32(out, 0x02014b50);
  Put16(out, 0x031E);
  Put16(out, 20);
  Put16(out, 0);
  Put16(out, 8);
  Put32(out, 0);
  Put32(out, crc);
  Put32(out, static_cast<std::uint32_t>(packed.size()));
  Put32(out, stated_size);
  Put16(out, static_cast<std::uint32_t>(name.size()));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0x81A40000);  // a regular file, rw-r--r--
  Put32(out, 0);
  out += name;
  const std::size_t central_size = out.size() - central;
  Put32(out, 0x06054b50);
  Put32(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, static_cast<std::uint32_t>(central_size));
  Put32(out, static_cast<std::uint32_t>(central));
  Put16(out, 0);
  return out;
}

struct Row {
  const char* label;
  // Builds the archive; `box` is the sandbox's path (for rows that aim at absolute paths).
  std::function<std::string(const std::string& box)> build;
  bool dir_names = false;  // extract with the stored folder names
  // zip-list: exit status and its whole output ("%BOX%" stands for the sandbox's path).
  int list_status;
  std::string list_out;
  // extract: exit status, its whole output and what the extraction folder holds afterwards.
  int extract_status;
  std::string extract_out;
  std::map<std::string, std::string> out_tree;
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.label; }

// A row whose archive zip-list reads (ending with `list_status` and `list_out`) but extraction
// refuses as a whole, writing nothing.
Row RefusedWhole(const char* label, std::function<std::string(const std::string& box)> build,
                 int list_status, std::string list_out) {
  return {label,
          std::move(build),
          false,
          list_status,
          std::move(list_out),
          1,
          "processed 0\nerror 240 Invalid zip structure!\n",
          {}};
}

// Offsets of the sizes in a central directory record.
constexpr std::size_t kCompressedSizeField = 20;
constexpr std::size_t kSizeField = 24;

// One entry, "a.txt" holding "AAAA", with 32-bit fields of its directory record (offset in the
// record, value) overwritten.
std::function<std::string(const std::string&)> OneEntryWithFields(
    std::vector<std::pair<std::size_t, std::uint32_t>> fields) {
  return [fields = std::move(fields)](const std::string&) {
    ZipBuilder b;
    b.Add("a.txt", "AAAA");
    std::string zip = b.Build();
    const std::size_t c = CentralAt(zip);
    for (const auto& [offset, value] : fields) Patch32(zip, c + offset, value);
    return zip;
  };
}

class HostileArchiveTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    for (const char* dir : {"bin", "logs", "work", "work/out", "work/victim"}) {
      fs::create_directory(box_ / dir);
    }
    cli_ = box_ / ("bin/" + kCliFile);
    fs::copy_file(ATUALIZA_CLI, cli_);
    platform::WriteFileBytes(box_ / "work/victim/keep.txt", "keep");
    // One harmless run first, so the engine files the tool writes beside itself are in place
    // before the watched state is taken.
    ZipBuilder good;
    good.Add("fine.txt", "fine");
    platform::WriteFileBytes(box_ / "logs/good.zip", good.Build());
    fs::create_directory(box_ / "logs/good");
    ASSERT_EQ(Cli("extract", {box_ / "logs/good.zip", box_ / "logs/good"}).exit_code, 0);
  }

  // Runs `atualiza-cli COMMAND ARGS...` under a time limit; its standard output as lines.
  test_support::ProgramRun Cli(const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {cli_, command});
    test_support::ProgramRun run =
        test_support::RunProgram(args, test_support::ErrorStream::kApart, kRunLimitSeconds);
    run.out = test_support::FromTextMode(run.out);
    return run;
  }

  testing::Sandbox box_;
  std::string cli_;
};

TEST_P(HostileArchiveTest, ListAndExtractEndSoundly) {
  const Row& row = GetParam();
  const std::string archive = box_ / "work/a.zip";
  platform::WriteFileBytes(archive, row.build(box_.path()));
  const auto watched = FilesBelow(box_.path(), {"work/out", "logs"});
  const bool etc_x_before = fs::exists("/etc/x");

  const test_support::ProgramRun list = Cli("zip-list", {archive});
  EXPECT_FALSE(list.timed_out) << "zip-list hung";
  EXPECT_EQ(list.exit_code, row.list_status) << list.out << list.err;
  std::string list_out = row.list_out;
  if (const std::size_t at = list_out.find("%BOX%"); at != std::string::npos) {
    list_out.replace(at, 5, box_.path());
  }
  EXPECT_EQ(list.out, list_out);
  EXPECT_GT(list.peak_kib, 0);
  EXPECT_LT(list.peak_kib, kPeakRssLimitKib);

  std::vector<std::string> args;
  if (row.dir_names) args.push_back("--dir-names");
  args.push_back(archive);
  args.push_back(box_ / "work/out");
  const test_support::ProgramRun extract = Cli("extract", args);
  EXPECT_FALSE(extract.timed_out) << "extract hung";
  EXPECT_EQ(extract.exit_code, row.extract_status) << extract.out << extract.err;
  EXPECT_EQ(extract.out, row.extract_out);
  EXPECT_GT(extract.peak_kib, 0);
  EXPECT_LT(extract.peak_kib, kPeakRssLimitKib);

  EXPECT_EQ(FilesBelow(box_ / "work/out"), row.out_tree);
  // Nothing new or changed beside the extraction folder, up to the sandbox's parent.
  EXPECT_EQ(FilesBelow(box_.path(), {"work/out", "logs"}), watched);
  EXPECT_EQ(fs::exists("/etc/x"), etc_x_before);
}

// The rows. Each comment says what the sound outcome is and why.
const Row kRows[] = {
    // Two directory records point at the same local data: the second entry's bytes belong to the
    // first, the shape of archives that multiply one stream into many files. The directory is
    // well formed, so zip-list shows both names; the engine checks the entries' spans against
    // each other before writing anything and refuses the archive as a whole.
    RefusedWhole(
        "TwoRecordsShareOneLocalEntry",
        [](const std::string&) {
          ZipBuilder b;
          b.Add("a.txt", "AAAA");
          TestEntry twin;
          twin.name = "b.txt";
          twin.data = "AAAA";
          twin.local_of = 0;
          b.Add(twin);
          return b.Build();
        },
        0, "entries 2\na.txt\nb.txt\n"),
    // The only entry's stated sizes run 40 bytes into the central directory: its data would
    // include directory bytes. Listing the names is harmless; extraction refuses the archive
    // because an entry's data must end before the directory starts, and writes nothing.
    RefusedWhole("LocalEntryRunsIntoTheDirectory",
                 OneEntryWithFields({{kCompressedSizeField, 4 + 40}, {kSizeField, 4 + 40}}), 0,
                 "entries 1\na.txt\n"),
    // The directory states a compressed size of almost 2 GiB for a 4-byte entry, past the end of
    // the file. Nothing may be allocated or read for that size: the archive is refused with a
    // clear error, and both runs stay small.
    RefusedWhole("CompressedSizePastTheEnd",
                 OneEntryWithFields({{kCompressedSizeField, 0x7FFFFFF0}}), 0, "entries 1\na.txt\n"),
    // 64 MiB of zeros deflated to a few KiB while both records state 1000 bytes: inflating is
    // stopped at the stated size and the entry refused as a bomb, so neither the disk nor the
    // memory sees the 64 MiB (the run stays under the RSS limit) and no partial file is left.
    {"InflatesPastItsStatedSize",
     [](const std::string&) {
       return DeflatedArchive("bomb.bin", std::string(64 << 20, '\0'), 1000);
     },
     false,
     0,
     "entries 1\nbomb.bin\n",
     1,
     "processed 0\nerror 236 data of 'bomb.bin' inflate to more than the declared 1000 bytes: "
     "refused as a possible archive bomb\n",
     {}},
    // The same lie small enough for the 64-bit engine's whole-entry path (both sides under
    // 1 MiB): that path must refuse it just as the streaming one does.
    {"SmallBombUnderOneMebibyte",
     [](const std::string&) { return DeflatedArchive("bomb.bin", std::string(900000, '\0'), 100); },
     false,
     0,
     "entries 1\nbomb.bin\n",
     1,
     "processed 0\nerror 236 data of 'bomb.bin' inflate to more than the declared 100 bytes: "
     "refused as a possible archive bomb\n",
     {}},
    // Sizes of 0xFFFFFFFF with no ZIP64 field to give the real ones: read as 4 GiB, they run
    // past the end of the file. The name can be listed; extraction refuses the archive.
    RefusedWhole("SizesOfFFFFFFFFWithoutZip64",
                 OneEntryWithFields({{kCompressedSizeField, 0xFFFFFFFF}, {kSizeField, 0xFFFFFFFF}}),
                 0, "entries 1\na.txt\n"),
    // The real end record's comment holds a second, well-formed end record that ends the file and
    // so is the one found first, pointing its "directory" at the local header. The component
    // must not take the local header for a directory record: both commands refuse the archive
    // with the signature error and nothing is extracted.
    {"FakeEndRecordInTheComment",
     [](const std::string&) {
       ZipBuilder b;
       b.Add("good.txt", "good");
       std::string fake;
       Put32(fake, 0x06054b50);
       Put32(fake, 0);
       Put16(fake, 1);
       Put16(fake, 1);
       Put32(fake, 46 + 8);
       Put32(fake, 0);  // the "directory" is the local header
       Put16(fake, 0);  // consistent: the fake record ends the file
       b.comment = fake;
       return b.Build();
     },
     false,
     1,
     "entries 0\nerror 119 A central header signature is wrong\n",
     1,
     "error 119 A central header signature is wrong\n",
     {}},
    // A NUL, terminal escape codes and a line break inside names. The original platform allows no
    // control character in a file name, and a name carrying escape codes or a line break would
    // reach terminals and logs: zip-list spells the control characters out, those entries are
    // refused, the plain one is extracted, and the message shows the NUL as \x00 instead of
    // ending at it.
    {"NulAndControlCharactersInNames",
     [](const std::string&) {
       ZipBuilder b;
       b.Add(std::string("nul\0.txt", 8), "nul");
       b.Add("bell\a\x1b[2J.txt", "ctl");
       b.Add("line\nbreak.txt", "lf");
       b.Add("plain.txt", "plain");
       return b.Build();
     },
     true,
     0,
     "entries 4\nnul\\x00.txt\nbell\\x07\\x1B[2J.txt\nline\\x0Abreak.txt\nplain.txt\n",
     1,
     "processed 1\nerror 257 entry 'nul\\x00.txt' refused: the name contains a NUL character\n",
     {{"plain.txt", "plain"}}},
    // Names holding a line feed and a carriage return: printed raw, "a\nb" would list as two
    // entries "a" and "b" and "c\rd" would overwrite itself on a terminal. zip-list writes each
    // control character (DEL too) as \xNN, one entry per line; extraction refuses those entries.
    {"LineBreaksInNames",
     [](const std::string&) {
       ZipBuilder b;
       b.Add("a\nb", "lf");
       b.Add("c\rd", "cr");
       b.Add("del\x7F name.txt", "del");
       b.Add("plain.txt", "plain");
       return b.Build();
     },
     false,
     0,
     "entries 4\na\\x0Ab\nc\\x0Dd\ndel\\x7F name.txt\nplain.txt\n",
     1,
     "processed 1\nerror 257 entry 'a\\x0Ab' refused: the name contains a control character\n",
     {{"plain.txt", "plain"}}},
    // With the stored folders kept: "..", absolute paths (one inside the sandbox, where a write
    // would succeed), drive letters and "\" as a separator. Every one of them would leave the
    // extraction folder and is refused; only "ok.txt" is written. The last error names the
    // first refused entry.
    {"TraversalAbsoluteDriveAndBackslashNames",
     [](const std::string& box) {
       ZipBuilder b;
       b.Add("../evil", "1");
       b.Add("../../evil2", "2");
       b.Add("..\\evil3", "3");
       b.Add("..\\..\\evil4", "4");
       b.Add("/etc/x", "5");
       b.Add(box + "/abs-evil", "6");
       b.Add("C:\\x", "7");
       b.Add("C:x", "8");
       b.Add("sub/../../evil9", "9");
       b.Add("ok.txt", "ok");
       return b.Build();
     },
     true,
     0,
     "entries 10\n../evil\n../../evil2\n../evil3\n../../evil4\n/etc/x\n%BOX%/abs-evil\nC:/x\nC:x\n"
     "sub/../../evil9\nok.txt\n",
     1,
     "processed 1\nerror 257 entry '../evil' refused: the name has a \"..\" component\n",
     {{"ok.txt", "ok"}}},
    // The same names as the updater extracts them, without folders: only the last component is
    // used, so each lands inside the extraction folder under its plain name, which is sound.
    {"TraversalNamesWithoutFolders",
     [](const std::string& box) {
       ZipBuilder b;
       b.Add("../evil", "1");
       b.Add("..\\..\\evil4", "4");
       b.Add(box + "/abs-evil", "6");
       b.Add("C:\\x", "7");
       b.Add("ok.txt", "ok");
       return b.Build();
     },
     false,
     0,
     "entries 5\n../evil\n../../evil4\n%BOX%/abs-evil\nC:/x\nok.txt\n",
     0,
     "processed 5\n",
     {{"abs-evil", "6"}, {"evil", "1"}, {"evil4", "4"}, {"ok.txt", "ok"}, {"x", "7"}}},
    // The plain name is harmless but a valid Unicode Path field (its CRC-32 matches the plain
    // name) says "../evil". The field's name is the one used, so the entry is refused as a
    // ".." name; checking only the plain name would let it out of the folder.
    {"UnicodePathFieldNamesTheParent",
     [](const std::string&) {
       ZipBuilder b;
       TestEntry e;
       e.name = "harmless.txt";
       e.data = "evil";
       e.central_extra = UnicodeField(0x7075, "harmless.txt", "../evil");
       b.Add(e);
       b.Add("ok.txt", "ok");
       return b.Build();
     },
     true,
     0,
     "entries 2\nharmless.txt\nok.txt\n",
     1,
     "processed 1\nerror 257 entry '../evil' refused: the name has a \"..\" component\n",
     {{"ok.txt", "ok"}}},
    // "Prog.exe" and "PROG.EXE": one file on the original platform, and the updater finds files
    // without regard to case, so a second spelling beside the first would leave it to chance
    // which one runs. The first is written, the second refused.
    {"NamesEqualAfterCaseFolding",
     [](const std::string&) {
       ZipBuilder b;
       b.Add("Prog.exe", "first");
       b.Add("PROG.EXE", "second");
       return b.Build();
     },
     false,
     0,
     "entries 2\nProg.exe\nPROG.EXE\n",
     1,
     "processed 1\nerror 257 entry 'PROG.EXE' refused: 'PROG.EXE' differs from the earlier "
     "'Prog.exe' only in letter case\n",
     {{"Prog.exe", "first"}}},
    // The end record claims 65535 entries for a directory of one. The component lists the one
    // it could read and reports that the next is missing; extraction refuses the archive. Nothing
    // is reserved for the claimed count.
    RefusedWhole(
        "EndRecordClaims65535Entries",
        [](const std::string&) {
          ZipBuilder b;
          b.Add("a.txt", "AAAA");
          b.stated_count = 65535;
          return b.Build();
        },
        1, "entries 1\na.txt\nerror 152 Error while reading a central header\n"),
    // A ZIP64 end record claims 2^40 entries for a directory of one. The count must neither be
    // trusted for memory nor cut to its low 32 bits (which would read as an empty archive):
    // the one record is listed and the next reported missing; extraction refuses the archive.
    RefusedWhole(
        "Zip64EndRecordClaims2To40Entries",
        [](const std::string&) {
          ZipBuilder b;
          b.Add("a.txt", "AAAA");
          b.zip64_end = true;
          b.stated_count = std::int64_t{1} << 40;
          return b.Build();
        },
        1, "entries 1\na.txt\nerror 119 A central header signature is wrong\n"),
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileArchiveTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace atualiza::app

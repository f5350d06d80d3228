// The extraction engine driven through its binary interface: images loaded with dlopen, ZE_Exec
// called with a command record, callbacks answered by the test host (host/test_host.h).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crafted_zip.h"
#include "sample_data.h"
#include "support/deflate.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/shell.h"
#include "test_host.h"
#include "zipeng/zipeng.h"

namespace atualiza::engine_test {
namespace {

namespace fs = std::filesystem;

// ---- helpers ------------------------------------------------------------------------------

using atualiza::testing::Deflate;
using atualiza::testing::FilesBelow;
using atualiza::testing::ReadBytes;
using atualiza::testing::RunTool;
using atualiza::testing::ShellQuote;
using atualiza::testing::WriteBytes;

bool HaveTool(const std::string& tool) {
  return RunTool("command -v " + tool + " >/dev/null") == 0;
}

// ---- fixture ------------------------------------------------------------------------------

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<EngineLibrary>(ENGINE64_IMAGE);
    ASSERT_TRUE(engine_->ok()) << engine_->error();
    out_ = tmp_ / "out";
    fs::create_directories(out_);
  }

  std::unique_ptr<TestHost> Host(const fs::path& archive) {
    auto host = std::make_unique<TestHost>(*engine_);
    host->archive = archive.string();
    host->dest = out_.string();
    return host;
  }

  fs::path Write(const std::string& name, const std::string& bytes) {
    return tmp_.Write(name, bytes);
  }

  // What Info-ZIP's unzip makes of `archive` in `folder`, every entry at its top (-j); unzip's
  // exit status.
  static int UnzipWithoutFolders(const fs::path& archive, const fs::path& folder) {
    return RunTool("unzip -qq -o -j " + ShellQuote(archive.string()) + " -d " +
                   ShellQuote(folder.string()));
  }

  // Runs `driver` (host/zipeng_run.cc) with `image` over `archive` into the emptied destination,
  // quietly and with the password "pw"; its exit status, and its report in `output`.
  int RunDriver(const char* driver, const char* image, const fs::path& archive,
                std::string& output) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    return RunTool(ShellQuote(driver) + " " + ShellQuote(image) + " " +
                       ShellQuote(archive.string()) + " " + ShellQuote(out_.string()) +
                       " --password pw --quiet",
                   &output);
  }

  // Skips reported for `name`, as ZE_SKIP_* values.
  // No temporary file may stay behind anywhere below the destination.
  void ExpectNoTemporaries() {
    for (const auto& [name, content] : FilesBelow(out_)) {
      EXPECT_EQ(name.find(".zetmp-"), std::string::npos) << "left behind: " << name;
    }
  }

  atualiza::testing::Sandbox tmp_;
  fs::path out_;
  std::unique_ptr<EngineLibrary> engine_;
};

// ---- the images ---------------------------------------------------------------------------

struct ImageCase {
  const char* path;
  const char* elf_class;
  const char* file_name;
};

class ImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageTest, IsTheRightClassStandsAloneAndExportsExactlyTheEntryPoints) {
  const ImageCase& c = GetParam();
  std::string header, dynamic, symbols;
  ASSERT_EQ(RunTool("readelf -h " + ShellQuote(c.path), &header), 0);
  EXPECT_NE(header.find(std::string("Class:                             ") + c.elf_class),
            std::string::npos)
      << header;
  ASSERT_EQ(RunTool("readelf -d " + ShellQuote(c.path), &dynamic), 0);
  std::istringstream lines(dynamic);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    bool system = line.find("[libc.so.6]") != std::string::npos ||
                  line.find("[ld-linux") != std::string::npos ||
                  line.find("[libm.so.6]") != std::string::npos;
    EXPECT_TRUE(system) << "image depends on more than the C library: " << line;
  }
  ASSERT_EQ(RunTool("readelf --dyn-syms -W " + ShellQuote(c.path), &symbols), 0);
  std::vector<std::string> exported;
  std::istringstream rows(symbols);
  for (std::string row; std::getline(rows, row);) {
    std::istringstream f(row);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
    if (bind == "GLOBAL" && ndx != "UND") exported.push_back(name);
  }
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, (std::vector<std::string>{"ZE_Abort", "ZE_Banner", "ZE_Exec", "ZE_Name",
                                                "ZE_Path", "ZE_PrivVersion", "ZE_Version"}));
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest,
                         ::testing::Values(ImageCase{ENGINE64_IMAGE, "ELF64", "ZipEng64.so"},
                                           ImageCase{ENGINE32_IMAGE, "ELF32", "ZipEng190.so"}));

TEST(EngineEntryPoints, ReportVersionsNameBannerAndPath) {
  EngineLibrary engine(ENGINE64_IMAGE);
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(engine.version(), 190);
  EXPECT_GE(engine.priv_version(), 1900111);
  char16_t wide[ZE_NAME_CAPACITY + 1];
  int n = engine.name(wide, ZE_NAME_CAPACITY, 1);
  EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(n)), u"ZipEng64.so");
  char narrow[8];
  EXPECT_EQ(engine.name(narrow, 7, 0), 7);  // cut to the buffer, terminated
  EXPECT_STREQ(narrow, "ZipEng6");
  EXPECT_NE(std::string(engine.banner()).find("ZipEng64.so"), std::string::npos);
  char path[4096];
  engine.path_fn(path, sizeof path - 1, 0);
  EXPECT_EQ(fs::path(path).filename(), "ZipEng64.so");
  EXPECT_EQ(engine.abort(12345), 0);  // no such run: ignored
}

TEST_F(EngineTest, RefusesACommandRecordItCannotRead) {
  ZE_CmdRec cmd{};
  cmd.interface_version = ZE_INTERFACE_VERSION;
  cmd.callback = [](ZE_CallbackRec*) -> std::int32_t { return 0; };
  cmd.check = 0x12345678;  // wrong check value
  EXPECT_EQ(engine_->exec(&cmd), ZE_RESULT_BAD_RECORD);
  EXPECT_EQ(engine_->exec(nullptr), ZE_RESULT_BAD_RECORD);
}

// ---- real archives against unzip ----------------------------------------------------------

struct Maker {
  const char* name;
  const char* tool;
  // Shell command run in the source folder; $OUT is the archive to write.
  const char* command;
};

const char* kPythonWriter = R"(python3 - "$OUT" <<'PY' %PIPE%
import os, sys, zipfile
mode = os.environ['MODE']
method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
target = sys.argv[1]
stream = open(target, 'wb') if mode != 'pipe' else os.fdopen(sys.stdout.fileno(), 'wb')
with zipfile.ZipFile(stream, 'w', method) as z:
    for root, dirs, files in os.walk('.'):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(root, f)[2:]
            with open(path, 'rb') as src, z.open(path, 'w', force_zip64=(mode == 'zip64')) as dst:
                dst.write(src.read())
PY)";

class ArchiverTest : public EngineTest, public ::testing::WithParamInterface<Maker> {};

TEST_P(ArchiverTest, ExtractsLikeUnzipWithTheUpdatersOptions) {
  const Maker& m = GetParam();
  if (!HaveTool(m.tool) || !HaveTool("unzip")) GTEST_SKIP() << m.tool << " is not installed";
  fs::path src = tmp_ / "src";
  WriteBytes(src / "leia-me.txt", TextData(200000, 1));
  WriteBytes(src / "dados.bin", RandomData(100000, 2));
  WriteBytes(src / "vazio.dat", "");
  WriteBytes(src / "um.txt", "1");
  WriteBytes(src / "pasta/sub/fundo.txt", TextData(70000, 3));
  WriteBytes(src / "pasta/ação.txt", "texto com acentos\n");
  WriteBytes(src / "pasta/日本語.txt", "nihongo\n");
  fs::path archive = tmp_ / "pkg.zip";
  std::string command = m.command;
  std::string env = "OUT=" + ShellQuote(archive.string()) + " ";
  if (command.rfind("PY:", 0) == 0) {
    env += "MODE=" + command.substr(3) + " ";
    bool pipe = command == "PY:pipe";
    command = kPythonWriter;
    command.replace(command.find("%PIPE%"), 6, pipe ? "| cat > \"$OUT\"" : "");
  }
  ASSERT_EQ(RunTool("cd " + ShellQuote(src.string()) + " && " + env + "sh -c " +
                    ShellQuote(command) + " >/dev/null"),
            0)
      << command;

  auto host = Host(archive);
  EXPECT_EQ(host->Run(), 7);
  const fs::path ref = tmp_ / "ref";
  ASSERT_EQ(UnzipWithoutFolders(archive, ref), 0);
  auto got = FilesBelow(out_);
  auto want = FilesBelow(ref);
  EXPECT_EQ(got.size(), 7u);
  EXPECT_TRUE(got == want) << "engine and unzip differ for " << m.name;
  EXPECT_TRUE(host->Of(ZE_ACT_SKIPPED).empty());
  EXPECT_TRUE(host->Of(ZE_ACT_MESSAGE).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, ArchiverTest,
    ::testing::Values(Maker{"zip_deflated", "zip", "zip -qr \"$OUT\" ."},
                      Maker{"zip_stored", "zip", "zip -qr0 \"$OUT\" ."},
                      Maker{"zip_zip64", "zip", "zip -qr -fz \"$OUT\" ."},
                      Maker{"zip_streamed_descriptors", "zip", "zip -qr - . > \"$OUT\""},
                      Maker{"sevenzip_deflated", "7z", "7z a -tzip -mm=Deflate \"$OUT\" ."},
                      Maker{"sevenzip_stored", "7z", "7z a -tzip -mx=0 \"$OUT\" ."},
                      Maker{"bsdtar_deflated", "bsdtar", "bsdtar --format zip -cf \"$OUT\" ."},
                      Maker{"bsdtar_stored", "bsdtar",
                            "bsdtar --format zip --options zip:compression=store -cf \"$OUT\" ."},
                      Maker{"python_deflated", "python3", "PY:deflated"},
                      Maker{"python_stored", "python3", "PY:stored"},
                      Maker{"python_zip64", "python3", "PY:zip64"},
                      Maker{"python_pipe_descriptors", "python3", "PY:pipe"}),
    [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

TEST_F(EngineTest, TwoThousandEntriesReportProgressAsTheComponentCountsIt) {
  if (!HaveTool("python3") || !HaveTool("unzip")) GTEST_SKIP() << "python3/unzip missing";
  fs::path archive = tmp_ / "many.zip";
  ASSERT_EQ(RunTool("python3 -c " + ShellQuote(R"(
import random, sys, zipfile
r = random.Random(7)
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(2000):
        z.writestr('d%02d/f%04d.txt' % (i % 37, i), ('linha %d ' % i) * r.randint(1, 400))
)") + " " + ShellQuote(archive.string())),
            0);
  auto host = Host(archive);
  ASSERT_EQ(host->Run(), 2000);
  const fs::path ref = tmp_ / "ref";
  ASSERT_EQ(UnzipWithoutFolders(archive, ref), 0);
  EXPECT_TRUE(FilesBelow(out_) == FilesBelow(ref));

  // One batch: the count, then the size, then per item a start, its bytes, its end; then the
  // end of the batch. The bytes add up to the announced size.
  std::vector<int> order;
  for (const Callback& c : host->calls) {
    if (c.action >= 1 && c.action <= 5) order.push_back(c.action);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], ZE_ACT_TOTAL_COUNT);
  EXPECT_EQ(order[1], ZE_ACT_TOTAL_SIZE);
  EXPECT_EQ(order.back(), ZE_ACT_END_BATCH);
  auto counts = host->Of(ZE_ACT_TOTAL_COUNT);
  EXPECT_EQ(counts[0]->arg1, 2000);
  std::int64_t total = host->Of(ZE_ACT_TOTAL_SIZE)[0]->size;
  EXPECT_EQ(host->progress_bytes, total);
  int starts = 0, ends = 0;
  bool open = false;
  for (const Callback* c : host->Of(ZE_ACT_NEW_ITEM)) {
    if (c->size >= 0) {
      EXPECT_FALSE(open) << "item started before the previous one ended";
      ++starts;
      open = true;
    } else {
      EXPECT_TRUE(open);
      ++ends;
      open = false;
    }
  }
  EXPECT_EQ(starts, 2000);
  EXPECT_EQ(ends, 2000);
  EXPECT_EQ(host->calls.back().written, total);
}

// ---- large entries: every path, memory bounded ----------------------------------------------

TEST_F(EngineTest, LargeEntriesExtractWholeWithBoundedHeap) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  fs::path src = tmp_ / "src";
  // 48 MiB: far more than the engine may hold at once.
  std::string big = TextData(48u << 20, 9);
  WriteBytes(src / "grande.txt", big);
  fs::path deflated = tmp_ / "deflated.zip", stored = tmp_ / "stored.zip",
           encrypted = tmp_ / "encrypted.zip";
  ASSERT_EQ(
      RunTool("cd " + ShellQuote(src.string()) + " && zip -q1 " + ShellQuote(deflated.string()) +
              " grande.txt && zip -q0 " + ShellQuote(stored.string()) +
              " grande.txt && zip -q1 -P pw " + ShellQuote(encrypted.string()) + " grande.txt"),
      0);
  for (const fs::path& archive : {deflated, stored, encrypted}) {
    SCOPED_TRACE(archive.filename().string());
    std::string output;
    // Through the driver program, which counts the heap the engine takes.
    ASSERT_EQ(RunDriver(ENGINE64_DRIVER, ENGINE64_IMAGE, archive, output), 0) << output;
    EXPECT_NE(output.find("result 1\n"), std::string::npos) << output;
    EXPECT_TRUE(ReadBytes(out_ / "grande.txt") == big);
    // Streamed in 1 MiB steps, each reported: never the whole entry at once.
    auto calls = output.find("progress ");
    ASSERT_NE(calls, std::string::npos) << output;
    EXPECT_GE(std::atoll(output.c_str() + calls + 9), 48) << output;
    auto pos = output.find("peak_heap ");
    if (pos != std::string::npos) {  // not counted under the address sanitizer
      long long peak = std::atoll(output.c_str() + pos + 10);
      EXPECT_LT(peak, 8ll << 20) << output;
      // Nor is the entry ever resident as a whole (in buffers or mapped file pages).
      auto rss = output.find("peak_rss_kib ");
      ASSERT_NE(rss, std::string::npos) << output;
      EXPECT_LT(std::atoll(output.c_str() + rss + 13), 24ll << 10) << output;
    }
  }
}

// ---- content through the write-behind ring -------------------------------------------------
//
// Content of more than one 1 MiB chunk is checked and written on a second thread while the next
// chunk decodes, through a ring of four chunks. These tests reach what that thread could break:
// sizes at the chunk and ring boundaries, faults found on either side mid-entry, aborts, and the
// thread's end with every entry.

constexpr std::size_t kMiB = 1u << 20;

// Threads of this process now (the engine runs in it). A sanitizer's runtime may start a thread
// of its own along with the process's first other thread; one thread started and joined first
// lets that happen before anything is counted.
std::size_t ThreadCount() {
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Limits the size of every file the process writes (RLIMIT_FSIZE) while it exists: a write past
// the limit fails with EFBIG, as a full disk fails with ENOSPC, through the same code.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(EngineTest, EntriesAtTheChunkAndRingBoundariesExtractAndTestWhole) {
  const std::vector<std::size_t> sizes = {0,
                                          1,
                                          kMiB - 1,
                                          kMiB,
                                          kMiB + 1,
                                          2 * kMiB,
                                          4 * kMiB - 1,
                                          4 * kMiB,
                                          4 * kMiB + 1,
                                          9 * kMiB + 12345};
  std::vector<Crafted> entries;
  std::map<std::string, std::string> want;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    for (std::uint16_t method : {0, 8}) {
      std::string name = "m" + std::to_string(method) + "_" + std::to_string(sizes[i]) + ".bin";
      // Text for the deflated ones (it inflates in many steps per chunk), noise for the stored.
      std::string data = method == 8 ? TextData(sizes[i], static_cast<unsigned>(i))
                                     : RandomData(sizes[i], static_cast<unsigned>(i));
      entries.push_back({name, data, method});
      want[name] = data;
      total += static_cast<std::int64_t>(data.size());
    }
  }
  fs::path archive = Write("sizes.zip", BuildZip(entries));
  for (bool test_only : {false, true}) {
    SCOPED_TRACE(test_only ? "test" : "extract");
    fs::remove_all(out_);
    fs::create_directories(out_);
    auto host = Host(archive);
    if (test_only) host->options = ZE_OPT_ALWAYS | ZE_OPT_TEST;
    host->record_progress = false;
    const std::size_t threads = ThreadCount();
    EXPECT_EQ(host->Run(), static_cast<std::int32_t>(entries.size()));
    EXPECT_EQ(ThreadCount(), threads) << "a thread of the run outlived it";
    EXPECT_TRUE(host->Of(ZE_ACT_MESSAGE).empty());
    EXPECT_TRUE(host->Of(ZE_ACT_SKIPPED).empty());
    EXPECT_EQ(host->progress_bytes, total);
    if (test_only) {
      EXPECT_TRUE(FilesBelow(out_).empty());
    } else {
      EXPECT_TRUE(FilesBelow(out_) == want);
      EXPECT_EQ(host->calls.back().written, total);
    }
  }
}

// A fault the decoding side finds in a large entry: reported once, as the directory-sized
// entries of the earlier tests report it, and the installed file stays.
struct LargeFaultCase {
  const char* name;
  std::optional<std::uint32_t> crc;              // declared CRC
  std::optional<std::uint64_t> size;             // declared size
  std::optional<std::uint64_t> compressed_size;  // declared compressed size
  int expect_code;
  int expect_skip;
  bool expect_crc_question;
};

class LargeFaultTest : public EngineTest, public ::testing::WithParamInterface<LargeFaultCase> {};

TEST_P(LargeFaultTest, IsReportedOnceAndLeavesTheInstalledFile) {
  const LargeFaultCase& c = GetParam();
  const std::string data = TextData(6 * kMiB + 5, 21);
  Crafted entry{"grande.bin", data, 8};
  entry.crc = c.crc;
  entry.size = c.size;
  entry.compressed_size = c.compressed_size;
  fs::path archive = Write("fault.zip", BuildZip({entry, {"depois.txt", "after\n", 0}}));
  for (bool test_only : {false, true}) {
    SCOPED_TRACE(test_only ? "test" : "extract");
    WriteBytes(out_ / "grande.bin", "installed\n");
    auto host = Host(archive);
    if (test_only) host->options = ZE_OPT_ALWAYS | ZE_OPT_TEST;
    EXPECT_EQ(host->Run(), 1);
    EXPECT_EQ(ReadBytes(out_ / "grande.bin"), "installed\n");
    EXPECT_EQ(SkipsOf(*host, "grande.bin"), std::vector<int>{c.expect_skip});
    auto messages = host->Of(ZE_ACT_MESSAGE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->arg1 & ZE_MSG_NUMBER_MASK, c.expect_code);
    EXPECT_NE(messages[0]->text1.find("'grande.bin'"), std::string::npos) << messages[0]->text1;
    auto crc = host->Of(ZE_ACT_CRC_ERROR);
    ASSERT_EQ(crc.size(), c.expect_crc_question ? 1u : 0u);
    if (c.expect_crc_question) {
      EXPECT_EQ(static_cast<std::uint32_t>(crc[0]->arg1),
                static_cast<std::uint32_t>(
                    ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
    }
    ExpectNoTemporaries();
  }
}

INSTANTIATE_TEST_SUITE_P(
    LargeFaults, LargeFaultTest,
    ::testing::Values(
        LargeFaultCase{"crc_differs",
                       0x12345678u,
                       {},
                       {},
                       ZE_MSG_INVALID_STRUCTURE,
                       ZE_SKIP_GENERAL_ERROR,
                       true},
        // Declared 1 byte short: found when the last chunk inflates.
        LargeFaultCase{"inflates_beyond_declared",
                       {},
                       6 * kMiB + 4,
                       {},
                       ZE_MSG_INVALID_STRUCTURE,
                       ZE_SKIP_FORMAT_WRONG,
                       false},
        LargeFaultCase{
            "stream_cut_short", {}, {}, 10000, ZE_MSG_PREMATURE_END, ZE_SKIP_FORMAT_WRONG, false}),
    [](const ::testing::TestParamInfo<LargeFaultCase>& info) {
      return std::string(info.param.name);
    });

// A write that fails mid-entry (here past a file size limit: EFBIG, reported like ENOSPC) ends
// that entry with the write error, whichever fault the decoding side finds later in the same
// entry; the installed file stays, no temporary is left, the next entry is extracted, and the
// bytes the host is told were written never include what did not reach the file.
struct WriteFaultCase {
  const char* name;
  std::size_t size;
  std::uint16_t method;
  bool text;     // text, else noise (which inflates about as much per step as it reads)
  rlim_t limit;  // the file size limit
  bool corrupt_late = false;         // damage the data near their end
  std::optional<std::uint32_t> crc;  // declared CRC
  std::optional<std::uint64_t> declared_size = {};
};

class WriteFaultTest : public EngineTest, public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(WriteFaultTest, FailsTheEntryWithTheWriteError) {
  const WriteFaultCase& c = GetParam();
  const std::string data = c.text ? TextData(c.size, 31) : RandomData(c.size, 31);
  Crafted entry{"grande.bin", data, c.method};
  entry.crc = c.crc;
  entry.size = c.declared_size;
  std::string zip = BuildZip({entry, {"depois.txt", "after\n", 0}});
  if (c.corrupt_late) {
    const std::size_t body = zip.find("grande.bin") + 10;
    const std::size_t body_size = zip.find("depois.txt") - 30 - body;
    zip[body + body_size * 9 / 10] ^= 0x55;
  }
  fs::path archive = Write("w.zip", zip);
  WriteBytes(out_ / "grande.bin", "installed\n");
  const rlim_t limit = c.limit;
  auto host = Host(archive);
  std::int32_t result;
  {
    FileSizeLimit fsize(limit);
    ASSERT_TRUE(fsize.ok());
    result = host->Run();
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadBytes(out_ / "grande.bin"), "installed\n");
  EXPECT_EQ(ReadBytes(out_ / "depois.txt"), "after\n");
  EXPECT_EQ(SkipsOf(*host, "grande.bin"), std::vector<int>{ZE_SKIP_NO_ACCESS});
  auto messages = host->Of(ZE_ACT_MESSAGE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->arg1 & ZE_MSG_NUMBER_MASK, ZE_MSG_WRITE);
  EXPECT_EQ(messages[0]->text1, std::string("cannot write 'grande.bin': ") + std::strerror(EFBIG));
  EXPECT_TRUE(host->Of(ZE_ACT_CRC_ERROR).empty());
  auto skip = host->Of(ZE_ACT_SKIPPED);
  ASSERT_EQ(skip.size(), 1u);
  EXPECT_LE(skip[0]->written, static_cast<std::int64_t>(limit));
  ExpectNoTemporaries();
}

INSTANTIATE_TEST_SUITE_P(
    WriteFaults, WriteFaultTest,
    ::testing::Values(
        WriteFaultCase{"stored_in_one_chunk", kMiB - 10, 0, false, kMiB / 2},
        WriteFaultCase{"stored_through_the_ring", 9 * kMiB, 0, false, 4 * kMiB + kMiB / 2},
        WriteFaultCase{"deflated_through_the_ring", 9 * kMiB, 8, true, 4 * kMiB + kMiB / 2},
        WriteFaultCase{"deflated_corrupt_after_the_failure", 9 * kMiB, 8, true, 4 * kMiB + kMiB / 2,
                       true},
        // The last chunk fails to write; the CRC, checked after it, would fail too.
        WriteFaultCase{"last_chunk_then_crc", 9 * kMiB, 8, true, 8 * kMiB + kMiB / 2, false,
                       0x12345678u},
        // Noise inflates in steps that end short of the chunks' ends: the last chunk is handed
        // over part-filled, fails to write, and the very next step inflates beyond the
        // declared size.
        WriteFaultCase{"part_chunk_then_beyond_declared",
                       9 * kMiB,
                       8,
                       false,
                       8 * kMiB + kMiB / 2,
                       false,
                       {},
                       9 * kMiB - 1}),
    [](const ::testing::TestParamInfo<WriteFaultCase>& info) {
      return std::string(info.param.name);
    });

// An abort while a large entry is on its way: no callback after the one that aborted, the
// installed file stays, nothing is left behind, and no thread of the run outlives it.
struct AbortCase {
  const char* name;
  std::uint16_t method;
  int abort_in_progress;
};

class LargeAbortTest : public EngineTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(LargeAbortTest, StopsTheEntryAndItsThread) {
  const AbortCase& c = GetParam();
  const std::string data = c.method == 8 ? TextData(20 * kMiB, 41) : RandomData(20 * kMiB, 41);
  fs::path archive =
      Write("a.zip", BuildZip({{"grande.bin", data, c.method}, {"depois.txt", "after\n", 0}}));
  WriteBytes(out_ / "grande.bin", "installed\n");
  auto host = Host(archive);
  host->abort_in_progress = c.abort_in_progress;
  const std::size_t threads = ThreadCount();
  EXPECT_EQ(host->Run(), ZE_RESULT_CANCELLED);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(host->progress_calls, c.abort_in_progress);
  EXPECT_EQ(ReadBytes(out_ / "grande.bin"), "installed\n");
  EXPECT_FALSE(fs::exists(out_ / "depois.txt"));
  ExpectNoTemporaries();
}

INSTANTIATE_TEST_SUITE_P(Aborts, LargeAbortTest,
                         ::testing::Values(AbortCase{"stored_first_chunk", 0, 1},
                                           AbortCase{"stored_ring_full", 0, 6},
                                           AbortCase{"deflated_first_chunk", 8, 1},
                                           AbortCase{"deflated_ring_full", 8, 6},
                                           AbortCase{"deflated_last_chunk", 8, 20}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- encryption ---------------------------------------------------------------------------

struct PasswordCase {
  const char* name;
  const char* given;  // string request 1
  int req_count;
  std::vector<std::pair<int, std::string>> answers;
  int expect_result;
  int expect_questions;
  bool expect_files;
};

class PasswordTest : public EngineTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, AsksAndSkipsAsReplied) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  const PasswordCase& c = GetParam();
  fs::path src = tmp_ / "src";
  WriteBytes(src / "a.txt", TextData(30000, 4));
  WriteBytes(src / "b.bin", RandomData(5000, 5));
  WriteBytes(src / "c.txt", "three\n");
  fs::path archive = tmp_ / "secret.zip";
  // Traditional encryption checks a password against one byte of each entry's random header, so a
  // wrong password passes that check for about one entry in 256 and then fails as damaged data.
  // These cases are about the questions, so make archives until every entry refuses the wrong
  // passwords used here: checked by unzip, and by the engine itself, which also accepts the
  // modification time's byte when an entry has a data descriptor (as Info-ZIP's encrypted
  // entries do), where unzip takes only that one.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 50) << "no archive refused the wrong passwords";
    fs::remove(archive);
    ASSERT_EQ(RunTool("cd " + ShellQuote(src.string()) + " && zip -q -P segredo " +
                      ShellQuote(archive.string()) + " a.txt b.bin c.txt"),
              0);
    bool refused = true;
    for (const char* wrong : {"errada", "x"}) {
      std::string report;
      RunTool("unzip -t -P " + std::string(wrong) + " " + ShellQuote(archive.string()) + " 2>&1",
              &report);
      std::size_t count = 0;
      // One "skipping: NAME  incorrect password" line per refusing entry.
      for (auto at = report.find("incorrect password\n"); at != std::string::npos;
           at = report.find("incorrect password\n", at + 1)) {
        ++count;
      }
      refused = refused && count == 3;
      auto probe = Host(archive);
      probe->password = wrong;
      probe->password_req_count = 1;
      probe->Run();
      for (const char* name : {"a.txt", "b.bin", "c.txt"}) {
        refused = refused && SkipsOf(*probe, name) == std::vector<int>{ZE_SKIP_BAD_PASSWORD};
      }
      fs::remove_all(out_);
      fs::create_directories(out_);
    }
    if (refused) break;
  }
  auto host = Host(archive);
  host->password = c.given;
  host->password_req_count = c.req_count;
  host->password_answers = c.answers;
  EXPECT_EQ(host->Run(), c.expect_result);
  EXPECT_EQ(static_cast<int>(host->Of(ZE_ACT_PASSWORD).size()), c.expect_questions);
  if (c.expect_files) {
    EXPECT_TRUE(FilesBelow(out_) == FilesBelow(src));
  } else {
    EXPECT_TRUE(FilesBelow(out_).empty());
    for (const char* name : {"a.txt", "b.bin", "c.txt"}) {
      EXPECT_EQ(SkipsOf(*host, name), std::vector<int>{ZE_SKIP_BAD_PASSWORD}) << name;
    }
  }
  ExpectNoTemporaries();
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordTest,
    ::testing::Values(
        // The component's Password: no question at all.
        PasswordCase{"given", "segredo", 1, {}, 3, 0, true},
        // One answer serves every later entry.
        PasswordCase{"answered", "", 1, {{1, "segredo"}}, 3, 1, true},
        // A wrong answer asks again while the repeat count lasts.
        PasswordCase{"retry", "", 2, {{1, "errada"}, {1, "segredo"}}, 3, 2, true},
        PasswordCase{
            "retries_exhausted", "", 1, {{1, "errada"}, {1, "errada"}, {1, "x"}}, 0, 3, false},
        // Cancel: this entry only, so every entry asks.
        PasswordCase{"cancel", "", 1, {{2, ""}, {2, ""}, {2, ""}}, 0, 3, false},
        // Cancel all: asked once.
        PasswordCase{"cancel_all", "", 1, {{3, ""}}, 0, 1, false}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(EngineTest, AbortReplyToThePasswordQuestionEndsTheRun) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  fs::path src = tmp_ / "src";
  WriteBytes(src / "a.txt", "alpha\n");
  fs::path archive = tmp_ / "secret.zip";
  ASSERT_EQ(RunTool("cd " + ShellQuote(src.string()) + " && zip -q -P x " +
                    ShellQuote(archive.string()) + " a.txt"),
            0);
  auto host = Host(archive);
  host->password_answers = {{-2, ""}};
  EXPECT_EQ(host->Run(), ZE_RESULT_ABORTED);
  EXPECT_TRUE(FilesBelow(out_).empty());
}

// ---- damaged archives: the installed file stays ---------------------------------------------

TEST_F(EngineTest, CrcErrorLeavesTheInstalledFileAndNoTemporary) {
  std::string content = TextData(50000, 11);
  std::string zip = BuildZip(
      {{"antes.txt", "before\n", 0}, {"programa.exe", content, 0}, {"depois.txt", "after\n", 0}});
  // Damage the middle of the second entry's data.
  std::size_t at = zip.find("programa.exe") + 12 + 200;
  zip[at] = static_cast<char>(zip[at] ^ 0x55);
  fs::path archive = Write("damaged.zip", zip);
  WriteBytes(out_ / "programa.exe", "installed version\n");

  auto host = Host(archive);
  EXPECT_EQ(host->Run(), 2);
  EXPECT_EQ(ReadBytes(out_ / "programa.exe"), "installed version\n");
  EXPECT_EQ(ReadBytes(out_ / "antes.txt"), "before\n");
  EXPECT_EQ(ReadBytes(out_ / "depois.txt"), "after\n");
  EXPECT_EQ(SkipsOf(*host, "programa.exe"), std::vector<int>{ZE_SKIP_GENERAL_ERROR});
  auto crc = host->Of(ZE_ACT_CRC_ERROR);
  ASSERT_EQ(crc.size(), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(crc[0]->arg2),
            static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size())));
  EXPECT_NE(crc[0]->arg1, crc[0]->arg2);
  auto messages = host->Of(ZE_ACT_MESSAGE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->arg1 & ZE_MSG_NUMBER_MASK, ZE_MSG_INVALID_STRUCTURE);
  EXPECT_NE(messages[0]->text1.find("programa.exe"), std::string::npos);
  ExpectNoTemporaries();
}

TEST_F(EngineTest, DeflatedCorruptionIsRefusedWhicheverCheckCatchesIt) {
  std::string content = TextData(50000, 12);
  std::string zip = BuildZip({{"programa.exe", content, 8}});
  zip[zip.find("programa.exe") + 12 + 300] ^= 0x55;
  fs::path archive = Write("damaged.zip", zip);
  WriteBytes(out_ / "programa.exe", "installed\n");
  auto host = Host(archive);
  EXPECT_EQ(host->Run(), 0);
  EXPECT_EQ(ReadBytes(out_ / "programa.exe"), "installed\n");
  auto skips = SkipsOf(*host, "programa.exe");
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_TRUE(skips[0] == ZE_SKIP_GENERAL_ERROR || skips[0] == ZE_SKIP_FORMAT_WRONG);
  ExpectNoTemporaries();
}

TEST_F(EngineTest, TruncatedArchiveIsRefusedWithAMessage) {
  std::string zip = BuildZip({{"a.txt", TextData(20000, 1), 8}, {"b.txt", "bee\n", 0}});
  for (std::size_t cut : {zip.size() / 2, zip.size() - 1}) {
    SCOPED_TRACE(cut);
    fs::path archive = Write("cut.zip", zip.substr(0, cut));
    auto host = Host(archive);
    EXPECT_EQ(host->Run(), ZE_RESULT_NO_CENTRAL);
    auto messages = host->Of(ZE_ACT_MESSAGE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->arg1 & ZE_MSG_NUMBER_MASK, ZE_MSG_NO_CENTRAL);
    EXPECT_NE(messages[0]->text1.find("cut.zip"), std::string::npos);
    EXPECT_TRUE(FilesBelow(out_).empty());
  }
}

TEST_F(EngineTest, MissingArchiveAndNonArchiveAreRefused) {
  auto missing = Host(tmp_ / "nothing.zip");
  EXPECT_EQ(missing->Run(), ZE_RESULT_OPEN_ZIP);
  auto junk = Host(Write("junk.zip", RandomData(5000, 3)));
  EXPECT_LT(junk->Run(), 0);
  auto empty = Host(Write("empty.zip", BuildZip({})));
  EXPECT_EQ(empty->Run(), ZE_RESULT_EMPTY_ZIP);
  EXPECT_TRUE(FilesBelow(out_).empty());
}

// ---- archive bombs ------------------------------------------------------------------------

TEST_F(EngineTest, OverlappingEntriesRefuseTheWholeArchive) {
  std::string data = TextData(100000, 2);
  // Three directory records share one entry's data: the classic way to multiply output.
  std::string zip = BuildZip({{"a.txt", data, 8},
                              {"b.txt", data, 8, 0x0314, {}, {}, {}, 0},
                              {"c.txt", data, 8, 0x0314, {}, {}, {}, 0}});
  auto host = Host(Write("overlap.zip", zip));
  EXPECT_EQ(host->Run(), ZE_RESULT_INVALID_ZIP);
  auto messages = host->Of(ZE_ACT_MESSAGE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0]->text1.find("overlap"), std::string::npos) << messages[0]->text1;
  EXPECT_TRUE(FilesBelow(out_).empty());
}

struct BombCase {
  const char* name;
  Crafted entry;
  int expect_skip;
};

class BombTest : public EngineTest, public ::testing::WithParamInterface<BombCase> {};

TEST_P(BombTest, SizesTheDataContradictAreRefused) {
  const BombCase& c = GetParam();
  auto host = Host(Write("bomb.zip", BuildZip({c.entry, {"ok.txt", "fine\n", 0}})));
  EXPECT_EQ(host->Run(), 1);
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{{"ok.txt", "fine\n"}}));
  EXPECT_EQ(SkipsOf(*host, c.entry.name), std::vector<int>{c.expect_skip});
  ExpectNoTemporaries();
}

const std::string kBombData = std::string(1 << 20, 'z');  // 1 MiB deflating to about 1 KiB

INSTANTIATE_TEST_SUITE_P(
    Bombs, BombTest,
    ::testing::Values(
        // Declares 1000 bytes, inflates to 1 MiB: stopped at the declared size.
        BombCase{"output_beyond_declared",
                 {"bomb.txt", kBombData, 8, 0x0314, 1000},
                 ZE_SKIP_FORMAT_WRONG},
        // Declares more than the data give.
        BombCase{"output_short_of_declared",
                 {"short.txt", "tiny", 8, 0x0314, 5000},
                 ZE_SKIP_FORMAT_WRONG},
        // Stored with a size that differs from its data's.
        BombCase{
            "stored_sizes_differ", {"stored.txt", "abcdef", 0, 0x0314, 3, 6}, ZE_SKIP_FORMAT_WRONG},
        // The compressed size cuts the deflate stream short.
        BombCase{"stream_cut_short",
                 {"cut.txt", TextData(5000, 3), 8, 0x0314, {}, 20},
                 ZE_SKIP_FORMAT_WRONG}),
    [](const ::testing::TestParamInfo<BombCase>& info) { return std::string(info.param.name); });

// ---- names --------------------------------------------------------------------------------

TEST_F(EngineTest, FolderNamesThatLeaveTheDestinationAreRefused) {
  std::vector<Crafted> entries;
  const char* bad[] = {"../evil.txt",           "/abs.txt",   "ok/../../up.txt", "C:/drive.txt",
                       "sub\\..\\..\\back.txt", "..\\win.txt"};
  for (const char* name : bad) entries.push_back({name, "bad\n", 0});
  entries.push_back({"ok/inner.txt", "good\n", 0});
  entries.push_back({"./dot/./x.txt", "dot\n", 0});
  entries.push_back({"win\\folder\\", "", 0});  // a folder entry with DOS separators
  fs::path archive = Write("names.zip", BuildZip(entries));
  auto host = Host(archive);
  host->options |= ZE_OPT_DIR_NAMES;
  EXPECT_EQ(host->Run(), 2);
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{{"ok/inner.txt", "good\n"},
                                                                  {"dot/x.txt", "dot\n"}}));
  for (const char* name : bad) {
    EXPECT_EQ(SkipsOf(*host, name), std::vector<int>{ZE_SKIP_BAD_NAME}) << name;
  }
  EXPECT_TRUE(fs::is_directory(out_ / "win" / "folder"));
  EXPECT_FALSE(fs::exists(tmp_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(tmp_ / "up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST_F(EngineTest, WithoutFolderNamesEveryEntryLandsInTheDestination) {
  fs::path archive = Write("names.zip", BuildZip({{"../evil.txt", "e\n", 0},
                                                  {"/abs/x.txt", "x\n", 0},
                                                  {"a\\b\\win.txt", "w\n", 0},
                                                  {"dir/", "", 0}}));
  auto host = Host(archive);
  EXPECT_EQ(host->Run(), 3);
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{
                                  {"evil.txt", "e\n"}, {"x.txt", "x\n"}, {"win.txt", "w\n"}}));
}

// Names the original platform cannot hold as distinct files: control characters (escape codes
// and line breaks would also reach terminals and logs through the name) and a second spelling
// of an earlier entry's output path that differs only in letter case. Both are refused with and
// without the stored folders; a repeat of the same spelling still overwrites.
TEST_F(EngineTest, ControlCharactersAndCaseOnlyClashesAreRefused) {
  for (const bool keep_folders : {false, true}) {
    SCOPED_TRACE(keep_folders ? "with folders" : "without folders");
    fs::remove_all(out_);
    fs::create_directory(out_);
    const char* bad[] = {"bell\a.txt",  "esc\x1b[2J.txt", "line\nbreak.txt",
                         "del\x7f.txt", "PROG.EXE",       "dir/Prog.Exe"};
    std::vector<Crafted> entries{{"Prog.exe", "first\n", 0}};
    for (const char* name : bad) entries.push_back({name, "bad\n", 0});
    entries.push_back({"Prog.exe", "again\n", 0});
    entries.push_back({"plain.txt", "plain\n", 0});
    fs::path archive = Write("names.zip", BuildZip(entries));
    auto host = Host(archive);
    if (keep_folders) host->options |= ZE_OPT_DIR_NAMES;
    std::map<std::string, std::string> expected{{"Prog.exe", "again\n"}, {"plain.txt", "plain\n"}};
    if (keep_folders) expected["dir/Prog.Exe"] = "bad\n";
    EXPECT_EQ(host->Run(), keep_folders ? 4 : 3);  // "Prog.exe" counts twice
    EXPECT_EQ(FilesBelow(out_), expected);
    for (const char* name : bad) {
      // "dir/Prog.Exe" only clashes once its folder is dropped.
      const bool clashes = !(keep_folders && std::string(name) == "dir/Prog.Exe");
      EXPECT_EQ(SkipsOf(*host, name),
                clashes ? std::vector<int>{ZE_SKIP_BAD_NAME} : std::vector<int>{})
          << name;
    }
    // Control characters in a message are spelled out.
    bool escaped = false;
    for (const Callback* c : host->Of(ZE_ACT_MESSAGE)) {
      EXPECT_EQ(std::find_if(c->text1.begin(), c->text1.end(),
                             [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                c->text1.end())
          << c->text1;
      escaped = escaped || c->text1.find("'esc\\x1B[2J.txt'") != std::string::npos;
    }
    EXPECT_TRUE(escaped);
  }
}

TEST_F(EngineTest, SymbolicLinksAtTheTargetAreReplacedNotWrittenThrough) {
  fs::path outside = tmp_ / "outside";
  WriteBytes(outside / "precious.txt", "precious\n");
  fs::create_symlink(outside / "precious.txt", out_ / "alvo.txt");
  fs::create_directory_symlink(outside, out_ / "pasta");
  fs::path archive =
      Write("links.zip", BuildZip({{"alvo.txt", "new\n", 0}, {"pasta/novo.txt", "via link\n", 0}}));
  auto host = Host(archive);
  host->options |= ZE_OPT_DIR_NAMES;
  EXPECT_EQ(host->Run(), 1);
  EXPECT_EQ(ReadBytes(outside / "precious.txt"), "precious\n");
  EXPECT_FALSE(fs::is_symlink(out_ / "alvo.txt"));
  EXPECT_EQ(ReadBytes(out_ / "alvo.txt"), "new\n");
  EXPECT_FALSE(fs::exists(outside / "novo.txt"));
  EXPECT_EQ(SkipsOf(*host, "pasta/novo.txt"), std::vector<int>{ZE_SKIP_NO_ACCESS});
}

struct SpecCase {
  const char* name;
  std::vector<std::string> masks, excluded;
  std::vector<std::string> expect;
};

class SpecTest : public EngineTest, public ::testing::WithParamInterface<SpecCase> {};

TEST_P(SpecTest, SelectsWithTheOriginalWildcardRules) {
  const SpecCase& c = GetParam();
  fs::path archive = Write("masks.zip", BuildZip({{"LEIA.TXT", "1", 0},
                                                  {"b.txt", "2", 0},
                                                  {"semext", "3", 0},
                                                  {"dir/c.Txt", "4", 0},
                                                  {"d.bin", "5", 0},
                                                  {"Ação.TXT", "6", 0}}));
  auto host = Host(archive);
  host->masks = c.masks;
  host->excluded = c.excluded;
  EXPECT_EQ(host->Run(), static_cast<int>(c.expect.size()));
  std::vector<std::string> got;
  for (const auto& [name, content] : FilesBelow(out_)) got.push_back(name);
  std::vector<std::string> want = c.expect;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SpecTest,
    ::testing::Values(
        SpecCase{"star_dot_star",
                 {"*.*"},
                 {},
                 {"LEIA.TXT", "b.txt", "semext", "c.Txt", "d.bin", "Ação.TXT"}},
        SpecCase{"empty_list_selects_all",
                 {},
                 {},
                 {"LEIA.TXT", "b.txt", "semext", "c.Txt", "d.bin", "Ação.TXT"}},
        SpecCase{"case_ignored", {"*.txt"}, {}, {"LEIA.TXT", "b.txt", "c.Txt", "Ação.TXT"}},
        SpecCase{"accented_case_ignored", {"AÇÃO.*"}, {}, {"Ação.TXT"}},
        SpecCase{"excluded", {"*.txt"}, {"B*", "leia.*"}, {"c.Txt", "Ação.TXT"}},
        SpecCase{"folder_part", {"DIR\\*"}, {}, {"c.Txt"}},
        SpecCase{"question_mark", {"?.bin", "?.txt"}, {}, {"d.bin", "b.txt", "c.Txt"}},
        SpecCase{"no_extension", {"*."}, {}, {"semext"}}, SpecCase{"nothing", {"*.doc"}, {}, {}}),
    [](const ::testing::TestParamInfo<SpecCase>& info) { return std::string(info.param.name); });

// ---- overwriting --------------------------------------------------------------------------

struct OverwriteCase {
  const char* name;
  std::uint32_t options;
  int reply;
  bool expect_question;
  bool expect_replaced;
};

class OverwriteTest : public EngineTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTest, ExistingFilesFollowTheFlagsOrTheAnswer) {
  const OverwriteCase& c = GetParam();
  fs::path archive = Write("o.zip", BuildZip({{"x.txt", "new\n", 0}}));
  WriteBytes(out_ / "x.txt", "old\n");
  auto host = Host(archive);
  host->options = c.options;
  host->overwrite_reply = c.reply;
  EXPECT_EQ(host->Run(), c.expect_replaced ? 1 : 0);
  EXPECT_EQ(ReadBytes(out_ / "x.txt"), c.expect_replaced ? "new\n" : "old\n");
  EXPECT_EQ(host->Of(ZE_ACT_OVERWRITE).size(), c.expect_question ? 1u : 0u);
  if (!c.expect_replaced) {
    EXPECT_EQ(SkipsOf(*host, "x.txt"), std::vector<int>{ZE_SKIP_NO_OVERWRITE});
  }
}

INSTANTIATE_TEST_SUITE_P(Overwrite, OverwriteTest,
                         ::testing::Values(OverwriteCase{"flag_replaces", 0x424, 2, false, true},
                                           OverwriteCase{"no_answer_keeps", 0x24, 0, true, false},
                                           OverwriteCase{"answer_overwrite", 0x24, 1, true, true},
                                           OverwriteCase{"answer_keep", 0x24, 2, true, false}),
                         [](const ::testing::TestParamInfo<OverwriteCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- methods, stops and aborts ------------------------------------------------------------

TEST_F(EngineTest, UnsupportedMethodIsSkippedWithAMessageAndTheRestExtracted) {
  fs::path archive =
      Write("m.zip", BuildZip({{"lzma.bin", "not really lzma", 14}, {"plain.txt", "plain\n", 0}}));
  auto host = Host(archive);
  EXPECT_EQ(host->Run(), 1);
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{{"plain.txt", "plain\n"}}));
  EXPECT_EQ(SkipsOf(*host, "lzma.bin"), std::vector<int>{ZE_SKIP_COMPRESSION_UNKNOWN});
  auto messages = host->Of(ZE_ACT_MESSAGE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->arg1 & ZE_MSG_NUMBER_MASK, ZE_MSG_SKIPPING);
  EXPECT_NE(messages[0]->text1.find("LZMA"), std::string::npos);
}

// What Windows archivers write for names beyond ASCII: the local header holds a plain name and a
// Unicode Path field, the directory the name in the OEM code page (850) and its own Unicode Path
// field. Both read "File 2 - ö.txt", so the entry is the same file in both places; unzip
// extracts every entry. A local header whose name reads differently still refuses its entry.
TEST_F(EngineTest, LocalAndDirectoryNamesAreComparedAsTheyRead) {
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip missing";
  auto windows = [](std::string local, std::string oem, std::string utf8, std::string data) {
    Crafted c{oem, std::move(data)};
    c.made_by = 0x0014;  // MS-DOS host: the stored bytes are OEM
    c.local_name = local;
    c.local_extra = UnicodePath(local, utf8);
    c.central_extra = UnicodePath(oem, utf8);
    return c;
  };
  Crafted first{"File 1.txt", "one\n"};
  first.made_by = 0x0014;
  Crafted last{"File 4.txt", "four\n"};
  last.made_by = 0x0014;
  const std::vector<Crafted> entries = {
      first,
      windows("File 2 - xx.txt", "File 2 - \x94.txt", "File 2 - \xC3\xB6.txt", "two\n"),
      windows("File 3 - xx.txt", "File 3 - \x81.txt", "File 3 - \xC3\xBC.txt", "three\n"),
      last,
  };
  const fs::path archive = Write("windows.zip", BuildZip(entries));
  std::string listing;
  ASSERT_EQ(RunTool("unzip -l " + ShellQuote(archive.string()), &listing), 0);
  EXPECT_NE(listing.find("File 2 - \xC3\xB6.txt"), std::string::npos) << listing;
  const fs::path ref = tmp_ / "ref";
  ASSERT_EQ(
      RunTool("unzip -qq -o " + ShellQuote(archive.string()) + " -d " + ShellQuote(ref.string())),
      0);

  auto host = Host(archive);
  EXPECT_EQ(host->Run(), 4);
  EXPECT_EQ(FilesBelow(out_), FilesBelow(ref));
  EXPECT_EQ(FilesBelow(out_).size(), 4u);
  EXPECT_TRUE(host->Of(ZE_ACT_SKIPPED).empty());
  EXPECT_TRUE(host->Of(ZE_ACT_MESSAGE).empty());

  // Names that really differ, with and without Unicode Path fields.
  Crafted plain_other{"File 5.txt", "five\n"};
  plain_other.local_name = "File 6.txt";
  Crafted unicode_other =
      windows("File 7 - xx.txt", "File 7 - \x94.txt", "File 7 - \xC3\xB6.txt", "seven\n");
  unicode_other.local_extra = UnicodePath("File 7 - xx.txt", "File 8 - \xC3\xB6.txt");
  fs::remove_all(out_);
  fs::create_directories(out_);
  const fs::path differing =
      Write("differing.zip", BuildZip({first, plain_other, unicode_other, last}));
  auto refused = Host(differing);
  EXPECT_EQ(refused->Run(), 2);
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{{"File 1.txt", "one\n"},
                                                                  {"File 4.txt", "four\n"}}));
  EXPECT_EQ(SkipsOf(*refused, "File 5.txt"), std::vector<int>{ZE_SKIP_FORMAT_WRONG});
  EXPECT_EQ(SkipsOf(*refused, "File 7 - \xC3\xB6.txt"), std::vector<int>{ZE_SKIP_FORMAT_WRONG});
}

// Modes stored by a Unix archiver are applied less the process's umask, as tar does: a package
// whose files are 0777 or 0666 (or that holds a symbolic link, written as a file with the link's
// 0777) must not install anything others may write to.
TEST_F(EngineTest, StoredModesAreLimitedByTheUmask) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  const fs::path src = tmp_ / "src";
  WriteBytes(src / "prog", "#!/bin/sh\n");
  WriteBytes(src / "dados.txt", "dados\n");
  WriteBytes(src / "pasta/dentro.txt", "dentro\n");
  fs::create_symlink("prog", src / "atalho");
  ASSERT_EQ(::chmod((src / "prog").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((src / "dados.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((src / "pasta").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((src / "pasta/dentro.txt").c_str(), 0666), 0);
  const fs::path archive = tmp_ / "modes.zip";
  ASSERT_EQ(RunTool("cd " + ShellQuote(src.string()) + " && zip -q -r -y " +
                    ShellQuote(archive.string()) + " prog dados.txt atalho pasta"),
            0);

  const struct {
    mode_t umask;
    mode_t program;  // prog, and the link written as a file
    mode_t data;     // dados.txt, pasta/dentro.txt
    mode_t folder;
  } cases[] = {
      {022, 0755, 0644, 0755},
      {027, 0750, 0640, 0750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    fs::remove_all(out_);
    fs::create_directories(out_);
    const mode_t saved = ::umask(c.umask);
    auto host = Host(archive);
    host->options |= ZE_OPT_DIR_NAMES;
    const int processed = host->Run();
    ::umask(saved);
    EXPECT_EQ(processed, 4);
    auto mode_of = [this](const char* name) {
      struct stat st {};
      EXPECT_EQ(::lstat((out_ / name).c_str(), &st), 0) << name;
      return st.st_mode & 07777;
    };
    EXPECT_EQ(mode_of("prog"), c.program);
    EXPECT_EQ(mode_of("atalho"), c.program);
    EXPECT_EQ(mode_of("dados.txt"), c.data);
    EXPECT_EQ(mode_of("pasta/dentro.txt"), c.data);
    EXPECT_EQ(mode_of("pasta"), c.folder);
  }
}

TEST_F(EngineTest, TestModeChecksWithoutWriting) {
  std::string zip = BuildZip({{"a.txt", TextData(9000, 1), 8}, {"b.txt", "bee\n", 0}});
  zip[zip.find("b.txt") + 5] ^= 1;  // b's data fail their CRC
  auto host = Host(Write("t.zip", zip));
  host->options = ZE_OPT_ALWAYS | ZE_OPT_TEST;
  EXPECT_EQ(host->Run(), 1);
  EXPECT_TRUE(FilesBelow(out_).empty());
  EXPECT_EQ(SkipsOf(*host, "b.txt"), std::vector<int>{ZE_SKIP_GENERAL_ERROR});
}

TEST_F(EngineTest, AbortFromAProgressCallbackStopsPromptlyAndCleansUp) {
  std::string big = RandomData(12u << 20, 8);  // stored: written in several steps
  fs::path archive = Write("a.zip", BuildZip({{"big.bin", big, 0}, {"after.txt", "a", 0}}));
  WriteBytes(out_ / "big.bin", "installed\n");
  auto host = Host(archive);
  host->abort_in_progress = 2;
  EXPECT_EQ(host->Run(), ZE_RESULT_CANCELLED);
  EXPECT_EQ(host->progress_calls, 2);  // no callback after the one that aborted
  EXPECT_EQ(ReadBytes(out_ / "big.bin"), "installed\n");
  EXPECT_FALSE(fs::exists(out_ / "after.txt"));
  ExpectNoTemporaries();
}

TEST_F(EngineTest, AbortFromAnotherThreadIsHonoured) {
  std::string big = RandomData(4u << 20, 8);
  fs::path archive = Write("a.zip", BuildZip({{"big.bin", big, 0}}));
  auto host = Host(archive);
  // The other thread aborts while the first progress callback waits for it.
  host->override_reply = [&](const Callback& c, std::int32_t*) {
    if (c.action != ZE_ACT_PROGRESS || host->progress_calls != 0) return false;
    std::int32_t token = host->token;
    std::thread([&, token] { engine_->abort(token); }).join();
    return false;
  };
  EXPECT_EQ(host->Run(), ZE_RESULT_CANCELLED);
  ExpectNoTemporaries();
}

struct StopCase {
  const char* name;
  int action;
  std::int32_t reply;
  int expect_result;
};

class StopTest : public EngineTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, NegativeRepliesAndStopRequestsEndTheRun) {
  const StopCase& c = GetParam();
  fs::path archive =
      Write("s.zip",
            BuildZip({{"lzma.bin", "x", 14}, {"a.txt", TextData(3000, 2), 8}, {"b.txt", "b", 0}}));
  auto host = Host(archive);
  host->override_reply = [&](const Callback& cb, std::int32_t* reply) {
    if (cb.action != c.action) return false;
    *reply = c.reply;
    return true;
  };
  EXPECT_EQ(host->Run(), c.expect_result);
  EXPECT_FALSE(fs::exists(out_ / "b.txt"));
  ExpectNoTemporaries();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(StopCase{"handler_exception_in_progress", ZE_ACT_PROGRESS,
                               ZE_REPLY_HANDLER_EXCEPTION, ZE_RESULT_CALLBACK_FAILED},
                      StopCase{"abort_reply_to_new_item", ZE_ACT_NEW_ITEM, ZE_REPLY_ABORT,
                               ZE_RESULT_ABORTED},
                      // The component asks to stop after a skip it does not allow: the skip's own
                      // error ends the run.
                      StopCase{"stop_after_skip", ZE_ACT_SKIPPED, 1, -ZE_MSG_SKIPPING}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ---- the 32-bit image ---------------------------------------------------------------------

TEST_F(EngineTest, ThirtyTwoBitImageExtractsLikeUnzip) {
  if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip/unzip missing";
  fs::path src = tmp_ / "src";
  WriteBytes(src / "texto.txt", TextData(300000, 5));
  WriteBytes(src / "dados.bin", RandomData(70000, 6));
  WriteBytes(src / "pasta/ação.txt", "acentos\n");
  fs::path plain = tmp_ / "plain.zip", secret = tmp_ / "secret.zip";
  ASSERT_EQ(RunTool("cd " + ShellQuote(src.string()) + " && zip -qr " + ShellQuote(plain.string()) +
                    " . && zip -qr -P pw " + ShellQuote(secret.string()) + " ."),
            0);
  const fs::path ref = tmp_ / "ref";
  ASSERT_EQ(UnzipWithoutFolders(plain, ref), 0);
  for (const fs::path& archive : {plain, secret}) {
    SCOPED_TRACE(archive.filename().string());
    std::string output;
    EXPECT_EQ(RunDriver(ENGINE32_DRIVER, ENGINE32_IMAGE, archive, output), 0) << output;
    EXPECT_NE(output.find("result 3\n"), std::string::npos) << output;
    EXPECT_TRUE(FilesBelow(out_) == FilesBelow(ref));
  }
}

}  // namespace
}  // namespace atualiza::engine_test

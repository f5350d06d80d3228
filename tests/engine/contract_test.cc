// The extraction engine's contract on every platform it is built for: the image of this build
// (ZipEng64.so on Linux, ZipEng64.dll on Windows, where this runs under Wine) loaded by the test
// host, archives made by hand, the results checked on disk. The engine's own tests go much
// further on Linux; these are the paths every platform's file calls take: folders, names beyond
// ASCII, content in one buffer and through the writing thread, and faults that must leave an
// installed file as it was and write nothing outside the destination.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "crafted_zip.h"
#include "sample_data.h"
#include "support/files.h"
#include "test_host.h"
#include "zipeng/zipeng.h"

namespace atualiza::engine_test {
namespace {

namespace fs = std::filesystem;
using atualiza::testing::FilesBelow;
using atualiza::testing::NamesIn;
using atualiza::testing::WriteBytes;

std::string Utf8(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// An entry whose name is stored in code page 437 with its UTF-8 form in Unicode Path fields, as
// Info-ZIP writes names beyond ASCII.
Crafted WithUnicodeName(const std::string& stored, const std::string& utf8, std::string data) {
  Crafted c{stored, std::move(data), 8};
  c.local_extra = c.central_extra = UnicodePath(stored, utf8);
  return c;
}

class ContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<EngineLibrary>(ENGINE_IMAGE);
    ASSERT_TRUE(engine_->ok()) << engine_->error();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("atualiza-contract-" + std::to_string(stamp));
    out_ = root_ / "destino";
    fs::create_directories(out_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::unique_ptr<TestHost> Host(const std::string& archive_bytes) {
    const fs::path archive = root_ / "pacote.zip";
    WriteBytes(archive, archive_bytes);
    auto host = std::make_unique<TestHost>(*engine_);
    host->archive = Utf8(archive);
    host->dest = Utf8(out_);
    host->options |= ZE_OPT_DIR_NAMES;
    return host;
  }

  std::unique_ptr<EngineLibrary> engine_;
  fs::path root_, out_;
};

TEST_F(ContractTest, IdentifiesItselfAndItsFile) {
  EXPECT_EQ(engine_->version(), ZE_INTERFACE_VERSION);
  EXPECT_GE(engine_->priv_version(), ZE_MIN_PRIVATE_VERSION);
  char path[1024] = {};
  const int n = engine_->path_fn(path, sizeof path - 1, 0);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(fs::equivalent(FromUtf8(std::string(path, static_cast<std::size_t>(n))),
                             fs::path(ENGINE_IMAGE)))
      << path;
}

TEST_F(ContractTest, ExtractsFoldersNamesBeyondAsciiAndEntriesOfEverySize) {
  const std::string big = TextData(3 << 20, 1);     // several buffers: the writing thread's path
  const std::string noise = RandomData(300000, 2);  // deflate's stored blocks
  auto host = Host(BuildZip({
      {"leia-me.txt", "ola\n", 0},
      {"vazio.txt", "", 0},
      {"pasta/", "", 0},
      {"dados/texto.txt", big, 8},
      {"dados/ruido.bin", noise, 8},
      WithUnicodeName("a\x87\xc6o/relat\xa2rio.txt", "a\xc3\xa7\xc3\xa3o/relat\xc3\xb3rio.txt",
                      "relat\xc3\xb3rio\n"),
  }));
  EXPECT_EQ(host->Run(), 5);
  const std::map<std::string, std::string> want = {
      {"leia-me.txt", "ola\n"},
      {"vazio.txt", ""},
      {"dados/texto.txt", big},
      {"dados/ruido.bin", noise},
      {"a\xc3\xa7\xc3\xa3o/relat\xc3\xb3rio.txt", "relat\xc3\xb3rio\n"}};
  const auto got = FilesBelow(out_);
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_TRUE(it->second == bytes) << name;
  }
  EXPECT_TRUE(fs::is_directory(out_ / "pasta"));
  EXPECT_TRUE(host->Of(ZE_ACT_SKIPPED).empty());
}

struct FaultCase {
  const char* name;
  Crafted entry;
  int expect_skip;
};

class ContractFaultTest : public ContractTest, public ::testing::WithParamInterface<FaultCase> {};

// A faulty entry is skipped with its reason; the file it would have replaced stays as it was, no
// temporary is left beside it, nothing lands outside the destination, and the next entry is
// extracted.
TEST_P(ContractFaultTest, LeavesTheInstalledFileAsItWas) {
  const FaultCase& c = GetParam();
  WriteBytes(out_ / "programa.exe", "installed\n");
  auto host = Host(BuildZip({c.entry, {"depois.txt", "after\n", 0}}));
  EXPECT_EQ(host->Run(), 1);
  EXPECT_EQ(FilesBelow(out_), (std::map<std::string, std::string>{{"programa.exe", "installed\n"},
                                                                  {"depois.txt", "after\n"}}));
  EXPECT_EQ(NamesIn(root_), (std::set<std::string>{"destino", "pacote.zip"}));
  EXPECT_EQ(SkipsOf(*host, c.entry.name), std::vector<int>{c.expect_skip});
}

Crafted WrongCrc() {
  Crafted c{"programa.exe", TextData(200000, 3), 8};
  c.crc = 0x12345678u;
  return c;
}
Crafted SizeBelowTheData() {
  Crafted c{"programa.exe", std::string(2 << 20, 'z'), 8};
  c.size = 1000;
  return c;
}
Crafted StreamCutShort() {
  Crafted c{"programa.exe", TextData(50000, 4), 8};
  c.compressed_size = 100;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ContractFaultTest,
    ::testing::Values(
        FaultCase{"wrong_crc", WrongCrc(), ZE_SKIP_GENERAL_ERROR},
        FaultCase{"size_below_the_data", SizeBelowTheData(), ZE_SKIP_FORMAT_WRONG},
        FaultCase{"stream_cut_short", StreamCutShort(), ZE_SKIP_FORMAT_WRONG},
        FaultCase{"name_leaving_the_destination", {"../fora.exe", "evil\n", 0}, ZE_SKIP_BAD_NAME}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace atualiza::engine_test

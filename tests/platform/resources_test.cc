#include "platform/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/version_info.h"

namespace atualiza::platform {
namespace {

const std::string kData = ATUALIZA_TEST_DATA_DIR;

// The test program embeds test_resources.rc; its resources are found in memory (on Windows by
// the system, elsewhere in the ELF section) and in the file by the reader, alike.
TEST(Resources, ProgramFindsItsOwnResourcesByTypeAndName) {
  const ResourceSet& own = ProgramResources();
  const Resource* blob = own.Find("DLLFILE", "TestBlob");  // names ignore ASCII case
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->data, ReadFileBytes(kData + "/blob.bin"));
  EXPECT_EQ(blob->language, 0x0416);
  const Resource* numbered = own.Find(kResourceTypeRcData, 7);
  ASSERT_NE(numbered, nullptr);
  EXPECT_EQ(numbered->data, std::string("seven\0", 6));
  EXPECT_EQ(own.Find("DLLFILE", "missing"), nullptr);
  EXPECT_EQ(own.Find(kResourceTypeRcData, "TestBlob"), nullptr);

  ResourceSet from_file = ResourceSet::FromFile(ExecutablePath());
  ASSERT_EQ(from_file.all().size(), own.all().size());
  for (std::size_t i = 0; i < own.all().size(); ++i) {
    EXPECT_EQ(from_file.all()[i].data, own.all()[i].data);
    EXPECT_TRUE(from_file.all()[i].type == own.all()[i].type);
    EXPECT_TRUE(from_file.all()[i].name == own.all()[i].name);
    EXPECT_EQ(from_file.all()[i].language, own.all()[i].language);
  }
}

TEST(Resources, ResDataRoundTrip) {
  // A ".res" stream made by the resource compiler at build time.
  std::string res = ReadFileBytes(ATUALIZA_TEST_RES_FILE);
  ResourceSet set = ResourceSet::FromResData(res);
  ASSERT_NE(set.Find("DLLFILE", "TESTBLOB"), nullptr);
  // Any cut of the stream keeps only whole resources and never reads past the end.
  for (std::size_t cut = 0; cut < res.size(); cut += 7) {
    ResourceSet part = ResourceSet::FromResData(std::string_view(res).substr(0, cut));
    EXPECT_LE(part.all().size(), set.all().size());
    for (const Resource& r : part.all()) EXPECT_LE(r.data.size(), cut);
  }
}

// The test library is an ELF or a PE file, as the platform makes them, without resources.
TEST(Resources, LibraryWithoutResourcesHasNone) {
  EXPECT_TRUE(ResourceSet::FromFile(ATUALIZA_TEST_MODULE).empty());
  EXPECT_TRUE(ResourceSet::FromFile("/nonexistent").empty());
  EXPECT_FALSE(ReadVersionInfo(ATUALIZA_TEST_MODULE).has_value());
  EXPECT_EQ(VersionInfoSize(ATUALIZA_TEST_MODULE), 0u);
}

// Hand-made PE files: a valid one and variants with loops, sizes and offsets past the end, and
// cuts. Each must answer quickly with the version or with none, and never read out of bounds.
TEST(Resources, HostilePeFilesGiveNoVersion) {
  struct Case {
    const char* file;
    bool has_version;
  };
  const Case cases[] = {
      {"valid.exe", true},          {"valid64.exe", true},           {"loop_to_root.exe", false},
      {"self_loop.exe", false},     {"fan_out.exe", false},          {"size_past_end.exe", false},
      {"rva_past_end.exe", false},  {"entry_count_huge.exe", false}, {"truncated.exe", false},
      {"bad_signature.exe", false}, {"value_too_short.exe", false},
  };
  for (const Case& c : cases) {
    std::string path = kData + "/pe/" + c.file;
    std::optional<std::string> info = ReadVersionInfo(path);
    std::optional<FixedFileInfo> fixed = info ? QueryRootBlock(*info) : std::nullopt;
    EXPECT_EQ(fixed.has_value(), c.has_version) << c.file;
    if (fixed) {
      EXPECT_EQ(fixed->file_version_ms, 0x00050006u) << c.file;
      EXPECT_EQ(fixed->file_version_ls, 0x00070008u) << c.file;
    }
    // The same image from memory gives the same answer.
    ResourceSet in_memory = ResourceSet::FromImage(ReadFileBytes(path));
    EXPECT_EQ(in_memory.FindFirst(kResourceTypeVersion) != nullptr, info.has_value()) << c.file;
  }
}

TEST(Resources, EveryTruncationOfAValidPeIsHandled) {
  std::string image = ReadFileBytes(kData + "/pe/valid.exe");
  for (std::size_t cut = 0; cut <= image.size(); ++cut) {
    ResourceSet set = ResourceSet::FromImage(std::string_view(image).substr(0, cut));
    const Resource* version = set.FindFirst(kResourceTypeVersion);
    if (version) {
      EXPECT_TRUE(QueryRootBlock(version->data).has_value()) << "cut at " << cut;
    }
  }
}

TEST(VersionInfo, RootBlockNeedsTheWholeFixedInformation) {
  std::string image = ReadFileBytes(kData + "/pe/valid.exe");
  ResourceSet set = ResourceSet::FromImage(image);
  ASSERT_NE(set.FindFirst(kResourceTypeVersion), nullptr);
  std::string block(set.FindFirst(kResourceTypeVersion)->data);
  ASSERT_TRUE(QueryRootBlock(block).has_value());
  for (std::size_t cut = 0; cut < block.size(); ++cut) {
    EXPECT_FALSE(QueryRootBlock(std::string_view(block).substr(0, cut)).has_value()) << cut;
  }
}

}  // namespace
}  // namespace atualiza::platform

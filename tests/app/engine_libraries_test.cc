// ExtractEngineLibraries: the engine images the program carries, written beside it when missing
// and never replaced; and the images themselves: the build of each word size, exporting the
// engine's seven entry points.
#include "app/engine_libraries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/resources.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/shell.h"

namespace atualiza::app {
namespace {

const std::string kEngine32 = ATUALIZA_ENGINE32_IMAGE;
const std::string kEngine64 = ATUALIZA_ENGINE64_IMAGE;

// The program's resources, read from the built command-line tool as from any file.
const platform::ResourceSet& Resources() {
  static const platform::ResourceSet set = platform::ResourceSet::FromFile(ATUALIZA_CLI);
  return set;
}

using atualiza::testing::NamesIn;

TEST(EngineLibraries, ResourcesAreTheBuildsImages) {
  const platform::Resource* r32 = Resources().Find("DLLFILE", "ZipEng190DLL");
  const platform::Resource* r64 = Resources().Find("DLLFILE", "ZipEng64DLL");
  ASSERT_NE(r32, nullptr);
  ASSERT_NE(r64, nullptr);
  EXPECT_EQ(r32->language, 0x0416);  // Portuguese (Brazil)
  EXPECT_EQ(r64->language, 0x0416);
  EXPECT_TRUE(r32->data == platform::ReadFileBytes(kEngine32));
  EXPECT_TRUE(r64->data == platform::ReadFileBytes(kEngine64));
}

TEST(EngineLibraries, FirstStartWritesBothByteForByte) {
  testing::Sandbox box;
  ExtractEngineLibraries(box.path(), Resources());
  EXPECT_EQ(NamesIn(box.path()), (std::set<std::string>{"ZipEng190.so", "ZipEng64.so"}));
  EXPECT_TRUE(platform::ReadFileBytes(box / "ZipEng190.so") == platform::ReadFileBytes(kEngine32));
  EXPECT_TRUE(platform::ReadFileBytes(box / "ZipEng64.so") == platform::ReadFileBytes(kEngine64));
  struct stat info {};
  ASSERT_EQ(stat((box / "ZipEng64.so").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IRUSR);
}

TEST(EngineLibraries, LaterStartsLeaveExistingFilesAlone) {
  testing::Sandbox box;
  ExtractEngineLibraries(box.path() + "/", Resources());
  // Someone replaces one file and removes the other.
  platform::WriteFileBytes(box / "ZipEng64.so", "an older engine");
  std::filesystem::remove(box / "ZipEng190.so");
  ExtractEngineLibraries(box.path(), Resources());
  EXPECT_EQ(platform::ReadFileBytes(box / "ZipEng64.so"), "an older engine");
  EXPECT_TRUE(platform::ReadFileBytes(box / "ZipEng190.so") == platform::ReadFileBytes(kEngine32));
  EXPECT_EQ(NamesIn(box.path()), (std::set<std::string>{"ZipEng190.so", "ZipEng64.so"}));
}

TEST(EngineLibraries, FolderInTheWayIsAnError) {
  testing::Sandbox box;
  std::filesystem::create_directory(box / "ZipEng64.so");
  try {
    ExtractEngineLibraries(box.path(), Resources());
    FAIL() << "a folder named like the engine was taken for its file";
  } catch (const platform::PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find(box / "ZipEng64.so"), std::string::npos) << e.what();
  }
  // The row before it was written; nothing half-made stays behind.
  EXPECT_EQ(NamesIn(box.path()), (std::set<std::string>{"ZipEng190.so", "ZipEng64.so"}));
  EXPECT_TRUE(std::filesystem::is_directory(box / "ZipEng64.so"));
}

TEST(EngineLibraries, ProgramWithoutTheResourcesSaysWhich) {
  testing::Sandbox box;
  const platform::ResourceSet none;
  try {
    ExtractEngineLibraries(box.path(), none);
    FAIL() << "nothing to write from, and no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ZipEng190DLL"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(NamesIn(box.path()).empty());
}

// --- The images ---

struct ImageCase {
  const char* file;
  unsigned char elf_class;  // 1 = 32-bit, 2 = 64-bit
  unsigned machine;         // 3 = i386, 62 = x86-64
};

class EngineImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(EngineImageTest, WrittenFileIsTheRightBuildAndExportsTheEntryPoints) {
  testing::Sandbox box;
  ExtractEngineLibraries(box.path(), Resources());
  const std::string path = box / GetParam().file;
  const std::string image = platform::ReadFileBytes(path);
  ASSERT_GT(image.size(), 20u);
  EXPECT_EQ(image.substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(static_cast<unsigned char>(image[4]), GetParam().elf_class);
  EXPECT_EQ(static_cast<unsigned char>(image[16]), 3);  // ET_DYN: a shared library
  EXPECT_EQ(static_cast<unsigned char>(image[18]) | static_cast<unsigned char>(image[19]) << 8,
            GetParam().machine);
  // What the dynamic linker sees, in the words of binutils.
  const std::string symbols =
      atualiza::testing::RunShell("nm -D --defined-only '" + path + "'").out;
  std::set<std::string> exported;
  std::size_t at = 0;
  while (at < symbols.size()) {
    std::size_t end = symbols.find('\n', at);
    if (end == std::string::npos) end = symbols.size();
    const std::string line = symbols.substr(at, end - at);
    at = end + 1;
    const auto last = line.rfind(' ');
    if (last != std::string::npos && last >= 2 && line[last - 1] == 'T') {
      exported.insert(line.substr(last + 1));
    }
  }
  for (const char* name :
       {"ZE_Exec", "ZE_Abort", "ZE_Version", "ZE_PrivVersion", "ZE_Name", "ZE_Banner", "ZE_Path"}) {
    EXPECT_EQ(exported.count(name), 1u) << name << " is not exported by " << GetParam().file;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, EngineImageTest,
                         ::testing::Values(ImageCase{"ZipEng190.so", 1, 3},
                                           ImageCase{"ZipEng64.so", 2, 62}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           return info.param.elf_class == 1 ? "x86" : "x86_64";
                         });

}  // namespace
}  // namespace atualiza::app

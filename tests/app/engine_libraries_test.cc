// ExtractEngineLibraries: the engine images the program carries, written beside it when missing
// and never replaced; and the images themselves: the build of each word size, exporting the
// engine's seven entry points.
#include "app/engine_libraries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "app/support/program_run.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "support/files.h"
#include "support/sandbox.h"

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

// The engine files as the system names its libraries.
#ifdef _WIN32
const std::string kFile32 = "ZipEng190.dll";
const std::string kFile64 = "ZipEng64.dll";
#else
const std::string kFile32 = "ZipEng190.so";
const std::string kFile64 = "ZipEng64.so";
#endif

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
  EXPECT_EQ(NamesIn(box.path()), (std::set<std::string>{kFile32, kFile64}));
  EXPECT_TRUE(platform::ReadFileBytes(box / kFile32) == platform::ReadFileBytes(kEngine32));
  EXPECT_TRUE(platform::ReadFileBytes(box / kFile64) == platform::ReadFileBytes(kEngine64));
  EXPECT_NE(
      std::filesystem::status(box / kFile64).permissions() & std::filesystem::perms::owner_read,
      std::filesystem::perms::none);
}

TEST(EngineLibraries, LaterStartsLeaveExistingFilesAlone) {
  testing::Sandbox box;
  ExtractEngineLibraries(box.path() + "/", Resources());
  // Someone replaces one file and removes the other.
  platform::WriteFileBytes(box / kFile64, "an older engine");
  std::filesystem::remove(box / kFile32);
  ExtractEngineLibraries(box.path(), Resources());
  EXPECT_EQ(platform::ReadFileBytes(box / kFile64), "an older engine");
  EXPECT_TRUE(platform::ReadFileBytes(box / kFile32) == platform::ReadFileBytes(kEngine32));
  EXPECT_EQ(NamesIn(box.path()), (std::set<std::string>{kFile32, kFile64}));
}

TEST(EngineLibraries, FolderInTheWayIsAnError) {
  testing::Sandbox box;
  std::filesystem::create_directory(box / kFile64);
  try {
    ExtractEngineLibraries(box.path(), Resources());
    FAIL() << "a folder named like the engine was taken for its file";
  } catch (const platform::PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find(box / kFile64), std::string::npos) << e.what();
  }
  // The row before it was written; nothing half-made stays behind.
  EXPECT_EQ(NamesIn(box.path()), (std::set<std::string>{kFile32, kFile64}));
  EXPECT_TRUE(std::filesystem::is_directory(box / kFile64));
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

std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct ImageCase {
  std::string file;
  bool wide;         // a 64-bit image
  unsigned machine;  // ELF: 3 = i386, 62 = x86-64; PE: 0x14C = i386, 0x8664 = x86-64
};

class EngineImageTest : public ::testing::TestWithParam<ImageCase> {};

// The names a library exports, in the words of binutils: nm on Linux; on Windows the MinGW
// objdump's export table, run on the Linux side through Wine.
std::set<std::string> ExportedNames(const std::string& path, [[maybe_unused]] bool wide) {
  std::set<std::string> exported;
#ifdef _WIN32
  const std::string tool = wide ? "x86_64-w64-mingw32-objdump" : "i686-w64-mingw32-objdump";
  const std::string folder = path.substr(0, path.rfind('/'));
  const test_support::ProgramRun run =
      test_support::RunLinuxTool({"/usr/bin/" + tool, "-p", path}, folder, {2});
#else
  const test_support::ProgramRun run =
      test_support::RunProgram({"/usr/bin/nm", "-D", "--defined-only", path});
#endif
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::size_t at = 0;
  bool in_table = false;
  while (at < run.out.size()) {
    std::size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(at, end - at);
    at = end + 1;
#ifdef _WIN32
    // "[Ordinal/Name Pointer] Table" lists "[   0] ZE_Abort" and so on, up to a blank line.
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      in_table = true;
    } else if (in_table && line.find(']') != std::string::npos) {
      exported.insert(line.substr(line.find(']') + 2));
    } else if (in_table) {
      in_table = false;
    }
#else
    (void)in_table;
    const auto last = line.rfind(' ');
    if (last != std::string::npos && last >= 2 && line[last - 1] == 'T') {
      exported.insert(line.substr(last + 1));
    }
#endif
  }
  return exported;
}

TEST_P(EngineImageTest, WrittenFileIsTheRightBuildAndExportsTheEntryPoints) {
  testing::Sandbox box;
  ExtractEngineLibraries(box.path(), Resources());
  const std::string path = box / GetParam().file;
  const std::string image = platform::ReadFileBytes(path);
  ASSERT_GT(image.size(), 0x100u);
#ifdef _WIN32
  // A PE image: "MZ", then at e_lfanew "PE\0\0", the machine, and the DLL flag among the
  // characteristics; the optional header's magic tells PE32 from PE32+.
  EXPECT_EQ(image.substr(0, 2), "MZ");
  const std::uint32_t pe = Le(image, 0x3C, 4);
  ASSERT_LT(pe + 26, image.size());
  EXPECT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  EXPECT_EQ(Le(image, pe + 4, 2), GetParam().machine);
  EXPECT_NE(Le(image, pe + 22, 2) & 0x2000u, 0u);  // IMAGE_FILE_DLL
  EXPECT_EQ(Le(image, pe + 24, 2), GetParam().wide ? 0x20Bu : 0x10Bu);
#else
  EXPECT_EQ(image.substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(static_cast<unsigned char>(image[4]), GetParam().wide ? 2 : 1);
  EXPECT_EQ(static_cast<unsigned char>(image[16]), 3);  // ET_DYN: a shared library
  EXPECT_EQ(Le(image, 18, 2), GetParam().machine);
#endif
  const std::set<std::string> exported = ExportedNames(path, GetParam().wide);
  for (const char* name :
       {"ZE_Exec", "ZE_Abort", "ZE_Version", "ZE_PrivVersion", "ZE_Name", "ZE_Banner", "ZE_Path"}) {
    EXPECT_EQ(exported.count(name), 1u) << name << " is not exported by " << GetParam().file;
  }
}

#ifdef _WIN32
const ImageCase kImages[] = {{kFile32, false, 0x14C}, {kFile64, true, 0x8664}};
#else
const ImageCase kImages[] = {{kFile32, false, 3}, {kFile64, true, 62}};
#endif
INSTANTIATE_TEST_SUITE_P(Builds, EngineImageTest, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           return info.param.wide ? "x86_64" : "x86";
                         });

}  // namespace
}  // namespace atualiza::app

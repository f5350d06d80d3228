// Library loading on Windows: the error numbers the loader's failures come back as, which the
// archive component reports, and the system's text naming the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/library.h"
#include "support/sandbox.h"

namespace atualiza::platform {
namespace {

TEST(WindowsSharedLibrary, FailuresComeBackAsErrorNumbers) {
  testing::Sandbox box;
  const std::string text_file = box.Write("notes.dll", "not a library");
  const std::string empty_file = box.Write("empty.dll", "");
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {box / "missing.dll", ENOENT},
      {box / "missing/engine.dll", ENOENT},
      {box / "notes.dll/below.dll", ENOTDIR},
      {"atualiza-no-such-library.dll", ENOENT},  // no folder: the search found nothing
      {text_file, ENOEXEC},
      {empty_file, ENOEXEC},
      {ATUALIZA_TEST_NOT_A_LIBRARY, ENOEXEC},
  };
  for (const Case& c : cases) {
    SharedLibrary library;
    EXPECT_FALSE(library.Load(c.path)) << c.path;
    EXPECT_EQ(library.error_code(), c.error) << c.path;
    EXPECT_NE(library.error_text().find(c.path), std::string::npos) << library.error_text();
    EXPECT_FALSE(library.is_loaded());
  }
  EXPECT_STREQ(kSharedLibraryExtension, ".dll");
}

// A copy loads as a module of its own under its own name: one beyond ASCII, and one without an
// extension (where the system would otherwise look for the name with ".dll" added).
TEST(WindowsSharedLibrary, ACopyLoadsUnderItsOwnNameAndIsItsOwnModule) {
  for (const char* name : {"m\u00F3dulo \u00E7.dll", "ZE_temporary"}) {
    SCOPED_TRACE(name);
    testing::Sandbox box;
    const std::string copy = box / name;
    WriteFileBytes(copy, ReadFileBytes(ATUALIZA_TEST_MODULE));
    SharedLibrary library;
    ASSERT_TRUE(library.Load(copy)) << library.error_text();
    EXPECT_EQ(library.error_code(), 0);
    void* function = library.Symbol("test_module_answer");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), 42);
    // The module's path as the system reports it: the same folder and name, with "/".
    const std::string path = ModulePath(function);
    EXPECT_EQ(NamePart(path), NamePart(copy));
    EXPECT_TRUE(FileExists(path)) << path;
  }
}

}  // namespace
}  // namespace atualiza::platform

#include "platform/library.h"

#include <gtest/gtest.h>

namespace atualiza::platform {
namespace {

// The module is built beside the tests; its path comes from the build.
TEST(SharedLibrary, LoadsLooksUpAndReleases) {
  SharedLibrary library;
  ASSERT_TRUE(library.Load(ATUALIZA_TEST_MODULE)) << library.error_text();
  auto answer = reinterpret_cast<int (*)()>(library.Symbol("test_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library.Symbol("not_exported"), nullptr);
  library.Release();
  EXPECT_FALSE(library.is_loaded());
  EXPECT_EQ(library.Symbol("test_module_answer"), nullptr);
}

TEST(SharedLibrary, ReportsThePlatformsErrorText) {
  SharedLibrary library;
  EXPECT_FALSE(library.Load("/nonexistent/engine.so"));
  EXPECT_NE(library.error_text().find("/nonexistent/engine.so"), std::string::npos)
      << library.error_text();
  // A file that is not a library at all.
  EXPECT_FALSE(library.Load(ATUALIZA_TEST_NOT_A_LIBRARY));
  EXPECT_FALSE(library.error_text().empty());
  EXPECT_FALSE(library.is_loaded());
}

}  // namespace
}  // namespace atualiza::platform

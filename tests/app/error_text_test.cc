// The error box's text and the update server's settings.
#include "app/error_text.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "app/connection_settings.h"

namespace atualiza::app {
namespace {

// An exception message and the text the error box shows for it.
struct FullStopCase {
  std::string text;
  std::string shown;
};

class ErrorBoxTextTest : public ::testing::TestWithParam<FullStopCase> {};

// A full stop is added only after a character that sorts after ".".
TEST_P(ErrorBoxTextTest, AppendsAFullStopAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(ErrorBoxText(std::runtime_error(GetParam().text)), GetParam().shown);
}

// In ASCII "." is 0x2E: ",", ")" and space sort before it and get nothing, "." itself is equal,
// while "/" (0x2F), "2" and "o" sort after and get one; the empty text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorBoxTextTest,
    ::testing::Values(FullStopCase{"Connection refused", "Connection refused."},
                      FullStopCase{"File not found.", "File not found."},
                      FullStopCase{"550 No such file ", "550 No such file "},
                      FullStopCase{"cannot open (denied)", "cannot open (denied)"},
                      FullStopCase{"ends in a comma,", "ends in a comma,"},
                      FullStopCase{"ends in a slash /", "ends in a slash /."},
                      FullStopCase{"version 2", "version 2."},
                      FullStopCase{"Não foi possível criar o arquivo ação",
                                   "Não foi possível criar o arquivo ação."},
                      FullStopCase{"", ""}));

// An error that wraps another shows the innermost one's text, however deep.
TEST(ErrorBoxTextWrapping, ShowsTheInnermostError) {
  // Each std::throw_with_nested makes the outer exception also carry the one it caught, so
  // ErrorBoxText has to follow the chain two levels down.
  try {
    try {
      try {
        throw std::runtime_error("550 lista.txt: No such file or directory");
      } catch (...) {
        std::throw_with_nested(std::runtime_error("download failed"));
      }
    } catch (...) {
      std::throw_with_nested(std::logic_error("update run failed"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(ErrorBoxText(e), "550 lista.txt: No such file or directory.");
    // A wrapped ordinary error is not taken as the silent abort.
    EXPECT_FALSE(IsSilentAbort(e));
  }
}

TEST(ErrorBoxTextWrapping, SilentAbortIsRecognisedWhenWrapped) {
  // EAbort is recognised both bare and nested under another exception.
  EXPECT_TRUE(IsSilentAbort(EAbort()));
  try {
    try {
      throw EAbort();
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (const std::exception& e) {
    EXPECT_TRUE(IsSilentAbort(e));
  }
}

// Builds an EnvironmentLookup from a map copied into the lambda: a name not in the map reads as
// unset.
EnvironmentLookup Environment(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ConnectionSettingsTest, EnvironmentOverridesTheConstants) {
  const ConnectionSettings built_in = BuiltInConnectionSettings();
  // The built-in values: the FTP default port, a host, and a password checked only by its length.
  EXPECT_EQ(built_in.port, 21);
  EXPECT_FALSE(built_in.host.empty());
  EXPECT_EQ(built_in.password.size(), 9u);

  // With no variable set, every field keeps its built-in value.
  const ConnectionSettings none = EffectiveConnectionSettings(Environment({}));
  EXPECT_EQ(none.host, built_in.host);
  EXPECT_EQ(none.username, built_in.username);

  // Each of the four variables replaces its own field; the port text is parsed into the number.
  const ConnectionSettings all =
      EffectiveConnectionSettings(Environment({{"ATUALIZA_FTP_HOST", "127.0.0.1"},
                                               {"ATUALIZA_FTP_PORT", "2121"},
                                               {"ATUALIZA_FTP_USER", "demo"},
                                               {"ATUALIZA_FTP_PASSWORD", "segredo"}}));
  EXPECT_EQ(all.host, "127.0.0.1");
  EXPECT_EQ(all.port, 2121);
  EXPECT_EQ(all.username, "demo");
  EXPECT_EQ(all.password, "segredo");

  // An empty override is no override.
  EXPECT_EQ(EffectiveConnectionSettings(Environment({{"ATUALIZA_FTP_HOST", ""}})).host,
            built_in.host);
}

TEST(ConnectionSettingsTest, BadPortIsRefusedByName) {
  // Out of range (0, 65536), trailing text, a sign or a leading space each make the override fail
  // with invalid_argument naming the variable.
  for (const char* port : {"0", "65536", "21x", "-1", " 21"}) {
    try {
      EffectiveConnectionSettings(Environment({{"ATUALIZA_FTP_PORT", port}}));
      ADD_FAILURE() << "port '" << port << "' was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("ATUALIZA_FTP_PORT"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace atualiza::app

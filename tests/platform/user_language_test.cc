// Locale names to language ids: the table the POSIX systems' user language goes through.
#include "platform/user_language.h"

#include <gtest/gtest.h>

namespace atualiza::platform {
namespace {

TEST(LanguageIdOfLocale, LanguageAndCountryPickTheId) {
  const struct {
    const char* locale;
    unsigned id;
  } cases[] = {
      {"pt_BR.UTF-8", 0x0416},
      {"pt_PT@euro", 0x0816},
      {"pt", 0x0416},           // the language's default country
      {"PT_br", 0x0416},        // letter case does not matter
      {"de_LU.UTF-8", 0x0407},  // a country not listed: the language's default
      {"de_AT", 0x0C07},
      {"zh_TW.Big5", 0x0404},
      {"en_GB.ISO-8859-1", 0x0809},
      {"C.UTF-8", kUsEnglishLanguageId},
      {"POSIX", kUsEnglishLanguageId},
      {"", kUsEnglishLanguageId},
      {"xx_YY", kUsEnglishLanguageId},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageIdOfLocale(c.locale), c.id) << c.locale;
}

}  // namespace
}  // namespace atualiza::platform

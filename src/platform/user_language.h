// The user's language, numbered as Windows numbers languages (0x0416 Brazilian Portuguese,
// 0x0409 US English): what picks the archive component's message texts.
#pragma once

#include <string_view>

namespace atualiza::platform {

// US English, the answer when no other language is named or known.
inline constexpr unsigned kUsEnglishLanguageId = 0x0409;

// The user's default language. On Windows it is the system's setting for the user
// (GetUserDefaultLangID); on POSIX systems the locale the first set of LC_ALL, LC_MESSAGES and
// LANG names, through LanguageIdOfLocale.
unsigned UserLanguageId();

// The language of a POSIX locale name, "language_COUNTRY.encoding@modifier" ("pt_BR.UTF-8" is
// 0x0416, "de" 0x0407); kUsEnglishLanguageId for a language not in the table.
unsigned LanguageIdOfLocale(std::string_view locale);

}  // namespace atualiza::platform

/*
 * Turns a POSIX locale text into a language number by reading its language and country letters and
 * looking them up in a fixed table. Only the leading letters and the letters after one underscore
 * count, the encoding and modifier are ignored, and a locale the table lacks falls back to
 * kUsEnglishLanguageId.
 */
#include "platform/user_language.h"

#include <string>

namespace atualiza::platform {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

unsigned LanguageIdOfLocale(std::string_view locale) {
  // "ll_CC.encoding@modifier" -> language and country.
  std::string language, country;
  std::size_t i = 0;
  while (i < locale.size() && IsAsciiLetter(locale[i])) {
    const char c = locale[i++];
    // The language is lower-cased and the country upper-cased, so "PT_br" compares equal to the
    // table's "pt" and "BR".
    language += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  // Without an underscore the country stays empty, so only a row with an empty country can match;
  // "de" alone gets the "de" default row.
  if (i < locale.size() && locale[i] == '_') {
    ++i;
    while (i < locale.size() && IsAsciiLetter(locale[i])) {
      const char c = locale[i++];
      country += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
  }
  struct Entry {
    const char* language;
    const char* country;  // empty: the language's default
    unsigned id;
  };
  static constexpr Entry kTable[] = {
      {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
      {"en", "", 0x0409},   {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816}, {"pt", "", 0x0416},
      {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A}, {"es", "", 0x0C0A},   {"de", "AT", 0x0C07},
      {"de", "CH", 0x0807}, {"de", "", 0x0407},   {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C},
      {"fr", "CH", 0x100C}, {"fr", "", 0x040C},   {"it", "", 0x0410},   {"nl", "BE", 0x0813},
      {"nl", "", 0x0413},   {"da", "", 0x0406},   {"sv", "", 0x041D},   {"nb", "", 0x0414},
      {"no", "", 0x0414},   {"nn", "", 0x0814},   {"fi", "", 0x040B},   {"pl", "", 0x0415},
      {"cs", "", 0x0405},   {"sk", "", 0x041B},   {"hu", "", 0x040E},   {"ro", "", 0x0418},
      {"ru", "", 0x0419},   {"uk", "", 0x0422},   {"el", "", 0x0408},   {"tr", "", 0x041F},
      {"ja", "", 0x0411},   {"ko", "", 0x0412},   {"zh", "TW", 0x0404}, {"zh", "", 0x0804},
      {"ca", "", 0x0403},   {"sl", "", 0x0424},   {"hr", "", 0x041A},   {"bg", "", 0x0402},
  };
  for (const Entry& e : kTable) {
    // Rows are scanned in order and the first match wins, so each country row must come before its
    // language's default row. For example, "pt_BR.UTF-8" stops at '.', giving "pt" and "BR", which
    // matches the "pt","BR" row first.
    if (language == e.language && (*e.country == '\0' || country == e.country)) return e.id;
  }
  return kUsEnglishLanguageId;
}

}  // namespace atualiza::platform

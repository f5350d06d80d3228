// The user's language on POSIX systems: the locale variables, in the order the C library reads
// them for messages.
#include "platform/user_language.h"

#include <cstdlib>

namespace atualiza::platform {

unsigned UserLanguageId() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LanguageIdOfLocale(value);
  }
  return kUsEnglishLanguageId;
}

}  // namespace atualiza::platform

// The user's language on Windows: the user's own setting, whatever the process's environment
// says (Wine, say, hands a program the build machine's LANG).
#include "platform/user_language.h"

#include <windows.h>

namespace atualiza::platform {

unsigned UserLanguageId() { return ::GetUserDefaultLangID(); }

}  // namespace atualiza::platform

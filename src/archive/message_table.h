// The archive component's texts: every message the component shows or reports is looked up by
// a 9-bit id. The built-in US English table travels compressed in the program and is unpacked on
// first use; another language can be selected from the blocks of the data resource
// "ZEResStr191", and the application can override any text through one process-wide
// `OnLoadStr` handler. All of this state is shared by every component in the process.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/errors.h"

namespace atualiza::platform {
class ResourceSet;
}

namespace atualiza::archive {

inline constexpr unsigned kBuiltinLanguageId = 1033;
inline constexpr const char* kLanguageResourceName = "ZEResStr191";

// (Ident, var DefStr): may replace the text found for an id.
using TZALoadStrEvent = std::function<void(int ident, std::string& def_str)>;

// The text for a message id or a whole error code (only the low 9 bits select); never empty.
std::string LoadZipStr(int id_or_code);
// The text with its placeholders filled from `args` in order.
std::string ZipFmtLoadStr(int id_or_code, std::initializer_list<ZipArg> args);
// Fills %s %d %u %x %p %.1d (and %%) from `args`. A missing argument leaves an empty place; an
// argument of the other kind is shown as it is, so a wrong call never loses the text.
std::string FormatZipText(std::string_view format, std::span<const ZipArg> args);
// Replaces a leading "!" by the text of message 220 ("info: ") and a leading "#" by that of
// message 219 ("Trace: "); `is_info` tells whether either happened.
std::string ExpandInfoPrefix(std::string text, bool* is_info = nullptr);

// The process-wide `OnLoadStr` handler.
void SetOnLoadStr(TZALoadStrEvent handler);
TZALoadStrEvent OnLoadStr();

// Language selection. Both drop the current language table first (when they get that far) and
// leave the built-in texts in force when no block fits; a selection started while another runs
// is ignored.
void SelectLanguageById(unsigned language_id);
void SelectLanguageByCode(std::string_view code);
// The current table's language id, or 1033 when only the built-in table is in use.
unsigned CurrentLanguageId();
// The current table's code, or the text of message 279 ("US: default").
std::string CurrentLanguage();
// Drops the current language table.
void ResetLanguage();

// Where language blocks come from: the program's own resources unless a test hands in a set
// (nullptr restores the default). The set must outlive its use.
void SetLanguageResources(const platform::ResourceSet* resources);
// The user's default language id (platform::UserLanguageId: the system's setting on Windows, the
// locale variables LC_ALL / LC_MESSAGES / LANG on POSIX systems; 1033 when unknown).
unsigned UserDefaultLanguageId();

// A decoded language block.
struct LanguageBlock {
  unsigned language_id = 0;
  std::string code;   // up to four characters
  std::string table;  // the decompressed table
};
// Decodes one block at the start of `data`: checks its size, inflates it, checks the CRC-32 and
// the table size. Nothing when any check fails.
std::optional<LanguageBlock> DecodeLanguageBlock(std::string_view data);
// Looks an id up in one decompressed table; nothing when it holds no text for it.
std::optional<std::string> LookUpTable(std::string_view table, int id);

}  // namespace atualiza::archive

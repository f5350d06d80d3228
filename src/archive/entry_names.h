// Entry names: turning the bytes an archiver stored into the name the component shows and
// compares. Archivers disagree on encodings, so the decision is made per record: the UTF-8 flag,
// then a Unicode Path (or Comment) extra field whose CRC-32 proves it belongs to the stored
// bytes, then the host system that made the entry (MS-DOS and OS/2 hosts wrote the OEM code
// page), else the ANSI code page. Separators become the platform's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/zip_records.h"

namespace atualiza::archive {

enum TZAEncodingOpts : std::uint8_t {
  zeoAuto = 0,  // decide per record
  zeoNone = 1,  // the ANSI code page (Windows-1252)
  zeoOEM = 2,   // the OEM code page (850)
  zeoUTF8 = 3,
  zeoUPath = 4,  // the Unicode Path extra field
};

inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;
inline constexpr std::uint16_t kUnicodePathTag = 0x7075;
inline constexpr std::uint16_t kUnicodeCommentTag = 0x6375;
inline constexpr std::uint16_t kUtf8NameFlag = 0x0800;

// The data of the first extra record with `tag`, if that record lies wholly inside `extra`.
using zip::FindExtraField;

// The UTF-8 text of a Unicode Path (or Comment) field for `raw`: present only when the field's
// version byte is 1, its CRC-32 is that of `raw` and its text is well-formed UTF-8.
std::optional<std::string_view> UnicodeFieldText(std::string_view extra, std::uint16_t tag,
                                                 std::string_view raw);

// The encoding `zeoAuto` picks for a record.
TZAEncodingOpts DecideEncoding(std::uint16_t flags, std::uint16_t version_made_by,
                               std::string_view raw_name, std::string_view extra,
                               std::string_view raw_comment);

// Whether the bytes need converting at all (a byte above 126 or below 31).
bool NeedsConversion(std::string_view raw);

// The decoded name (UTF-8) of a record with encoding `encoding` (not zeoAuto). Never fails: an
// invalid UTF-8 name is read in the ANSI code page, and anything that converts to nothing or to
// plain ASCII is taken byte for byte in the ANSI code page. Both separators, "/" and "\", become
// the platform's "/".
std::string DecodeEntryName(std::string_view raw_name, std::string_view extra,
                            TZAEncodingOpts encoding);

// Upper case of one UTF-16 code unit: Unicode's simple (one-to-one) upper-case mapping, for
// every script of the BMP. A unit whose character has no such mapping, or whose mapping leaves
// the BMP, maps to itself, and so does each half of a surrogate pair (letters outside the BMP
// keep their case).
char16_t UpperCaseUnit(char16_t unit);

// The table behind UpperCaseUnit, generated at build time from Unicode's UnicodeData.txt by
// tools/uppercase/make_upper_table.py. The units fall in blocks of 2^kBlockBits; kBlockRow names
// the row of kRowDeltas a block uses (blocks with the same deltas share a row), and a unit maps to
// itself plus its delta, modulo 2^16.
namespace upper_case_table {
inline constexpr int kBlockBits = 6;
extern const std::uint8_t kBlockRow[0x10000 >> kBlockBits];
extern const std::uint16_t kRowDeltas[];
}  // namespace upper_case_table

// The name hash: the ELF hash over the UTF-16 code units of the upper-cased name.
std::uint32_t NameHash(std::string_view utf8_name);

// Whether stored name bytes decode to themselves in every encoding but zeoUPath: no byte needs
// converting and there is no "\\" to turn into a separator.
bool IsPlainName(std::string_view raw);
// IsPlainName and, when it holds, the name's hash, in one pass.
bool HashPlainName(std::string_view raw, std::uint32_t& hash);

// Names compared as the hash does: code unit by code unit after upper-casing.
bool SameName(std::string_view a, std::string_view b);

}  // namespace atualiza::archive

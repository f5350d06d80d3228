// libFuzzer target: an update list as the updater reads it. Any bytes go through
// ReadUpdateListLines (byte-order marks, the three line ends, NUL ending the text) and every line
// through ParseUpdateListRecord. Beyond not crashing, the reader must keep its promises:
// - a line holds valid UTF-8 and no CR, LF or NUL, and there are never more lines than bytes;
// - the lines written back (each followed by CR LF, under a UTF-8 or a UTF-16 LE mark, or as
//   the inventory file writes them, in the ANSI code page, when they fit it) read as the same
//   lines;
// - a record's name fills at most 50 UTF-16 columns and its version at most 20, both trimmed of
//   characters of code 32 or less and free of line ends and NUL (a name never smuggles one past
//   the updater's name check);
// - a record written again in the list's layout (name filled to 50 columns, then the version)
//   parses to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/list_records.h"
#include "app/unit_global.h"
#include "platform/codepage.h"
#include "support/fuzz_check.h"

namespace {

using atualiza::app::PadText;
using atualiza::app::ParseUpdateListRecord;
using atualiza::app::ReadUpdateListLines;
using atualiza::app::UpdateListRecord;
namespace platform = atualiza::platform;

std::size_t Units(std::string_view utf8) { return platform::Utf8ToUtf16(utf8).size(); }

bool IsTrimmed(std::string_view text) {
  return text.empty() || (static_cast<unsigned char>(text.front()) > 32 &&
                          static_cast<unsigned char>(text.back()) > 32);
}

bool HoldsBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string Utf16LeList(const std::vector<std::string>& lines) {
  std::string bytes = "\xFF\xFE";
  for (const std::string& line : lines) {
    for (char16_t unit : platform::Utf8ToUtf16(line + "\r\n")) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
  }
  return bytes;
}

void CheckRecord(const std::string& line) {
  const UpdateListRecord record = ParseUpdateListRecord(line);
  for (const std::string* field : {&record.name, &record.version}) {
    FUZZ_CHECK(platform::IsValidUtf8(*field));
    FUZZ_CHECK(IsTrimmed(*field));
    FUZZ_CHECK(!HoldsBreakOrNul(*field));
  }
  FUZZ_CHECK(Units(record.name) <= 50);
  FUZZ_CHECK(Units(record.version) <= 20);
  if (Units(line) <= 50) FUZZ_CHECK(record.version.empty());

  const std::string again = PadText(record.name, u' ', 50, 1) + record.version;
  FUZZ_CHECK(Units(again) == 50 + Units(record.version));
  const UpdateListRecord reparsed = ParseUpdateListRecord(again);
  FUZZ_CHECK(reparsed.name == record.name);
  FUZZ_CHECK(reparsed.version == record.version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = ReadUpdateListLines(bytes);
  FUZZ_CHECK(lines.size() <= size);
  for (const std::string& line : lines) {
    FUZZ_CHECK(platform::IsValidUtf8(line));
    FUZZ_CHECK(!HoldsBreakOrNul(line));
    CheckRecord(line);
  }

  std::string utf8 = "\xEF\xBB\xBF";
  for (const std::string& line : lines) utf8 += line + "\r\n";
  FUZZ_CHECK(ReadUpdateListLines(utf8) == lines);
  FUZZ_CHECK(ReadUpdateListLines(Utf16LeList(lines)) == lines);

  // In the ANSI code page, when every line fits it and the text does not begin with bytes that
  // read as a byte-order mark (a limit of the format: such a list cannot be written unmarked).
  const std::string ansi = atualiza::app::InventoryFileBytes(lines);
  bool lossy = false;
  for (const std::string& line : lines) {
    bool line_lossy = false;
    platform::FromUtf8(line, platform::CodePage::kAnsi, &line_lossy);
    lossy = lossy || line_lossy;
  }
  const bool looks_marked = ansi.starts_with("\xFF\xFE") || ansi.starts_with("\xFE\xFF") ||
                            ansi.starts_with("\xEF\xBB\xBF");
  if (!lossy && !looks_marked) FUZZ_CHECK(ReadUpdateListLines(ansi) == lines);
  return 0;
}

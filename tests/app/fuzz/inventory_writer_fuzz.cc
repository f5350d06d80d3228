// libFuzzer target: the inventory writer. Arbitrary file names and version labels become
// inventory lines (InventoryLine), which are written as an inventory file (InventoryFileBytes)
// and read back as an update list (ReadUpdateListLines, ParseUpdateListRecord), as the server
// side does with a list made by the inventory. Checked:
// - the line is the name (before its first ".", trimmed) filled with blanks to 50 UTF-16
//   columns, one blank, then the label, so its width is max(name, 50) + 1 + label columns;
// - where the format can carry them (a name of at most 50 columns, no line ends or NUL, text the
//   ANSI code page holds), the file reads back as the same lines and each line parses to the
//   name and to the label as far as columns 52-70 hold it; a label of at most 19 columns comes
//   back whole;
// - the labels FileVersionLabel makes (four components of at most two digits) always fit, and
//   come back whole;
// - PadText, which fills the name, gives the widths it promises in each mode.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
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

using namespace atualiza::app;
namespace platform = atualiza::platform;

std::size_t Units(std::string_view utf8) { return platform::Utf8ToUtf16(utf8).size(); }

// Text from the input: Windows-1252 bytes decoded (every byte a character), or the bytes as they
// are (UTF-8 or not).
std::string TakeText(FuzzedDataProvider& input, std::size_t max_bytes) {
  const bool as_ansi = input.ConsumeBool();
  std::string bytes = input.ConsumeRandomLengthString(max_bytes);
  return as_ansi ? platform::ToUtf8(bytes, platform::CodePage::kAnsi) : bytes;
}

bool Carriable(std::string_view text) {
  bool lossy = false;
  platform::FromUtf8(text, platform::CodePage::kAnsi, &lossy);
  return !lossy && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The line's layout, and the line read back through an inventory file where the format allows.
void CheckLine(std::string_view file_name, std::string_view label) {
  const std::string line = InventoryLine(file_name, label);
  if (!platform::IsValidUtf8(file_name) || !platform::IsValidUtf8(label)) return;
  const std::string name = TrimControls(NameBeforeDot(file_name));
  const std::size_t name_units = Units(name);
  const std::size_t label_units = Units(label);
  FUZZ_CHECK(Units(line) == std::max<std::size_t>(name_units, 50) + 1 + label_units);
  FUZZ_CHECK(line.starts_with(name));
  FUZZ_CHECK(line.ends_with(" " + std::string(label)));
  if (name_units < 50) {
    FUZZ_CHECK(line.substr(name.size(), 51 - name_units) == std::string(51 - name_units, ' '));
  }

  if (name_units > 50 || !Carriable(line)) return;
  const std::string file = InventoryFileBytes({line, line});
  // An unmarked file cannot start with bytes that read as a byte-order mark.
  if (file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF") ||
      file.starts_with("\xEF\xBB\xBF")) {
    return;
  }
  const std::vector<std::string> lines = ReadUpdateListLines(file);
  FUZZ_CHECK(lines.size() == 2);
  FUZZ_CHECK(lines[0] == line && lines[1] == line);
  const UpdateListRecord record = ParseUpdateListRecord(lines[0]);
  FUZZ_CHECK(record.name == name);
  const std::u16string label16 = platform::Utf8ToUtf16(label);
  FUZZ_CHECK(record.version ==
             TrimControls(platform::Utf16ToUtf8(std::u16string_view(label16).substr(0, 19))));
  if (label_units <= 19) FUZZ_CHECK(record.version == TrimControls(label));
}

void CheckPad(std::string_view text, char16_t fill, int width, int mode) {
  const std::string padded = PadText(text, fill, width, mode);
  if (!platform::IsValidUtf8(text)) return;
  const std::string trimmed = TrimControls(text);
  const long long missing = static_cast<long long>(width) - static_cast<long long>(Units(trimmed));
  if (missing <= 0 || mode < 0 || mode > 2) {
    FUZZ_CHECK(padded == trimmed);
    return;
  }
  // The fill is one UTF-16 unit (an unpaired surrogate is written as U+FFFD, still one unit).
  const long long added = mode == 2 ? missing / 2 : missing;
  FUZZ_CHECK(static_cast<long long>(Units(padded)) ==
             static_cast<long long>(Units(trimmed)) + added);
  if (mode == 1) {
    FUZZ_CHECK(padded.starts_with(trimmed));
  } else {
    FUZZ_CHECK(padded.ends_with(trimmed));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);

  // A label as FileVersionLabel builds it.
  std::string real_label;
  for (int i = 0; i < 4; ++i) {
    const auto number = input.ConsumeIntegral<std::uint16_t>();
    const std::string component = VersionComponent(number);
    FUZZ_CHECK(component == std::to_string(number).substr(0, 2));
    real_label += (i == 0 ? "" : ".") + component;
  }
  FUZZ_CHECK(real_label.size() <= 11);

  const std::string file_name = TakeText(input, 160);
  const std::string label = TakeText(input, 80);
  const auto fill = input.ConsumeIntegral<char16_t>();
  const int width = input.ConsumeIntegralInRange<int>(-8, 120);
  const int mode = input.ConsumeIntegralInRange<int>(-1, 3);

  CheckLine(file_name, label);
  CheckLine(file_name, real_label);
  CheckPad(file_name, fill, width, mode);
  CheckPad(file_name, u' ', 50, 1);

  // A name that fits always brings the real label back whole.
  const std::string name = TrimControls(NameBeforeDot(file_name));
  if (platform::IsValidUtf8(name) && Units(name) <= 50) {
    const UpdateListRecord record = ParseUpdateListRecord(InventoryLine(file_name, real_label));
    FUZZ_CHECK(record.version == real_label);
  }
  return 0;
}

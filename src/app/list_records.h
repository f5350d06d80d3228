// The two fixed-width line formats of the updater: update-list records (read from the list the
// server publishes) and inventory lines (written by the executable inventory, and readable back
// as update-list records). Columns count UTF-16 code units, numbered from 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace atualiza::app {

struct UpdateListRecord {
  std::string name;     // columns 1-50, trimmed: the executable's name without ".exe"
  std::string version;  // columns 51-70, trimmed
};

// The lines of an update list as text. A byte-order mark selects UTF-16 LE, UTF-16 BE or UTF-8;
// without one the bytes are in the ANSI code page. Lines end at CR LF, a lone CR or a lone LF; a
// final line break adds no empty line; a NUL character ends the text. Every line is kept, blank
// ones and duplicates included.
std::vector<std::string> ReadUpdateListLines(std::string_view bytes);
// The same for a file; throws platform::PlatformError when it cannot be read.
std::vector<std::string> ReadUpdateListFile(const std::string& path);

UpdateListRecord ParseUpdateListRecord(std::string_view line);

// The inventory line of an executable: its name before the first ".", trimmed and filled with
// blanks to 50 columns, one blank, then its version label. A longer name is written whole.
std::string InventoryLine(std::string_view file_name, std::string_view label);

// The inventory of a folder: one line per executable ("*.exe") in enumeration order.
std::vector<std::string> BuildInventory(const std::string& folder);

// The text of an inventory file: each line in the ANSI code page followed by CR LF, no
// byte-order mark.
std::string InventoryFileBytes(const std::vector<std::string>& lines);
// Creates or replaces `path` with InventoryFileBytes(lines); throws platform::PlatformError.
void WriteInventoryFile(const std::string& path, const std::vector<std::string>& lines);

}  // namespace atualiza::app

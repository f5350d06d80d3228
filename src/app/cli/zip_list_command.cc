// atualiza-cli zip-list ARCHIVE: reads an archive's directory the way the updater does (assign
// ZipFileName, then read EntryCount) and prints what the component saw:
//   entries N
//   one decoded name per line, in the order of the visible list, with each control character
//   (below 0x20, and 0x7F) written as \xNN as the engine's messages write them, so a name
//   holding a line break cannot pose as several entries (decoded names hold no "\", so the
//   spelling cannot be mistaken for name bytes)
//   error CODE MESSAGE   (last, when the component recorded an error; the exit status is then 1)
// The component runs unattended: no message boxes.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/command.h"
#include "archive/zip_archiver.h"

namespace atualiza::cli {
namespace {

// Appends `name`, control characters spelled out as \xNN; other bytes go out as they are.
void AppendListedName(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t plain = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x20 && byte != 0x7F) continue;
    out.append(name, plain, i - plain);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
    plain = i + 1;
  }
  out.append(name, plain, name.size() - plain);
}

int RunZipList(const std::vector<std::string>& args, CommandContext& context) {
  if (args.size() != 1) throw UsageError("expected one archive");
  archive::TZipArchiver zip;
  zip.SetUnattended(true);
  zip.SetZipFileName(args[0]);
  const int count = zip.EntryCount();

  // Names go out in blocks: a directory can hold millions of them.
  std::string out = "entries " + std::to_string(count) + "\n";
  constexpr std::size_t kBlock = 1 << 16;
  out.reserve(kBlock + 512);
  for (int i = 0; i < count; ++i) {
    AppendListedName(out, zip.EntryNameView(i));
    out += '\n';
    if (out.size() >= kBlock) {
      context.out.write(out.data(), static_cast<std::streamsize>(out.size()));
      out.clear();
    }
  }
  const bool failed = zip.ErrorCode() != 0;
  if (failed) {
    out += "error " + std::to_string(zip.ErrorCode()) + " " + zip.ErrorMessage() + "\n";
  }
  context.out.write(out.data(), static_cast<std::streamsize>(out.size()));
  return failed ? 1 : 0;
}

const CommandRegistrar kRegistrar({
    "zip-list",
    "zip-list ARCHIVE",
    "list the entries of a ZIP archive as the updater's archive component reads them",
    RunZipList,
});

}  // namespace
}  // namespace atualiza::cli

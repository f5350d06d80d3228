// libFuzzer target: directory reading of arbitrary bytes through the component, as the updater
// reads a downloaded package. Every input must end in a result or an error code.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/zip_archiver.h"
#include "platform/files.h"

namespace {

const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string folder =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : atualiza::platform::TempFolder();
    return folder + "atualiza-dir-fuzz-" + std::to_string(getpid()) + ".zip";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace atualiza::archive;
  atualiza::platform::WriteFileBytes(ScratchFile(),
                                     std::string_view(reinterpret_cast<const char*>(data), size));
  TZipArchiver zip;
  zip.SetUnattended(true);
  zip.SetZipFileName(ScratchFile());
  const int count = zip.EntryCount();
  if (count > 0 && static_cast<std::size_t>(count) * 46 > size) __builtin_trap();
  std::string last;
  for (int i = 0; i < count; ++i) last = zip.EntryName(i);
  if (!last.empty()) zip.FindEntry(last);
  zip.SetUseDirOnlyEntries(true);
  zip.SetEncoding(zeoOEM);
  if (zip.EntryCount() > 0) zip.EntryName(zip.EntryCount() - 1);
  return 0;
}

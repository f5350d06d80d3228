// Feeds arbitrary bytes to the engine as an archive and tests every entry (no files written):
// the end records, the directory, local headers, descriptors, decryption and both inflaters
// must answer any input with a result and callbacks, never a crash or a hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "zipeng/zipeng.h"

namespace {

struct Fuzz {
  int fd = -1;
  std::string path;
  std::u16string reply;
};

std::int32_t Answer(ZE_CallbackRec* r) {
  auto* f = static_cast<Fuzz*>(r->caller);
  auto text = [&](const char* s) {
    f->reply.assign(s, s + std::char_traits<char>::length(s));
    f->reply.push_back(0);
    r->text1 = f->reply.data();
    r->wide = 1;
    return 1;
  };
  switch (r->action) {
    case ZE_ACT_STRING:
      if (r->arg1 == ZE_STR_ARCHIVE) return text(f->path.c_str());
      if (r->arg1 == ZE_STR_PASSWORD) return text("senha");
      if (r->arg1 == ZE_STR_FSPEC || r->arg1 == ZE_STR_FSPEC_EXCL) {
        r->arg3 = 0;
        return 0;
      }
      return text("");
    case ZE_ACT_PASSWORD:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fuzz fuzz = [] {
    Fuzz f;
    f.fd = ::memfd_create("archive", 0);
    f.path = "/proc/self/fd/" + std::to_string(f.fd);
    return f;
  }();
  if (::ftruncate(fuzz.fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(fuzz.fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  ZE_CmdRec cmd{};
  cmd.caller = &fuzz;
  cmd.interface_version = ZE_INTERFACE_VERSION;
  cmd.callback = &Answer;
  cmd.options = ZE_OPT_ALWAYS | ZE_OPT_TEST;
  cmd.password_req_count = 1;
  cmd.check = ZE_CMD_CHECK;
  ZE_Exec(&cmd);
  return 0;
}

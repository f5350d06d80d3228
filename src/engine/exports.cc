// The engine's entry points. Only these seven names are exported (see exports.map); everything
// else, zlib and libdeflate included, stays inside the image.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "extractor.h"
#include "host.h"
#include "platform/codepage.h"
#include "platform/library.h"
#include "zipeng/zipeng.h"

#ifndef ZIPENG_PRIVATE_VERSION
#error "ZIPENG_PRIVATE_VERSION must be defined by the build"
#endif
#ifndef ZIPENG_NAME
#error "ZIPENG_NAME must be defined by the build"
#endif

namespace atualiza::engine {
namespace {

// Runs in progress, by abort token. ZE_Abort may come from another thread, or from inside a
// callback of the run itself.
struct Registry {
  std::mutex mutex;
  std::map<std::int32_t, std::atomic<bool>*> runs;
  std::int32_t next = 0;
};

Registry& Runs() {
  static Registry registry;
  return registry;
}

class RegisteredRun {
 public:
  RegisteredRun() {
    Registry& r = Runs();
    std::lock_guard<std::mutex> lock(r.mutex);
    do {
      r.next = r.next == 0x7FFFFFFF ? 1 : r.next + 1;
    } while (r.runs.count(r.next) != 0);
    token_ = r.next;
    r.runs[token_] = &flag_;
  }
  ~RegisteredRun() {
    Registry& r = Runs();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.runs.erase(token_);
  }
  RegisteredRun(const RegisteredRun&) = delete;
  RegisteredRun& operator=(const RegisteredRun&) = delete;
  std::int32_t token() const { return token_; }
  const std::atomic<bool>* flag() const { return &flag_; }

 private:
  std::int32_t token_ = 0;
  std::atomic<bool> flag_{false};
};

std::int32_t WriteText(const std::string& text, void* buffer, std::int32_t capacity,
                       std::int32_t wide) {
  if (buffer == nullptr || capacity < 0) return 0;
  if (wide != 0) {
    std::u16string units = platform::Utf8ToUtf16(text);
    std::size_t n = std::min<std::size_t>(units.size(), static_cast<std::size_t>(capacity));
    auto* out = static_cast<char16_t*>(buffer);
    std::memcpy(out, units.data(), n * sizeof(char16_t));
    out[n] = 0;
    return static_cast<std::int32_t>(n);
  }
  std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity));
  auto* out = static_cast<char*>(buffer);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return static_cast<std::int32_t>(n);
}

}  // namespace
}  // namespace atualiza::engine

// The C++ runtime is linked into the image, and its exception-handling reserve stays
// allocated for the image's life; handing it back when the image is unloaded keeps a program
// that loads and unloads the engine from losing that memory each time.
#ifdef ZIPENG_STATIC_RUNTIME
namespace __gnu_cxx {
void __freeres() noexcept;
}
__attribute__((destructor)) static void ReleaseRuntimeMemory() { __gnu_cxx::__freeres(); }
#endif

using atualiza::engine::Host;
using atualiza::engine::RegisteredRun;
using atualiza::engine::RunEnd;

extern "C" {

int32_t ZE_Exec(const ZE_CmdRec* command) {
  if (command == nullptr || command->check != ZE_CMD_CHECK || command->callback == nullptr ||
      command->interface_version != ZE_INTERFACE_VERSION) {
    return ZE_RESULT_BAD_RECORD;
  }
  try {
    RegisteredRun run;
    Host host(*command, run.token(), run.flag());
    try {
      return atualiza::engine::RunExtraction(*command, host);
    } catch (const RunEnd& end) {
      return end.result;
    }
  } catch (const std::bad_alloc&) {
    return ZE_RESULT_NO_MEMORY;
  } catch (...) {
    return ZE_RESULT_FATAL;
  }
}

int32_t ZE_Abort(int32_t token) {
  auto& r = atualiza::engine::Runs();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.runs.find(token);
  if (it == r.runs.end()) return 0;
  it->second->store(true, std::memory_order_relaxed);
  return 1;
}

int32_t ZE_Version(void) { return ZE_INTERFACE_VERSION; }

int32_t ZE_PrivVersion(void) { return ZIPENG_PRIVATE_VERSION; }

int32_t ZE_Name(void* buffer, int32_t capacity, int32_t wide) {
  return atualiza::engine::WriteText(ZIPENG_NAME, buffer, capacity, wide);
}

const char* ZE_Banner(void) {
  static const std::string banner =
      std::string(ZIPENG_NAME) + " " + std::to_string(ZIPENG_PRIVATE_VERSION) +
      " - ZIP extraction engine (" + std::to_string(sizeof(void*) * 8) + "-bit)";
  return banner.c_str();
}

int32_t ZE_Path(void* buffer, int32_t capacity, int32_t wide) {
  const std::string path = atualiza::platform::ModulePath(reinterpret_cast<const void*>(&ZE_Path));
  return atualiza::engine::WriteText(path, buffer, capacity, wide);
}

}  // extern "C"

// A minimal host for the extraction engine, as the archive component is one: loads an engine
// image (dlopen, or LoadLibraryW on Windows), fills the command record, answers string requests in
// UTF-16, answers the questions as scripted, and records every callback with its reply. Shared by
// the engine's tests, the 32-bit smoke driver and the benchmark driver, so it builds for both word
// sizes.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zipeng/zipeng.h"

namespace atualiza::engine_test {

// The seven entry points of a loaded engine image.
class EngineLibrary {
 public:
  // Loading stops at the first failure with error_ set and every entry point left null, so callers
  // must check ok() before using any of them.
  explicit EngineLibrary(const std::string& path) {
#ifdef _WIN32
    // path.size()+1 units are enough because no UTF-8 byte yields more than one UTF-16 unit; with
    // length -1 the count n includes the terminator, hence n-1, and a failed conversion (n 0)
    // leaves an empty name.
    std::wstring wide(path.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(),
                                static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    handle_ = LoadLibraryW(wide.c_str());
    if (!handle_) {
      error_ = "LoadLibraryW failed with error " + std::to_string(GetLastError());
      return;
    }
#else
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* e = ::dlerror();
      error_ = e ? e : "dlopen failed";
      return;
    }
#endif
    // Symbols are looked up only once the image loaded; each one missing gives the same error, so
    // ok() is false if any of the seven is absent.
    exec = Entry<ZE_ExecFunc>("ZE_Exec");
    abort = Entry<ZE_AbortFunc>("ZE_Abort");
    version = Entry<ZE_VersionFunc>("ZE_Version");
    priv_version = Entry<ZE_VersionFunc>("ZE_PrivVersion");
    name = Entry<ZE_NameFunc>("ZE_Name");
    banner = Entry<ZE_BannerFunc>("ZE_Banner");
    path_fn = Entry<ZE_NameFunc>("ZE_Path");
    if (!exec || !abort || !version || !priv_version || !name || !banner || !path_fn) {
      error_ = "an entry point is missing";
    }
  }
  ~EngineLibrary() {
#ifdef _WIN32
    if (handle_) FreeLibrary(handle_);
#else
    if (handle_) ::dlclose(handle_);
#endif
  }
  // Copying is barred because each copy's destructor would release the same handle.
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  ZE_ExecFunc exec = nullptr;
  ZE_AbortFunc abort = nullptr;
  ZE_VersionFunc version = nullptr;
  ZE_VersionFunc priv_version = nullptr;
  ZE_NameFunc name = nullptr;
  ZE_BannerFunc banner = nullptr;
  ZE_NameFunc path_fn = nullptr;

 private:
  template <typename F>
  F Entry(const char* symbol) const {
#ifdef _WIN32
    // GetProcAddress returns a function pointer type, so it goes through void* before the cast to
    // F.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle_, symbol)));
#else
    return reinterpret_cast<F>(::dlsym(handle_, symbol));
#endif
  }

#ifdef _WIN32
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  std::string error_;
};

// One callback as the engine made it, with the reply it got.
struct Callback {
  int action = 0;
  std::string text1, text2;
  std::int64_t size = 0, written = 0;
  std::int32_t arg1 = 0, arg2 = 0, arg3 = 0;
  std::int32_t reply = 0;
};

// Decodes by lead byte alone, without checking continuation bytes; a lead byte too near the end is
// taken as its own code point. Example: C3 A9 gives (3<<6)|0x29 = 0xE9; U+1F600 becomes 0xF600
// after subtracting 0x10000, then D83D and DE00.
inline std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 15u) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 31u) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

class TestHost {
 public:
  // Only a reference is kept, so the EngineLibrary must outlive the host.
  explicit TestHost(EngineLibrary& engine) : engine_(engine) {}

  // What the host tells the engine.
  std::string archive;
  std::string dest;
  std::string password;  // string request 1
  std::vector<std::string> masks{"*.*"};
  std::vector<std::string> excluded;
  std::uint32_t options = ZE_OPT_ALWAYS | ZE_OPT_EXTRACT | ZE_OPT_OVERWRITE;  // 0x424
  std::int32_t password_req_count = 1;
  std::int32_t verbosity = 0;
  std::int32_t encoding = ZE_ENC_AUTO;
  // Even when false, progress_calls and progress_bytes still grow for each progress callback.
  bool record_progress = true;  // false: count progress callbacks without recording them

  // Scripted answers. Password questions take the next entry: {reply, text}.
  std::vector<std::pair<int, std::string>> password_answers;
  int overwrite_reply = 0;
  std::function<int(const Callback&)> skip_reply;  // default: 0 (go on)
  // Calls ZE_Abort with the announced token from inside the n-th progress callback (1-based).
  int abort_in_progress = 0;
  // Any reply may be overridden: return true and set the reply.
  std::function<bool(const Callback&, std::int32_t*)> override_reply;

  // What happened.
  std::vector<Callback> calls;
  std::int64_t progress_calls = 0;
  std::int64_t progress_bytes = 0;
  // Filled from the ZE_ACT_ABORT_TOKEN callback and passed back to ZE_Abort.
  std::int32_t token = 0;

  // A fresh record is built on each call, with caller pointing at this host so Dispatch can find
  // it; calls, counters and the password cursor are not reset between runs.
  std::int32_t Run() {
    ZE_CmdRec cmd{};
    cmd.owner_window = nullptr;
    cmd.caller = this;
    cmd.interface_version = ZE_INTERFACE_VERSION;
    cmd.callback = &TestHost::Dispatch;
    cmd.stream_callback = nullptr;
    cmd.verbosity = verbosity;
    cmd.encoding = encoding;
    cmd.streams = nullptr;
    cmd.code_page = 0;
    cmd.options = options;
    cmd.password_req_count = password_req_count;
    cmd.check = ZE_CMD_CHECK;
    return engine_.exec(&cmd);
  }

  // The pointers point into calls and stay valid only until calls grows again.
  std::vector<const Callback*> Of(int action) const {
    std::vector<const Callback*> out;
    for (const Callback& c : calls) {
      if (c.action == action) out.push_back(&c);
    }
    return out;
  }

 private:
  // Wide text is narrowed unit by unit, any unit of 128 or above becoming '?', so recorded names
  // with non-ASCII characters are lossy.
  static std::string Text(const ZE_CallbackRec* r, const void* p) {
    if (!p) return {};
    if (r->wide) {
      const auto* u = static_cast<const char16_t*>(p);
      std::string out;
      for (; *u; ++u) out.push_back(static_cast<char>(*u < 128 ? *u : '?'));
      return out;
    }
    return static_cast<const char*>(p);
  }

  // The UTF-16 buffer is owned by reply_, so the pointer handed to the engine holds only until the
  // next text reply replaces it.
  void ReplyText(ZE_CallbackRec* r, const std::string& text) {
    reply_ = ToUtf16(text);
    reply_.push_back(0);
    r->text1 = reply_.data();
    r->wide = 1;
  }

  // A record whose check field is wrong is refused before caller is trusted as a TestHost.
  static std::int32_t Dispatch(ZE_CallbackRec* r) {
    if (r->check != ZE_CALLBACK_CHECK) return ZE_REPLY_BAD_RECORD;
    return static_cast<TestHost*>(r->caller)->Handle(r);
  }

  std::int32_t Handle(ZE_CallbackRec* r) {
    Callback c;
    c.action = r->action;
    c.text1 = Text(r, r->text1);
    c.text2 = Text(r, r->text2);
    c.size = r->size;
    c.written = r->written;
    c.arg1 = r->arg1;
    c.arg2 = r->arg2;
    c.arg3 = r->arg3;
    // The scripted answer comes first, override_reply may then change it, and the final value is
    // what is both recorded and returned.
    std::int32_t reply = Answer(r, c);
    if (override_reply) override_reply(c, &reply);
    c.reply = reply;
    // progress_calls is incremented only after Answer, so inside Answer progress_calls+1 is the
    // current callback's 1-based index: with abort_in_progress 3, the abort fires when
    // progress_calls is 2.
    if (c.action == ZE_ACT_PROGRESS) {
      ++progress_calls;
      progress_bytes += c.size;
      if (!record_progress) return reply;
    }
    calls.push_back(c);
    return reply;
  }

  std::int32_t Answer(ZE_CallbackRec* r, const Callback& c) {
    switch (c.action) {
      case ZE_ACT_STRING:
        return StringRequest(r);
      case ZE_ACT_ABORT_TOKEN:
        token = c.arg1;
        return 0;
      case ZE_ACT_PROGRESS:
        if (abort_in_progress > 0 && progress_calls + 1 == abort_in_progress) {
          engine_.abort(token);
        }
        return 0;
      case ZE_ACT_PASSWORD: {
        // Once the scripted answers run out, every further password question gets 2; only a reply
        // of 1 also carries text.
        if (next_password_ >= password_answers.size()) return 2;
        auto answer = password_answers[next_password_++];
        if (answer.first == 1) ReplyText(r, answer.second);
        return answer.first;
      }
      case ZE_ACT_OVERWRITE:
        return overwrite_reply;
      case ZE_ACT_SKIPPED:
        return skip_reply ? skip_reply(c) : 0;
      default:
        return 0;
    }
  }

  // For the mask lists arg3 carries the wanted index in and the list's size out: an index past the
  // end answers 0, a negative one is refused, so the engine can walk 0, 1, 2 until it gets 0.
  std::int32_t StringRequest(ZE_CallbackRec* r) {
    auto list = [&](const std::vector<std::string>& items) -> std::int32_t {
      std::int32_t index = r->arg3;
      r->arg3 = static_cast<std::int32_t>(items.size());
      if (index < 0) return ZE_REPLY_BAD_RECORD;
      if (static_cast<std::size_t>(index) >= items.size()) return 0;
      ReplyText(r, items[static_cast<std::size_t>(index)]);
      return 1;
    };
    switch (r->arg1) {
      case ZE_STR_ARCHIVE:
        ReplyText(r, archive);
        return 1;
      case ZE_STR_PASSWORD:
        ReplyText(r, password);
        return 1;
      case ZE_STR_EXTRACT_DIR:
        ReplyText(r, dest);
        return 1;
      case ZE_STR_FSPEC:
        return list(masks);
      case ZE_STR_FSPEC_EXCL:
        return list(excluded);
      case ZE_STR_ROOT_DIR:
      case ZE_STR_TEMP_DIR:
      case ZE_STR_STORE_SUFFIXES:
        // These strings always answer empty text with reply 1.
        ReplyText(r, "");
        return 1;
      default:
        // Any string number not listed here is answered as a bad record.
        return ZE_REPLY_BAD_RECORD;
    }
  }

  EngineLibrary& engine_;
  std::u16string reply_;
  // Index of the next entry in password_answers; it only moves forward.
  std::size_t next_password_ = 0;
};

// The skip types (ZE_SKIP_*) the engine reported for the entry `name`, in order.
inline std::vector<int> SkipsOf(const TestHost& host, const std::string& name) {
  std::vector<int> types;
  for (const Callback* c : host.Of(ZE_ACT_SKIPPED)) {
    // The recorded arg2 is taken to be one more than the ZE_SKIP_* value, so one is subtracted
    // before it is returned.
    if (c->text1 == name) types.push_back(c->arg2 - 1);
  }
  return types;
}

}  // namespace atualiza::engine_test

// libFuzzer target: the component's side of the engine's callbacks. ExtractEntries runs as the
// updater runs it, against an engine holder whose "engine" sends whatever callback and stream
// records the input describes - any action code, sizes, arguments, 8-bit or UTF-16 texts, a
// wrong check field or a caller token of no running operation - through the callback addresses
// of the command record, the entry the engine calls. The application's handlers answer from the
// input too, and may raise.
//
// Checked on every reply:
// - a record with a wrong check field or a caller token of no running operation is refused (-5)
//   and has no effect;
// - a reply is one of those documented for its action, or -2 (abort), -4 (a handler raised),
//   -1 (unknown action);
// - once a reply said -4 or -2, every later callback of the run answers -2;
// - a reply text is where the reply says it is and well formed: UTF-16 and zero-terminated, or
//   8-bit with its length in argument 1; string requests give the component's settings (the
//   archive, the specifications and their count); a new extraction name keeps a file a file and
//   a folder a folder; a password answer keeps the repeat count within 15;
// - ZE_Abort is only ever called with the token the engine announced;
// - stream records never reach memory outside the buffer they name.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../zip_builder.h"
#include "archive/user_interface.h"
#include "archive/zip_archiver.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "support/fuzz_check.h"
#include "zipeng/zipeng.h"

namespace {

using namespace atualiza::archive;
namespace platform = atualiza::platform;

constexpr int kMaxRecords = 96;
constexpr std::size_t kStreamBuffer = 4096;
constexpr std::int64_t kMaxSeek = std::int64_t{1} << 20;

struct Scratch {
  std::string archive;
  std::string folder;
};

const Scratch& ScratchFiles() {
  static const Scratch scratch = [] {
    const std::string base =
        (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm/") : platform::TempFolder()) +
        "atualiza-callback-fuzz-" + std::to_string(getpid());
    Scratch s{base + ".zip", base + "-out"};
    testing::ZipBuilder b;
    b.Add("a.txt").Add("dir/b.txt").Add("c.exe", "program");
    platform::WriteFileBytes(s.archive, b.Build());
    platform::CreateFolders(s.folder);
    return s;
  }();
  return scratch;
}

// A setting as a reply text carries it: through UTF-16, up to its first NUL (the reply is
// zero-terminated).
std::string Wide(std::string_view utf8) {
  std::string text = platform::Utf16ToUtf8(platform::Utf8ToUtf16(utf8));
  return text.substr(0, text.find('\0'));
}

std::string ReplyWideText(const ZE_CallbackRec& record) {
  const auto* units = static_cast<const char16_t*>(record.text1);
  std::size_t n = 0;
  while (units[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(units, n));
}

bool EndsWithSeparator(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// What the handlers of the application do, decided by the input as they are called.
struct Handlers {
  FuzzedDataProvider* input = nullptr;

  // Raises (a std::exception or something else) when the input says so.
  void MaybeRaise() {
    switch (input->ConsumeIntegralInRange<int>(0, 15)) {
      case 0:
        throw std::runtime_error(input->ConsumeRandomLengthString(40));
      case 1:
        throw 7;
      default:
        break;
    }
  }
};

// The engine holder: its Exec is the engine, sending the records the input describes.
class ReplayEngine final : public TZAEngineHolder {
 public:
  FuzzedDataProvider* input = nullptr;
  Handlers* handlers = nullptr;
  std::vector<std::string> fspecs;  // what FSpecArgs held before the run

  int Acquire(TCustomZipArchiver&) override { return 1; }
  void Release(TCustomZipArchiver&) override {}
  void Forget(TCustomZipArchiver&) override {}
  bool Holds(const TCustomZipArchiver&) const override { return false; }
  void Abort(std::int32_t token) override {
    // The token announced earlier, or the one the record in flight announces (a cancel may come
    // while that record is being handled).
    FUZZ_CHECK((announced_ && token == token_) || (in_flight_ && token == in_flight_token_));
  }

  std::int32_t Exec(TCustomZipArchiver& component, const ZE_CmdRec& command) override {
    FUZZ_CHECK(command.check == ZE_CMD_CHECK);
    FUZZ_CHECK(command.callback != nullptr && command.stream_callback != nullptr);
    announced_ = false;
    stopped_ = false;
    // Streams in memory, as a program that extracts to streams would have set up.
    const int pipes = input->ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < pipes; ++i) {
      auto pipe = std::make_shared<TZAPipe>();
      pipe->data = input->ConsumeRandomLengthString(64);
      component.Pipes().push_back(pipe);
    }
    const int records = input->ConsumeIntegralInRange<int>(0, kMaxRecords);
    for (int i = 0; i < records; ++i) {
      if (input->ConsumeIntegralInRange<int>(0, 7) == 0) {
        SendStream(command);
      } else {
        SendCallback(command);
      }
    }
    return input->PickValueInArray<std::int32_t>(
        {0, 1, 3, ZE_RESULT_CANCELLED, ZE_RESULT_ABORTED, ZE_RESULT_CALLBACK_FAILED,
         ZE_RESULT_NO_MEMORY, ZE_RESULT_FATAL, ZE_RESULT_INVALID_ZIP, ZE_RESULT_NOTHING_FOUND, -36,
         -37, INT32_MIN, input->ConsumeIntegral<std::int32_t>()});
  }

 private:
  // A text as the engine sends it: none, 8-bit zero-terminated, or UTF-16 zero-terminated.
  struct Text {
    std::string bytes;
    std::u16string units;
    bool present = false;
  };
  Text TakeText(bool wide) {
    Text t;
    t.present = input->ConsumeIntegralInRange<int>(0, 5) != 0;
    if (!t.present) return t;
    std::string raw = input->ConsumeRandomLengthString(80);
    if (wide) {
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                                static_cast<unsigned char>(raw[i + 1]) << 8);
        if (unit == 0) break;
        t.units += unit;
      }
    } else {
      t.bytes = raw.substr(0, raw.find('\0'));
    }
    return t;
  }
  static const void* Pointer(const Text& t, bool wide) {
    if (!t.present) return nullptr;
    return wide ? static_cast<const void*>(t.units.c_str())
                : static_cast<const void*>(t.bytes.c_str());
  }

  void SendCallback(const ZE_CmdRec& command) {
    ZE_CallbackRec record{};
    int caller_kind = input->ConsumeIntegralInRange<int>(0, 15);
    int stranger = 0;
    record.caller = caller_kind == 0   ? static_cast<void*>(&stranger)
                    : caller_kind == 1 ? nullptr
                                       : command.caller;
    const bool good_check = input->ConsumeIntegralInRange<int>(0, 15) != 0;
    record.check = good_check ? ZE_CALLBACK_CHECK : input->ConsumeIntegral<std::int32_t>();
    if (input->ConsumeIntegralInRange<int>(0, 7) == 0) {
      record.action = input->ConsumeIntegral<std::int32_t>();
    } else {
      record.action = input->ConsumeIntegralInRange<std::int32_t>(0, 20);
    }
    record.is_add = input->ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0;
    const bool wide = input->ConsumeBool();
    record.wide = wide ? 1 : 0;
    const Text text1 = TakeText(wide);
    const Text text2 = TakeText(wide);
    record.text1 = Pointer(text1, wide);
    record.text2 = Pointer(text2, wide);
    record.size = input->PickValueInArray<std::int64_t>(
        {0, -1, 1, 1000, INT64_MIN, INT64_MAX, input->ConsumeIntegral<std::int64_t>()});
    record.written = input->ConsumeIntegral<std::int64_t>();
    const int action = record.action & 0x3F;
    if (action == ZE_ACT_STRING && input->ConsumeBool()) {
      record.arg1 = input->ConsumeIntegralInRange<std::int32_t>(0, 9);
    } else {
      record.arg1 = input->ConsumeIntegral<std::int32_t>();
    }
    record.arg2 = input->ConsumeIntegral<std::int32_t>();
    record.arg3 = input->ConsumeBool() ? input->ConsumeIntegralInRange<std::int32_t>(-1, 3)
                                       : input->ConsumeIntegral<std::int32_t>();
    const ZE_CallbackRec sent = record;
    const std::string original_name = wide ? platform::Utf16ToUtf8(text1.units) : text1.bytes;

    in_flight_ = action == ZE_ACT_ABORT_TOKEN;
    in_flight_token_ = sent.arg1;
    const std::int32_t reply = command.callback(&record);
    in_flight_ = false;

    const bool valid = good_check && record.caller == command.caller && command.caller != nullptr;
    if (!valid) {
      FUZZ_CHECK(reply == ZE_REPLY_BAD_RECORD);
      FUZZ_CHECK(record.text1 == sent.text1 && record.arg1 == sent.arg1 &&
                 record.arg3 == sent.arg3 && record.wide == sent.wide);
      return;
    }
    // The token is a report: taken even while the run is being stopped.
    if (action == ZE_ACT_ABORT_TOKEN) {
      announced_ = true;
      token_ = sent.arg1;
    }
    if (stopped_) {
      FUZZ_CHECK(reply == ZE_REPLY_ABORT);
    }
    if (reply == ZE_REPLY_ABORT || reply == ZE_REPLY_HANDLER_EXCEPTION) {
      stopped_ = true;
      return;
    }
    CheckReply(action, sent, record, reply, original_name);
  }

  void CheckReply(int action, const ZE_CallbackRec& sent, const ZE_CallbackRec& record,
                  std::int32_t reply, const std::string& original_name) {
    switch (action) {
      case ZE_ACT_NEW_ITEM:
        FUZZ_CHECK(reply == 0 || reply == 1);
        break;
      case ZE_ACT_PROGRESS:
      case ZE_ACT_END_BATCH:
      case ZE_ACT_TOTAL_COUNT:
      case ZE_ACT_TOTAL_SIZE:
      case ZE_ACT_NEW_EXTRA:
      case ZE_ACT_EXTRA_PROGRESS:
      case ZE_ACT_MESSAGE:
      case ZE_ACT_SET_ADD_NAME:
      case ZE_ACT_SET_COMMENT:
      case ZE_ACT_SET_EXTRA:
      case ZE_ACT_ABORT_TOKEN:
        FUZZ_CHECK(reply == 0);
        break;
      case ZE_ACT_PASSWORD:
        FUZZ_CHECK(reply >= 1 && reply <= 3);
        FUZZ_CHECK(record.arg1 >= 0 && record.arg1 <= 15);
        if (reply == 1) {
          FUZZ_CHECK(record.wide == 1 && record.text1 != nullptr && record.text1 != sent.text1);
          // Not checked: that the reply text is not empty. A password that starts with a NUL is
          // answered as no password (a unit test holds that), but the text also passes through
          // UTF-16, where a password of malformed UTF-8 may come out otherwise.
          ReplyWideText(record);
        }
        break;
      case ZE_ACT_CRC_ERROR:
        FUZZ_CHECK(reply == 0 || reply == 1 || reply == 3);
        break;
      case ZE_ACT_OVERWRITE:
        FUZZ_CHECK(reply >= 0 && reply <= 2);
        break;
      case ZE_ACT_SKIPPED:
        FUZZ_CHECK(reply == 0 || reply == 1);
        break;
      case ZE_ACT_EXTRACT_NAME:
        FUZZ_CHECK(reply == 0 || reply == 1);
        if (reply == 1) {
          FUZZ_CHECK(record.wide == 1 && record.text1 != nullptr && record.text1 != sent.text1);
          FUZZ_CHECK(EndsWithSeparator(ReplyWideText(record)) == EndsWithSeparator(original_name));
        }
        break;
      case ZE_ACT_STRING:
        CheckStringReply(sent, record, reply);
        break;
      default:
        FUZZ_CHECK(reply == -1);
        break;
    }
  }

  void CheckStringReply(const ZE_CallbackRec& sent, const ZE_CallbackRec& record,
                        std::int32_t reply) {
    FUZZ_CHECK(reply == 1 || reply == 0 || reply == ZE_REPLY_BAD_RECORD);
    const std::int32_t selector = sent.arg1;
    if (selector < ZE_STR_ARCHIVE || selector > ZE_STR_TEMP_DIR) {
      FUZZ_CHECK(reply == ZE_REPLY_BAD_RECORD);
      return;
    }
    if (selector == ZE_STR_FSPEC || selector == ZE_STR_FSPEC_EXCL) {
      if (sent.arg3 < 0) {
        FUZZ_CHECK(reply == ZE_REPLY_BAD_RECORD);
        return;
      }
      const std::size_t count = selector == ZE_STR_FSPEC ? fspecs.size() : 0;
      FUZZ_CHECK(record.arg3 == static_cast<std::int32_t>(count));
      if (static_cast<std::size_t>(sent.arg3) >= count) {
        FUZZ_CHECK(reply == 0 && record.text1 == nullptr);
        return;
      }
      FUZZ_CHECK(reply == 1 && record.wide == 1 && record.text1 != nullptr);
      FUZZ_CHECK(ReplyWideText(record) == Wide(fspecs[static_cast<std::size_t>(sent.arg3)]));
      return;
    }
    FUZZ_CHECK(reply == 1 && record.text1 != nullptr);
    if (selector == ZE_STR_COMMENT) {
      FUZZ_CHECK(record.wide == 0 && record.arg1 >= 0);
      // The length in argument 1, then a zero.
      FUZZ_CHECK(static_cast<const char*>(record.text1)[record.arg1] == 0);
      return;
    }
    FUZZ_CHECK(record.wide == 1);
    const std::string text = ReplyWideText(record);
    if (selector == ZE_STR_ARCHIVE) FUZZ_CHECK(text == Wide(ScratchFiles().archive));
    if (selector == ZE_STR_EXTRACT_DIR) FUZZ_CHECK(text == Wide(ScratchFiles().folder));
  }

  void SendStream(const ZE_CmdRec& command) {
    ZE_StreamRec record{};
    const bool good = input->ConsumeIntegralInRange<int>(0, 15) != 0;
    record.caller = good ? command.caller : nullptr;
    record.check = good ? ZE_STREAM_CHECK : 0;
    record.number = input->ConsumeIntegralInRange<std::int32_t>(-1, 2);
    record.operation = input->ConsumeIntegralInRange<std::uint8_t>(0, 6);
    std::vector<char> buffer(kStreamBuffer, 'B');
    record.buffer = input->ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : buffer.data();
    if (record.operation == zsoSeek) {
      record.position = input->ConsumeIntegralInRange<std::int64_t>(-kMaxSeek, kMaxSeek);
      record.count = input->ConsumeIntegralInRange<std::int32_t>(0, 3);
    } else {
      record.position = 0;
      // The engine never names more bytes than its buffer holds.
      record.count =
          input->ConsumeIntegralInRange<std::int32_t>(-1, static_cast<std::int32_t>(kStreamBuffer));
    }
    const std::int32_t asked = record.count;
    const std::int32_t reply = command.stream_callback(&record);
    FUZZ_CHECK(reply == 0 || reply == 1 || reply == ZE_REPLY_BAD_RECORD);
    if (!good) FUZZ_CHECK(reply == ZE_REPLY_BAD_RECORD);
    if (record.operation == zsoRead && reply != ZE_REPLY_BAD_RECORD) {
      FUZZ_CHECK(record.count >= 0 && record.count <= asked);
      FUZZ_CHECK((reply == 1) == (record.count == asked));
    }
  }

  bool announced_ = false;
  std::int32_t token_ = 0;
  bool in_flight_ = false;
  std::int32_t in_flight_token_ = 0;
  bool stopped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Scratch& scratch = ScratchFiles();
  Handlers handlers{&input};

  static int dialog_answer = mrOk;
  static std::string typed_password;
  dialog_answer = input.ConsumeIntegralInRange<int>(0, 10);
  typed_password = input.ConsumeRandomLengthString(20);
  ZipUserInterface hooks;
  hooks.show_dialog = [](ZipDialogRequest& request) {
    request.edit_text = typed_password;
    return dialog_answer;
  };
  hooks.process_messages = [] {};
  SetArchiveUserInterface(hooks);

  ReplayEngine engine;
  engine.input = &input;
  engine.handlers = &handlers;
  SetEngineHolder(&engine);
  {
    TZipArchiver zip;
    const std::uint8_t settings = input.ConsumeIntegral<std::uint8_t>();
    zip.SetUnattended((settings & 1) != 0);
    zip.SetVerbose((settings & 2) != 0);
    zip.SetTrace((settings & 4) != 0);
    zip.SetZipFileName(scratch.archive);
    zip.SetExtrBaseDir(scratch.folder);
    zip.SetPassword(input.ConsumeRandomLengthString(20));
    zip.SetRootDir(input.ConsumeRandomLengthString(20));
    zip.SetTempDir(input.ConsumeRandomLengthString(20));
    const int masks = input.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < masks; ++i) zip.FSpecArgs().push_back(input.ConsumeRandomLengthString(20));
    engine.fspecs = zip.FSpecArgs();

    const std::uint8_t installed = input.ConsumeIntegral<std::uint8_t>();
    if (installed & 1) {
      zip.OnPasswordError = [&](TCustomZipArchiver*, bool, std::string& password,
                                const std::string&, std::uint32_t& repeat, TMsgDlgBtn& action) {
        handlers.MaybeRaise();
        password = input.ConsumeRandomLengthString(12);
        repeat = input.ConsumeIntegral<std::uint32_t>();
        action = static_cast<TMsgDlgBtn>(input.ConsumeIntegralInRange<int>(0, 11));
      };
    }
    if (installed & 2) {
      zip.OnCRC32Error = [&](TCustomZipArchiver*, const std::string&, std::uint32_t, std::uint32_t,
                             bool& do_extract) {
        handlers.MaybeRaise();
        do_extract = input.ConsumeBool();
      };
    }
    if (installed & 4) {
      zip.OnExtractOverwrite = [&](TCustomZipArchiver*, const std::string&, bool,
                                   bool& do_overwrite, int) {
        handlers.MaybeRaise();
        do_overwrite = input.ConsumeBool();
      };
    }
    if (installed & 8) {
      zip.OnSkipped = [&](TCustomZipArchiver*, const std::string&, TZASkipType, int& error) {
        handlers.MaybeRaise();
        if (input.ConsumeBool()) error = input.ConsumeIntegral<int>();
      };
    }
    if (installed & 16) {
      zip.OnSetExtName = [&](TCustomZipArchiver*, std::string& name, const std::string&,
                             bool& changed) {
        handlers.MaybeRaise();
        changed = input.ConsumeBool();
        if (input.ConsumeBool()) name = input.ConsumeRandomLengthString(30);
      };
    }
    if (installed & 32) {
      zip.OnMessage = [&](TCustomZipArchiver*, int, const std::string&) { handlers.MaybeRaise(); };
    }
    if (installed & 64) {
      zip.OnCheckTerminate = [&](TCustomZipArchiver*, bool& stop) {
        stop = input.ConsumeIntegralInRange<int>(0, 31) == 0;
      };
    }
    if (installed & 128) {
      zip.OnProgress = [&](TCustomZipArchiver*, TZAProgressDetails&) { handlers.MaybeRaise(); };
    }
    zip.ExtractEntries();
    // The run leaves nothing behind for the next one.
    FUZZ_CHECK(zip.Pipes().empty());
  }
  SetEngineHolder(nullptr);
  return 0;
}

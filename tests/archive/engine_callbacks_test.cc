// ExtractEntries against a scripted stand-in for the engine (fake_engine.c): the command record
// the component builds, every callback action and the replies, the stream callback, how the
// engine's result becomes ErrorCode and ProcessedCount, the engine's use counts, and the loader's
// acceptance test and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/dll_loader.h"
#include "archive/dll_operation.h"
#include "archive/zip_archiver.h"
#include "platform/codepage.h"
#include "platform/library.h"
#include "platform/resources.h"
#include "support/deflate.h"
#include "test_support.h"
#include "zip_builder.h"

namespace atualiza::archive {
namespace {

// Paths of two scripted engine builds, fixed at compile time; the second is the one the loader
// refuses in AnotherInterfaceVersionIsRefused.
const std::string kFakeEngine = ATUALIZA_FAKE_ENGINE;
const std::string kFakeEngine191 = ATUALIZA_FAKE_ENGINE_191;

using Script = std::function<std::int32_t(const ZE_CmdRec&)>;
// The engine can only store a plain function pointer, so the script lives in this global and
// RunCurrentScript forwards every engine call to it; one script is active at a time.
Script current_script;

extern "C" std::int32_t RunCurrentScript(const ZE_CmdRec* command) {
  return current_script(*command);
}

// The scripted engine's controls, reached through a handle of the test's own on the module the
// loader loads (the same module: one file, one copy).
class FakeEngine {
 public:
  FakeEngine() {
    // A missing engine build is a setup failure, thrown with the library's own error text.
    if (!library_.Load(kFakeEngine)) throw std::runtime_error(library_.error_text());
    set_script_ = reinterpret_cast<void (*)(std::int32_t(*)(const ZE_CmdRec*))>(
        library_.Symbol("FakeEngine_SetScript"));
    abort_calls_ = reinterpret_cast<std::int32_t (*)()>(library_.Symbol("FakeEngine_AbortCalls"));
    last_token_ =
        reinterpret_cast<std::int32_t (*)()>(library_.Symbol("FakeEngine_LastAbortToken"));
    reset_ = reinterpret_cast<void (*)()>(library_.Symbol("FakeEngine_Reset"));
    // Reset at construction and again at destruction keeps scripts and abort counts of one test
    // out of the next.
    reset_();
  }
  ~FakeEngine() {
    reset_();
    current_script = nullptr;
  }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  void SetScript(Script script) {
    current_script = std::move(script);
    // The std::function is stored before the engine is pointed at the forwarder, so the first call
    // already finds it.
    set_script_(&RunCurrentScript);
  }
  int AbortCalls() const { return abort_calls_(); }
  int LastAbortToken() const { return last_token_(); }

 private:
  // Holds the module open; the function pointers below stay valid only while it does.
  platform::SharedLibrary library_;
  void (*set_script_)(std::int32_t (*)(const ZE_CmdRec*)) = nullptr;
  std::int32_t (*abort_calls_)() = nullptr;
  std::int32_t (*last_token_)() = nullptr;
  void (*reset_)() = nullptr;
};

// One callback as the engine makes it.
struct Call {
  // Zero-initialised so fields a test doesn't set reach the component as 0.
  ZE_CallbackRec record{};
  std::string text1, text2;  // sent as 8-bit text
  // The component's return value from the last Send.
  std::int32_t reply = 0;

  std::string reply_text;  // what the component put into text 1, read at once

  Call(const ZE_CmdRec& command, int action) {
    record.caller = command.caller;
    record.action = action;
    // The caller taken from the command and this check value are what the component tests before
    // accepting a record.
    record.check = ZE_CALLBACK_CHECK;
  }
  Call& Text(std::string t1, std::string t2 = {}) {
    text1 = std::move(t1);
    text2 = std::move(t2);
    return *this;
  }
  Call& Args(std::int32_t a1, std::int32_t a2 = 0, std::int32_t a3 = 0) {
    record.arg1 = a1;
    record.arg2 = a2;
    record.arg3 = a3;
    return *this;
  }
  Call& Size(std::int64_t size, std::int64_t written = 0) {
    record.size = size;
    record.written = written;
    return *this;
  }
  // Texts go as 8-bit (wide 0), as null when empty, so an empty text and no text look alike to the
  // component.
  std::int32_t Send(const ZE_CmdRec& command) {
    record.wide = 0;
    record.text1 = text1.empty() ? nullptr : text1.c_str();
    record.text2 = text2.empty() ? nullptr : text2.c_str();
    const void* sent = record.text1;
    reply = command.callback(&record);
    // The component answers by pointing text1 at its own buffer; if the pointer still equals what
    // was sent, no reply text was given and reply_text stays empty.
    reply_text = record.text1 == sent ? std::string() : ReplyText();
    return reply;
  }
  // The reply in text 1 (valid only until the component's next reply): UTF-16, or 8-bit bytes
  // counted by argument 1.
  std::string ReplyText() const {
    if (record.text1 == nullptr) return {};
    // 8-bit replies are counted by arg1 and may hold any byte; wide ones are scanned up to their
    // zero and turned into UTF-8.
    if (record.wide == 0) {
      return std::string(static_cast<const char*>(record.text1),
                         static_cast<std::size_t>(record.arg1));
    }
    const auto* units = static_cast<const char16_t*>(record.text1);
    std::size_t n = 0;
    while (units[n] != 0) ++n;
    return platform::Utf16ToUtf8(std::u16string_view(units, n));
  }
};

// Shorthand for a callback with only arguments and text 1, returning the component's reply.
std::int32_t Send(const ZE_CmdRec& command, int action, std::int32_t a1 = 0, std::int32_t a2 = 0,
                  std::int32_t a3 = 0, std::string text1 = {}) {
  return Call(command, action).Args(a1, a2, a3).Text(std::move(text1)).Send(command);
}

// The fixture's archive: three entries, one of them inside dir/.
std::string ThreeEntries() { return testing::ArchiveOf({"a.txt", "dir/b.txt", "c.txt"}); }

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = folder_.Write("pkg.zip", ThreeEntries());
    out_ = folder_.path() + "/out";
    // Made beforehand: a missing extract folder ends in 129 before the engine runs.
    platform::CreateFolders(out_);
    // The setting may name the engine file itself, not only its folder.
    zip_.SetDLLDirectory(kFakeEngine);
    testing::RecordMessages(zip_, messages_);
    zip_.SetZipFileName(archive_);
    // The directory must have read all three records before any extraction is tried.
    ASSERT_EQ(zip_.EntryCount(), 3);
    zip_.FSpecArgs().push_back("*.*");
    zip_.SetExtrBaseDir(out_);
    zip_.SetExtrOptions({ExtrOverWrite});
    // Messages from loading the archive are dropped so that tests see only those of the run.
    messages_.clear();
  }

  // Runs ExtractEntries with `script` as the engine's body; returns ExtractEntries' result.
  int Run(Script script) {
    engine_.SetScript(std::move(script));
    return zip_.ExtractEntries();
  }
  // Runs one callback inside an engine call that ends with `result`.
  Call RunOne(int action, std::function<void(Call&)> fill, std::int32_t result = 0) {
    // sent stays null unless the engine really ran the script, so a run that stopped before the
    // engine throws instead of returning an empty Call.
    Call* sent = nullptr;
    // Kept on the heap so the record and its texts outlive the script's frame and can be copied
    // out afterwards.
    std::unique_ptr<Call> call;
    Run([&](const ZE_CmdRec& command) {
      call = std::make_unique<Call>(command, action);
      if (fill) fill(*call);
      call->Send(command);
      sent = call.get();
      return result;
    });
    if (sent == nullptr) throw std::runtime_error("the engine was not called");
    return *call;
  }
  std::vector<int> MessageCodes() const {
    std::vector<int> codes;
    for (const auto& m : messages_) codes.push_back(m.first);
    return codes;
  }

  testing::Sandbox folder_;
  testing::RecordingInterface ui_;
  FakeEngine engine_;
  TZipArchiver zip_;
  std::string archive_;
  std::string out_;
  std::vector<std::pair<int, std::string>> messages_;
};

// --- Command record ---

TEST_F(CallbackTest, CommandRecordCarriesTheComponentsSettings) {
  // Non-default encoding, code page and password count, each expected back in its own field of the
  // command record.
  zip_.SetEncoding(zeoUTF8);
  zip_.SetCodePage(850);
  zip_.SetPasswordReqCount(4);
  // Copying the whole record lets every field be checked after the run returns.
  ZE_CmdRec seen{};
  EXPECT_EQ(Run([&](const ZE_CmdRec& command) {
              seen = command;
              return 0;
            }),
            0);
  EXPECT_EQ(seen.owner_window,
            reinterpret_cast<void*>(testing::RecordingInterface::kApplicationWindow));
  EXPECT_NE(seen.caller, nullptr);
  EXPECT_EQ(seen.interface_version, 190);
  EXPECT_NE(seen.callback, nullptr);
  EXPECT_NE(seen.stream_callback, nullptr);
  EXPECT_EQ(seen.verbosity, 0);
  EXPECT_EQ(seen.encoding, ZE_ENC_UTF8);
  EXPECT_EQ(seen.streams, nullptr);
  EXPECT_EQ(seen.code_page, 850);
  // 0x424 is the fixture's ExtrOverWrite: 0x400 on top of the 0x24 every run without ExtrTest
  // carries, as the flag table below shows.
  EXPECT_EQ(seen.options, 0x424u);
  EXPECT_EQ(seen.password_req_count, 4);
  for (std::int32_t field : seen.add_fields) EXPECT_EQ(field, 0);
  EXPECT_EQ(seen.check, 0x03070505u);

  // Unattended clears the owner window; Trace sets verbosity -1 and Verbose 1, and with neither it
  // is 0.
  zip_.SetUnattended(true);
  zip_.SetTrace(true);
  Run([&](const ZE_CmdRec& command) {
    seen = command;
    return 0;
  });
  EXPECT_EQ(seen.owner_window, nullptr);
  EXPECT_EQ(seen.verbosity, -1);
  zip_.SetTrace(false);
  zip_.SetVerbose(true);
  Run([&](const ZE_CmdRec& command) {
    seen = command;
    return 0;
  });
  EXPECT_EQ(seen.verbosity, 1);
}

struct FlagCase {
  TZAExtrOpts options;
  std::uint32_t flags;
};

class OptionFlagsTest : public CallbackTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(OptionFlagsTest, ExtractOptionsBecomeFlags) {
  zip_.SetExtrOptions(GetParam().options);
  std::uint32_t flags = 0;
  Run([&](const ZE_CmdRec& command) {
    flags = command.options;
    return 0;
  });
  EXPECT_EQ(flags, GetParam().flags);
}

// Worked from the table: 0x20 is in every result and 0x04 in all but ExtrTest, which puts 0x08 in
// its place; ExtrOverWrite adds 0x400, ExtrDirNames 0x200, ExtrFreshen 0x100, while ExtrUpdate
// with ExtrFreshen gives 0x80 and no 0x100.
INSTANTIATE_TEST_SUITE_P(Options, OptionFlagsTest,
                         ::testing::Values(FlagCase{{}, 0x24}, FlagCase{{ExtrOverWrite}, 0x424},
                                           FlagCase{{ExtrDirNames, ExtrOverWrite}, 0x624},
                                           FlagCase{{ExtrTest}, 0x28},
                                           FlagCase{{ExtrFreshen}, 0x124},
                                           FlagCase{{ExtrUpdate, ExtrFreshen}, 0xA4},
                                           FlagCase{{ExtrNTFS, ExtrForceDirs}, 0x8000024}));

// --- Results ---

struct ResultCase {
  // What the scripted engine returns from the call.
  std::int32_t result;
  int error_code;
  int processed;
  // Only the start is compared, so texts that go on with a number still match.
  const char* message;  // start of ErrorMessage
  bool dialog;
};

class ResultTest : public CallbackTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTest, EngineResultBecomesTheOutcome) {
  const ResultCase& c = GetParam();
  EXPECT_EQ(Run([&](const ZE_CmdRec&) { return c.result; }), c.error_code);
  EXPECT_EQ(zip_.ErrorCode(), c.error_code);
  EXPECT_EQ(zip_.ProcessedCount(), c.processed);
  EXPECT_EQ(zip_.ErrorMessage().rfind(c.message, 0), 0u) << zip_.ErrorMessage();
  EXPECT_EQ(ui_.dialogs.size(), c.dialog ? 1u : 0u);
  // The engine has seen the specifications: they are used up, whatever the outcome.
  EXPECT_TRUE(zip_.FSpecArgs().empty());
}

// Positive results are the processed count and 0 is nothing done; -1 and -2 both mean cancel (2)
// without a dialog; other results n down to -36 map to 231 - n, e.g. -3 to 234 and -36 to 267,
// with a dialog; from -37 down the code is 192, with the magnitude in the text, INT32_MIN printed
// as 2147483648.
INSTANTIATE_TEST_SUITE_P(
    Results, ResultTest,
    ::testing::Values(ResultCase{7, 0, 7, "", false}, ResultCase{0, 0, 0, "", false},
                      ResultCase{-1, 2, 0, "User canceled operation", false},
                      ResultCase{-2, 2, 0, "User canceled operation", false},
                      ResultCase{-3, 234, 0, "Callback exception", true},
                      ResultCase{-6, 237, 0, "Fatal error", true},
                      ResultCase{-11, 242, 0, "Unexpected end of Zip file!", true},
                      ResultCase{-36, 267, 0, "Skipped files", true},
                      ResultCase{-37, 192, 0, "critical DLL Error 37", true},
                      ResultCase{INT32_MIN, 192, 0, "critical DLL Error 2147483648", true}));

// A missing extract folder ends in 129 before the engine is reached and the specifications stay
// for a retry; with ExtrForceDirs the folder is made and the run succeeds.
TEST_F(CallbackTest, SpecificationsAreUsedUpOnlyOnceTheEngineRan) {
  zip_.SetExtrBaseDir(folder_.path() + "/missing");
  bool called = false;
  EXPECT_EQ(Run([&](const ZE_CmdRec&) {
              called = true;
              return 0;
            }),
            129);
  EXPECT_FALSE(called);
  EXPECT_EQ(zip_.ErrorMessage(), "Extract directory '" + folder_.path() + "/missing/' must exist");
  EXPECT_EQ(zip_.FSpecArgs(), std::vector<std::string>{"*.*"});
  // With ExtrForceDirs the folder is made.
  zip_.SetExtrOptions({ExtrForceDirs});
  EXPECT_EQ(Run([&](const ZE_CmdRec&) { return 0; }), 0);
  EXPECT_TRUE(platform::FolderExists(folder_.path() + "/missing"));
}

TEST_F(CallbackTest, NothingToExtractFromIsReportedBeforeTheEngine) {
  bool called = false;
  Script script = [&](const ZE_CmdRec&) {
    called = true;
    return 0;
  };
  {
    // No archive assigned: 133 before the engine is loaded or called.
    TZipArchiver none;
    none.SetUnattended(true);
    none.SetDLLDirectory(kFakeEngine);
    engine_.SetScript(script);
    EXPECT_EQ(none.ExtractEntries(), 133);
    EXPECT_EQ(none.ErrorMessage(), "Error - no zip file specified!");
    // An archive that went away after its directory was read: read again, the error stands.
    TZipArchiver gone;
    gone.SetUnattended(true);
    gone.SetDLLDirectory(kFakeEngine);
    const std::string path = folder_.Write("gone.zip", ThreeEntries());
    gone.SetZipFileName(path);
    platform::DeleteFile(path);
    gone.Lister()->CenDir().Clear();
    EXPECT_EQ(gone.ExtractEntries(), 123);
    // An inactive component does nothing at all.
    TZipArchiver inactive;
    inactive.SetActive(false);
    // An inactive component returns 197 with no archive or engine set at all.
    EXPECT_EQ(inactive.ExtractEntries(), 197);
  }
  EXPECT_FALSE(called);
}

// Unattended with neither a password nor a handler: PasswordReqCount reads 0 while the engine
// runs, the record still carries 3, and the setting is back to 3 afterwards.
TEST_F(CallbackTest, UnattendedWithoutAnyPasswordSourceAsksForNone) {
  zip_.SetUnattended(true);
  zip_.SetPasswordReqCount(3);
  std::uint32_t during = 99;
  std::int32_t in_record = 0;
  Run([&](const ZE_CmdRec& command) {
    during = zip_.PasswordReqCount();
    in_record = command.password_req_count;
    return 1;
  });
  EXPECT_EQ(during, 0u);
  EXPECT_EQ(in_record, 3);
  EXPECT_EQ(zip_.PasswordReqCount(), 3u);
  ASSERT_FALSE(messages_.empty());
  // The warning comes as code 0, plain information.
  EXPECT_EQ(messages_[0],
            std::make_pair(0, std::string("Warning - Unattended Extract: possible not all files "
                                          "extracted")));
  // A password source makes the warning needless.
  messages_.clear();
  // With a password set the count stays 3 during the run and no warning is given.
  zip_.SetPassword("x");
  Run([&](const ZE_CmdRec&) {
    during = zip_.PasswordReqCount();
    return 1;
  });
  EXPECT_EQ(during, 3u);
  EXPECT_TRUE(messages_.empty());
}

// --- Use counts ---

TEST_F(CallbackTest, EngineIsHeldThreeTimesDuringTheCall) {
  // The loader is a process-wide singleton; counts are read per component.
  TZADLLLoader& loader = TZADLLLoader::Instance();
  zip_.SetDLL_Load(true);
  ASSERT_TRUE(zip_.DLL_Load());
  // DLL_Load(true) holds the engine once for this component.
  EXPECT_EQ(loader.UseCount(zip_), 1);
  // The component's use count seen from inside an extraction.
  auto use_count_during_a_run = [&] {
    int during = 0;
    Run([&](const ZE_CmdRec&) {
      during = loader.UseCount(zip_);
      return 0;
    });
    return during;
  };
  // The extraction adds two holds of its own for the call and gives both back afterwards.
  EXPECT_EQ(use_count_during_a_run(), 3);
  EXPECT_EQ(loader.UseCount(zip_), 1);
  EXPECT_TRUE(loader.IsLoaded());
  zip_.SetDLL_Load(false);
  // Releasing the component's last hold unloads the engine.
  EXPECT_FALSE(loader.IsLoaded());

  // Without DLL_Load the extraction loads the engine for itself and unloads it afterwards.
  EXPECT_EQ(use_count_during_a_run(), 2);
  EXPECT_EQ(loader.UseCount(zip_), 0);
  EXPECT_FALSE(loader.IsLoaded());
}

// --- Callback records ---

TEST_F(CallbackTest, RecordsThatAreNotTheComponentsAreRefused) {
  // Each kind of wrong record is tried inside one run; none of them may reach OnMessage.
  std::vector<std::int32_t> replies;
  Run([&](const ZE_CmdRec& command) {
    Call bad_check(command, ZE_ACT_MESSAGE);
    bad_check.record.check = 0x708;
    replies.push_back(bad_check.Send(command));
    Call stranger(command, ZE_ACT_MESSAGE);
    int other = 0;
    stranger.record.caller = &other;
    replies.push_back(stranger.Send(command));
    replies.push_back(Send(command, 40));
    replies.push_back(Send(command, 17));
    replies.push_back(command.callback(nullptr));
    return 0;
  });
  // -5 for a wrong check value, for a caller that is not this component and for a null record; -1
  // for the raw actions 40 and 17.
  EXPECT_EQ(replies, (std::vector<std::int32_t>{-5, -5, -1, -1, -5}));
  EXPECT_TRUE(messages_.empty());
}

struct StringCase {
  const char* name;
  std::int32_t selector;
  std::int32_t index;
  std::int32_t reply;
  std::string text;  // "<archive>", "<out>" stand for the fixture's paths
  // For selectors 5 and 6 it reads 1 after a request from index 0 up, and keeps -1 when a negative
  // index is refused.
  std::int32_t arg3;
};

class StringRequestTest : public CallbackTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringRequestTest, AnswersFromTheSettings) {
  const StringCase& c = GetParam();
  zip_.SetPassword("senha");
  zip_.SetRootDir("/raiz");
  zip_.SetTempDir("/tmp/za");
  zip_.FSpecArgsExcl() = {"*.bak"};
  // arg1 carries the selector and arg3 the list index.
  Call call = RunOne(ZE_ACT_STRING, [&](Call& call) { call.Args(c.selector, 0, c.index); });
  EXPECT_EQ(call.reply, c.reply);
  // The placeholders are swapped for the fixture's real paths before comparing.
  std::string expected = c.text == "<archive>" ? archive_ : c.text == "<out>" ? out_ : c.text;
  EXPECT_EQ(call.reply_text, expected);
  if (c.reply == 1) {
    // Texts from these selectors are sent as UTF-16, unlike the comment below.
    EXPECT_EQ(call.record.wide, 1);
  }
  EXPECT_EQ(call.record.arg3, c.arg3);
}

// Selectors 0 to 3 give archive, password, root and destination; 5 and 6 index the include and
// exclude lists, with 0 and no text past the end and -5 for a negative index; 8 gives the temp
// folder with '/' added; 9 and -1 are refused with -5.
INSTANTIATE_TEST_SUITE_P(
    Selectors, StringRequestTest,
    ::testing::Values(
        StringCase{"archive", 0, 0, 1, "<archive>", 0}, StringCase{"password", 1, 0, 1, "senha", 0},
        StringCase{"root", 2, 0, 1, "/raiz", 0}, StringCase{"destination", 3, 0, 1, "<out>", 0},
        StringCase{"mask", 5, 0, 1, "*.*", 1}, StringCase{"mask_past_the_end", 5, 1, 0, "", 1},
        StringCase{"spec_negative", 5, -1, -5, "", -1}, StringCase{"excluded", 6, 0, 1, "*.bak", 1},
        StringCase{"excluded_past_the_end", 6, 3, 0, "", 1},
        StringCase{"temp", 8, 0, 1, "/tmp/za/", 0}, StringCase{"unknown", 9, 0, -5, "", 0},
        StringCase{"negative", -1, 0, -5, "", 0}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return info.param.name; });

// The comment goes back byte for byte with wide 0 and its 10-byte length in arg1, so the 0xE1 byte
// is not re-encoded.
TEST_F(CallbackTest, CommentIsRepliedAsBytesAndSuffixesAsAList) {
  zip_.Options().zip_comment = std::string("Coment\xE1rio", 10);  // bytes as stored
  Call comment = RunOne(ZE_ACT_STRING, [](Call& call) { call.Args(4); });
  EXPECT_EQ(comment.reply, 1);
  EXPECT_EQ(comment.record.wide, 0);
  EXPECT_EQ(comment.record.arg1, 10);
  EXPECT_EQ(comment.reply_text, std::string("Coment\xE1rio", 10));

  zip_.SetAddStoreSuffixes({assGIF, assZIP, assEXT});
  zip_.SetExtAddStoreSuffixes(".dat:");
  Call suffixes = RunOne(ZE_ACT_STRING, [](Call& call) { call.Args(7); });
  // Each chosen suffix becomes ".ext:" in order, with the custom text put in where assEXT stands.
  EXPECT_EQ(suffixes.reply_text, ".gif:.zip:.dat:");
}

// A 3000-character password must come back whole, so the reply buffer has to grow to fit it.
TEST_F(CallbackTest, ReplyBufferGrowsForLongTexts) {
  const std::string long_password(3000, 'p');
  zip_.SetPassword(long_password);
  Call call = RunOne(ZE_ACT_STRING, [](Call& call) { call.Args(1); });
  EXPECT_EQ(call.reply_text, long_password);
}

// --- Messages ---

struct MessageCase {
  const char* name;
  std::int32_t code;
  // Compared through MessageIdOf, which drops the extra bits OnMessage's code may carry.
  int on_message_id;  // message id of OnMessage's code
  int error_code;     // ErrorCode afterwards
  std::string error_message;
};

class EngineMessageTest : public CallbackTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(EngineMessageTest, MessagesSetTheFirstError) {
  const MessageCase& c = GetParam();
  Call call = RunOne(ZE_ACT_MESSAGE, [&](Call& call) { call.Args(c.code).Text("entry 'x.txt'"); });
  EXPECT_EQ(call.reply, 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(MessageIdOf(messages_[0].first), c.on_message_id);
  if (c.on_message_id == 0) {
    EXPECT_EQ(messages_[0].first, 0);
  }
  EXPECT_EQ(zip_.ErrorCode(), c.error_code);
  EXPECT_EQ(zip_.ErrorMessage(), c.error_message);
  // FullErrorCode is the engine's raw code with 0x80000000 added, or 0 for an information message.
  EXPECT_EQ(static_cast<std::uint32_t>(zip_.FullErrorCode()),
            c.code == 0 ? 0u : static_cast<std::uint32_t>(c.code) | 0x80000000u);
  EXPECT_TRUE(ui_.dialogs.empty());
}

// The low bits pick id 231 + code (5 to 236, 11 to 242) and codes past the table become 237; 0x800
// puts the table's text in front of the engine's, but only with class 0x200, not 0x100.
INSTANTIATE_TEST_SUITE_P(
    Codes, EngineMessageTest,
    ::testing::Values(
        MessageCase{"information", 0, 0, 0, ""},
        MessageCase{"invalid_structure", 5, 236, 236, "entry 'x.txt'"},
        MessageCase{"with_class_bits", 0x200 | 11, 242, 242, "entry 'x.txt'"},
        MessageCase{"text_in_front", 0x800 | 0x200 | 5, 236, 236, "Invalid structureentry 'x.txt'"},
        MessageCase{"class_too_low_for_text", 0x800 | 0x100 | 5, 236, 236, "entry 'x.txt'"},
        MessageCase{"beyond_the_table", 40, 237, 237, "entry 'x.txt'"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// The second message (21) changes neither the text nor FullErrorCode; the first error decides
// ErrorCode (236) although the engine returned 2 processed.
TEST_F(CallbackTest, OnlyTheFirstEngineErrorIsKept) {
  EXPECT_EQ(Run([](const ZE_CmdRec& command) {
              Send(command, ZE_ACT_MESSAGE, 5, 0, 0, "first");
              Send(command, ZE_ACT_MESSAGE, 21, 0, 0, "second");
              return 2;
            }),
            236);
  EXPECT_EQ(zip_.ErrorMessage(), "first");
  EXPECT_EQ(zip_.ProcessedCount(), 2);
  EXPECT_EQ(static_cast<std::uint32_t>(zip_.FullErrorCode()), 0x80000005u);
}

// --- Passwords ---

TEST_F(CallbackTest, PasswordFromTheHandler) {
  // The handler is told is_zip false and starts with mbOK; its answer is used for this run only.
  std::vector<std::string> asked_for;
  zip_.OnPasswordError = [&](TCustomZipArchiver*, bool is_zip, std::string& password,
                             const std::string& for_file, std::uint32_t& repeat,
                             TMsgDlgBtn& action) {
    EXPECT_FALSE(is_zip);
    EXPECT_EQ(action, mbOK);
    asked_for.push_back(for_file);
    password = "segredo";
    repeat = 40;  // more than the engine may ask
  };
  Call call = RunOne(ZE_ACT_PASSWORD, [](Call& call) { call.Args(2).Text("a.txt"); });
  EXPECT_EQ(call.reply, 1);
  EXPECT_EQ(call.reply_text, "segredo");
  // The handler asked for 40 repeats; 15 are sent back in arg1.
  EXPECT_EQ(call.record.arg1, 15);
  EXPECT_EQ(asked_for, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(zip_.Password(), "");  // a password given during the run is not kept
}

struct PasswordCase {
  const char* name;
  bool handler;         // an OnPasswordError handler answers with `action`
  TMsgDlgBtn action;    //
  int dialog_result;    // else the dialog's result (typed text "abc")
  std::int32_t reply;   // to the password question
  std::int32_t repeat;  // argument 1 afterwards
  // The engine's -2 after a refused later callback turns into code 2.
  std::int32_t result;  // of ExtractEntries (the engine returns -2 when told to abort)
  bool dialog;
};

class PasswordTest : public CallbackTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, AnswersFollowTheChoice) {
  const PasswordCase& c = GetParam();
  if (c.handler) {
    zip_.OnPasswordError = [&](TCustomZipArchiver*, bool, std::string& password, const std::string&,
                               std::uint32_t&, TMsgDlgBtn& action) {
      password = "ignored unless OK";
      action = c.action;
    };
  }
  // Read only when no handler is set, as the dialog's result and its typed text.
  ui_.answer = c.dialog_result;
  ui_.typed = "abc";
  std::int32_t reply = 0, later = 0, repeat = 0;
  std::string text;
  int result = Run([&](const ZE_CmdRec& command) {
    Call call(command, ZE_ACT_PASSWORD);
    reply = call.Args(3).Text("a.txt").Send(command);
    repeat = call.record.arg1;
    text = call.reply_text;
    later = Send(command, ZE_ACT_PROGRESS);
    // The progress callback after the answer shows whether an abort was recorded: it then replies
    // -2, which the script returns as the engine's result.
    return later == -2 ? -2 : 1;
  });
  EXPECT_EQ(reply, c.reply);
  EXPECT_EQ(repeat, c.repeat);
  if (c.reply == 1) {
    EXPECT_EQ(text, c.handler ? "ignored unless OK" : "abc");
  }
  EXPECT_EQ(result, c.result);
  ASSERT_EQ(ui_.dialogs.size(), c.dialog ? 1u : 0u);
  if (c.dialog) testing::ExpectPasswordDialog(ui_.dialogs[0]);
}

// OK replies 1 and keeps the engine's 3 repeats; Cancel replies 2 and Cancel-all 3, both with arg1
// set to 0; Abort, or a dialog closed with result 0, replies -2 and the run ends in code 2.
INSTANTIATE_TEST_SUITE_P(
    Choices, PasswordTest,
    ::testing::Values(PasswordCase{"handler_ok", true, mbOK, 0, 1, 3, 0, false},
                      PasswordCase{"handler_cancel", true, mbCancel, 0, 2, 0, 0, false},
                      PasswordCase{"handler_cancel_all", true, mbNoToAll, 0, 3, 0, 0, false},
                      PasswordCase{"handler_abort", true, mbAbort, 0, -2, 0, 2, false},
                      PasswordCase{"dialog_ok", false, mbOK, mrOk, 1, 3, 0, true},
                      PasswordCase{"dialog_cancel", false, mbOK, mrCancel, 2, 0, 0, true},
                      PasswordCase{"dialog_cancel_all", false, mbOK, mrAll, 3, 0, 0, true},
                      PasswordCase{"dialog_closed", false, mbOK, 0, -2, 0, 2, true}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

// The reply is a zero-terminated text: a handler's password ends at a NUL, and one that starts
// with a NUL is no password (answered 2, "none"), never an empty one answered 1.
TEST_F(CallbackTest, HandlerPasswordEndsAtANul) {
  std::string given;
  zip_.OnPasswordError = [&](TCustomZipArchiver*, bool, std::string& password, const std::string&,
                             std::uint32_t&, TMsgDlgBtn& action) {
    password = given;
    action = mbOK;
  };
  // 11 bytes, of which the 6 before the NUL are sent.
  given = std::string("secret\0tail", 11);
  Call cut = RunOne(ZE_ACT_PASSWORD, [](Call& call) { call.Args(1).Text("a.txt"); });
  EXPECT_EQ(cut.reply, 1);
  EXPECT_EQ(cut.reply_text, "secret");
  given = std::string("\0secret", 7);
  Call none = RunOne(ZE_ACT_PASSWORD, [](Call& call) { call.Args(1).Text("a.txt"); });
  EXPECT_EQ(none.reply, 2);
  // A leading NUL leaves nothing to send: reply 2 with no repeats.
  EXPECT_EQ(none.record.arg1, 0);
}

// Unattended with no handler no dialog is shown; the reply is 2 with no repeats and code 22 is
// recorded.
TEST_F(CallbackTest, UnattendedWithoutHandlerGivesNoPassword) {
  zip_.SetUnattended(true);
  Call call = RunOne(ZE_ACT_PASSWORD, [](Call& call) { call.Args(1).Text("a.txt"); });
  EXPECT_EQ(call.reply, 2);
  EXPECT_EQ(call.record.arg1, 0);
  EXPECT_TRUE(ui_.dialogs.empty());
  EXPECT_EQ(zip_.ErrorCode(), 22);
  EXPECT_EQ(zip_.ErrorMessage(), "Error - no extract password given");
}

// --- Questions ---

TEST_F(CallbackTest, CrcErrorAsksTheHandler) {
  // Without a handler a CRC error replies 0.
  EXPECT_EQ(RunOne(ZE_ACT_CRC_ERROR, [](Call& c) { c.Args(1, 2).Text("a.txt"); }).reply, 0);
  std::uint32_t found = 0, expected = 0;
  bool extract = false;
  zip_.OnCRC32Error = [&](TCustomZipArchiver*, const std::string& file, std::uint32_t f,
                          std::uint32_t e, bool& do_extract) {
    EXPECT_EQ(file, "a.txt");
    found = f;
    expected = e;
    EXPECT_TRUE(do_extract);
    do_extract = extract;
  };
  // Found and expected come from arg1 and arg2 read unsigned, so 0xDEADBEEF survives the int32
  // cast; do_extract starts true and refusing replies 3, extracting 1.
  EXPECT_EQ(
      RunOne(ZE_ACT_CRC_ERROR,
             [](Call& c) { c.Args(static_cast<std::int32_t>(0xDEADBEEF), 0x1234).Text("a.txt"); })
          .reply,
      3);
  EXPECT_EQ(found, 0xDEADBEEFu);
  EXPECT_EQ(expected, 0x1234u);
  extract = true;
  EXPECT_EQ(RunOne(ZE_ACT_CRC_ERROR, [](Call& c) { c.Args(1, 2).Text("a.txt"); }).reply, 1);
}

TEST_F(CallbackTest, OverwriteQuestionFollowsTheHandler) {
  // Without a handler the overwrite question replies 0.
  EXPECT_EQ(RunOne(ZE_ACT_OVERWRITE, [](Call& c) { c.Args(1, 0, 2).Text("a.txt"); }).reply, 0);
  struct Seen {
    bool is_older, default_answer;
    int index;
  } seen{};
  bool answer = true;
  zip_.OnExtractOverwrite = [&](TCustomZipArchiver*, const std::string& file, bool is_older,
                                bool& do_overwrite, int index) {
    EXPECT_EQ(file, "a.txt");
    seen = {is_older, do_overwrite, index};
    do_overwrite = answer;
  };
  // arg1 gives is_older, arg2 the index, and arg3 the starting answer: 2 starts do_overwrite
  // false, 1 starts it true; overwriting replies 1 and keeping replies 2.
  EXPECT_EQ(RunOne(ZE_ACT_OVERWRITE, [](Call& c) { c.Args(0, 7, 2).Text("a.txt"); }).reply, 1);
  EXPECT_FALSE(seen.is_older);
  EXPECT_FALSE(seen.default_answer);
  EXPECT_EQ(seen.index, 7);
  answer = false;
  EXPECT_EQ(RunOne(ZE_ACT_OVERWRITE, [](Call& c) { c.Args(1, 0, 1).Text("a.txt"); }).reply, 2);
  EXPECT_TRUE(seen.is_older);
  EXPECT_TRUE(seen.default_answer);
}

struct SkipCase {
  const char* name;
  std::int32_t code;
  TZASkipType type;
  std::int32_t reply;
  int full_error;  // low bits of FullErrorCode afterwards
};

class SkipTest : public CallbackTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, SkipsStopOnlyWhereSkippingIsNotAllowed) {
  const SkipCase& c = GetParam();
  // Held beforehand: the trace line of an unload at the end would replace the error.
  zip_.SetDLL_Load(true);
  zip_.SetVerbose(true);
  Call call = RunOne(ZE_ACT_SKIPPED, [&](Call& call) {
    // The engine counts skip types from 1, so the type is sent one higher than the component's
    // value.
    call.Args(c.code, static_cast<int>(c.type) + 1).Text("x.txt");
  });
  EXPECT_EQ(call.reply, c.reply);
  EXPECT_EQ(zip_.FullErrorCode() & 0xFFFF, c.full_error);
  // Without an OnSkipped handler a verbose component tells OnMessage.
  auto skipped = std::find_if(messages_.begin(), messages_.end(),
                              [](const auto& m) { return m.first == 200; });
  ASSERT_NE(skipped, messages_.end());
  EXPECT_EQ(skipped->second, "Skipped x.txt " + std::to_string(static_cast<int>(c.type)));
}

// Reply 1 stops the run: read errors and duplicate names do, while a kept file, a bad name and a
// bad password are passed over with 0; a non-zero code lands in FullErrorCode's low 16 bits.
INSTANTIATE_TEST_SUITE_P(Types, SkipTest,
                         ::testing::Values(SkipCase{"read_error", 0, stReadError, 1, 0},
                                           SkipCase{"read_error_with_code", 21, stReadError, 1, 21},
                                           SkipCase{"duplicate", 35, stDupName, 1, 35},
                                           SkipCase{"kept_file", 0, stNoOverwrite, 0, 0},
                                           SkipCase{"bad_name", 26, stBadName, 0, 26},
                                           SkipCase{"bad_password", 7, stBadPassword, 0, 7}),
                         [](const ::testing::TestParamInfo<SkipCase>& info) {
                           return info.param.name;
                         });

TEST_F(CallbackTest, SkipHandlerDecides) {
  std::vector<int> seen;
  zip_.OnSkipped = [&](TCustomZipArchiver*, const std::string& file, TZASkipType type, int& error) {
    EXPECT_EQ(file, "x.txt");
    seen.push_back(type);
    seen.push_back(error);
    // The handler's error starts as the component's own choice; non-zero stops the run (reply 1),
    // zero goes on (reply 0).
    error = type == stBadName ? -1 : 0;  // stop at bad names, go on after read errors
  };
  EXPECT_EQ(RunOne(ZE_ACT_SKIPPED, [](Call& c) { c.Args(0, stReadError + 1).Text("x.txt"); }).reply,
            0);
  EXPECT_EQ(RunOne(ZE_ACT_SKIPPED, [](Call& c) { c.Args(26, stBadName + 1).Text("x.txt"); }).reply,
            1);
  // Starting values: -17 for a read error sent with code 0, 257 for a bad name sent with code 26.
  EXPECT_EQ(seen, (std::vector<int>{stReadError, -17, stBadName, 257}));
  EXPECT_TRUE(messages_.empty());
  // Any 32-bit type is read without overflow (INT32_MIN - 1 trapped under UBSan); one outside
  // the known types is the user's.
  seen.clear();
  EXPECT_EQ(RunOne(ZE_ACT_SKIPPED, [](Call& c) { c.Args(0, INT32_MIN).Text("x.txt"); }).reply, 0);
  // A type outside the known ones reaches the handler as stUser with error 0 and is passed over.
  EXPECT_EQ(seen, (std::vector<int>{stUser, 0}));
}

TEST_F(CallbackTest, ExtractionNameMayBeChanged) {
  // Without a handler the name question replies 0.
  EXPECT_EQ(RunOne(ZE_ACT_EXTRACT_NAME, [](Call& c) { c.Text("a.txt", "/dest"); }).reply, 0);
  std::string new_name = "renamed.txt";
  std::string base_seen;
  zip_.OnSetExtName = [&](TCustomZipArchiver*, std::string& name, const std::string& base,
                          bool& changed) {
    base_seen = base;
    name = new_name;
    changed = true;
  };
  Call renamed = RunOne(ZE_ACT_EXTRACT_NAME, [](Call& c) { c.Text("a.txt", "C:\\dest\\sub"); });
  EXPECT_EQ(renamed.reply, 1);
  EXPECT_EQ(renamed.reply_text, "renamed.txt");
  // The base, text 2, reaches the handler with backslashes turned into '/'.
  EXPECT_EQ(base_seen, "C:/dest/sub");
  // A file may not become a folder, also not through a NUL: the engine reads the reply up to it.
  for (const std::string& folder : {std::string("folder/"), std::string("folder/\0.txt", 12)}) {
    new_name = folder;
    EXPECT_EQ(RunOne(ZE_ACT_EXTRACT_NAME, [](Call& c) { c.Text("a.txt", "/dest"); }).reply, 0);
  }
  // What follows a NUL is not part of the name; a name that starts with one is no new name.
  new_name = std::string("short.txt\0ignored", 17);
  renamed = RunOne(ZE_ACT_EXTRACT_NAME, [](Call& c) { c.Text("a.txt", "/dest"); });
  EXPECT_EQ(renamed.reply, 1);
  EXPECT_EQ(renamed.reply_text, "short.txt");
  new_name = std::string("\0b.txt", 6);
  EXPECT_EQ(RunOne(ZE_ACT_EXTRACT_NAME, [](Call& c) { c.Text("a.txt", "/dest"); }).reply, 0);
}

TEST_F(CallbackTest, AddingQuestionsChangeNothing) {
  // Questions from adding are answered 0 during an extraction.
  for (int action : {ZE_ACT_SET_ADD_NAME, ZE_ACT_SET_COMMENT, ZE_ACT_SET_EXTRA}) {
    EXPECT_EQ(RunOne(action, [](Call& c) { c.Text("a.txt"); }).reply, 0) << action;
  }
}

// --- Progress ---

TEST_F(CallbackTest, ProgressActionsReachOnProgress) {
  struct Seen {
    TZAProgressKind kind;
    std::string name;
    std::int64_t total_size, item_size, position, written;
    std::int32_t percent;
  };
  std::vector<Seen> seen;
  zip_.OnProgress = [&](TCustomZipArchiver*, TZAProgressDetails& d) {
    seen.push_back({d.Kind(), d.ItemName(), d.TotalSize(), d.ItemSize(), d.ItemPosition(),
                    d.Written(), d.TotalPercent()});
    // Asking for an end-item reply during progress makes the next end-item callback reply 1.
    if (d.Kind() == pkProgress) d.SetEndItemReply(true);
  };
  std::vector<std::int32_t> replies;
  Run([&](const ZE_CmdRec& command) {
    replies.push_back(Call(command, ZE_ACT_TOTAL_COUNT).Args(2).Send(command));
    replies.push_back(Call(command, ZE_ACT_TOTAL_SIZE).Size(200).Send(command));
    replies.push_back(Call(command, ZE_ACT_NEW_ITEM).Text("a.txt").Size(150, 0).Send(command));
    replies.push_back(Call(command, ZE_ACT_PROGRESS).Size(100, 100).Send(command));
    // A new item with size -1 ends the current one: it is reported as pkEndItem with 150 written,
    // and replies 1 because of the request above.
    replies.push_back(Call(command, ZE_ACT_NEW_ITEM).Size(-1, 150).Send(command));
    replies.push_back(Call(command, ZE_ACT_NEW_EXTRA).Args(9).Size(10).Send(command));
    replies.push_back(Call(command, ZE_ACT_EXTRA_PROGRESS).Size(4).Send(command));
    replies.push_back(Call(command, ZE_ACT_END_BATCH).Size(0, 150).Send(command));
    return 1;
  });
  EXPECT_EQ(replies, (std::vector<std::int32_t>{0, 0, 0, 0, 1, 0, 0, 0}));
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0].kind, pkTotalCount);
  EXPECT_EQ(seen[1].kind, pkTotalSize);
  EXPECT_EQ(seen[1].total_size, 200);
  EXPECT_EQ(seen[2].kind, pkNewItem);
  EXPECT_EQ(seen[2].name, "a.txt");
  EXPECT_EQ(seen[2].item_size, 150);
  EXPECT_EQ(seen[3].kind, pkProgress);
  // 100 written of a 200-byte total gives 50 percent.
  EXPECT_EQ(seen[3].percent, 50);
  EXPECT_EQ(seen[3].written, 100);
  EXPECT_EQ(seen[4].kind, pkEndItem);
  EXPECT_EQ(seen[4].written, 150);
  EXPECT_EQ(seen[5].kind, pkNewExtra);
  // The extra task's name comes from the message table at kMsgTaskBase plus arg1, 9 here.
  EXPECT_EQ(seen[5].name, LoadZipStr(kMsgTaskBase + 9));
  EXPECT_EQ(seen[6].kind, pkExtraProgress);
  EXPECT_EQ(seen[6].position, 4);
  EXPECT_EQ(seen[6].percent, 50);
  EXPECT_EQ(seen[7].kind, pkEndBatch);
}

TEST_F(CallbackTest, WideTextsAreRead) {
  std::string name;
  zip_.OnProgress = [&](TCustomZipArchiver*, TZAProgressDetails& d) { name = d.ItemName(); };
  Run([&](const ZE_CmdRec& command) {
    std::u16string wide = u"A\u00e7\u00e3o/\u65e5\u672c.txt";
    Call call(command, ZE_ACT_NEW_ITEM);
    call.Size(1);
    // wide = 1 makes text1 a zero-terminated UTF-16 string; only the later, ANSI name is what the
    // test checks.
    call.record.wide = 1;
    call.record.text1 = wide.c_str();
    command.callback(&call.record);
    // 8-bit text that is not UTF-8 reads in the ANSI code page.
    Call ansi(command, ZE_ACT_NEW_ITEM);
    ansi.Text("caf\xE9").Size(1).Send(command);
    return 0;
  });
  EXPECT_EQ(name, "caf\xC3\xA9");
}

// --- Stopping ---

TEST_F(CallbackTest, CancelStopsTheEngineThroughItsToken) {
  // A cancel from OnProgress is answered at once: that progress call already replies -2, and so
  // does every later one.
  zip_.OnProgress = [&](TCustomZipArchiver* sender, TZAProgressDetails& d) {
    if (d.Kind() == pkProgress) sender->SetCancel(true);
  };
  std::vector<std::int32_t> replies;
  EXPECT_EQ(Run([&](const ZE_CmdRec& command) {
              replies.push_back(Send(command, ZE_ACT_ABORT_TOKEN, 77));
              replies.push_back(Send(command, ZE_ACT_NEW_ITEM, 0, 0, 0, "a.txt"));
              replies.push_back(Call(command, ZE_ACT_PROGRESS).Size(1).Send(command));
              replies.push_back(Send(command, ZE_ACT_MESSAGE));
              return -1;
            }),
            2);
  EXPECT_EQ(replies, (std::vector<std::int32_t>{0, 0, -2, -2}));
  // The engine's abort entry is called once, with the token the engine gave through
  // ZE_ACT_ABORT_TOKEN.
  EXPECT_EQ(engine_.AbortCalls(), 1);
  EXPECT_EQ(engine_.LastAbortToken(), 77);
  EXPECT_EQ(zip_.ErrorMessage(), "User canceled operation");
  EXPECT_TRUE(ui_.dialogs.empty());
}

TEST_F(CallbackTest, CheckTerminateStopsTheEngineToo) {
  // An OnCheckTerminate that answers true stops the run the same way, through the token 5.
  zip_.OnCheckTerminate = [](TCustomZipArchiver*, bool& abort) { abort = true; };
  std::int32_t reply = 0;
  EXPECT_EQ(Run([&](const ZE_CmdRec& command) {
              Send(command, ZE_ACT_ABORT_TOKEN, 5);
              reply = Call(command, ZE_ACT_PROGRESS).Size(1).Send(command);
              return -1;
            }),
            2);
  EXPECT_EQ(reply, -2);
  EXPECT_EQ(engine_.LastAbortToken(), 5);
}

// Once the run is being stopped every callback answers -2, but reports are still handled first
// (the application sees the engine's progress and messages up to its end), while questions are
// refused without asking: no password dialog after a cancel, nothing handed over for work that
// will not be done.
TEST_F(CallbackTest, AfterACancelReportsAreHandledAndQuestionsRefused) {
  struct Case {
    const char* name;
    int action;
    std::int32_t arg1;
    bool handled;
  };
  const std::vector<Case> cases = {
      {"progress", ZE_ACT_PROGRESS, 0, true},
      {"new item", ZE_ACT_NEW_ITEM, 0, true},
      {"message", ZE_ACT_MESSAGE, 0, true},
      {"skipped", ZE_ACT_SKIPPED, 0, true},
      {"password", ZE_ACT_PASSWORD, 1, false},
      {"crc", ZE_ACT_CRC_ERROR, 0, false},
      {"overwrite", ZE_ACT_OVERWRITE, 0, false},
      {"extract name", ZE_ACT_EXTRACT_NAME, 0, false},
      {"string", ZE_ACT_STRING, ZE_STR_PASSWORD, false},
  };
  zip_.SetPassword("segredo");
  int handled = 0;
  bool cancelled = false;
  // The first report cancels and is not counted; handled counts only calls made after the cancel.
  zip_.OnProgress = [&](TCustomZipArchiver* sender, TZAProgressDetails&) {
    if (!cancelled) {
      sender->SetCancel(true);
      cancelled = true;
      return;
    }
    ++handled;
  };
  zip_.OnMessage = [&](TCustomZipArchiver*, int, const std::string&) { ++handled; };
  zip_.OnSkipped = [&](TCustomZipArchiver*, const std::string&, TZASkipType, int&) { ++handled; };
  zip_.OnPasswordError = [&](TCustomZipArchiver*, bool, std::string& password, const std::string&,
                             std::uint32_t&, TMsgDlgBtn&) {
    password = "typed";
    ++handled;
  };
  zip_.OnCRC32Error = [&](TCustomZipArchiver*, const std::string&, std::uint32_t, std::uint32_t,
                          bool&) { ++handled; };
  zip_.OnExtractOverwrite = [&](TCustomZipArchiver*, const std::string&, bool, bool&, int) {
    ++handled;
  };
  zip_.OnSetExtName = [&](TCustomZipArchiver*, std::string& name, const std::string&,
                          bool& changed) {
    name = "renamed.txt";
    changed = true;
    ++handled;
  };
  struct Seen {
    std::int32_t reply;
    bool handled;
    std::string reply_text;
  };
  std::vector<Seen> seen;
  std::int32_t cancel_reply = 0;
  EXPECT_EQ(Run([&](const ZE_CmdRec& command) {
              Send(command, ZE_ACT_ABORT_TOKEN, 9);
              cancel_reply = Call(command, ZE_ACT_NEW_ITEM).Text("first.txt").Size(1).Send(command);
              for (const Case& c : cases) {
                const int before = handled;
                Call call(command, c.action);
                // The same arguments and texts for every action, so each question has what it
                // needs.
                call.Args(c.arg1, 0, 2).Text("a.txt", "/dest").Size(1);
                call.Send(command);
                seen.push_back({call.reply, handled != before, call.reply_text});
              }
              return -1;
            }),
            2);
  // The callback during which the cancel was made already replies -2.
  EXPECT_EQ(cancel_reply, -2);
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(seen[i].reply, -2);
    EXPECT_EQ(seen[i].handled, cases[i].handled);
    EXPECT_EQ(seen[i].reply_text, "");
  }
  EXPECT_EQ(engine_.LastAbortToken(), 9);
  EXPECT_EQ(zip_.ErrorMessage(), "User canceled operation");
  EXPECT_TRUE(ui_.dialogs.empty());
}

// A report handler that raises while the run is already being stopped does not change why it
// stops.
TEST_F(CallbackTest, AHandlerRaisingAfterACancelKeepsTheCancel) {
  bool cancelled = false;
  zip_.OnProgress = [&](TCustomZipArchiver* sender, TZAProgressDetails&) {
    // The second report throws while the run is stopping; it still ends as a cancel, code 2.
    if (cancelled) throw std::runtime_error("late");
    sender->SetCancel(true);
    cancelled = true;
  };
  std::vector<std::int32_t> replies;
  EXPECT_EQ(Run([&](const ZE_CmdRec& command) {
              replies.push_back(Call(command, ZE_ACT_PROGRESS).Size(1).Send(command));
              replies.push_back(Call(command, ZE_ACT_PROGRESS).Size(1).Send(command));
              return -1;
            }),
            2);
  EXPECT_EQ(replies, (std::vector<std::int32_t>{-2, -2}));
  EXPECT_EQ(zip_.ErrorMessage(), "User canceled operation");
}

struct RaisingCase {
  const char* name;
  int action;
  std::string suffix;
};

class HandlerExceptionTest : public CallbackTest,
                             public ::testing::WithParamInterface<RaisingCase> {};

// The first throwing call replies -4 and every later one -2; the engine then returns
// ZE_RESULT_CALLBACK_FAILED, which becomes 234 with the exception's text and a number that differs
// per action (#1, #11, #13).
TEST_P(HandlerExceptionTest, HandlerExceptionsAbortTheRunAndNameTheirText) {
  const RaisingCase& c = GetParam();
  auto fail = [](const char* what) { throw std::runtime_error(what); };
  zip_.OnProgress = [&](TCustomZipArchiver*, TZAProgressDetails&) { fail("bar quebrou"); };
  zip_.OnCRC32Error = [&](TCustomZipArchiver*, const std::string&, std::uint32_t, std::uint32_t,
                          bool&) { fail("crc"); };
  zip_.OnSkipped = [&](TCustomZipArchiver*, const std::string&, TZASkipType, int&) {
    fail("skip");
  };
  std::vector<std::int32_t> replies;
  EXPECT_EQ(Run([&](const ZE_CmdRec& command) {
              replies.push_back(Call(command, c.action).Text("a.txt").Size(1).Send(command));
              replies.push_back(Send(command, ZE_ACT_STRING, 0));
              replies.push_back(Call(command, c.action).Text("b.txt").Size(1).Send(command));
              // Only when the first reply was -4 does the engine report the failure; otherwise the
              // run returns 0 and the test fails.
              return replies[0] == -4 ? ZE_RESULT_CALLBACK_FAILED : 0;
            }),
            234);
  EXPECT_EQ(replies, (std::vector<std::int32_t>{-4, -2, -2}));
  EXPECT_EQ(zip_.ErrorMessage(), "Callback exception" + c.suffix);
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(zip_.ProcessedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerExceptionTest,
    ::testing::Values(RaisingCase{"progress", ZE_ACT_NEW_ITEM, " #1 \"bar quebrou\""},
                      RaisingCase{"crc", ZE_ACT_CRC_ERROR, " #11 \"crc\""},
                      RaisingCase{"skip", ZE_ACT_SKIPPED, " #13 \"skip\""}),
    [](const ::testing::TestParamInfo<RaisingCase>& info) { return info.param.name; });

// --- Stream callback ---

TEST_F(CallbackTest, StreamCallbackWorksOnTheComponentsStreams) {
  auto pipe = std::make_shared<TZAPipe>();
  pipe->data = "0123456789";
  pipe->attributes = 0x20;
  pipe->date_time = 0x5A215000;
  std::vector<std::int32_t> replies;
  std::string read;
  std::int64_t size = 0, position = 0;
  Run([&](const ZE_CmdRec& command) {
    // Added while the engine runs, as stream number 0.
    zip_.Pipes().push_back(pipe);
    auto stream = [&](TZAStreamOp op, std::int32_t number, std::int64_t pos, std::int32_t count,
                      void* buffer) {
      ZE_StreamRec r{};
      r.caller = command.caller;
      r.number = number;
      r.operation = op;
      r.position = pos;
      r.count = count;
      r.buffer = buffer;
      r.check = ZE_STREAM_CHECK;
      replies.push_back(command.stream_callback(&r));
      return r;
    };
    // A query answers the stream's size in position and its attributes.
    ZE_StreamRec q = stream(zsoQuery, 0, 0, 0, nullptr);
    size = q.position;
    EXPECT_EQ(q.attributes, 0x20);
    stream(zsoOpen, 0, 0, 0, nullptr);
    char buffer[8] = {};
    stream(zsoSeek, 0, 3, 0, nullptr);
    stream(zsoRead, 0, 0, 4, buffer);
    read.assign(buffer, 4);
    // count 2 makes the seek count from the end, so -2 lands at 10 - 2 = 8.
    position = stream(zsoSeek, 0, -2, 2, nullptr).position;
    // Writing 4 bytes at 8 replaces "89" and extends the data to 12 bytes.
    stream(zsoWrite, 0, 0, 4, const_cast<char*>("ABCD"));
    stream(zsoRead, 0, 0, 8, buffer);  // at the end: nothing more
    stream(zsoRead, 1, 0, 1, buffer);  // no such stream
    ZE_StreamRec bad{};
    bad.caller = command.caller;
    bad.check = 0x70A;
    replies.push_back(command.stream_callback(&bad));
    return 0;
  });
  EXPECT_EQ(size, 10);
  EXPECT_EQ(read, "3456");
  EXPECT_EQ(position, 8);
  EXPECT_EQ(pipe->data, "01234567ABCD");
  // Each operation answers 1, the read at the end 0, and both the unknown stream number and the
  // record with a wrong check -5.
  EXPECT_EQ(replies, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 1, 0, -5, -5}));
}

// --- Loader ---

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RecordMessages(zip_, messages_); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& m : messages_) texts.push_back(m.second);
    return texts;
  }
  testing::RecordingInterface ui_;
  TZipArchiver zip_;
  std::vector<std::pair<int, std::string>> messages_;
};

// Loading from a file path reports the engine's name, banner and versions, and with Verbose traces
// both load and unload; success shows no dialog.
TEST_F(LoaderTest, LoadsTheFileDLLDirectoryNamesAndTraces) {
  zip_.SetDLLDirectory(kFakeEngine);
  zip_.SetVerbose(true);
  zip_.SetDLL_Load(true);
  ASSERT_TRUE(zip_.DLL_Load());
  TZADLLLoader& loader = TZADLLLoader::Instance();
  EXPECT_EQ(loader.EngineName(), "FakeEngine");
  EXPECT_EQ(loader.Banner(), "Fake engine for the archive tests");
  EXPECT_EQ(loader.Version(), 190);
  EXPECT_EQ(loader.PrivateVersion(), 1900111);
  EXPECT_EQ(loader.LastPath(), kFakeEngine);
  zip_.SetDLL_Load(false);
  EXPECT_FALSE(loader.IsLoaded());
  const std::vector<std::string> texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Trace: Loaded FakeEngine"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Trace: Unloaded FakeEngine"), texts.end());
  EXPECT_TRUE(ui_.dialogs.empty());
}

// The engine in the 191 build's folder is refused with 18: unloaded, shown in one dialog and
// traced first.
TEST_F(LoaderTest, AnotherInterfaceVersionIsRefused) {
  zip_.SetDLLDirectory(std::filesystem::path(kFakeEngine191).parent_path().string());
  zip_.SetVerbose(true);
  zip_.SetDLL_Load(true);
  EXPECT_FALSE(zip_.DLL_Load());
  EXPECT_FALSE(TZADLLLoader::Instance().IsLoaded());
  EXPECT_EQ(zip_.ErrorCode(), 18);
  EXPECT_EQ(zip_.ErrorMessage(), "Unable to load FakeEngine191 - It is old or corrupt");
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].text, zip_.ErrorMessage());
  EXPECT_EQ(Texts().front(), "Trace: Unable to load FakeEngine191 - It is old or corrupt");
}

// An empty folder: code 19 with the system's own text after "Failed to load <path>", and a trace
// carrying error number 2.
TEST_F(LoaderTest, MissingEngineIsReportedWithTheOsText) {
  testing::Sandbox folder;
  zip_.SetDLLDirectory(folder.path());
  zip_.SetVerbose(true);
  zip_.SetDLL_Load(true);
  EXPECT_FALSE(zip_.DLL_Load());
  const std::string path = folder.path() + "/" + DefaultEngineName();
  EXPECT_EQ(zip_.ErrorCode(), 19);
  // The system's own text for the failure, as the platform layer words it.
  platform::SharedLibrary missing;
  ASSERT_FALSE(missing.Load(path));
  EXPECT_EQ(zip_.ErrorMessage(), "Failed to load " + path + "\n" + missing.error_text());
#ifndef _WIN32
  EXPECT_NE(zip_.ErrorMessage().find("No such file"), std::string::npos) << zip_.ErrorMessage();
#endif
  EXPECT_EQ(TZADLLLoader::Instance().LastOsError(), ENOENT);
  EXPECT_EQ(Texts().front().rfind("Trace: Error [2 ", 0), 0u) << Texts().front();
  EXPECT_NE(Texts().front().find("] loading " + path), std::string::npos) << Texts().front();
}

TEST_F(LoaderTest, NoEngineAnywhere) {
  // Nothing beside the test program, nothing the dynamic linker finds by name.
  ASSERT_FALSE(platform::FileExists(platform::ExecutableFolder() + DefaultEngineName()));
  // With no DLLDirectory the default name is tried and fails with 19, one dialog and one message.
  zip_.SetDLL_Load(true);
  EXPECT_FALSE(zip_.DLL_Load());
  EXPECT_EQ(zip_.ErrorCode(), 19);
  EXPECT_EQ(zip_.ErrorMessage().rfind("Failed to load " + DefaultEngineName() + "\n", 0), 0u);
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(messages_.size(), 1u);

  testing::Sandbox folder;
  zip_.SetZipFileName(folder.Write("pkg.zip", ThreeEntries()));
  zip_.FSpecArgs().push_back("*.*");
  // Extraction fails the same way before the engine runs, shows a second dialog and keeps the
  // specifications.
  EXPECT_EQ(zip_.ExtractEntries(), 19);
  EXPECT_EQ(ui_.dialogs.size(), 2u);
  EXPECT_EQ(zip_.FSpecArgs(), std::vector<std::string>{"*.*"});

  // A folder inside a folder that does not exist counts as not given.
  zip_.SetDLLDirectory("/nonexistent-atualiza/engines");
  // A folder that does not exist is dropped, so only the bare name is tried, as LastPath shows.
  EXPECT_EQ(zip_.ExtractEntries(), 19);
  EXPECT_EQ(TZADLLLoader::Instance().LastPath(), DefaultEngineName());
}

// The .res data of one RCDATA resource named `name`.
std::string ResData(const std::string& name, const std::string& data) {
  using testing::Put16;
  using testing::Put32;
  // A .res entry: data size, header size, type 0xFFFF with ordinal 10, the name as 16-bit units
  // ending in zero, padding to 4 bytes, then version, flags, language and characteristics.
  std::string header;
  Put32(header, static_cast<std::uint32_t>(data.size()));
  Put32(header, 0);  // header size, below
  Put16(header, 0xFFFF);
  Put16(header, 10);  // RCDATA
  for (char c : name) Put16(header, static_cast<unsigned char>(c));
  Put16(header, 0);
  while (header.size() % 4 != 0) header += '\0';
  Put32(header, 0);
  Put16(header, 0x30);
  Put16(header, 0x0416);
  Put32(header, 0);
  Put32(header, 0);
  const auto header_size = static_cast<std::uint32_t>(header.size());
  // The header size is written once known; two bytes suffice while it stays under 65536.
  header[4] = static_cast<char>(header_size & 0xFF);
  header[5] = static_cast<char>(header_size >> 8);
  std::string empty_entry;  // a .res file starts with an empty resource
  Put32(empty_entry, 0);
  Put32(empty_entry, 32);
  Put16(empty_entry, 0xFFFF);
  Put16(empty_entry, 0);
  Put16(empty_entry, 0xFFFF);
  Put16(empty_entry, 0);
  Put32(empty_entry, 0);
  Put16(empty_entry, 0);
  Put16(empty_entry, 0);
  Put32(empty_entry, 0);
  Put32(empty_entry, 0);
  // The data follows its header and the whole is padded to a multiple of 4.
  std::string out = empty_entry + header + data;
  while (out.size() % 4 != 0) out += '\0';
  return out;
}

// The payload is the private version as 4 bytes, then the engine raw-deflated (negative window
// bits: no zlib header) at level 9, zero-padded to at least 60000 bytes.
TEST_F(LoaderTest, EmbeddedEngineImageIsUsedFromATemporaryFile) {
  std::string payload;
  testing::Put32(payload, 1900111);
  payload += atualiza::testing::Deflate(platform::ReadFileBytes(kFakeEngine),
                                        {.window_bits = -15, .level = 9});
  payload.resize(std::max<std::size_t>(payload.size(), 60000), '\0');  // within the size limits
  const platform::ResourceSet resources =
      platform::ResourceSet::FromResData(ResData("ZEResDll191", payload));
  ASSERT_NE(resources.Find(platform::kResourceTypeRcData, "ZEResDll191"), nullptr);
  TZADLLLoader& loader = TZADLLLoader::Instance();
  // Set on the process-wide loader, so each test that sets it puts nullptr back at its end.
  loader.SetEmbeddedResources(&resources);
  testing::Sandbox temp;
  zip_.SetTempDir(temp.path());

  // "><" asks for the embedded engine only.
  zip_.SetDLLDirectory("><");
  zip_.SetDLL_Load(true);
  EXPECT_TRUE(zip_.DLL_Load()) << zip_.ErrorMessage();
  EXPECT_EQ(loader.EngineName(), "FakeEngine");
  const std::string temporary = loader.LastPath();
  // The image is written under TempDir with a "ZE_" prefix, equal byte for byte to the engine
  // file, and deleted on unload.
  EXPECT_EQ(temporary.rfind(temp.path() + "/ZE_", 0), 0u) << temporary;
  EXPECT_EQ(platform::ReadFileBytes(temporary), platform::ReadFileBytes(kFakeEngine));
  zip_.SetDLL_Load(false);
  EXPECT_FALSE(platform::FileExists(temporary));

  // With no DLLDirectory it stands in for a missing engine file.
  zip_.SetDLLDirectory("");
  zip_.SetDLL_Load(true);
  EXPECT_TRUE(zip_.DLL_Load()) << zip_.ErrorMessage();
  zip_.SetDLL_Load(false);

  // A damaged image is no engine.
  std::string damaged = payload;
  // Two bytes flipped inside the compressed image, past the 4-byte version, must make loading fail
  // with 19 and leave the temporary folder empty.
  damaged[10] ^= 0x55;
  damaged[11] ^= 0x55;
  const platform::ResourceSet bad =
      platform::ResourceSet::FromResData(ResData("ZEResDll191", damaged));
  loader.SetEmbeddedResources(&bad);
  zip_.SetDLLDirectory("><");
  zip_.SetDLL_Load(true);
  EXPECT_FALSE(zip_.DLL_Load());
  EXPECT_EQ(zip_.ErrorCode(), 19);
  loader.SetEmbeddedResources(nullptr);
  std::error_code ignored;
  EXPECT_TRUE(std::filesystem::is_empty(temp.path(), ignored));
}

// With an empty resource set "><" finds nothing: 19, with no system text after the name.
TEST_F(LoaderTest, WithoutAnEmbeddedImageTheMarkerFails) {
  const platform::ResourceSet none;
  TZADLLLoader::Instance().SetEmbeddedResources(&none);
  zip_.SetDLLDirectory("><");
  zip_.SetDLL_Load(true);
  EXPECT_EQ(zip_.ErrorCode(), 19);
  EXPECT_EQ(zip_.ErrorMessage(), "Failed to load " + DefaultEngineName());
  TZADLLLoader::Instance().SetEmbeddedResources(nullptr);
}

}  // namespace
}  // namespace atualiza::archive

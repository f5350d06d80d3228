// The component surface: the operation frame (busy state, re-entry, errors, reporting, ticks,
// cursor), properties and their setter rules, deferred settings, the engine hold and the
// diagnostic channel.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "archive/diagnostics.h"
#include "archive/zip_archiver.h"
#include "diagnostics_viewer.h"
#include "platform/local_channel.h"
#include "test_support.h"
#include "zip_builder.h"

namespace atualiza::archive {
namespace {

// Fixture shared by most tests: SetUp writes a three-entry archive into the sandbox and routes the
// component's reported messages into messages_, so each test starts with a fresh, idle component
// and a known archive.
class ArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = folder_.Write("pkg.zip", testing::ArchiveOf({"a.txt", "b.txt", "c.txt"}));
    testing::RecordMessages(zip_, messages_);
  }
  testing::Sandbox folder_;
  testing::RecordingInterface ui_;
  TZipArchiver zip_;
  std::string archive_;
  std::vector<std::pair<int, std::string>> messages_;
};

// A fresh component is active but its state still reads kInactive, because no operation has run
// yet.
TEST_F(ArchiverTest, DefaultsAsCreated) {
  EXPECT_TRUE(zip_.Active());
  EXPECT_EQ(zip_.ComponentState(), TCustomZipArchiver::kInactive);
  EXPECT_EQ(zip_.AddCompLevel(), 9);
  EXPECT_EQ(zip_.MinFreeVolumeSize(), 65536);
  EXPECT_EQ(zip_.PasswordReqCount(), 1u);
  EXPECT_EQ(zip_.NoSkipping(), (TZASkipTypes{stDupName, stReadError}));
  EXPECT_TRUE(zip_.AddStoreSuffixes().Contains(assZIP));
  EXPECT_FALSE(zip_.AddStoreSuffixes().Contains(assEXE));
  EXPECT_FALSE(zip_.AddStoreSuffixes().Contains(assEXT));
  EXPECT_EQ(zip_.Encoding(), zeoAuto);
  EXPECT_EQ(zip_.Version(), "1.9.1.0017");
  EXPECT_EQ(zip_.EntryCount(), 0);
  EXPECT_FALSE(zip_.DLL_Load());
}

TEST_F(ArchiverTest, SetterRules) {
  // The count is clamped: 40 is stored as 15.
  zip_.SetPasswordReqCount(40);
  EXPECT_EQ(zip_.PasswordReqCount(), 15u);
  // A path without a trailing separator gets one appended, so "/var/tmp" reads back as
  // "/var/tmp/", while "/tmp/" stays as given.
  zip_.SetTempDir("/var/tmp");
  EXPECT_EQ(zip_.TempDir(), "/var/tmp/");
  zip_.SetTempDir("/tmp/");
  EXPECT_EQ(zip_.TempDir(), "/tmp/");
  // The size is given in kilobytes and stored in bytes: 3 becomes 3 * 1024 = 3072, and a negative
  // size is stored as 0.
  zip_.SetMaxVolumeSizeKb(3);
  EXPECT_EQ(zip_.MaxVolumeSize(), 3072);
  zip_.SetMaxVolumeSizeKb(-5);
  EXPECT_EQ(zip_.MaxVolumeSize(), 0);
  // The setter is ignored, so the version stays the built-in one.
  zip_.SetVersion("2.0");
  EXPECT_EQ(zip_.Version(), "1.9.1.0017");
  zip_.SetExtrBaseDir("/opt/app");  // stored as given, no separator added
  EXPECT_EQ(zip_.ExtrBaseDir(), "/opt/app");
  // Trace and Verbose are independent flags: turning Trace off leaves Verbose on.
  zip_.SetTrace(true);
  zip_.SetVerbose(true);
  zip_.SetTrace(false);
  EXPECT_FALSE(zip_.Trace());
  EXPECT_TRUE(zip_.Verbose());
  zip_.FSpecArgs().push_back("*.*");  // the list's own add
  EXPECT_EQ(zip_.FSpecArgs().size(), 1u);
}

TEST_F(ArchiverTest, LoadRunsInsideAFrameWithTheBusyCursor) {
  std::vector<int> states;
  // Records every state the frame announces, so the test can check the order of busy and idle
  // changes.
  zip_.OnStateChange = [&states](TCustomZipArchiver*, int s, bool&) { states.push_back(s); };
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.EntryCount(), 3);
  EXPECT_EQ(zip_.ErrorCode(), 0);
  // Exactly two changes are seen, in this order: one as the load starts and one as it ends.
  EXPECT_EQ(states, (std::vector<int>{3, 1}));
  EXPECT_EQ(ui_.busy_cursor_sets, 1);
  // The busy cursor is set once and restored once, with the saved value 42 passed back.
  EXPECT_EQ(ui_.restored_cursors, std::vector<int>{42});
  EXPECT_FALSE(zip_.Busy());
}

TEST_F(ArchiverTest, StateChangeHandlerCanKeepTheCursor) {
  // Setting the handler's flag to true tells the frame not to touch the cursor, so neither a set
  // nor a restore is recorded.
  zip_.OnStateChange = [](TCustomZipArchiver*, int, bool& no_cursor) { no_cursor = true; };
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(ui_.busy_cursor_sets, 0);
  EXPECT_TRUE(ui_.restored_cursors.empty());
}

TEST_F(ArchiverTest, ReentryFromAHandlerIsRefused) {
  std::string other = folder_.Write("other.zip", testing::EmptyArchive());
  int state_inside = -1;
  zip_.SetVerbose(true);
  // Runs only for the first entry name, so the refused call happens once, while the outer load is
  // still running.
  zip_.OnNewName = [&](TCustomZipArchiver* sender, int n) {
    if (n != 0) return;
    sender->SetZipFileName(other);  // refused: an operation runs
    state_inside = sender->ComponentState();
    // With Verbose on, the refused call leaves this message in ErrorMessage without ending the
    // outer load.
    EXPECT_EQ(sender->ErrorMessage(), "Trace: Re-entry");
  };
  zip_.SetZipFileName(archive_);
  // Inside the handler the state shows the refusal, and after the load the component keeps a
  // distinct idle state that marks the earlier re-entry.
  EXPECT_EQ(state_inside, TCustomZipArchiver::kBusyReentryRefused);
  EXPECT_EQ(zip_.ComponentState(), TCustomZipArchiver::kIdleAfterReentry);
  // The refused call changed neither the file name nor the loaded entries.
  EXPECT_EQ(zip_.ZipFileName(), archive_);
  EXPECT_EQ(zip_.EntryCount(), 3);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], (std::pair<int, std::string>{0, "Trace: Re-entry"}));
  // The next operation ends in the plain idle state.
  zip_.OnNewName = nullptr;
  // The next load runs without a handler and so ends in the plain idle state rather than the
  // re-entry marker.
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.ComponentState(), TCustomZipArchiver::kIdle);
}

TEST_F(ArchiverTest, TraceReportsTheEndOfEveryOperation) {
  zip_.SetTrace(true);
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.ErrorCode(), 0);
  // With Trace on, a successful load still leaves a message that carries its result code, 0 here.
  EXPECT_EQ(zip_.ErrorMessage(), "Trace: done = 0");
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.back(), (std::pair<int, std::string>{0, "Trace: done = 0"}));
}

TEST_F(ArchiverTest, DialogTitleCarriesHelpContextWhenTracing) {
  zip_.SetVerbose(true);
  // A file holding plain text is not an archive, so the load fails and shows one dialog.
  zip_.SetZipFileName(folder_.Write("bad.zip", "nothing"));
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  // With Verbose on, the help context is added to the title in parentheses after three spaces, and
  // the same number is passed separately as help_context.
  EXPECT_EQ(ui_.dialogs[0].title, "Atualiza Test   (10000)");
  EXPECT_EQ(ui_.dialogs[0].help_context, 10000);
}

TEST_F(ArchiverTest, OnZipDialogIsAskedFirst) {
  std::string bad = folder_.Write("bad.zip", "nothing");
  int asked = 0;
  // The handler sees every dialog before it is shown. Setting result counts as an answer and
  // suppresses the box, while changing msg alone lets the box show the new text.
  zip_.OnZipDialog = [&asked](TCustomZipArchiver*, const std::string& title, std::string& msg,
                              int& result, TMsgDlgButtons buttons) {
    ++asked;
    EXPECT_EQ(title, "Atualiza Test");
    EXPECT_TRUE(buttons.Contains(mbOK));
    if (asked == 1) {
      result = 1;  // answered: no dialog
    } else {
      msg = "Pacote danificado";  // not answered: the dialog shows the changed text
    }
  };
  zip_.SetZipFileName(bad);
  EXPECT_TRUE(ui_.dialogs.empty());
  zip_.SetZipFileName(bad);
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].text, "Pacote danificado");
  // The component's own error text is kept, whatever text the dialog showed.
  EXPECT_EQ(zip_.ErrorMessage(), "This archive is not a valid Zip archive");
  EXPECT_EQ(asked, 2);
}

TEST_F(ArchiverTest, UnattendedReportsWithoutDialogs) {
  // Unattended mode still records the error (127 for a file that is not an archive) and sends a
  // single message, but shows no dialog.
  zip_.SetUnattended(true);
  zip_.SetZipFileName(folder_.Write("bad.zip", "nothing"));
  EXPECT_EQ(zip_.ErrorCode(), 127);
  EXPECT_TRUE(ui_.dialogs.empty());
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(ArchiverTest, InactiveComponentDefersTheArchive) {
  // While inactive, the file name is stored but not loaded, and a deferred-setting bit records the
  // pending load.
  zip_.SetActive(false);
  EXPECT_EQ(zip_.ComponentState(), TCustomZipArchiver::kInactive);
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.ZipFileName(), archive_);
  EXPECT_EQ(zip_.DeferredSettings(), TCustomZipArchiver::kDeferZipFileName);
  EXPECT_EQ(zip_.EntryCount(), 0);
  // Activating applies the deferred load and clears every deferred bit; deactivating again makes
  // EntryCount report 0.
  zip_.SetActive(true);
  EXPECT_EQ(zip_.DeferredSettings(), 0u);
  EXPECT_EQ(zip_.EntryCount(), 3);
  zip_.SetActive(false);
  EXPECT_EQ(zip_.EntryCount(), 0);  // inactive components report no entries
}

TEST_F(ArchiverTest, DeactivationDuringAnOperationWaitsForItsEnd) {
  // Deactivation requested from inside the load takes effect only once the load ends, so the load
  // still finishes without error.
  zip_.OnNewName = [](TCustomZipArchiver* sender, int) { sender->SetActive(false); };
  zip_.SetZipFileName(archive_);
  EXPECT_FALSE(zip_.Active());
  EXPECT_EQ(zip_.ComponentState(), TCustomZipArchiver::kInactive);
  EXPECT_EQ(zip_.ErrorCode(), 0);
}

TEST_F(ArchiverTest, StreamedSettingsApplyInOrderAfterLoading) {
  // Between BeginLoading and Loaded, settings are held rather than applied, so the language still
  // reads 0 and no archive is loaded.
  zip_.BeginLoading();
  zip_.SetLanguageID(0);
  zip_.SetZipFileName(archive_);
  zip_.SetDLL_Load(false);
  EXPECT_EQ(zip_.LanguageID(), 0u);
  EXPECT_EQ(zip_.EntryCount(), 0);
  // Loaded applies the held settings in order: the archive loads, the language reads back as 1033,
  // and the component ends idle without error.
  zip_.Loaded();
  EXPECT_EQ(zip_.EntryCount(), 3);
  EXPECT_EQ(zip_.LanguageID(), 1033u);
  EXPECT_EQ(zip_.ErrorCode(), 0);
  EXPECT_EQ(zip_.ComponentState(), TCustomZipArchiver::kIdle);
}

TEST_F(ArchiverTest, WorkingCopiesReturnOnlyAfterAGoodOperation) {
  // The body works on a copy of FSpecArgs. After a good operation the copy's contents, here
  // emptied, replace the list.
  zip_.FSpecArgs() = {"*.*"};
  // RunOperation returns true here even when the body throws; the outcome is read afterwards from
  // ErrorCode.
  ASSERT_TRUE(zip_.RunOperation([this](TZABodyOperation&) {
    EXPECT_EQ(zip_.WorkingFSpecArgs(), std::vector<std::string>{"*.*"});
    zip_.MutableWorkingFSpecArgs().clear();  // as the extraction does once the engine ran
  }));
  EXPECT_TRUE(zip_.FSpecArgs().empty());
  zip_.FSpecArgs() = {"*.exe"};
  // After a failed operation the working copy is thrown away, so the list stays {"*.exe"}, and the
  // third ZACode number, 164, becomes the error code.
  ASSERT_TRUE(zip_.RunOperation([this](TZABodyOperation&) {
    zip_.MutableWorkingFSpecArgs().clear();
    throw EZipArchiver(ZACode(9, 1, 164));
  }));
  EXPECT_EQ(zip_.FSpecArgs(), std::vector<std::string>{"*.exe"});
  EXPECT_EQ(zip_.ErrorCode(), 164);
}

// A handler of the application that raises while an operation starts (or ends) is one more
// failure of that operation: the call returns, the error is recorded, the component is idle with
// its cursor restored, and the next operation runs.
TEST_F(ArchiverTest, HandlerRaisingAtTheStartFailsOnlyThatOperation) {
  // Each case installs one failing hook: a state-change handler, a tick handler, or the
  // busy-cursor hook of the user interface.
  const struct {
    const char* what;
    std::function<void(TZipArchiver&)> install;
    bool cursor_hook_raises;
  } cases[] = {
      {"state change to busy",
       [](TZipArchiver& zip) {
         zip.OnStateChange = [](TCustomZipArchiver*, int state, bool&) {
           if (state == TCustomZipArchiver::kBusy) throw std::runtime_error("handler broke");
         };
       },
       false},
      {"every state change",
       [](TZipArchiver& zip) {
         zip.OnStateChange = [](TCustomZipArchiver*, int, bool&) {
           throw std::runtime_error("handler broke");
         };
       },
       false},
      {"tick",
       [](TZipArchiver& zip) {
         zip.OnTick = [](TCustomZipArchiver*) { throw std::runtime_error("handler broke"); };
       },
       false},
      {"busy cursor", [](TZipArchiver&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh component per case, so no state from a previous case can leak into the next one.
    TZipArchiver zip;
    c.install(zip);
    testing::RecordingInterface case_ui;
    if (c.cursor_hook_raises) {
      ZipUserInterface hooks;
      // The busy-cursor hook throws before returning a saved value, while restores are still
      // logged in case_ui.
      hooks.set_busy_cursor = []() -> int { throw std::runtime_error("handler broke"); };
      hooks.restore_cursor = [&case_ui](int saved) { case_ui.restored_cursors.push_back(saved); };
      SetArchiveUserInterface(hooks);
    }
    // The failure is captured as error code 1, and the exception's text follows "Unknown Error: ".
    EXPECT_NO_THROW(zip.SetZipFileName(archive_));
    EXPECT_EQ(zip.ErrorCode(), 1);
    EXPECT_EQ(zip.ErrorMessage(), "Unknown Error: handler broke");
    EXPECT_FALSE(zip.Busy());
    EXPECT_LT(zip.ComponentState(), TCustomZipArchiver::kBusy);
    // Every cursor set was restored, and nothing was restored that was not set.
    EXPECT_EQ(static_cast<std::size_t>(case_ui.busy_cursor_sets), case_ui.restored_cursors.size());

    // Without the failing handler the next operation runs.
    zip.OnStateChange = nullptr;
    zip.OnTick = nullptr;
    // A fresh recorder, which the counts below are checked against for the run that should
    // succeed.
    testing::RecordingInterface working_ui;
    zip.SetZipFileName(archive_);
    EXPECT_EQ(zip.ErrorCode(), 0) << zip.ErrorMessage();
    EXPECT_EQ(zip.EntryCount(), 3);
    EXPECT_FALSE(zip.Busy());
    // The working run sets the cursor once and restores the saved value 42 once.
    EXPECT_EQ(working_ui.busy_cursor_sets, 1);
    EXPECT_EQ(working_ui.restored_cursors, std::vector<int>{42});
  }
}

// Failures that are not the component's own are reported in words, never by the name of an
// exception class or of the library function that raised them.
TEST_F(ArchiverTest, FrameReportsForeignFailuresWithoutClassNames) {
  // Each case pairs a thrown object with the exact message the frame must record. Both allocation
  // failures map to the memory text, exceptions without a useful text give the bare "Unknown
  // Error", and a runtime_error's text is appended.
  const struct {
    std::function<void()> raise;
    std::string message;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "Unknown Error: not enough memory"},
      {[] { throw std::length_error("vector::_M_default_append"); },
       "Unknown Error: not enough memory"},
      {[] { throw std::bad_cast(); }, "Unknown Error"},
      {[] { throw std::bad_function_call(); }, "Unknown Error"},
      {[] { throw std::runtime_error("disco cheio"); }, "Unknown Error: disco cheio"},
      {[] { throw 7; }, "Unknown Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The same component runs every case, so this also checks that each failure leaves it ready
    // for the next operation.
    ASSERT_TRUE(zip_.RunOperation([&c](TZABodyOperation&) { c.raise(); }));
    EXPECT_EQ(zip_.ErrorCode(), 1);
    EXPECT_EQ(zip_.ErrorMessage(), c.message);
    EXPECT_FALSE(zip_.Busy());
  }
}

TEST_F(ArchiverTest, FrameCapturesEveryFailure) {
  ASSERT_TRUE(zip_.RunOperation([](TZABodyOperation&) {
    // The third ZACode number becomes ErrorCode: 2 here, and no box is shown although the last
    // argument is true.
    throw EZipArchiver(ZACode(9, 5, 2), "User canceled operation", true);
  }));
  EXPECT_EQ(zip_.ErrorCode(), 2);
  EXPECT_TRUE(ui_.dialogs.empty());  // 2 and 4 never show a box
  ASSERT_TRUE(zip_.RunOperation(
      [](TZABodyOperation&) { throw EZipArchiver(ZACode(9, 6, 140), "quiet failure", false); }));
  EXPECT_EQ(zip_.ErrorCode(), 140);
  EXPECT_TRUE(ui_.dialogs.empty());
  // A foreign exception sets both ErrorCode and FullErrorCode to 1, takes its text from what(),
  // and shows one dialog.
  ASSERT_TRUE(zip_.RunOperation([](TZABodyOperation&) { throw std::out_of_range("vector"); }));
  EXPECT_EQ(zip_.ErrorCode(), 1);
  EXPECT_EQ(zip_.FullErrorCode(), 1);
  EXPECT_EQ(zip_.ErrorMessage(), "Unknown Error: vector");
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  // A handler failing while the failure is reported does not escape either.
  zip_.OnMessage = [](TCustomZipArchiver*, int, const std::string&) {
    throw std::runtime_error("handler");
  };
  EXPECT_NO_THROW(zip_.RunOperation([](TZABodyOperation&) { throw std::runtime_error("x"); }));
  EXPECT_EQ(zip_.ErrorCode(), 1);
  EXPECT_FALSE(zip_.Busy());
}

TEST_F(ArchiverTest, EachOperationStartsWithNoError) {
  // The first load fails with 127, and the second, good load must clear ErrorCode, ErrorMessage
  // and FullErrorCode at its start.
  zip_.SetZipFileName(folder_.Write("bad.zip", "nothing"));
  ASSERT_EQ(zip_.ErrorCode(), 127);
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.ErrorCode(), 0);
  EXPECT_EQ(zip_.ErrorMessage(), "");
  EXPECT_EQ(zip_.FullErrorCode(), 0);
}

TEST_F(ArchiverTest, TicksFireOnTickAndPumpMessages) {
  int ticks = 0;
  // Every tick calls OnTick and pumps the message queue once, so the two counts match.
  zip_.OnTick = [&ticks](TCustomZipArchiver*) { ++ticks; };
  zip_.SetZipFileName(archive_);
  // Reading three records gives at least three ticks.
  EXPECT_GE(ticks, 3);  // one per record at least
  EXPECT_EQ(ui_.pumps, ticks);
}

TEST_F(ArchiverTest, OperationsOffTheMainThreadNeitherPumpNorTouchTheCursor) {
  // The same load run from a worker thread must still succeed, but without pumping messages or
  // changing the cursor.
  std::thread worker([this] {
    zip_.SetZipFileName(archive_);
    EXPECT_EQ(zip_.EntryCount(), 3);
  });
  worker.join();
  EXPECT_EQ(ui_.pumps, 0);
  EXPECT_EQ(ui_.busy_cursor_sets, 0);
}

TEST_F(ArchiverTest, EncodingAndDirOnlyChangesAreIgnoredWhileBusy) {
  // While the load runs, these three setters are ignored, so the values keep what they held before
  // the load.
  zip_.OnNewName = [](TCustomZipArchiver* sender, int) {
    sender->SetEncoding(zeoOEM);
    sender->SetUseDirOnlyEntries(true);
    sender->SetFSpecArgs({"x"});
  };
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.Encoding(), zeoAuto);
  EXPECT_FALSE(zip_.UseDirOnlyEntries());
  EXPECT_TRUE(zip_.FSpecArgs().empty());
}

TEST_F(ArchiverTest, PasswordDialogAsksThroughTheHook) {
  // The recording interface answers the dialog with 1 and the typed text, which ZipPasswordDialog
  // returns and copies into password.
  ui_.answer = 1;
  ui_.typed = "s3cret";
  std::string password;
  EXPECT_EQ(ZipPasswordDialog(password), 1);
  EXPECT_EQ(password, "s3cret");
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  const ZipDialogRequest& box = ui_.dialogs[0];
  // The dialog's layout is checked by the shared helper, and the third button must carry modal
  // result 8.
  ASSERT_NO_FATAL_FAILURE(testing::ExpectPasswordDialog(box));
  EXPECT_EQ(box.buttons[2].modal_result, 8);
}

TEST_F(ArchiverTest, DialogButtonsFollowTheEnumerationOrder) {
  // Buttons are given out of order but come back sorted by their enumeration order, each with its
  // caption and modal result.
  TZipDialogBox box("t", "x", ZipDialogKind::kQuestion, {mbYesToAll, mbNo, mbYes, mbRetry});
  std::vector<std::pair<std::string, int>> buttons;
  for (const ZipDialogButton& b : box.request().buttons)
    buttons.emplace_back(b.caption, b.modal_result);
  EXPECT_EQ(buttons, (std::vector<std::pair<std::string, int>>{
                         {"&Yes", 6}, {"&No", 7}, {"&Retry", 4}, {"YesToAll", 10}}));
}

// --- Engine hold ---

class FakeHolder final : public TZAEngineHolder {
 public:
  // Counts every attempt. When fail is set it reports code 19 through the component, with the
  // engine's path as the message argument, and returns -1; otherwise it records the holder and
  // returns 190.
  int Acquire(TCustomZipArchiver& c) override {
    ++acquired;
    if (fail) {
      c.ReportMessage(ZACode(9, 1, 19), {std::string("/nowhere/ZipEng190.dll")});
      return -1;
    }
    holders.push_back(&c);
    return 190;
  }
  // Release counts and drops the holder, while Forget drops it without counting, so the tests can
  // tell the two apart.
  void Release(TCustomZipArchiver& c) override {
    ++released;
    std::erase(holders, &c);
  }
  void Forget(TCustomZipArchiver& c) override { std::erase(holders, &c); }
  bool Holds(const TCustomZipArchiver& c) const override {
    return std::find(holders.begin(), holders.end(), &c) != holders.end();
  }
  // Exec always returns a fatal result, so no test here can run an engine command.
  std::int32_t Exec(TCustomZipArchiver&, const ZE_CmdRec&) override { return ZE_RESULT_FATAL; }
  void Abort(std::int32_t) override {}
  std::vector<const TCustomZipArchiver*> holders;
  int acquired = 0, released = 0;
  bool fail = false;
};

class EngineHoldTest : public ArchiverTest {
 protected:
  // Installs the fake holder as the global one for this test. TearDown clears it, so later tests
  // run with no holder at all.
  void SetUp() override {
    ArchiverTest::SetUp();
    SetEngineHolder(&holder_);
  }
  void TearDown() override { SetEngineHolder(nullptr); }
  FakeHolder holder_;
};

TEST_F(EngineHoldTest, LoadHoldsAndReleases) {
  zip_.SetDLL_Load(true);
  EXPECT_TRUE(zip_.DLL_Load());
  // A second request while holding does not acquire again, so acquired stays at 1.
  zip_.SetDLL_Load(true);
  EXPECT_EQ(holder_.acquired, 1);
  zip_.SetDLL_Load(false);
  EXPECT_FALSE(zip_.DLL_Load());
  EXPECT_EQ(holder_.released, 1);
}

TEST_F(EngineHoldTest, FailedLoadIsReportedOnce) {
  holder_.fail = true;
  // The failed acquire reports code 19 once, which builds the message from the path argument and
  // shows a single dialog, and DLL_Load stays false.
  zip_.SetDLL_Load(true);
  EXPECT_FALSE(zip_.DLL_Load());
  EXPECT_EQ(zip_.ErrorCode(), 19);
  EXPECT_EQ(zip_.ErrorMessage(), "Failed to load /nowhere/ZipEng190.dll");
  EXPECT_EQ(ui_.dialogs.size(), 1u);
}

TEST_F(EngineHoldTest, InactiveComponentDefersTheLoadAndDestructionReleases) {
  {
    TZipArchiver other;
    // While inactive, the load request is only noted, so nothing is acquired until the component
    // is activated.
    other.SetActive(false);
    other.SetDLL_Load(true);
    EXPECT_EQ(holder_.acquired, 0);
    other.SetActive(true);
    EXPECT_TRUE(other.DLL_Load());
  }
  // The destructor of the component that held the engine releases it, leaving no holders.
  EXPECT_EQ(holder_.released, 1);
  EXPECT_TRUE(holder_.holders.empty());
}

TEST_F(ArchiverTest, WithoutAnEngineLoadFailsWithMessage19) {
  // With no holder installed, the load fails with code 19; Unattended keeps that failure out of
  // dialogs.
  zip_.SetUnattended(true);
  zip_.SetDLL_Load(true);
  EXPECT_FALSE(zip_.DLL_Load());
  EXPECT_EQ(zip_.ErrorCode(), 19);
}

// --- Diagnostic channel ---

using testing::Viewer;

// On POSIX systems each test points the runtime folder at its own sandbox. Windows has no such
// setting: the pipe's name is the user's, so these tests run alone there (CMakeLists.txt).
class DiagnosticsTest : public ArchiverTest {
 protected:
#ifndef _WIN32
  // Points XDG_RUNTIME_DIR at this test's sandbox after saving the old value and whether it was
  // set at all, so TearDown can restore or unset it.
  void SetUp() override {
    ArchiverTest::SetUp();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    // The channel takes only a runtime folder no one else may enter.
    ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_) {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::string saved_;
  bool had_ = false;
#endif
};

TEST_F(DiagnosticsTest, NothingListeningSendsNothing) {
#ifdef _WIN32
  // Pipes have no folders: the endpoint's name is in the user's part of the pipe namespace.
  EXPECT_EQ(TZADiagnosticChannel::SocketPath(),
            platform::PrivateRuntimeFolder() + "Zip Archiver Diagnostics");
  // On Windows the endpoint is a pipe whose name starts with this prefix.
  EXPECT_EQ(TZADiagnosticChannel::SocketPath().rfind("//./pipe/atualiza-S-1-", 0), 0u);
#else
  // The socket is the fixed name inside the runtime folder.
  EXPECT_EQ(TZADiagnosticChannel::SocketPath(), folder_.path() + "/Zip Archiver Diagnostics");
#endif
  // With no viewer listening, the load reports its error as usual and the channel is skipped
  // without failing anything.
  zip_.SetZipFileName(folder_.Write("bad.zip", "nothing"));
  EXPECT_EQ(zip_.ErrorCode(), 127);
}

TEST_F(DiagnosticsTest, ViewerReceivesStartAndReports) {
  zip_.SetName("ZipArchiver1");
  zip_.SetOwnerName("fp");
  zip_.SetTrace(true);
  // The viewer listens at the socket path, answers the greeting with channel number 7, and answers
  // each line with 1 so lines keep coming.
  Viewer viewer(TZADiagnosticChannel::SocketPath(), 7, 1);
  zip_.SetZipFileName(folder_.Write("bad.zip", "nothing"));
  auto lines = viewer.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].kind, kDiagnosticsGreeting);
  // Trace on and Verbose off give 2 * 1 + 0 = 2.
  EXPECT_EQ(lines[0].b, 2u);  // 2 * Trace + Verbose
  EXPECT_EQ(lines[1].kind, kDiagnosticsLine);
  EXPECT_EQ(lines[1].a, 7u);  // the channel number
  EXPECT_EQ(lines[1].text.rfind("Starting ", 0), 0u) << lines[1].text;
  // The starting line names the owner and the component, marked here by ":fp.<" and
  // ">(ZipArchiver1)".
  EXPECT_NE(lines[1].text.find(":fp.<"), std::string::npos) << lines[1].text;
  EXPECT_NE(lines[1].text.find(">(ZipArchiver1)"), std::string::npos) << lines[1].text;
  EXPECT_EQ(lines[2].text, "This archive is not a valid Zip archive");
  // The low nine bits of the line's b field hold the error code, 127.
  EXPECT_EQ(lines[2].b & 0x1FF, 127u);
}

TEST_F(DiagnosticsTest, ViewerCanAskForDiagnosticsAndStopLines) {
  // 0x06000009: diagnostics bits (6 & 3) = Trace, channel 9; every line answered 0 (stop).
  Viewer viewer(TZADiagnosticChannel::SocketPath(), 0x06000009, 0);
  zip_.SetZipFileName(archive_);
  EXPECT_TRUE(zip_.Trace());
  auto lines = viewer.Lines();
  // Answering 0 to the first line stops the stream, so only the greeting and that one line arrive,
  // and the line's a field carries channel 9.
  ASSERT_EQ(lines.size(), 2u);  // the greeting and the first line, then nothing
  EXPECT_EQ(lines[1].a, 9u);
}

TEST_F(DiagnosticsTest, RefusingViewerIsIgnored) {
  // A greeting answer of -1 refuses the channel: the viewer sees only the greeting, and the load
  // still completes.
  Viewer viewer(TZADiagnosticChannel::SocketPath(), -1, 1);
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(viewer.Lines().size(), 1u);  // only the greeting
  EXPECT_EQ(zip_.EntryCount(), 3);
}

#ifndef _WIN32
// What follows is the POSIX endpoint's own: its folder's mode and owner and links, the socket
// file's owner, and the listening process's user (the Windows pipe's checks are the platform
// layer's, tested in tests/platform/win32_local_channel_test.cc).

// The socket lives only in a folder no one else can enter. Each case shapes the runtime folder
// and the per-user folder in the temporary folder, and names where the socket must be ("" for
// nowhere: no channel).
TEST_F(DiagnosticsTest, SocketOnlyInAFolderOfTheUsersOwn) {
  // How each folder is prepared: missing, mode 0700 and ours, mode 0755, owned by another uid, or
  // a symbolic link to a private folder.
  enum Shape { kGood, kMissing, kOpenMode, kOtherOwner, kLink };
  const struct {
    const char* what;
    Shape runtime;
    Shape per_user;
    bool in_runtime;  // else in the per-user folder, or nowhere when `per_user` is refused
  } cases[] = {
      {"runtime folder", kGood, kMissing, true},
      {"no runtime folder", kMissing, kMissing, false},
      {"runtime folder others can enter", kOpenMode, kMissing, false},
      {"runtime folder of another user", kOtherOwner, kMissing, false},
      {"runtime folder through a link", kLink, kMissing, false},
      {"per-user folder already there", kOpenMode, kGood, false},
      {"per-user folder others can enter", kOpenMode, kOpenMode, false},
      {"per-user folder of another user", kMissing, kOtherOwner, false},
      {"per-user folder is a link", kMissing, kLink, false},
  };
  const std::string uid = std::to_string(geteuid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Sandbox runtime_parent;
    testing::Sandbox temp;
    testing::Sandbox elsewhere;  // 0700, ours: the target of the links
    // Creates or replaces one folder as a case asks. The links all point at a 0700 folder of ours,
    // so only the link itself can cause a refusal.
    auto shape = [&](const std::string& path, Shape how) {
      switch (how) {
        case kGood:
          ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
          ASSERT_EQ(chmod(path.c_str(), 0700), 0);
          break;
        case kMissing:
          break;
        case kOpenMode:
          ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
          ASSERT_EQ(chmod(path.c_str(), 0755), 0);
          break;
        case kOtherOwner:
          ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
          ASSERT_EQ(chown(path.c_str(), geteuid() + 1234, getegid()), 0);
          break;
        case kLink:
          ASSERT_EQ(symlink(elsewhere.path().c_str(), path.c_str()), 0);
          break;
      }
    };
    const std::string runtime = runtime_parent.path() + "/run";
    // The per-user folder sits in TMPDIR and its name ends in the effective uid.
    const std::string per_user = temp.path() + "/atualiza-" + uid;
    shape(runtime, c.runtime);
    shape(per_user, c.per_user);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // TMPDIR is set only for the SocketPath call and removed right after it. XDG_RUNTIME_DIR stays
    // set until TearDown restores it.
    setenv("TMPDIR", temp.path().c_str(), 1);
    const std::string path = TZADiagnosticChannel::SocketPath();
    unsetenv("TMPDIR");
    // A missing per-user folder is created, so it is usable like a good one; an open, foreign or
    // linked one is refused. For example, with the runtime folder at 0755 and a good per-user
    // folder, the socket goes in the per-user folder.
    const bool per_user_usable = c.per_user == kGood || c.per_user == kMissing;
    const std::string expected = c.in_runtime      ? runtime + "/Zip Archiver Diagnostics"
                                 : per_user_usable ? per_user + "/Zip Archiver Diagnostics"
                                                   : "";
    EXPECT_EQ(path, expected);
    // When the per-user folder was used, lstat checks that a real directory, not a link, exists
    // there with a mode of exactly 0700.
    if (!c.in_runtime && per_user_usable) {
      struct stat st {};
      ASSERT_EQ(lstat(per_user.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
}

// A socket file of another user's is never connected to (a viewer started by someone else
// would read every report and could switch tracing on).
TEST_F(DiagnosticsTest, SocketOfAnotherUserIsIgnored) {
  // The viewer is created first so the socket file exists; it is then given to another uid, and
  // the component must neither connect nor disturb the load.
  Viewer viewer(TZADiagnosticChannel::SocketPath(), 7, 1);
  ASSERT_EQ(chown(TZADiagnosticChannel::SocketPath().c_str(), geteuid() + 1234, getegid()), 0);
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.EntryCount(), 3);
  EXPECT_TRUE(viewer.Lines().empty());
}

// The process listening must be the user's too, whoever owns the file: a viewer that made its
// socket and then runs as another user gets nothing.
TEST_F(DiagnosticsTest, ViewerRunningAsAnotherUserIsRefused) {
  // Switching the listener to uid 1234 needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const std::string path = TZADiagnosticChannel::SocketPath();
  int ready[2];
  int heard[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(heard), 0);
  // The child binds the socket as root, so the file is ours, then drops to uid 1234 before
  // listening. Only the listening process's user can then cause a refusal.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The viewer: binds as root, then listens, and answers, as uid 1234.
    alarm(20);
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setresuid(1234, 1234, 1234) != 0 || listen(server, 4) != 0) {
      _exit(1);
    }
    // Tells the parent the socket is listening, so the load cannot start before the viewer is
    // ready.
    if (write(ready[1], "r", 1) != 1) _exit(1);
    const int client = accept(server, nullptr, nullptr);
    unsigned char head[16];
    // A full 16-byte greeting would be reported back on the heard pipe, and the reply mimics a
    // viewer accepting on channel 7.
    if (client >= 0 && recv(client, head, 16, MSG_WAITALL) == 16) {
      if (write(heard[1], "g", 1) != 1) _exit(1);
      const std::int32_t reply = 7;
      send(client, &reply, 4, MSG_NOSIGNAL);
    }
    // Stays alive until the parent kills it, so the socket keeps listening for the whole load.
    pause();
    _exit(0);
  }
  // The parent closes its write ends, so once the child is dead a read on either pipe sees end of
  // file instead of blocking.
  close(ready[1]);
  close(heard[1]);
  char signal = 0;
  ASSERT_EQ(read(ready[0], &signal, 1), 1);
  zip_.SetZipFileName(archive_);
  EXPECT_EQ(zip_.EntryCount(), 3);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // A read of 0 means end of file with no byte written, so the child never received a greeting; a
  // greeting would have made this read return 1.
  EXPECT_EQ(read(heard[0], &signal, 1), 0);  // no greeting reached the viewer
  close(ready[0]);
  close(heard[0]);
}
#endif  // !_WIN32

}  // namespace
}  // namespace atualiza::archive

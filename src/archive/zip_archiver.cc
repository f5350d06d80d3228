/*
 * Runs the archiver component's work inside one operation frame and keeps its settings. A setter
 * or action either runs its work at once through RunOperation or, while the component cannot run
 * (loading, or inactive), stores the value and sets a deferred bit that ApplyDeferred later
 * replays inside a single operation. RunOperation marks the component busy, refuses re-entry,
 * opens diagnostics and works on copies of the file-spec lists. It always ends through
 * EndOperation, which resets busy, state and cursor even when application handlers raise. Failures
 * go through FailOperation and ReportError, which record the last error, and directory queries go
 * through the lister that LoadZip creates.
 */
#include "archive/zip_archiver.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "archive/dll_loader.h"
#include "archive/dll_operation.h"
#include "archive/user_interface.h"
#include "platform/process.h"

namespace atualiza::archive {
namespace {

constexpr int kZAUnit = kUnitComponent;
// Upper bound applied by SetPasswordReqCount.
constexpr std::uint32_t kMaxPasswordRequests = 15;
// Help context of the built-in message box; it is also appended to the box title under Trace or
// Verbose.
constexpr int kMessageHelpContext = 10000;

// The thread that initialised the program: operations elsewhere never pump messages or touch
// the cursor.
const std::thread::id kMainThread = std::this_thread::get_id();

// Set by SetEngineHolder; while null, the DLL loader's own instance serves.
std::atomic<TZAEngineHolder*> engine_holder{nullptr};

bool OnMainThread() { return std::this_thread::get_id() == kMainThread; }

int AbsoluteCode(int code) {
  // Widening to long long lets the most negative int be negated without overflow, and the mask
  // then keeps 31 bits: -5 gives 5, and INT_MIN gives 2147483648 & 0x7FFFFFFF = 0.
  long long value = code;
  return static_cast<int>((value < 0 ? -value : value) & 0x7FFFFFFF);
}

}  // namespace

const char* AddStoreSuffixText(TZAAddStoreExt ext) {
  static constexpr const char* kSuffixes[] = {"gif", "png",  "z",   "zip", "zoo",    "arc", "lzh",
                                              "arj", "taz",  "tgz", "lha", "rar",    "ace", "cab",
                                              "gz",  "gzip", "jar", "exe", "",       "jpg", "jpeg",
                                              "7z",  "mp3",  "wmv", "wma", "dvr-ms", "avi"};
  // The enum value indexes the table directly, so the table's entries follow the enum's order.
  return kSuffixes[ext];
}

void SetEngineHolder(TZAEngineHolder* holder) { engine_holder = holder; }
TZAEngineHolder* EngineHolder() {
  // The pointer is read once, so the null test and the return see the same value; passing nullptr
  // to SetEngineHolder therefore restores the loader default.
  TZAEngineHolder* holder = engine_holder;
  return holder != nullptr ? holder : &TZADLLLoader::Instance();
}

TCustomZipArchiver::TCustomZipArchiver() {
  // Every extension from assGIF through assAVI starts in the store-only set, except assEXE and
  // assEXT.
  for (int e = assGIF; e <= assAVI; ++e) {
    if (e != assEXE && e != assEXT) {
      options_.add_store_suffixes.Include(static_cast<TZAAddStoreExt>(e));
    }
  }
  options_.owner_window = ArchiveUserInterface().application_window();
  // Records the creating thread's role; RunOperation refreshes this flag for each operation.
  options_.not_main_thread = !OnMainThread();
  // The loader is made before the first component, so it outlives every component at exit.
  TZADLLLoader::Instance();
}

TCustomZipArchiver::~TCustomZipArchiver() {
  // Cancel is raised first so that any work still running sees the component as cancelling; the
  // handlers are then cleared so teardown calls no application code.
  options_.cancel = 2;
  OnBadName = nullptr;
  OnCheckTerminate = nullptr;
  OnCopyZippedOverwrite = nullptr;
  OnCRC32Error = nullptr;
  OnDirUpdate = nullptr;
  OnExtractOverwrite = nullptr;
  OnFileComment = nullptr;
  OnFileExtra = nullptr;
  OnGetNextDisk = nullptr;
  OnMessage = nullptr;
  OnNewName = nullptr;
  OnPasswordError = nullptr;
  OnProgress = nullptr;
  OnSetAddName = nullptr;
  OnSetCompLevel = nullptr;
  OnSetExtName = nullptr;
  OnSkipped = nullptr;
  OnStatusDisk = nullptr;
  OnStream = nullptr;
  OnTick = nullptr;
  OnZipDialog = nullptr;
  OnStateChange = nullptr;
  operation_.reset();
  fspec_args_.clear();
  fspec_args_excl_.clear();
  lister_.reset();
  aux_stream_.reset();
  // The engine is released only if this component acquired it, but the holder is told to forget
  // the component in every case.
  TZAEngineHolder* holder = EngineHolder();
  if (holds_engine_) holder->Release(*this);
  holder->Forget(*this);
}

// --- Lifecycle ---

void TCustomZipArchiver::Loaded() {
  loading_ = false;
  // Deferred settings are replayed only if SetActive asked for activity while loading, which it
  // recorded in activity_.
  if (activity_ > 0) {
    if (state_ == kInactive) SetState(kIdle);
    ApplyDeferred();
  }
}

void TCustomZipArchiver::SetActive(bool active) {
  if (loading_ || designing_) {
    // While loading or designing, only the wish is stored; Loaded acts on it.
    activity_ = active ? 1 : 0;
    return;
  }
  if (active) {
    if (activity_ > 0) return;
    activity_ = 1;
    SetState(kIdle);
    if (busy_ == 0) ApplyDeferred();
  } else if (busy_ == 0) {
    activity_ = 0;
    SetState(kInactive);
  } else {
    // -3 marks a deactivation requested during an operation; EndOperation sees it and moves the
    // state to kInactive once the operation has ended.
    activity_ = -3;
  }
}

void TCustomZipArchiver::ApplyDeferred() {
  if (deferred_ == 0 || !CanRun() || busy_ != 0) return;
  // The bits are taken and cleared before the run, so this call replays each pending setting at
  // most once.
  const std::uint32_t pending = deferred_;
  deferred_ = 0;
  // The body calls LoadZip and the language selectors directly: going through the setters here
  // would start a second operation, which RunOperation refuses while busy_ is 1.
  RunOperation([this, pending](TZABodyOperation&) {
    // A pending language code takes precedence over a pending language id.
    if (pending & kDeferLanguage) {
      SelectLanguageByCode(language_);
    } else if (pending & kDeferLanguageId) {
      SelectLanguageById(language_id_);
    }
    if (pending & kDeferZipFileName) LoadZip(options_.zip_file_name);
    // A deferred ZipComment needs nothing more: the value is stored, and writing it into the
    // archive belongs to the editing operations, which this program does not have.
    if ((pending & kDeferDllLoad) && options_.error_code == 0 && options_.dll_load &&
        !holds_engine_) {
      holds_engine_ = EngineHolder()->Acquire(*this) > 0;
    }
  });
}

std::string& TCustomZipArchiver::AuxStream() {
  // Created on first use; it then lives until the destructor resets it.
  if (!aux_stream_) aux_stream_ = std::make_unique<std::string>();
  return *aux_stream_;
}

// --- State, cursor and ticks ---

void TCustomZipArchiver::SetState(State state) {
  const State old = state_;
  state_ = state;
  // The handler and the cursor hooks belong to the application and may raise. The cursor's
  // bookkeeping is done whatever they do, so that a cursor set is always restored once and a
  // cursor that was not set is never "restored"; the first failure is raised afterwards.
  std::exception_ptr failure;
  // Off the main thread the cursor is left alone, and the handler is told so.
  bool no_cursor = options_.not_main_thread;
  if (OnStateChange) {
    try {
      OnStateChange(this, state, no_cursor);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Entering busy sets the cursor only when the cursor is not left alone, but leaving busy
  // restores it whenever one is outstanding, even off the main thread. For example, idle to busy
  // saves the cursor with nesting 1, and busy to idle restores it at nesting 0.
  if (!no_cursor || cursor_nesting_ > 0) {
    const ZipUserInterface& ui = ArchiveUserInterface();
    try {
      if (old < kBusy && state >= kBusy && !no_cursor) {
        if (cursor_nesting_ == 0) saved_cursor_ = ui.set_busy_cursor();
        ++cursor_nesting_;
      } else if (old >= kBusy && state < kBusy && cursor_nesting_ > 0) {
        if (--cursor_nesting_ == 0) ui.restore_cursor(saved_cursor_);
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TCustomZipArchiver::Tick() {
  if (OnTick) OnTick(this);
  if (OnCheckTerminate) {
    // The flag starts from the current cancel state; a handler that sets it makes the cancel 2,
    // while clearing it does not undo an earlier cancel.
    bool abort = options_.cancel != 0;
    OnCheckTerminate(this, abort);
    if (abort) options_.cancel = 2;
  } else if (!options_.not_main_thread) {
    ArchiveUserInterface().process_messages();
  }
  return options_.cancel != 0;
}

void TCustomZipArchiver::SetCancel(bool value) {
  // Clearing always takes effect; setting acts only once, telling the running operation and the
  // lister before the flag is raised.
  if (!value) {
    options_.cancel = 0;
    return;
  }
  if (options_.cancel != 0) return;
  if (operation_) operation_->Cancel();
  if (lister_) lister_->Cancel();
  options_.cancel = 2;
}

void TCustomZipArchiver::FireProgress(TZAProgressDetails& details) {
  if (OnProgress) OnProgress(this, details);
}

// --- Operation frame ---

bool TCustomZipArchiver::RunOperation(std::function<void(TZABodyOperation&)> body) {
  return RunOperation(std::make_unique<TZABodyOperation>(*this, std::move(body)));
}

bool TCustomZipArchiver::RunOperation(std::unique_ptr<TZAOperation> operation) {
  // False means nothing ran (inactive, or a refused re-entry); true is returned also when the
  // operation failed, whose outcome is then in the last error.
  if (!CanRun()) return false;
  if (busy_ != 0) {
    // The refusal is remembered until the running operation ends, whose final state then becomes
    // kIdleAfterReentry.
    ++reentries_;
    reentry_refused_ = true;
    // The refusal is shown through the state; a handler failing on it changes nothing.
    try {
      SetState(kBusyReentryRefused);
      if (Verbose()) ReportInfo("#Re-entry");
    } catch (...) {
    }
    return false;
  }
  // From here on everything, the start included, runs inside the frame: a handler called while
  // the operation starts (the state change, the busy cursor, a tick) may raise like any other,
  // and the operation then ends as failed with busy, state and cursor undone.
  busy_ = 1;
  reentry_refused_ = false;
  try {
    // Refreshed for each run because the same component may be driven from different threads.
    options_.not_main_thread = !OnMainThread();
    SetState(kBusy);
    ClearLastError();
    options_.processed_count = 0;

    int bits = options_.diagnostics;
    // Opening diagnostics may adjust the requested bits; the adjusted bits are kept in the
    // options.
    if (diagnostics_.Open(options_.owner_window, bits)) {
      options_.diagnostics = bits;
      diagnostics_.Send(
          0, FormatZipText(
                 "Starting %u.%u:%s<%p>(%s)",
                 std::initializer_list<ZipArg>{
                     std::int64_t{platform::CurrentProcessNumber()},
                     std::int64_t{platform::CurrentThreadNumber()}, owner_name_ + ".",
                     static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)), name_}));
    }

    // The operation works on copies; EndOperation copies them back only on success, so a failed
    // operation leaves the caller's lists as they were.
    working_fspec_args_ = fspec_args_;
    working_fspec_args_excl_ = fspec_args_excl_;
    if (lister_) lister_->Started();
    // operation_ is set before Started so that SetCancel reaches the operation from its first
    // handler call on.
    operation_ = std::move(operation);
    operation_->Started();
    operation_->Run();
    EndOperation(true);
  } catch (const EZAException& e) {
    // Each failure kind ends in FailOperation; anything that is not an EZAException is reported as
    // kMsgUnknownError and always shown.
    FailOperation(e.what(), static_cast<int>(e.full_code()), e.show());
  } catch (const std::exception& e) {
    FailOperation(UnknownErrorText(e), kMsgUnknownError, true);
  } catch (...) {
    FailOperation(UnknownErrorText(), kMsgUnknownError, true);
  }
  return true;
}

void TCustomZipArchiver::FailOperation(const std::string& text, int code, bool show) {
  // Ending may itself meet the failing handler again (the state change back to idle): the
  // operation is ended all the same, and the first failure is the one reported.
  EndOperation(false);
  pipes_.clear();
  try {
    ReportError(text, code, show);
  } catch (...) {
    // A handler failing while the failure is reported: the failure stays recorded.
    SetLastError(text, code);
  }
}

void TCustomZipArchiver::EndOperation(bool good) {
  // operation_ is emptied before Finished, so a cancel during finishing no longer reaches it and a
  // second EndOperation finds nothing to finish.
  std::unique_ptr<TZAOperation> operation = std::move(operation_);
  try {
    if (operation) operation->Finished(good);
    operation.reset();
  } catch (...) {
    // Cleanup must finish; the outcome is already decided.
  }
  try {
    if (lister_) lister_->Finished(good);
  } catch (...) {
  }
  if (good) {
    fspec_args_ = working_fspec_args_;
    fspec_args_excl_ = working_fspec_args_excl_;
  }
  // busy_ is cleared before the state change, so handlers called by it already see the component
  // as not busy.
  busy_ = 0;
  if (Trace()) {
    try {
      ReportInfo("#done = " + std::to_string(busy_));
    } catch (...) {
    }
  }
  diagnostics_.Close();
  // The state and the cursor return even when the state-change handler raises; a good
  // operation whose ending raises is reported as failed by the frame.
  std::exception_ptr failure;
  try {
    SetState(reentry_refused_ ? kIdleAfterReentry : kIdle);
  } catch (...) {
    failure = std::current_exception();
  }
  if (activity_ == -3) {
    activity_ = 0;
    try {
      SetState(kInactive);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Only a good ending rethrows; the frame's catch then calls FailOperation, which runs
  // EndOperation again with good false while operation_ is already empty.
  if (good && failure) std::rethrow_exception(failure);
}

// --- Reporting ---

void TCustomZipArchiver::ClearLastError() {
  options_.error_message.clear();
  options_.error_code = 0;
  options_.full_error_code = 0;
}

void TCustomZipArchiver::SetLastError(const std::string& text, int code) {
  // The full code keeps all 31 bits; error_code keeps only the part under kMessageIdMask.
  code = AbsoluteCode(code);
  options_.error_message = text;
  options_.full_error_code = code;
  options_.error_code = code & kMessageIdMask;
}

void TCustomZipArchiver::ReportError(const std::string& text, int code, bool show) {
  SetLastError(text, code);
  const int id = options_.error_code;
  // No dialog when unattended, or for user cancel and abort.
  if (show && !options_.unattended && id != kMsgUserCanceled && id != kMsgUserAbort) {
    ShowZipMessage(text);
  }
  SendDiagnostic(options_.full_error_code, text);
  if (OnMessage) OnMessage(this, id, text);
  // A tick after each report lets the application react or cancel; its result is not used here.
  Tick();
}

void TCustomZipArchiver::ReportMessage(int code, std::initializer_list<ZipArg> args,
                                       const std::string& extra) {
  std::string text = ZipFmtLoadStr(code, args) + extra;
  // A formatted message starting with '!' or '#' is reported as information, not as an error.
  if (!text.empty() && (text[0] == '!' || text[0] == '#')) {
    ReportInfo(text);
  } else {
    ReportError(text, code, true);
  }
}

void TCustomZipArchiver::ReportInfo(const std::string& text) {
  // Information also passes through ReportError, with code 0 and no dialog, so it becomes the
  // recorded last message with error code 0.
  ReportError(ExpandInfoPrefix(text), 0, false);
}

void TCustomZipArchiver::SendDiagnostic(int code, const std::string& text) {
  diagnostics_.Send(code, text);
}

int TCustomZipArchiver::ShowZipMessage(const std::string& text) {
  const ZipUserInterface& ui = ArchiveUserInterface();
  std::string title = ui.application_title();
  if (Trace() || Verbose()) {
    // For example, the title "App" becomes "App   (10000)".
    title = FormatZipText("%s   (%d)",
                          std::initializer_list<ZipArg>{title, std::int64_t{kMessageHelpContext}});
  }
  std::string message = text;
  const TMsgDlgButtons buttons{mbOK};
  if (OnZipDialog) {
    int result = 0;
    OnZipDialog(this, title, message, result, buttons);
    // Only a result inside mrOk..mrYesToAll counts as an answer; a result left outside that range
    // falls back to the built-in box.
    if (result >= mrOk && result <= mrYesToAll) return result;
  }
  TZipDialogBox box(title, message, ZipDialogKind::kInformation, buttons, kMessageHelpContext);
  return box.ShowModal();
}

// --- Extraction ---

int TCustomZipArchiver::ExtractEntries() {
  if (!CanRun()) return kMsgNotActive;
  RunOperation(std::make_unique<TZADLLOpr>(*this));
  // ClearLastError at the start of the run makes this 0 after a successful operation.
  return options_.error_code;
}

// --- Directory ---

void TCustomZipArchiver::LoadZip(const std::string& name) {
  options_.zip_file_name = name;
  // The old lister is destroyed before the new one is built, so entries and names taken from it
  // are no longer valid.
  lister_.reset();
  lister_ = std::make_unique<TZALister>(*this);
  loaded_through_operation_ = true;
  lister_->LoadDirectory(name, false);
}

int TCustomZipArchiver::EntryCount() const {
  // Zero also while the component cannot run, or before a directory was loaded through LoadZip.
  if (!CanRun() || !lister_ || !loaded_through_operation_) return 0;
  return lister_->Count();
}

const TZAZRec& TCustomZipArchiver::DirEntry(int index) {
  // With nothing loaded this throws with -1 as the upper bound; checking the index against a
  // loaded directory is left to the lister.
  if (!lister_ || EntryCount() == 0) {
    throw EZipArchiver(ZA_CODE(kMsgIndexRange), {std::int64_t{index}, std::int64_t{-1}});
  }
  return lister_->Entry(index);
}

std::string TCustomZipArchiver::EntryName(int index) {
  if (!lister_ || EntryCount() == 0) {
    throw EZipArchiver(ZA_CODE(kMsgIndexRange), {std::int64_t{index}, std::int64_t{-1}});
  }
  return std::string(lister_->EntryName(index));
}

std::string_view TCustomZipArchiver::EntryNameView(int index) {
  if (!lister_ || EntryCount() == 0) {
    throw EZipArchiver(ZA_CODE(kMsgIndexRange), {std::int64_t{index}, std::int64_t{-1}});
  }
  // Hands back the lister's view as is; EntryName copies it into a string instead.
  return lister_->EntryName(index);
}

int TCustomZipArchiver::FindEntry(const std::string& name) {
  // -1 when nothing is loaded, otherwise the lister's Find result.
  return lister_ && EntryCount() > 0 ? lister_->Find(name) : -1;
}

// --- Property setters ---

void TCustomZipArchiver::SetZipFileName(const std::string& value) {
  if (!CanRun()) {
    // Streaming in, or inactive: keep it for later.
    if (value != options_.zip_file_name) {
      options_.zip_file_name = value;
      deferred_ |= kDeferZipFileName;
    }
    return;
  }
  // While an operation runs, the load is refused like any re-entry.
  RunOperation([this, value](TZABodyOperation&) { LoadZip(value); });
}

void TCustomZipArchiver::SetZipComment(const std::string& value) {
  if (!CanRun()) {
    options_.zip_comment = value;
    deferred_ |= kDeferZipComment;
    return;
  }
  RunOperation([this, value](TZABodyOperation&) { options_.zip_comment = value; });
}

// Reports what the holder records, not options_.dll_load.
bool TCustomZipArchiver::DLL_Load() const { return EngineHolder()->Holds(*this); }

void TCustomZipArchiver::SetDLL_Load(bool value) {
  if (!CanRun()) {
    options_.dll_load = value;
    deferred_ |= kDeferDllLoad;
    return;
  }
  // During an operation the request is dropped, not stored.
  if (busy_ != 0) return;
  options_.dll_load = value;
  RunOperation([this, value](TZABodyOperation&) {
    TZAEngineHolder* holder = EngineHolder();
    if (value) {
      if (holds_engine_) return;
      holds_engine_ = holder->Acquire(*this) > 0;
    } else if (holds_engine_) {
      holder->Release(*this);
      holds_engine_ = false;
    }
  });
}

unsigned TCustomZipArchiver::LanguageID() const {
  // While loading or designing, the stored value is returned; otherwise the one in effect.
  return loading_ || designing_ ? language_id_ : CurrentLanguageId();
}

void TCustomZipArchiver::SetLanguageID(unsigned value) {
  language_id_ = value;
  if (!CanRun()) {
    deferred_ |= kDeferLanguageId;
    return;
  }
  RunOperation([value](TZABodyOperation&) { SelectLanguageById(value); });
}

std::string TCustomZipArchiver::Language() const {
  return loading_ || designing_ ? language_ : CurrentLanguage();
}

void TCustomZipArchiver::SetLanguage(const std::string& value) {
  language_ = value;
  if (!CanRun()) {
    deferred_ |= kDeferLanguage;
    return;
  }
  RunOperation([value](TZABodyOperation&) { SelectLanguageByCode(value); });
}

void TCustomZipArchiver::SetEncoding(TZAEncodingOpts value) {
  if (!CanStore()) return;
  // Values above zeoUPath fall back to zeoAuto.
  if (value > zeoUPath) value = zeoAuto;
  if (value == options_.encoding) return;
  options_.encoding = value;
  if (lister_ && CanRun()) {
    // Cached entry names depend on the encoding, so the lister drops them.
    RunOperation([this](TZABodyOperation&) { lister_->DropNameCaches(); });
  }
}

void TCustomZipArchiver::SetUseDirOnlyEntries(bool value) {
  if (!CanStore() || value == options_.use_dir_only_entries) return;
  options_.use_dir_only_entries = value;
  if (lister_ && CanRun()) {
    RunOperation([this, value](TZABodyOperation&) { lister_->SetUseDirOnlyEntries(value); });
  }
}

void TCustomZipArchiver::SetFSpecArgs(const std::vector<std::string>& value) {
  if (CanStore()) fspec_args_ = value;
}

void TCustomZipArchiver::SetFSpecArgsExcl(const std::vector<std::string>& value) {
  if (CanStore()) fspec_args_excl_ = value;
}

void TCustomZipArchiver::SetPasswordReqCount(std::uint32_t value) {
  // For example, 40 becomes 15.
  if (CanStore()) options_.password_req_count = std::min(value, kMaxPasswordRequests);
}

void TCustomZipArchiver::SetTempDir(const std::string& value) {
  if (!CanStore()) return;
  options_.temp_dir = value;
  // "/tmp" becomes "/tmp/"; an empty value stays empty.
  if (!value.empty() && value.back() != '/') options_.temp_dir += '/';
}

void TCustomZipArchiver::SetMaxVolumeSizeKb(std::int64_t kilobytes) {
  if (!CanStore()) return;
  // For example, 100 gives 102400 bytes; zero or less gives 0, and values above INT64_MAX / 1024
  // stop at INT64_MAX instead of overflowing.
  options_.max_volume_size = kilobytes <= 0                 ? 0
                             : kilobytes > INT64_MAX / 1024 ? INT64_MAX
                                                            : kilobytes * 1024;
}

void TCustomZipArchiver::SetTrace(bool value) {
  // Trace is bit 2 of diagnostics and Verbose bit 1; the other bits are kept.
  if (CanStore())
    options_.diagnostics = value ? options_.diagnostics | 2 : options_.diagnostics & ~2;
}

void TCustomZipArchiver::SetVerbose(bool value) {
  if (CanStore())
    options_.diagnostics = value ? options_.diagnostics | 1 : options_.diagnostics & ~1;
}

// Settings that are only stored (each ignored while an operation runs).
#define ZA_STORED_SETTER(Setter, Type, field)   \
  void TCustomZipArchiver::Setter(Type value) { \
    if (CanStore()) options_.field = value;     \
  }
// Each of these only stores the value when CanStore allows; SetMaxVolumeSize takes bytes, unlike
// SetMaxVolumeSizeKb.
ZA_STORED_SETTER(SetAddCompLevel, int, add_comp_level)
ZA_STORED_SETTER(SetAddFrom, double, add_from)
ZA_STORED_SETTER(SetAddOptions, std::uint32_t, add_options)
ZA_STORED_SETTER(SetAddStoreSuffixes, TZAAddStoreExts, add_store_suffixes)
ZA_STORED_SETTER(SetConfirmErase, bool, confirm_erase)
ZA_STORED_SETTER(SetDLLDirectory, const std::string&, dll_directory)
ZA_STORED_SETTER(SetExtAddStoreSuffixes, const std::string&, ext_add_store_suffixes)
ZA_STORED_SETTER(SetExtrBaseDir, const std::string&, extr_base_dir)
ZA_STORED_SETTER(SetExtrOptions, TZAExtrOpts, extr_options)
ZA_STORED_SETTER(SetHowToDelete, TZADeleteOpts, how_to_delete)
ZA_STORED_SETTER(SetKeepFreeOnAllDisks, std::uint32_t, keep_free_on_all_disks)
ZA_STORED_SETTER(SetKeepFreeOnDisk1, std::uint32_t, keep_free_on_disk1)
ZA_STORED_SETTER(SetMaxVolumeSize, std::int64_t, max_volume_size)
ZA_STORED_SETTER(SetMinFreeVolumeSize, std::int64_t, min_free_volume_size)
ZA_STORED_SETTER(SetNoReadAux, bool, no_read_aux)
ZA_STORED_SETTER(SetNoSkipping, TZASkipTypes, no_skipping)
ZA_STORED_SETTER(SetPassword, const std::string&, password)
ZA_STORED_SETTER(SetRootDir, const std::string&, root_dir)
ZA_STORED_SETTER(SetSFXCaption, const std::string&, sfx_caption)
ZA_STORED_SETTER(SetSFXCommandLine, const std::string&, sfx_command_line)
ZA_STORED_SETTER(SetSFXDefaultDir, const std::string&, sfx_default_dir)
ZA_STORED_SETTER(SetSFXIcon, const std::string&, sfx_icon)
ZA_STORED_SETTER(SetSFXMessage, const std::string&, sfx_message)
ZA_STORED_SETTER(SetSFXOptions, std::uint32_t, sfx_options)
ZA_STORED_SETTER(SetSFXOverwriteMode, TZASFXOverwriteMode, sfx_overwrite_mode)
ZA_STORED_SETTER(SetSFXPath, const std::string&, sfx_path)
ZA_STORED_SETTER(SetSFXRegFailPath, const std::string&, sfx_reg_fail_path)
ZA_STORED_SETTER(SetSpanOptions, TZASpanOpts, span_options)
ZA_STORED_SETTER(SetUnattended, bool, unattended)
ZA_STORED_SETTER(SetWriteOptions, TZAWriteOpts, write_options)
ZA_STORED_SETTER(SetCodePage, std::uint32_t, code_page)
#undef ZA_STORED_SETTER

}  // namespace atualiza::archive

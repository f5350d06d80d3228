// TZipArchiver: the archive component. The application assigns ZipFileName (which reads the
// archive's directory at once), reads EntryCount and, with the extraction engine, extracts. Every
// operation runs inside the component's operation frame: one at a time (a second start is
// refused), errors caught and recorded in ErrorCode / ErrorMessage, reported through OnMessage
// and - unless Unattended - a modal message box, with ticks that fire OnTick, ask
// OnCheckTerminate and pump the application's messages. Callers test results instead of catching.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/diagnostics.h"
#include "archive/errors.h"
#include "archive/lister.h"
#include "archive/message_table.h"
#include "archive/types.h"
#include "archive/work.h"
#include "zipeng/zipeng.h"

namespace atualiza::archive {

// The settings workers read while an operation runs.
struct TZAOptions {
  int add_comp_level = 9;
  double add_from = 0;  // a date and time (days since 1899-12-30)
  std::uint32_t add_options = 0;
  TZAAddStoreExts add_store_suffixes;  // see the constructor
  int cancel = 0;                      // 0 none, 2 cancel asked
  bool confirm_erase = true;
  std::string dll_directory;
  bool dll_load = false;
  TZAEncodingOpts encoding = zeoAuto;
  std::uint32_t code_page = 0;  // names' code page, 0 = ANSI
  int error_code = 0;
  std::string error_message;
  std::string ext_add_store_suffixes;
  int full_error_code = 0;
  std::string extr_base_dir;
  TZAExtrOpts extr_options;
  std::intptr_t owner_window = 0;
  TZADeleteOpts how_to_delete = htdAllowUndo;
  std::uint32_t keep_free_on_all_disks = 0;
  std::uint32_t keep_free_on_disk1 = 0;
  std::int64_t max_volume_size = 0;
  std::int64_t min_free_volume_size = 65536;
  bool no_read_aux = false;
  TZASkipTypes no_skipping{stDupName, stReadError};
  bool not_main_thread = false;
  std::string password;
  std::uint32_t password_req_count = 1;
  std::string root_dir;
  std::string sfx_caption;
  std::string sfx_command_line;
  std::string sfx_default_dir;
  std::string sfx_icon;  // icon image bytes
  std::string sfx_message;
  std::uint32_t sfx_options = 0;
  TZASFXOverwriteMode sfx_overwrite_mode = ovrConfirm;
  std::string sfx_path;
  std::string sfx_reg_fail_path;
  TZASpanOpts span_options;
  int processed_count = 0;
  std::string temp_dir;
  std::int64_t batch_total_size = 0;
  bool unattended = false;
  bool use_dir_only_entries = false;
  int diagnostics = 0;  // bit 0 Verbose, bit 1 Trace
  TZAWriteOpts write_options;
  std::string zip_comment;  // bytes as stored in the archive
  std::string zip_file_name;
};

// Who holds the extraction engine for the components: DLL_Load and ExtractEntries acquire and
// release through it, and the engine is called through it. The process's one is the loader
// (TZADLLLoader); tests may put another in its place.
class TZAEngineHolder {
 public:
  virtual ~TZAEngineHolder() = default;
  // Registers `component` as a holder (one more use) and loads the engine if needed; > 0 on
  // success, else the failure has been reported through the component.
  virtual int Acquire(TCustomZipArchiver& component) = 0;
  // One use less; the engine is unloaded when nobody holds it.
  virtual void Release(TCustomZipArchiver& component) = 0;
  // Drops the component's slot (when it is destroyed).
  virtual void Forget(TCustomZipArchiver& component) = 0;
  virtual bool Holds(const TCustomZipArchiver& component) const = 0;
  // Calls ZE_Exec with one more use held around the call; an exception escaping the engine
  // counts as result -6.
  virtual std::int32_t Exec(TCustomZipArchiver& component, const ZE_CmdRec& command) = 0;
  // ZE_Abort for a running call's token.
  virtual void Abort(std::int32_t token) = 0;
};
// The engine holder in force: the process's loader unless another was installed (nullptr
// restores the loader).
void SetEngineHolder(TZAEngineHolder* holder);
TZAEngineHolder* EngineHolder();

class TCustomZipArchiver {
 public:
  // Component states.
  enum State : std::uint8_t {
    kInactive = 0,
    kIdle = 1,
    kIdleAfterReentry = 2,
    kBusy = 3,
    kBusyReentryRefused = 4,
  };
  // Deferred settings.
  enum Deferred : std::uint32_t {
    kDeferLanguage = 0x01,
    kDeferLanguageId = 0x02,
    kDeferZipFileName = 0x04,
    kDeferZipComment = 0x08,
    kDeferDllLoad = 0x10,
  };

  TCustomZipArchiver();
  virtual ~TCustomZipArchiver();
  TCustomZipArchiver(const TCustomZipArchiver&) = delete;
  TCustomZipArchiver& operator=(const TCustomZipArchiver&) = delete;

  // --- Component identity and streaming ---
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& OwnerName() const { return owner_name_; }
  void SetOwnerName(std::string name) { owner_name_ = std::move(name); }
  // Streaming from a stored design: between BeginLoading and Loaded, setters only store values;
  // Loaded applies the deferred settings of an active component.
  void BeginLoading() { loading_ = true; }
  void Loaded();
  bool IsLoading() const { return loading_; }
  void SetDesigning(bool designing) { designing_ = designing; }

  // --- Published properties ---
  bool Active() const { return activity_ > 0; }
  void SetActive(bool active);
  int AddCompLevel() const { return options_.add_comp_level; }
  void SetAddCompLevel(int level);
  double AddFrom() const { return options_.add_from; }
  void SetAddFrom(double value);
  std::uint32_t AddOptions() const { return options_.add_options; }
  void SetAddOptions(std::uint32_t value);
  TZAAddStoreExts AddStoreSuffixes() const { return options_.add_store_suffixes; }
  void SetAddStoreSuffixes(TZAAddStoreExts value);
  bool ConfirmErase() const { return options_.confirm_erase; }
  void SetConfirmErase(bool value);
  const std::string& DLLDirectory() const { return options_.dll_directory; }
  void SetDLLDirectory(const std::string& value);
  bool DLL_Load() const;
  void SetDLL_Load(bool value);
  TZAEncodingOpts Encoding() const { return options_.encoding; }
  void SetEncoding(TZAEncodingOpts value);
  const std::string& ExtAddStoreSuffixes() const { return options_.ext_add_store_suffixes; }
  void SetExtAddStoreSuffixes(const std::string& value);
  const std::string& ExtrBaseDir() const { return options_.extr_base_dir; }
  void SetExtrBaseDir(const std::string& value);
  TZAExtrOpts ExtrOptions() const { return options_.extr_options; }
  void SetExtrOptions(TZAExtrOpts value);
  // The list object itself is not guarded; assignment through SetFSpecArgs is ignored while busy.
  std::vector<std::string>& FSpecArgs() { return fspec_args_; }
  void SetFSpecArgs(const std::vector<std::string>& value);
  std::vector<std::string>& FSpecArgsExcl() { return fspec_args_excl_; }
  void SetFSpecArgsExcl(const std::vector<std::string>& value);
  TZADeleteOpts HowToDelete() const { return options_.how_to_delete; }
  void SetHowToDelete(TZADeleteOpts value);
  std::uint32_t KeepFreeOnAllDisks() const { return options_.keep_free_on_all_disks; }
  void SetKeepFreeOnAllDisks(std::uint32_t value);
  std::uint32_t KeepFreeOnDisk1() const { return options_.keep_free_on_disk1; }
  void SetKeepFreeOnDisk1(std::uint32_t value);
  unsigned LanguageID() const;
  void SetLanguageID(unsigned value);
  std::string Language() const;
  void SetLanguage(const std::string& value);
  std::int64_t MaxVolumeSize() const { return options_.max_volume_size; }
  void SetMaxVolumeSize(std::int64_t value);
  std::int64_t MaxVolumeSizeKb() const { return options_.max_volume_size / 1024; }
  void SetMaxVolumeSizeKb(std::int64_t kilobytes);
  std::int64_t MinFreeVolumeSize() const { return options_.min_free_volume_size; }
  void SetMinFreeVolumeSize(std::int64_t value);
  bool NoReadAux() const { return options_.no_read_aux; }
  void SetNoReadAux(bool value);
  TZASkipTypes NoSkipping() const { return options_.no_skipping; }
  void SetNoSkipping(TZASkipTypes value);
  const std::string& Password() const { return options_.password; }
  void SetPassword(const std::string& value);
  std::uint32_t PasswordReqCount() const { return options_.password_req_count; }
  void SetPasswordReqCount(std::uint32_t value);
  const std::string& RootDir() const { return options_.root_dir; }
  void SetRootDir(const std::string& value);
  const std::string& SFXCaption() const { return options_.sfx_caption; }
  void SetSFXCaption(const std::string& value);
  const std::string& SFXCommandLine() const { return options_.sfx_command_line; }
  void SetSFXCommandLine(const std::string& value);
  const std::string& SFXDefaultDir() const { return options_.sfx_default_dir; }
  void SetSFXDefaultDir(const std::string& value);
  const std::string& SFXIcon() const { return options_.sfx_icon; }
  void SetSFXIcon(const std::string& value);
  const std::string& SFXMessage() const { return options_.sfx_message; }
  void SetSFXMessage(const std::string& value);
  std::uint32_t SFXOptions() const { return options_.sfx_options; }
  void SetSFXOptions(std::uint32_t value);
  TZASFXOverwriteMode SFXOverwriteMode() const { return options_.sfx_overwrite_mode; }
  void SetSFXOverwriteMode(TZASFXOverwriteMode value);
  const std::string& SFXPath() const { return options_.sfx_path; }
  void SetSFXPath(const std::string& value);
  const std::string& SFXRegFailPath() const { return options_.sfx_reg_fail_path; }
  void SetSFXRegFailPath(const std::string& value);
  TZASpanOpts SpanOptions() const { return options_.span_options; }
  void SetSpanOptions(TZASpanOpts value);
  const std::string& TempDir() const { return options_.temp_dir; }
  void SetTempDir(const std::string& value);
  bool Trace() const { return options_.diagnostics & 2; }
  void SetTrace(bool value);
  bool Unattended() const { return options_.unattended; }
  void SetUnattended(bool value);
  bool UseDirOnlyEntries() const { return options_.use_dir_only_entries; }
  void SetUseDirOnlyEntries(bool value);
  bool Verbose() const { return options_.diagnostics & 1; }
  void SetVerbose(bool value);
  std::string Version() const { return "1.9.1.0017"; }
  void SetVersion(const std::string&) {}
  TZAWriteOpts WriteOptions() const { return options_.write_options; }
  void SetWriteOptions(TZAWriteOpts value);
  const std::string& ZipComment() const { return options_.zip_comment; }
  void SetZipComment(const std::string& value);
  const std::string& ZipFileName() const { return options_.zip_file_name; }
  void SetZipFileName(const std::string& value);
  std::uint32_t CodePage() const { return options_.code_page; }
  void SetCodePage(std::uint32_t value);

  // --- Published events ---
  TZABadNameEvent OnBadName;
  TZACheckTerminateEvent OnCheckTerminate;
  TZACopyZippedOverwriteEvent OnCopyZippedOverwrite;
  TZACRC32ErrorEvent OnCRC32Error;
  TNotifyEvent OnDirUpdate;
  TZAExtractOverwriteEvent OnExtractOverwrite;
  TZAFileCommentEvent OnFileComment;
  TZAFileExtraEvent OnFileExtra;
  TZAGetNextDiskEvent OnGetNextDisk;
  TZAMessageEvent OnMessage;
  TZANewNameEvent OnNewName;
  TZAPasswordErrorEvent OnPasswordError;
  TZAProgressEvent OnProgress;
  TZASetAddNameEvent OnSetAddName;
  TZASetCompLevelEvent OnSetCompLevel;
  TZASetExtNameEvent OnSetExtName;
  TZASkippedEvent OnSkipped;
  TZAStatusDiskEvent OnStatusDisk;
  TZAStreamEvent OnStream;
  TNotifyEvent OnTick;
  TZADialogEvent OnZipDialog;
  // Shared by every component of the process.
  void SetOnLoadStr(TZALoadStrEvent handler) { archive::SetOnLoadStr(std::move(handler)); }
  TZALoadStrEvent GetOnLoadStr() const { return archive::OnLoadStr(); }
  // Unpublished: called with each new component state; may keep the cursor as it is.
  TZAStateChangeEvent OnStateChange;

  // --- Results and public operations ---
  // Visible entries of the loaded directory; 0 unless active and a ZipFileName was loaded
  // through an operation. Never raises.
  int EntryCount() const;
  // Visible entry `index` and its decoded name; raise EZipArchiver 199 outside 0..EntryCount-1.
  const TZAZRec& DirEntry(int index);
  std::string EntryName(int index);
  // The same without a copy: valid until the directory is loaded again or Encoding changes.
  std::string_view EntryNameView(int index);
  // Index of the visible entry of that name (case ignored), or -1.
  int FindEntry(const std::string& name);
  // Extracts the entries FSpecArgs names (minus FSpecArgsExcl) into ExtrBaseDir through the
  // engine, inside an operation frame; returns ErrorCode afterwards, or 197 on an inactive
  // component. FSpecArgs reads empty after the engine has run. Never raises.
  int ExtractEntries();
  int ErrorCode() const { return options_.error_code; }
  const std::string& ErrorMessage() const { return options_.error_message; }
  int FullErrorCode() const { return options_.full_error_code; }
  int ProcessedCount() const { return options_.processed_count; }
  std::int64_t BatchTotalSize() const { return options_.batch_total_size; }
  // The cancel switch: True asks the running operation to stop.
  bool Cancel() const { return options_.cancel != 0; }
  void SetCancel(bool value);
  State ComponentState() const { return state_; }
  bool Busy() const { return busy_ != 0; }
  std::uint32_t DeferredSettings() const { return deferred_; }
  TZALister* Lister() const { return lister_.get(); }
  // Auxiliary memory (created on first use).
  std::string& AuxStream();

  // --- Operation frame and reporting (used by the component's workers) ---
  // Runs `operation` inside the frame. False when the component is not active, is being
  // designed or streamed in, or is busy (a refused re-entry).
  bool RunOperation(std::unique_ptr<TZAOperation> operation);
  bool RunOperation(std::function<void(TZABodyOperation&)> body);
  TZAOperation* CurrentOperation() const { return operation_.get(); }
  TZAOptions& Options() { return options_; }
  const std::vector<std::string>& WorkingFSpecArgs() const { return working_fspec_args_; }
  std::vector<std::string>& MutableWorkingFSpecArgs() { return working_fspec_args_; }
  // Reads the directory of ZipFileName again (inside an operation).
  void ReloadDirectory() { LoadZip(options_.zip_file_name); }
  // Streams handed to the engine in place of files (cleared when an operation fails).
  std::vector<std::shared_ptr<TZAPipe>>& Pipes() { return pipes_; }
  const std::vector<std::string>& WorkingFSpecArgsExcl() const { return working_fspec_args_excl_; }

  // Records an error: ErrorMessage, FullErrorCode (absolute value) and ErrorCode (its message
  // id); shows the message box when `show` is set, Unattended is off and the id is not 2 or 4;
  // tells the diagnostics viewer, fires OnMessage(message id, text) and ticks.
  void ReportError(const std::string& text, int code, bool show);
  // The text of `code` formatted with `args` and followed by `extra`, reported with the dialog
  // flag set; a text beginning "!" or "#" is an information line instead (code 0, no dialog).
  void ReportMessage(int code, std::initializer_list<ZipArg> args = {},
                     const std::string& extra = {});
  // An information or trace line ("!..." / "#..." expanded): code 0, no dialog.
  void ReportInfo(const std::string& text);
  // Records an error without any report (no dialog, no OnMessage).
  void SetLastError(const std::string& text, int code);
  void ClearLastError();
  // One tick: OnTick, then OnCheckTerminate (a True answer records a cancel) or, on the main
  // thread, message pumping. Returns whether a cancel is requested.
  bool Tick();
  // Hands the details to OnProgress.
  void FireProgress(TZAProgressDetails& details);
  void SetBatchTotalSize(std::int64_t value) { options_.batch_total_size = value; }
  // A new directory generation number (each directory read takes one).
  std::uint32_t NextGeneration() { return ++generation_; }
  // Shows the component's message box for `text` (OnZipDialog is asked first); returns the
  // modal result.
  int ShowZipMessage(const std::string& text);
  void SendDiagnostic(int code, const std::string& text);

 private:
  bool CanStore() const { return busy_ == 0; }
  bool CanRun() const { return activity_ > 0 && !loading_ && !designing_; }
  void SetState(State state);
  void EndOperation(bool good);
  // Ends the current operation as failed and reports the failure; never raises.
  void FailOperation(const std::string& text, int code, bool show);
  void ApplyDeferred();
  void LoadZip(const std::string& name);

  // Declaration order follows the component's state layout.
  int busy_ = 0;
  int activity_ = 2;
  std::unique_ptr<TZAOperation> operation_;
  int cursor_nesting_ = 0;
  int saved_cursor_ = 0;
  std::uint32_t deferred_ = 0;
  std::vector<std::string> fspec_args_;
  std::vector<std::string> fspec_args_excl_;
  std::vector<std::string> working_fspec_args_;
  std::vector<std::string> working_fspec_args_excl_;
  TZAOptions options_;
  std::unique_ptr<std::string> aux_stream_;
  std::string language_;
  unsigned language_id_ = 0;
  std::vector<std::shared_ptr<TZAPipe>> pipes_;
  TZADiagnosticChannel diagnostics_;
  State state_ = kInactive;
  std::unique_ptr<TZALister> lister_;
  bool loaded_through_operation_ = false;
  bool reentry_refused_ = false;
  int reentries_ = 0;
  bool loading_ = false;
  bool designing_ = false;
  bool holds_engine_ = false;
  std::uint32_t generation_ = 0;
  std::string name_;
  std::string owner_name_;
};

class TZipArchiver : public TCustomZipArchiver {
 public:
  using TCustomZipArchiver::TCustomZipArchiver;
};

}  // namespace atualiza::archive

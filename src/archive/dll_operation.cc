#include "archive/dll_operation.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_set>

#include "archive/join_parts.h"
#include "archive/lister.h"
#include "archive/message_table.h"
#include "archive/user_interface.h"
#include "archive/zip_archiver.h"
#include "platform/files.h"

namespace atualiza::archive {
namespace {

constexpr int kZAUnit = kUnitExtract;
constexpr std::uint32_t kMaxPasswordRequests = 15;
// A stream in memory grows no further than this, wherever the engine seeks.
constexpr std::uint64_t kMaxPipeSize = std::uint64_t{1} << 31;

// Option flags of the command record.
std::uint32_t ExtractFlags(TZAExtrOpts options) {
  std::uint32_t flags = ZE_OPT_ALWAYS;
  flags |= options.Contains(ExtrTest) ? ZE_OPT_TEST : ZE_OPT_EXTRACT;
  if (options.Contains(ExtrDirNames)) flags |= ZE_OPT_DIR_NAMES;
  if (options.Contains(ExtrOverWrite)) flags |= ZE_OPT_OVERWRITE;
  if (options.Contains(ExtrUpdate)) {
    flags |= ZE_OPT_UPDATE;
  } else if (options.Contains(ExtrFreshen)) {
    flags |= ZE_OPT_FRESHEN;
  }
  if (options.Contains(ExtrNTFS)) flags |= ZE_OPT_NTFS;
  return flags;
}

// Operations whose engine call may be running. The caller token of a callback record must name
// one of them: a record from anywhere else is refused instead of being followed.
struct LiveOperations {
  std::mutex mutex;
  std::unordered_set<const TZADLLOpr*> operations;
};

LiveOperations& Live() {
  static LiveOperations* live = new LiveOperations;  // used until the very end of the process
  return *live;
}

bool IsLive(const void* token) {
  LiveOperations& live = Live();
  std::lock_guard lock(live.mutex);
  return live.operations.count(static_cast<const TZADLLOpr*>(token)) != 0;
}

bool EndsWithSeparator(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string Formatted(const char* format, std::initializer_list<ZipArg> args) {
  return FormatZipText(format, std::span<const ZipArg>(args.begin(), args.size()));
}

}  // namespace

extern "C" {
static std::int32_t ZAMainCallback(ZE_CallbackRec* record) {
  return TZADLLOpr::MainCallback(record);
}
static std::int32_t ZAStreamCallback(ZE_StreamRec* record) {
  return TZADLLOpr::StreamCallback(record);
}
}

TZADLLOpr::TZADLLOpr(TCustomZipArchiver& owner) : TZAOperation(owner) {
  LiveOperations& live = Live();
  std::lock_guard lock(live.mutex);
  live.operations.insert(this);
}

TZADLLOpr::~TZADLLOpr() {
  destroying_ = true;
  if (has_token_) EngineHolder()->Abort(token_);
  LiveOperations& live = Live();
  std::lock_guard lock(live.mutex);
  live.operations.erase(this);
}

void TZADLLOpr::Cancel() {
  TZAOperation::Cancel();
  if (calling_ && has_token_) EngineHolder()->Abort(token_);
}

// --- The extraction ---

void TZADLLOpr::Run() {
  TZAOptions& o = Options();
  saved_password_req_count_ = o.password_req_count;
  SetAbortCode(0);
  o.cancel = 0;
  try {
    Extract();
  } catch (const EZipArchiver& e) {
    Owner().ReportError(e.what() + handler_exception_, e.full_code(), e.show());
    o.processed_count = 0;
  }
}

void TZADLLOpr::Extract() {
  TCustomZipArchiver& owner = Owner();
  TZAOptions& o = Options();
  if (o.zip_file_name.empty()) throw EZipArchiver(ZA_CODE(kMsgNoZipFile));

  if (owner.Lister() == nullptr || owner.Lister()->Count() == 0) {
    owner.ReloadDirectory();
    if (owner.Lister() == nullptr || owner.Lister()->Count() == 0) {
      if (o.error_code != 0) return;  // the reason is already reported
      throw EZipArchiver(ZA_CODE(kMsgCannotOpen));
    }
  }
  SetAbortCode(0);
  o.cancel = 0;

  if (!o.extr_base_dir.empty() && !o.extr_options.Contains(ExtrTest)) {
    std::string folder = o.extr_base_dir;
    if (folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
    if (o.extr_options.Contains(ExtrForceDirs)) {
      try {
        platform::CreateFolders(folder);
      } catch (const platform::PlatformError&) {
        // Reported below as the folder that does not exist.
      }
    }
    if (!platform::FolderExists(folder)) {
      throw EZipArchiver(ZA_CODE(kMsgExtractDirMissing), {ZipArg(folder)});
    }
  }

  // The engine reads single-file archives: a split one is joined first, into a file that goes
  // away with this run whatever its outcome.
  archive_path_ = o.zip_file_name;
  struct JoinedFile {
    std::string path;
    ~JoinedFile() {
      if (!path.empty()) platform::DeleteFile(path);
    }
  } joined;
  const TZAZipFile* zip = owner.Lister()->CenDir().CurrentZipFile();
  if (zip != nullptr && zip->TotalDisks() > 1) {
    joined.path = JoinArchiveParts(*zip, o.temp_dir.empty() ? platform::TempFolder() : o.temp_dir);
    archive_path_ = joined.path;
  }

  TZAEngineHolder* holder = EngineHolder();
  if (holder->Acquire(owner) <= 0) return;  // reported by the loader

  // Whatever happens from here: the engine is released, the specifications are used up, and the
  // password request count is what it was.
  struct Cleanup {
    TZADLLOpr& op;
    TZAEngineHolder* holder;
    bool restore_count = false;
    ~Cleanup() {
      TCustomZipArchiver& owner = op.Owner();
      holder->Release(owner);
      owner.MutableWorkingFSpecArgs().clear();
      owner.Pipes().clear();
      if (restore_count) op.Options().password_req_count = op.saved_password_req_count_;
    }
  } cleanup{*this, holder};

  ZE_CmdRec command{};
  BuildCommand(command);
  handler_exception_.clear();

  if (o.unattended && o.password.empty() && !owner.OnPasswordError) {
    // Nobody can answer a password question: say so once, before the run.
    o.password_req_count = 0;
    cleanup.restore_count = true;
    owner.ReportInfo(LoadZipStr(kMsgUnattendedExtract));
  }

  calling_ = true;
  std::int32_t result;
  try {
    result = holder->Exec(owner, command);
  } catch (...) {
    result = ZE_RESULT_FATAL;
  }
  calling_ = false;
  has_token_ = false;
  token_ = 0;
  MapResult(result);
}

void TZADLLOpr::BuildCommand(ZE_CmdRec& command) const {
  const TZAOptions& o = Options();
  command.owner_window =
      o.unattended ? nullptr : reinterpret_cast<void*>(o.owner_window);  // NOLINT
  command.caller = const_cast<TZADLLOpr*>(this);
  command.interface_version = ZE_INTERFACE_VERSION;
  command.callback = &ZAMainCallback;
  command.stream_callback = &ZAStreamCallback;
  const bool trace = (o.diagnostics & 2) != 0;
  const bool verbose = (o.diagnostics & 1) != 0;
  command.verbosity = trace ? -1 : verbose ? 1 : 0;
  command.encoding = static_cast<std::int32_t>(o.encoding) & 0x7F;
  command.streams = nullptr;  // files, not streams
  command.code_page = static_cast<std::int32_t>(o.code_page);
  command.options = ExtractFlags(o.extr_options);
  command.password_req_count = static_cast<std::int32_t>(o.password_req_count);
  command.check = ZE_CMD_CHECK;
}

void TZADLLOpr::MapResult(std::int32_t result) {
  TZAOptions& o = Options();
  if (result >= 0) {
    o.processed_count = result;
    return;
  }
  const std::int64_t magnitude = -static_cast<std::int64_t>(result);
  if (result == ZE_RESULT_CANCELLED || result == ZE_RESULT_ABORTED) {
    throw EZipArchiver(ZA_CODE(kMsgUserCanceled));
  }
  if (magnitude <= 36) {
    throw EZipArchiver(ZA_CODE(kMsgEngineGood + static_cast<int>(magnitude)));
  }
  throw EZipArchiver(ZA_CODE(kMsgCriticalEngine), {ZipArg(magnitude)});
}

// --- Callbacks ---

std::int32_t TZADLLOpr::MainCallback(ZE_CallbackRec* record) {
  if (record == nullptr || record->check != ZE_CALLBACK_CHECK) return kReplyBadRecord;
  if (!IsLive(record->caller)) return kReplyBadRecord;
  return static_cast<TZADLLOpr*>(record->caller)->Dispatch(record);
}

namespace {

// Callbacks that ask the application (or the user) something, or hand the engine something to
// act on: a password (the dialog), what to do about a CRC error or an existing file, a new
// output name, a string such as the password or a folder. Once the run is being stopped none of
// them is handled: no dialog may appear after the user cancelled, and nothing is handed over for
// work that will not be done.
bool IsQuestion(int action) {
  switch (action) {
    case ZE_ACT_PASSWORD:
    case ZE_ACT_CRC_ERROR:
    case ZE_ACT_OVERWRITE:
    case ZE_ACT_EXTRACT_NAME:
    case ZE_ACT_STRING:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::int32_t TZADLLOpr::Dispatch(ZE_CallbackRec* record) {
  if (destroying_) return 0;
  callback_.Attach(record);
  const int action = callback_.Action();
  // Once the run is being stopped (a cancel, an abort answer, a handler that raised) every
  // callback answers "abort" until the engine has ended. Reports (progress, messages, skipped
  // entries, the abort token) are still handled first, so the application sees what the engine
  // did up to its end; questions are refused unhandled.
  const bool stopping = AbortCode() != 0;
  if (stopping && IsQuestion(action)) {
    Owner().SendDiagnostic(0, "[CANCEL sent]");
    return kReplyAbort;
  }
  std::int32_t reply;
  try {
    reply = Handle(action);
    if (action >= ZE_ACT_SET_ADD_NAME && action <= 17) Tick();
    // A cancel recorded by a tick (OnCheckTerminate, or the cancel switch set from a handler
    // that runs in a tick) stops the engine like the cancel switch itself.
    if (Options().cancel != 0 && AbortCode() == 0) Cancel();
  } catch (const std::exception& e) {
    const std::string description = FailureDescription(e);
    const std::int32_t failed =
        HandlerFailed(action, description.empty() ? "unknown exception" : description, stopping);
    return stopping ? kReplyAbort : failed;
  } catch (...) {
    const std::int32_t failed = HandlerFailed(action, "unknown exception", stopping);
    return stopping ? kReplyAbort : failed;
  }
  if (AbortCode() != 0) {
    Owner().SendDiagnostic(0, "[CANCEL sent]");
    reply = kReplyAbort;
  }
  return reply;
}

std::int32_t TZADLLOpr::HandlerFailed(int action, const std::string& message, bool stopping) {
  const std::string text = " #" + std::to_string(action) + " \"" + message + "\"";
  // A handler raising while the run is already being stopped leaves the reason it stops for.
  if (!stopping) {
    if (handler_exception_.empty()) handler_exception_ = text;
    SetAbortCode(kMsgEventException);
  }
  try {
    Owner().SendDiagnostic(0, "[CALLBACK Exception sent] " + text);
  } catch (...) {
  }
  return kReplyHandlerException;
}

std::int32_t TZADLLOpr::Handle(int action) {
  switch (action) {
    case ZE_ACT_NEW_ITEM:
    case ZE_ACT_PROGRESS:
    case ZE_ACT_END_BATCH:
    case ZE_ACT_TOTAL_COUNT:
    case ZE_ACT_TOTAL_SIZE:
    case ZE_ACT_NEW_EXTRA:
    case ZE_ACT_EXTRA_PROGRESS:
      return OnProgressAction(action);
    case ZE_ACT_MESSAGE:
      return OnMessageAction();
    case ZE_ACT_SET_ADD_NAME:
    case ZE_ACT_SET_COMMENT:
    case ZE_ACT_SET_EXTRA:
      return 0;  // questions of adding operations: nothing changed
    case ZE_ACT_PASSWORD:
      return OnPasswordAction();
    case ZE_ACT_CRC_ERROR:
      return OnCrcAction();
    case ZE_ACT_OVERWRITE:
      return OnOverwriteAction();
    case ZE_ACT_SKIPPED:
      return OnSkippedAction();
    case ZE_ACT_EXTRACT_NAME:
      return OnExtractNameAction();
    case ZE_ACT_ABORT_TOKEN:
      token_ = callback_.Arg1();
      has_token_ = true;
      return 0;
    case ZE_ACT_STRING:
      return OnStringRequest();
    default:
      return kReplyUnknownAction;
  }
}

std::int32_t TZADLLOpr::OnProgressAction(int action) {
  const std::int64_t size = callback_.Size();
  const std::int64_t value =
      action == ZE_ACT_TOTAL_COUNT ? static_cast<std::uint32_t>(callback_.Arg1()) : size;
  std::string text;
  if (action == ZE_ACT_NEW_ITEM || action == ZE_ACT_NEW_EXTRA) text = callback_.Text1();
  const int message_id = action == ZE_ACT_NEW_EXTRA ? callback_.Arg1() : 0;
  if (action <= ZE_ACT_END_BATCH) Progress().SetWritten(callback_.Written());
  ReportProgress(action, message_id, value, text);
  if (action == ZE_ACT_NEW_ITEM && size == -1) return Progress().EndItemReply() ? 1 : 0;
  return 0;
}

int TZADLLOpr::MessageIdForEngineCode(std::int32_t code) {
  if (code == 0) return 0;
  const int id = kMsgEngineGood + (code & ZE_MSG_NUMBER_MASK);
  return id <= kMsgEngineLast ? id : kMsgEngineFatal;
}

void TZADLLOpr::NoteEngineCode(std::int32_t code) {
  TZAOptions& o = Options();
  if (code != 0 && o.full_error_code == 0) {
    o.full_error_code = static_cast<int>(static_cast<std::uint32_t>(code) | 0x80000000u);
  }
}

std::int32_t TZADLLOpr::OnMessageAction() {
  TCustomZipArchiver& owner = Owner();
  TZAOptions& o = Options();
  const std::int32_t code = callback_.Arg1();
  std::string text = callback_.Text1();
  NoteEngineCode(code);
  const int id = MessageIdForEngineCode(code);
  if (id != 0 && (code & 0x700) >= 0x200 && (code & 0x800)) text = LoadZipStr(id) + text;
  owner.SendDiagnostic(code, text);
  if (id != 0 && o.error_code == 0) {
    o.error_code = id;
    o.error_message = text;
  }
  if (owner.OnMessage) owner.OnMessage(&owner, id != 0 ? ZA_CODE(id) : 0, text);
  Tick();
  return 0;
}

std::int32_t TZADLLOpr::OnPasswordAction() {
  TCustomZipArchiver& owner = Owner();
  const std::string file = callback_.Text1();
  std::uint32_t repeat = static_cast<std::uint32_t>(callback_.Arg1());
  std::string password;
  TMsgDlgBtn action = mbOK;
  if (owner.OnPasswordError) {
    owner.OnPasswordError(&owner, callback_.IsAdd(), password, file, repeat, action);
    if (action != mbOK) password.clear();
    // The reply is a zero-terminated text: what follows a NUL never reaches the engine, and a
    // password that starts with one is no password.
    password.erase(std::min(password.find('\0'), password.size()));
  } else if (!callback_.IsAdd()) {
    if (Options().unattended) {
      owner.ReportError(LoadZipStr(kMsgNoExtractPassword), ZA_CODE(kMsgNoExtractPassword), false);
    } else {
      std::string typed;
      switch (ZipPasswordDialog(typed)) {
        case mrOk:
          password = typed;
          break;
        case mrCancel:
          action = mbCancel;
          break;
        case mrAll:
          action = mbNoToAll;
          break;
        default:
          action = mbAbort;
          break;
      }
    }
  }
  std::int32_t reply;
  if (!password.empty()) {
    callback_.ReplyText(password);
    reply = 1;
  } else {
    repeat = 0;
    reply = 2;
  }
  callback_.SetArg1(static_cast<std::int32_t>(std::min(repeat, kMaxPasswordRequests)));
  if (action == mbCancel) {
    reply = 2;
  } else if (action == mbNoToAll) {
    reply = 3;
  } else if (action == mbAbort) {
    SetAbortCode(kMsgUserAbort);
  }
  return reply;
}

std::int32_t TZADLLOpr::OnCrcAction() {
  TCustomZipArchiver& owner = Owner();
  if (!owner.OnCRC32Error) return 0;
  bool do_extract = true;
  owner.OnCRC32Error(&owner, callback_.Text1(), static_cast<std::uint32_t>(callback_.Arg1()),
                     static_cast<std::uint32_t>(callback_.Arg2()), do_extract);
  return do_extract ? 1 : 3;
}

std::int32_t TZADLLOpr::OnOverwriteAction() {
  TCustomZipArchiver& owner = Owner();
  std::int32_t reply = 0;
  if (owner.OnExtractOverwrite) {
    bool do_overwrite = callback_.Arg1() != 0;
    owner.OnExtractOverwrite(&owner, callback_.Text1(), callback_.Arg3() != 2, do_overwrite,
                             callback_.Arg2());
    reply = do_overwrite ? 1 : 2;
  }
  owner.SendDiagnostic(0, Formatted("[Overwrite] IN=%d,%d OUT=%d",
                                    {std::int64_t{callback_.Arg1()}, std::int64_t{callback_.Arg2()},
                                     std::int64_t{reply}}));
  return reply;
}

std::int32_t TZADLLOpr::OnSkippedAction() {
  TCustomZipArchiver& owner = Owner();
  const std::int32_t code = callback_.Arg1();
  // Wide arithmetic: the engine's argument may be any 32-bit value.
  const std::int64_t type = std::int64_t{callback_.Arg2()} - 1;
  const std::string file = callback_.Text1();
  NoteEngineCode(code);
  int id = MessageIdForEngineCode(code);
  const bool known_type = type >= std::int64_t{stOnFreshen} && type <= std::int64_t{stNothingToDo};
  const bool not_allowed =
      known_type && Options().no_skipping.Contains(static_cast<TZASkipType>(type));
  if (not_allowed && id == 0) id = kMsgSkippingNotAllowed;
  if (id != 0 && not_allowed) id = -id;  // asks the engine to stop
  if (owner.OnSkipped) {
    owner.OnSkipped(&owner, file, known_type ? static_cast<TZASkipType>(type) : stUser, id);
  } else if ((Options().diagnostics & 3) != 0 && owner.OnMessage) {
    owner.OnMessage(&owner, kSkipMessageCode,
                    ZipFmtLoadStr(kMsgSkipped, {file, std::int64_t{type}}));
  }
  const std::int32_t reply = id < 0 ? 1 : 0;
  owner.SendDiagnostic(
      0, Formatted("[Skipped] IN=%d,%d OUT=%d",
                   {std::int64_t{code}, std::int64_t{callback_.Arg2()}, std::int64_t{reply}}));
  return reply;
}

std::int32_t TZADLLOpr::OnExtractNameAction() {
  TCustomZipArchiver& owner = Owner();
  if (!owner.OnSetExtName) return 0;
  const std::string original = callback_.Text1();
  std::string name = original;
  std::string base_dir = callback_.Text2();
  std::replace(base_dir.begin(), base_dir.end(), '\\', platform::kPathSeparator);
  bool changed = false;
  owner.OnSetExtName(&owner, name, base_dir, changed);
  // The reply is a zero-terminated text, so the name the engine gets ends at a NUL; the checks
  // below are made on that name. A file must stay a file and a folder a folder.
  name.erase(std::min(name.find('\0'), name.size()));
  if (name.empty()) return 0;
  if (!changed || EndsWithSeparator(name) != EndsWithSeparator(original)) return 0;
  callback_.ReplyText(name);
  return 1;
}

std::int32_t TZADLLOpr::OnStringRequest() {
  const TCustomZipArchiver& owner = Owner();
  const TZAOptions& o = Options();
  const std::int32_t selector = callback_.Arg1();
  const std::int32_t index = callback_.Arg3();
  switch (selector) {
    case ZE_STR_ARCHIVE:
      callback_.ReplyText(archive_path_.empty() ? o.zip_file_name : archive_path_);
      return 1;
    case ZE_STR_PASSWORD:
      callback_.ReplyText(o.password);
      return 1;
    case ZE_STR_ROOT_DIR:
      callback_.ReplyText(o.root_dir);
      return 1;
    case ZE_STR_EXTRACT_DIR:
      callback_.ReplyText(o.extr_base_dir);
      return 1;
    case ZE_STR_COMMENT:
      callback_.ReplyBytes(o.zip_comment);
      return 1;
    case ZE_STR_FSPEC:
    case ZE_STR_FSPEC_EXCL: {
      if (index < 0) return kReplyBadRecord;
      const std::vector<std::string>& list =
          selector == ZE_STR_FSPEC ? owner.WorkingFSpecArgs() : owner.WorkingFSpecArgsExcl();
      callback_.SetArg3(static_cast<std::int32_t>(list.size()));
      if (static_cast<std::size_t>(index) >= list.size()) {
        callback_.ReplyNoText();
        return 0;
      }
      callback_.ReplyText(list[static_cast<std::size_t>(index)]);
      return 1;
    }
    case ZE_STR_STORE_SUFFIXES: {
      std::string suffixes;
      for (int e = assGIF; e <= assAVI; ++e) {
        const auto ext = static_cast<TZAAddStoreExt>(e);
        if (ext == assEXT || !o.add_store_suffixes.Contains(ext)) continue;
        suffixes += std::string(".") + AddStoreSuffixText(ext) + ":";
      }
      if (o.add_store_suffixes.Contains(assEXT)) suffixes += o.ext_add_store_suffixes;
      callback_.ReplyText(suffixes);
      return 1;
    }
    case ZE_STR_TEMP_DIR:
      callback_.ReplyText(o.temp_dir);
      return 1;
    default:
      return kReplyBadRecord;
  }
}

// --- Stream callback ---

std::int32_t TZADLLOpr::StreamCallback(ZE_StreamRec* record) {
  if (record == nullptr || record->check != ZE_STREAM_CHECK) return kReplyBadRecord;
  if (!IsLive(record->caller)) return kReplyBadRecord;
  TZADLLOpr* op = static_cast<TZADLLOpr*>(record->caller);
  if (op->destroying_) return 0;
  try {
    return op->DispatchStream(record);
  } catch (...) {
    return kReplyBadRecord;
  }
}

TZAPipe* TZADLLOpr::PipeFor(const ZE_StreamRec& record) {
  std::vector<std::shared_ptr<TZAPipe>>& pipes = Owner().Pipes();
  if (record.number < 0 || static_cast<std::size_t>(record.number) >= pipes.size()) {
    return nullptr;
  }
  return pipes[static_cast<std::size_t>(record.number)].get();
}

std::int32_t TZADLLOpr::DispatchStream(ZE_StreamRec* record) {
  TZAPipe* pipe = PipeFor(*record);
  if (pipe == nullptr) return kReplyBadRecord;
  const std::int64_t size = static_cast<std::int64_t>(pipe->data.size());
  switch (record->operation) {
    case zsoQuery:
      record->position = size;
      record->attributes = static_cast<std::int32_t>(pipe->attributes);
      record->date_time = static_cast<std::int32_t>(pipe->date_time);
      return 1;
    case zsoOpen:
      pipe->position = 0;
      record->stream = pipe;
      return 1;
    case zsoClose:
      record->stream = nullptr;
      return 1;
    case zsoSeek: {
      const int origin = record->count & 0xFFFF;
      std::int64_t from = origin == 0 ? 0 : origin == 1 ? pipe->position : size;
      if (origin > 2) return kReplyBadRecord;
      const std::int64_t target = from + record->position;
      if (target < 0) return kReplyBadRecord;
      pipe->position = target;
      record->position = target;
      return 1;
    }
    case zsoRead: {
      if (record->count < 0 || (record->count > 0 && record->buffer == nullptr)) {
        return kReplyBadRecord;
      }
      const std::int32_t wanted = record->count;
      const std::int64_t available = std::max<std::int64_t>(0, size - pipe->position);
      const std::int64_t n = std::min<std::int64_t>(wanted, available);
      if (n > 0) {
        std::memcpy(record->buffer, pipe->data.data() + pipe->position,
                    static_cast<std::size_t>(n));
      }
      pipe->position += n;
      record->count = static_cast<std::int32_t>(n);
      return n == wanted ? 1 : 0;
    }
    case zsoWrite: {
      if (record->count < 0 || (record->count > 0 && record->buffer == nullptr)) {
        return kReplyBadRecord;
      }
      const auto n = static_cast<std::size_t>(record->count);
      if (static_cast<std::uint64_t>(pipe->position) > kMaxPipeSize - n) return kReplyBadRecord;
      const auto at = static_cast<std::size_t>(pipe->position);
      if (pipe->data.size() < at + n) pipe->data.resize(at + n);
      if (n > 0) std::memcpy(pipe->data.data() + at, record->buffer, n);
      pipe->position += static_cast<std::int64_t>(n);
      return 1;
    }
    default:
      return kReplyBadRecord;
  }
}

}  // namespace atualiza::archive

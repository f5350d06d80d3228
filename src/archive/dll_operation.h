// TZADLLOpr: the operation that drives the extraction engine. ExtractEntries runs one inside the
// component's operation frame: it checks the archive and the destination, takes the engine from
// the loader, fills the command record and calls ZE_Exec. While that call runs, every callback
// of the engine comes back to this object (the record's caller token is its address), which
// answers progress, messages, questions and string requests from the component's settings and
// events, and turns the engine's result into the component's error or ProcessedCount.
//
// A handler that raises inside a callback does not unwind through the engine: the callback
// answers -4, the operation keeps an abort code so that every later callback answers -2, and
// the handler's text is appended to the error the run ends with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine_callback.h"
#include "archive/types.h"
#include "archive/work.h"
#include "zipeng/zipeng.h"

namespace atualiza::archive {

class TZADLLOpr final : public TZAOperation {
 public:
  // Replies the component gives.
  static constexpr std::int32_t kReplyAbort = -2;
  static constexpr std::int32_t kReplyHandlerException = -4;
  static constexpr std::int32_t kReplyBadRecord = -5;
  static constexpr std::int32_t kReplyUnknownAction = -1;
  // OnMessage's code for skip reports when no OnSkipped handler listens.
  static constexpr int kSkipMessageCode = 200;

  explicit TZADLLOpr(TCustomZipArchiver& owner);
  ~TZADLLOpr() override;

  // ExtractEntries' body.
  void Run() override;
  // Marks the operation cancelled and stops a running engine call through ZE_Abort.
  void Cancel() override;

  // The two callbacks whose addresses go into the command record.
  static std::int32_t MainCallback(ZE_CallbackRec* record);
  static std::int32_t StreamCallback(ZE_StreamRec* record);

  // The abort token the engine announced (valid while ZE_Exec runs).
  bool HasAbortToken() const { return has_token_; }
  std::int32_t AbortToken() const { return token_; }
  // The text recorded from a handler exception during the call (empty when none).
  const std::string& HandlerException() const { return handler_exception_; }

 private:
  void Extract();
  void BuildCommand(ZE_CmdRec& command) const;
  void MapResult(std::int32_t result);

  std::int32_t Dispatch(ZE_CallbackRec* record);
  std::int32_t Handle(int action);
  // A handler raised: records its text (the first one), sets abort code 193, answers -4. While
  // the run is already `stopping` it only sends the diagnostic line and keeps the abort code.
  std::int32_t HandlerFailed(int action, const std::string& message, bool stopping);
  std::int32_t OnProgressAction(int action);
  std::int32_t OnMessageAction();
  std::int32_t OnPasswordAction();
  std::int32_t OnCrcAction();
  std::int32_t OnOverwriteAction();
  std::int32_t OnSkippedAction();
  std::int32_t OnExtractNameAction();
  std::int32_t OnStringRequest();
  std::int32_t DispatchStream(ZE_StreamRec* record);
  TZAPipe* PipeFor(const ZE_StreamRec& record);
  // Engine code -> message id (0 for code 0).
  static int MessageIdForEngineCode(std::int32_t code);
  // Records a non-zero engine code as the full error code unless one is recorded.
  void NoteEngineCode(std::int32_t code);

  TZECallback callback_;
  std::int32_t token_ = 0;
  bool has_token_ = false;
  bool calling_ = false;
  std::string handler_exception_;
  std::string archive_path_;  // what the engine is told (the joined file for split archives)
  std::uint32_t saved_password_req_count_ = 0;
};

}  // namespace atualiza::archive

// The engine's side of the callbacks: every question, report and string request the engine
// sends to the component that called ZE_Exec goes through one Host, which fills the callback
// record, reads the reply and turns replies and ZE_Abort requests that end the run into a
// RunEnd exception, so the extraction code can stay linear.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zipeng/zipeng.h"

namespace atualiza::engine {

// Ends the run with `result` (a ZE_RESULT_* value); thrown from anywhere inside ZE_Exec.
struct RunEnd {
  std::int32_t result;
};

class Host {
 public:
  Host(const ZE_CmdRec& command, std::int32_t abort_token, const std::atomic<bool>* abort_flag);

  // Throws RunEnd(ZE_RESULT_CANCELLED) once ZE_Abort asked this run to stop.
  void CheckAbort() const;

  // String request `selector`; for lists `index` picks the entry. Returns false when the host
  // has no such entry (end of a list); `count`, when given, receives the list's length.
  bool RequestString(int selector, int index, std::string* text, int* count = nullptr);
  // The whole list behind selector ZE_STR_FSPEC or ZE_STR_FSPEC_EXCL.
  std::vector<std::string> RequestList(int selector);

  void TotalCount(std::int64_t count);
  void TotalSize(std::int64_t size);
  void NewItem(const std::string& name, std::int64_t size);
  void EndItem();
  void Progress(std::int64_t bytes);
  void EndBatch();
  void Message(int code, const std::string& text);
  // Reports a skipped entry; returns true when the host asks the whole run to stop.
  bool Skipped(const std::string& name, int code, int skip_type);
  // Password question: returns the reply (1 text in `password`, 2 none for this entry, 3 none
  // for any entry); `repeat` is sent and read back.
  int AskPassword(const std::string& name, int* repeat, std::string* password);
  // Returns the host's reply (0 follow the flags, 1 overwrite, 2 keep).
  int AskOverwrite(const std::string& file, bool default_overwrite, int index, bool is_older);
  void CrcError(const std::string& name, std::uint32_t found, std::uint32_t expected);
  // Lets the host rename an output; returns true with the new name in `name`.
  bool ExtractName(std::string* name, const std::string& base_dir);
  void AnnounceAbortToken();

  void AddWritten(std::int64_t bytes) { written_ += bytes; }
  bool verbose() const { return verbosity_ != 0; }

 private:
  struct Reply {
    std::int32_t value = 0;
    ZE_CallbackRec record{};
  };
  Reply Call(int action, const std::string* text1, const std::string* text2, std::int64_t size,
             std::int32_t arg1 = 0, std::int32_t arg2 = 0, std::int32_t arg3 = 0);
  static std::string ReplyText(const ZE_CallbackRec& record);

  ZE_Callback callback_;
  void* caller_;
  std::int32_t verbosity_;
  std::int32_t abort_token_;
  const std::atomic<bool>* abort_flag_;
  std::int64_t written_ = 0;
};

}  // namespace atualiza::engine

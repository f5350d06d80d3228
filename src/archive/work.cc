/*
 * Connects workers to their owning component: the base worker forwards options, ticks and reports
 * to the owner, and the core worker passes progress through its own TProgDetails before ticking.
 */
#include "archive/work.h"

#include "archive/zip_archiver.h"
#include "platform/files.h"

namespace atualiza::archive {

TZAWorkBin::~TZAWorkBin() = default;

TZAWorkBase::TZAWorkBase(TCustomZipArchiver& owner) : owner_(owner) {}

TZAOptions& TZAWorkBase::Options() const { return owner_.Options(); }

void TZAWorkBase::CheckAbort() const {
  if (abort_code_ != 0) throw EZipArchiver(abort_code_);
}

bool TZAWorkBase::Tick() const { return owner_.Tick(); }

void TZAWorkBase::ReportMessage(int code, std::initializer_list<ZipArg> args,
                                const std::string& extra) const {
  owner_.ReportMessage(code, args, extra);
}

void TZAWorkBase::ReportTrace(const std::string& text) const { owner_.ReportInfo(text); }

TZACore::~TZACore() {
  destroying_ = true;
  // Setting the flag first makes ReportProgress return false from here on.
  for (const std::string& path : temp_files_) platform::DeleteFile(path);
}

bool TZACore::ReportProgress(int code, int message_id, std::int64_t value,
                             const std::string& text) {
  if (destroying_) return false;
  // A plain tick or unknown code leaves the details alone and only ticks.
  if (code >= kProgressNewItem && code <= kProgressExtraBytes) {
    std::string name = text;
    if (code == kProgressNewExtra) {
      // Ids below 16 are numbered from kMsgTaskBase.
      name = LoadZipStr(message_id < 16 ? message_id + kMsgTaskBase : message_id);
    }
    bool fire = progress_.Apply(code, value, name);
    // The owner's batch total is updated before the handler runs.
    if (code == kProgressTotalCount) Owner().SetBatchTotalSize(0);
    if (code == kProgressTotalSize) Owner().SetBatchTotalSize(value);
    if (fire) Owner().FireProgress(progress_);
  }
  return Tick();
}

}  // namespace atualiza::archive

// The component's workers. Every piece of work the component does (reading a directory, running
// an operation, later driving the extraction engine) is a worker object:
//   TZAWorkBin   owns dependent workers and frees them with itself;
//   TZAWorkBase  knows its owner component and the component's option block, hears when an
//                operation starts and ends, and can be told to stop (its abort code);
//   TZACore      keeps its own progress details and a list of temporary files to delete;
//   TZAOperation the object an operation frame runs (one at a time per component).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/progress_details.h"

namespace atualiza::archive {

class TCustomZipArchiver;
struct TZAOptions;

class TZAWorkBin {
 public:
  TZAWorkBin() = default;
  virtual ~TZAWorkBin();
  TZAWorkBin(const TZAWorkBin&) = delete;
  TZAWorkBin& operator=(const TZAWorkBin&) = delete;

  // Takes ownership of a dependent worker; it lives as long as this one.
  template <typename T>
  T* Keep(std::unique_ptr<T> dependent) {
    T* raw = dependent.get();
    dependents_.push_back(std::move(dependent));
    return raw;
  }

 private:
  std::vector<std::unique_ptr<TZAWorkBin>> dependents_;
};

class TZAWorkBase : public TZAWorkBin {
 public:
  explicit TZAWorkBase(TCustomZipArchiver& owner);

  TCustomZipArchiver& Owner() const { return owner_; }
  TZAOptions& Options() const;

  // Operation notifications from the component's frame.
  virtual void Started() {}
  virtual void Finished(bool good) { (void)good; }

  // Stop request: component-side work raises the abort code at its next check.
  virtual void Cancel() { abort_code_ = kMsgUserCanceled; }
  int AbortCode() const { return abort_code_; }
  void SetAbortCode(int code) { abort_code_ = code; }
  // Raises EZipArchiver with the abort code when one is set.
  void CheckAbort() const;

  // One tick of the owner (events, cancel check, message pumping); true when a cancel is
  // requested.
  bool Tick() const;

  // Reporting through the owner (see TCustomZipArchiver).
  void ReportMessage(int code, std::initializer_list<ZipArg> args = {},
                     const std::string& extra = {}) const;
  void ReportTrace(const std::string& text) const;

 protected:
  bool destroying_ = false;

 private:
  TCustomZipArchiver& owner_;
  int abort_code_ = 0;
};

class TZACore : public TZAWorkBase {
 public:
  explicit TZACore(TCustomZipArchiver& owner) : TZAWorkBase(owner) {}
  ~TZACore() override;

  TProgDetails& Progress() { return progress_; }

  // A progress notification (code 0-7, message id for code 6, value, item text). Changes the
  // details, fires OnProgress where the notification calls for it and ticks. Returns whether a
  // cancel is requested.
  virtual bool ReportProgress(int code, int message_id, std::int64_t value,
                              const std::string& text);

  // Files deleted when this worker goes away.
  void AddTempFile(std::string path) { temp_files_.push_back(std::move(path)); }

 private:
  TProgDetails progress_;
  std::vector<std::string> temp_files_;
};

// What an operation frame runs. The frame tells it that the operation starts, calls Run, tells
// it the outcome and frees it.
class TZAOperation : public TZACore {
 public:
  explicit TZAOperation(TCustomZipArchiver& owner) : TZACore(owner) {}
  virtual void Run() = 0;
};

// An operation whose body is a function.
class TZABodyOperation final : public TZAOperation {
 public:
  TZABodyOperation(TCustomZipArchiver& owner, std::function<void(TZABodyOperation&)> body)
      : TZAOperation(owner), body_(std::move(body)) {}
  void Run() override { body_(*this); }

 private:
  std::function<void(TZABodyOperation&)> body_;
};

}  // namespace atualiza::archive

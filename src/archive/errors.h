// Error codes and exceptions of the archive component.
//
// An error code is a 32-bit value: bits 0-8 hold the message id (the text in the message table),
// bits 9-22 the source line that raised it and bits 23 and up a tag of the source file. Only the
// message id means anything outside the component; the rest helps to find where a report came
// from. Internal results carry errors as the negative of such a code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace atualiza::archive {

// One argument for a message text's placeholders: an integer or a text.
using ZipArg = std::variant<std::int64_t, std::string>;

inline constexpr int kMessageIdMask = 0x1FF;

constexpr int ZACode(int unit, int line, int id) {
  return (unit << 23) | ((line & 0x3FFF) << 9) | (id & kMessageIdMask);
}
constexpr int MessageIdOf(int code) { return (code < 0 ? -code : code) & kMessageIdMask; }

// Source file tags (bits 23 and up of a code).
enum ZAUnit : int {
  kUnitComponent = 1,
  kUnitLister = 2,
  kUnitCentral = 3,
  kUnitEndOfCentral = 4,
  kUnitWork = 5,
  kUnitMessages = 6,
  kUnitHash = 7,
  kUnitLoader = 8,
  kUnitExtract = 9,
  kUnitJoin = 10,
};

// A code tagged with the current file's unit (each .cc defines kZAUnit) and line.
#define ZA_CODE(id) ::atualiza::archive::ZACode(kZAUnit, __LINE__, (id))

// Message ids the component itself raises or reports.
enum ZAMessage : int {
  kMsgUnknownError = 1,
  kMsgUserCanceled = 2,
  kMsgUserAbort = 4,
  kMsgSkipped = 6,
  kMsgLoaded = 8,
  kMsgUnloaded = 9,
  kMsgLoadError = 10,
  kMsgSkippingNotAllowed = 17,
  kMsgEngineOld = 18,
  kMsgEngineLoadFailed = 19,
  kMsgZipStructureWarning = 20,
  kMsgNoExtractPassword = 22,
  kMsgTaskBase = 32,
  kMsgPasswordTitle = 70,
  kMsgEnterPassword = 72,
  kMsgButtonYes = 83,
  kMsgButtonOk = 85,
  kMsgButtonCancel = 86,
  kMsgButtonCancelAll = 90,
  kMsgCentralSignature = 119,
  kMsgInputMissing = 123,
  kMsgNotAZip = 127,
  kMsgUnsupportedVersion = 128,
  kMsgExtractDirMissing = 129,
  kMsgUnattendedExtract = 130,
  kMsgNoZipFile = 133,
  kMsgInternal = 140,
  kMsgCommentRead = 151,
  kMsgCentralRead = 152,
  kMsgCentralNameRead = 154,
  kMsgFileCopy = 155,
  kMsgEndOfCentralRead = 158,
  kMsgSeekInput = 161,
  kMsgCannotOpen = 164,
  kMsgTooManyParts = 179,
  kMsgZip64Field = 181,
  kMsgCannotWrite = 125,
  kMsgCriticalEngine = 192,
  kMsgEventException = 193,
  kMsgNotActive = 197,
  kMsgIndexRange = 199,
  kMsgSeekArchive = 204,
  kMsgTrace = 219,
  kMsgInfo = 220,
  kMsgEngineGood = 231,
  kMsgEngineFatal = 237,
  kMsgEngineLast = 266,
  kMsgDefaultLanguage = 279,
};

// A failure of the archive component. Carries the full code (absolute value), the message id and
// whether the report should show a dialog.
class EZAException : public std::runtime_error {
 public:
  // Text from the message table for `code`, formatted with `args`.
  explicit EZAException(int code, std::initializer_list<ZipArg> args = {}, bool show = true);
  // An explicit text.
  EZAException(int code, const std::string& text, bool show = true);

  int full_code() const { return full_code_; }
  int message_id() const { return full_code_ & kMessageIdMask; }
  bool show() const { return show_; }

 private:
  int full_code_;
  bool show_;
};

class EZipArchiver : public EZAException {
 public:
  using EZAException::EZAException;
};

// The report of a failure that is not the component's own: "Unknown Error", followed by a plain
// description when the failure has one. Never the name of an exception class or of a library
// function, which mean nothing to the person reading the report.
std::string UnknownErrorText(const std::exception& e);
// The plain description on its own; empty when the failure carries none.
std::string FailureDescription(const std::exception& e);
std::string UnknownErrorText();  // a failure that is not even a std::exception

}  // namespace atualiza::archive

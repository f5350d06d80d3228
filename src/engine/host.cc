/*
 * Implements Host: each request method packs its arguments into a ZE_CallbackRec through Call,
 * which checks the ZE_Abort flag before and after invoking the component's callback and turns
 * replies that end the run into RunEnd. Text in replies is read back by ReplyText, as UTF-16 or
 * 8-bit. The running written_ total travels in every record. abort_flag_ is held as a pointer, so
 * the flag must outlive the Host.
 */
#include "host.h"

#include "platform/codepage.h"

namespace atualiza::engine {
namespace {

// Longest reply text read back (in characters); a host that forgets the terminating zero must
// not make us walk its memory without end.
constexpr std::size_t kMaxReplyChars = 1 << 20;

}  // namespace

Host::Host(const ZE_CmdRec& command, std::int32_t abort_token, const std::atomic<bool>* abort_flag)
    : callback_(command.callback),
      caller_(command.caller),
      verbosity_(command.verbosity),
      abort_token_(abort_token),
      abort_flag_(abort_flag) {}

void Host::CheckAbort() const {
  if (abort_flag_->load(std::memory_order_relaxed)) throw RunEnd{ZE_RESULT_CANCELLED};
}

// Builds a fresh record per call; text1 and text2 point into the caller's strings, so they are
// only valid while the callback runs.
Host::Reply Host::Call(int action, const std::string* text1, const std::string* text2,
                       std::int64_t size, std::int32_t arg1, std::int32_t arg2, std::int32_t arg3) {
  CheckAbort();
  Reply reply;
  ZE_CallbackRec& r = reply.record;
  r.caller = caller_;
  r.is_add = 0;
  r.action = action;
  r.wide = 0;
  r.text1 = text1 ? text1->c_str() : nullptr;
  r.text2 = text2 ? text2->c_str() : nullptr;
  r.size = size;
  r.written = written_;
  r.arg1 = arg1;
  r.arg2 = arg2;
  r.arg3 = arg3;
  r.check = ZE_CALLBACK_CHECK;
  reply.value = callback_(&r);
  // A ZE_Abort made from inside the callback (the component cancelling during a progress
  // event) takes effect as soon as the callback returns.
  CheckAbort();
  // -4 and -5 map to their own results, -1 becomes 0 so callers treat "not handled" like a default
  // reply, and any other negative value, e.g. -3, ends the run as ZE_RESULT_ABORTED.
  switch (reply.value) {
    case ZE_REPLY_HANDLER_EXCEPTION:
      throw RunEnd{ZE_RESULT_CALLBACK_FAILED};
    case ZE_REPLY_BAD_RECORD:
      throw RunEnd{ZE_RESULT_BAD_RECORD};
    case -1:  // "unknown action": the host does not handle it, the engine goes its own way
      reply.value = 0;
      break;
    default:
      if (reply.value < 0) throw RunEnd{ZE_RESULT_ABORTED};
  }
  return reply;
}

std::string Host::ReplyText(const ZE_CallbackRec& record) {
  if (record.text1 == nullptr) return {};
  // Reads UTF-16 units up to the zero or kMaxReplyChars, whichever comes first.
  if (record.wide != 0) {
    const auto* units = static_cast<const char16_t*>(record.text1);
    std::size_t n = 0;
    while (n < kMaxReplyChars && units[n] != 0) ++n;
    return platform::Utf16ToUtf8(std::u16string_view(units, n));
  }
  const auto* bytes = static_cast<const char*>(record.text1);
  std::size_t n = 0;
  while (n < kMaxReplyChars && bytes[n] != 0) ++n;
  std::string_view text(bytes, n);
  // 8-bit text that is not valid UTF-8 is taken as ANSI and converted.
  if (platform::IsValidUtf8(text)) return std::string(text);
  return platform::ToUtf8(text, platform::CodePage::kAnsi);
}

bool Host::RequestString(int selector, int index, std::string* text, int* count) {
  Reply reply = Call(ZE_ACT_STRING, nullptr, nullptr, 0, selector, 0, index);
  // The count is read even when the reply is not 1, because the end-of-list reply carries the
  // list's length in arg3.
  if (count) *count = reply.record.arg3;
  if (reply.value != 1) {
    text->clear();
    return false;
  }
  *text = ReplyText(reply.record);
  return true;
}

std::vector<std::string> Host::RequestList(int selector) {
  std::vector<std::string> list;
  std::string item;
  int count = 0;
  // The host reports the list's length with every answer; the index bound keeps a host that
  // answers every index from looping us forever.
  for (int i = 0; i < 1000000; ++i) {
    if (!RequestString(selector, i, &item, &count)) break;
    list.push_back(item);
    // With a count of 3, indices 0, 1 and 2 are requested and the loop stops without a fourth
    // request; a count of 0 leaves the stop to a reply other than 1.
    if (count > 0 && i + 1 >= count) break;
  }
  return list;
}

void Host::TotalCount(std::int64_t count) {
  // The count goes in size and, truncated to 32 bits, in arg1.
  Call(ZE_ACT_TOTAL_COUNT, nullptr, nullptr, count, static_cast<std::int32_t>(count));
}

void Host::TotalSize(std::int64_t size) { Call(ZE_ACT_TOTAL_SIZE, nullptr, nullptr, size); }

void Host::NewItem(const std::string& name, std::int64_t size) {
  Call(ZE_ACT_NEW_ITEM, &name, nullptr, size);
}

// The end of an item is a new-item action with size -1.
void Host::EndItem() { Call(ZE_ACT_NEW_ITEM, nullptr, nullptr, -1); }

void Host::Progress(std::int64_t bytes) {
  // Zero or negative amounts send no callback.
  if (bytes > 0) Call(ZE_ACT_PROGRESS, nullptr, nullptr, bytes);
}

void Host::EndBatch() { Call(ZE_ACT_END_BATCH, nullptr, nullptr, 0); }

void Host::Message(int code, const std::string& text) {
  // Code 0 stays plain information; any other code gets the error class, so 23 is sent as 0x217.
  int full = code == 0 ? 0 : (code | ZE_MSGCLASS_ERROR);
  Call(ZE_ACT_MESSAGE, &text, nullptr, 0, full);
}

bool Host::Skipped(const std::string& name, int code, int skip_type) {
  int full = code == 0 ? 0 : (code | ZE_MSGCLASS_ERROR);
  // Only a reply of 1 stops the run; 0 and other non-negative values go on.
  return Call(ZE_ACT_SKIPPED, &name, nullptr, 0, full, skip_type + 1).value == 1;
}

int Host::AskPassword(const std::string& name, int* repeat, std::string* password) {
  Reply reply = Call(ZE_ACT_PASSWORD, &name, nullptr, 0, *repeat);
  *repeat = reply.record.arg1;
  if (reply.value == 1) *password = ReplyText(reply.record);
  return reply.value;
}

int Host::AskOverwrite(const std::string& file, bool default_overwrite, int index, bool is_older) {
  return Call(ZE_ACT_OVERWRITE, &file, nullptr, 0, default_overwrite ? 1 : 0, index,
              is_older ? 1 : 2)
      .value;
}

void Host::CrcError(const std::string& name, std::uint32_t found, std::uint32_t expected) {
  Call(ZE_ACT_CRC_ERROR, &name, nullptr, 0, static_cast<std::int32_t>(found),
       static_cast<std::int32_t>(expected));
}

bool Host::ExtractName(std::string* name, const std::string& base_dir) {
  Reply reply = Call(ZE_ACT_EXTRACT_NAME, name, &base_dir, 0);
  if (reply.value != 1) return false;
  std::string changed = ReplyText(reply.record);
  // An empty name counts as no rename and leaves `name` unchanged.
  if (changed.empty()) return false;
  *name = changed;
  return true;
}

void Host::AnnounceAbortToken() { Call(ZE_ACT_ABORT_TOKEN, nullptr, nullptr, 0, abort_token_); }

}  // namespace atualiza::engine

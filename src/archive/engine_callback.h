// TZECallback: the component's view of one callback record from the extraction engine. It reads
// the record's fields (texts decoded to UTF-8) and writes the replies: numbers into the argument
// fields, texts into a buffer it owns, which stays valid until the next reply or until the
// accessor goes away (the engine copies a reply text before it returns from the callback).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zipeng/zipeng.h"

namespace atualiza::archive {

class TZECallback {
 public:
  TZECallback() = default;
  TZECallback(const TZECallback&) = delete;
  TZECallback& operator=(const TZECallback&) = delete;

  void Attach(ZE_CallbackRec* record) { record_ = record; }
  ZE_CallbackRec* Record() const { return record_; }

  // Low 6 bits of the action field.
  int Action() const { return record_->action & 0x3F; }
  bool IsAdd() const { return record_->is_add != 0; }
  // Texts as UTF-8: UTF-16 when the width flag is set, else 8-bit read as UTF-8, or as the ANSI
  // code page when the bytes are not valid UTF-8. A missing text reads as empty.
  std::string Text1() const { return Decode(record_->text1); }
  std::string Text2() const { return Decode(record_->text2); }
  std::int64_t Size() const { return record_->size; }
  std::int64_t Written() const { return record_->written; }
  std::int32_t Arg1() const { return record_->arg1; }
  std::int32_t Arg2() const { return record_->arg2; }
  std::int32_t Arg3() const { return record_->arg3; }
  void SetArg1(std::int32_t value) { record_->arg1 = value; }
  void SetArg3(std::int32_t value) { record_->arg3 = value; }

  // Puts a UTF-16 reply text into text 1 (width flag 1).
  void ReplyText(std::string_view utf8);
  // Puts 8-bit bytes into text 1 (width flag 0) with their length in argument 1.
  void ReplyBytes(std::string_view bytes);
  // Text 1 holds nothing.
  void ReplyNoText();

  // Bytes the reply buffer holds now: ((length + 4) | 0x1FF) + 1 for the longest reply so far.
  std::size_t Capacity() const { return capacity_; }

 private:
  std::string Decode(const void* text) const;
  char* Reserve(std::size_t bytes);

  ZE_CallbackRec* record_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace atualiza::archive

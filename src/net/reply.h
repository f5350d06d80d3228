// The reply model of line-based protocols: a reply is a code and text lines. TNetReplyRFC reads
// and writes three-digit replies; TNetReplyFTP adds FTP's multi-line form ("211-...",
// "211 End") and remembers whether middle lines came indented. The connection's command
// exchange (connection.h) collects lines until the reply class recognises a final line, hands
// them to ParseLines and, for a code the caller did not expect, raises the reply as an error.
//
// These classes live in the transport because the connection's exchange needs them; the FTP
// client above uses them from here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::net {

class TNetReply;
class TNetReplies;

enum TNetReplyRFCFormat { rfNormal, rfIndentMidLines };

// A reply class as a value: what the exchange asks without a reply object, and how to make
// one.
struct TNetReplyClass {
  const char* name;
  std::unique_ptr<TNetReply> (*create)(TNetReplies* collection);
  bool (*is_final_line)(std::string_view line);
};

class TNetReply {
 public:
  explicit TNetReply(TNetReplies* collection = nullptr);
  virtual ~TNetReply() = default;
  TNetReply(const TNetReply&) = delete;
  TNetReply& operator=(const TNetReply&) = delete;

  static const TNetReplyClass& Class();
  virtual const TNetReplyClass& ClassType() const { return Class(); }

  const std::string& Code() const { return code_; }
  // Unchanged text: nothing happens. Otherwise the code must be valid and unique within the
  // collection; the reply is then cleared and takes the code.
  void SetCode(const std::string& code);
  // Code() trimmed as a decimal number; 0 when empty or not a number.
  int CodeValue() const;
  void SetCodeValue(int value);
  const std::vector<std::string>& Text() const { return text_; }
  std::vector<std::string>& Text() { return text_; }

  virtual bool IsValidCode(const std::string& code) const;
  virtual void Clear();
  virtual bool HasContent() const;
  void SetCodeAndText(int code, const std::string& text);
  void SetCodeAndText(const std::string& code, const std::string& text);
  virtual void ParseLines(const std::vector<std::string>& lines) = 0;
  // Fills the reply's rendered-lines buffer and returns it; each call rewrites it.
  virtual const std::vector<std::string>& RenderLines();
  // The rendered lines, each followed by CR LF.
  std::string RenderedText();
  bool IsFinalLine(std::string_view line) const { return ClassType().is_final_line(line); }
  [[noreturn]] virtual void RaiseAsError();
  // Copying from another reply, by the rules of the two classes.
  virtual void Assign(const TNetReply& source);

  TNetReplies* Collection() const { return collection_; }

 protected:
  std::vector<std::string>& Rendered() {
    rendered_.clear();
    return rendered_;
  }

 private:
  std::string code_;
  std::vector<std::string> text_;
  std::vector<std::string> rendered_;
  TNetReplies* collection_;
};

class TNetReplyRFC : public TNetReply {
 public:
  using TNetReply::TNetReply;
  static const TNetReplyClass& Class();
  const TNetReplyClass& ClassType() const override { return Class(); }
  static bool IsFinalLineOf(std::string_view line);

  bool IsValidCode(const std::string& code) const override;
  bool HasContent() const override;
  void ParseLines(const std::vector<std::string>& lines) override;
  const std::vector<std::string>& RenderLines() override;
  [[noreturn]] void RaiseAsError() override;
  void Assign(const TNetReply& source) override;

 protected:
  // The code on the first and last lines ("ddd-" and "ddd "); middle lines carry "ddd-" too, or,
  // with `indent_middle_lines`, a single blank instead.
  const std::vector<std::string>& RenderWithCode(bool indent_middle_lines);
};

class TNetReplyFTP : public TNetReplyRFC {
 public:
  using TNetReplyRFC::TNetReplyRFC;
  static const TNetReplyClass& Class();
  const TNetReplyClass& ClassType() const override { return Class(); }
  static bool IsFinalLineOf(std::string_view line);

  TNetReplyRFCFormat ReplyFormat() const { return reply_format_; }
  void SetReplyFormat(TNetReplyRFCFormat format) { reply_format_ = format; }

  void ParseLines(const std::vector<std::string>& lines) override;
  const std::vector<std::string>& RenderLines() override;
  void Assign(const TNetReply& source) override;

 private:
  TNetReplyRFCFormat reply_format_ = rfNormal;
};

// A collection of replies keyed by their codes.
class TNetReplies {
 public:
  explicit TNetReplies(const TNetReplyClass& kind) : kind_(kind) {}
  TNetReply& Add();
  TNetReply& Add(int code, const std::string& text);
  int Count() const { return static_cast<int>(items_.size()); }
  TNetReply& Item(int index) { return *items_.at(static_cast<std::size_t>(index)); }
  // The reply with this code, or null.
  TNetReply* Find(const std::string& code, const TNetReply* except = nullptr) const;

 private:
  const TNetReplyClass& kind_;
  std::vector<std::unique_ptr<TNetReply>> items_;
};

}  // namespace atualiza::net

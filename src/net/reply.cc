/*
 * Models protocol replies. TNetReply holds a code string and text lines. TNetReplyRFC restricts
 * codes to 100–999 and renders them as "code-text" lines ending in "code text". TNetReplyFTP also
 * parses replies whose middle lines are indented, and keeps that format for rendering. TNetReplies
 * owns replies of one class record and creates them through its factory. SetCode asks the owning
 * collection so that no two of its replies share a code.
 */
#include "net/reply.h"

#include "net/exceptions.h"
#include "net/text_util.h"

namespace atualiza::net {

namespace {

// The text of a line from a 1-based character position to its end (empty past the end).
std::string From(std::string_view line, std::size_t position) {
  // Position 1 is the first character, e.g. From("220 Ready", 5) gives "Ready"; position 0 wraps
  // to a huge index and gives empty text.
  std::size_t index = position - 1;
  return index < line.size() ? std::string(line.substr(index)) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNetReply

TNetReply::TNetReply(TNetReplies* collection) : collection_(collection) {}

const TNetReplyClass& TNetReply::Class() {
  // The plain reply cannot parse; it has no factory and never ends a reply.
  static const TNetReplyClass kClass{"TNetReply", nullptr, [](std::string_view) { return false; }};
  return kClass;
}

void TNetReply::SetCode(const std::string& code) {
  // Setting the same code does nothing; a new code clears the text first, which is why
  // SetCodeAndText sets the code before the text.
  if (code == code_) return;
  if (!IsValidCode(code)) throw ENetException("Reply Code is not valid: " + code);
  // The reply itself is excluded from the search, so it never conflicts with its own code.
  if (collection_ != nullptr && collection_->Find(code, this) != nullptr) {
    throw ENetException("Reply Code already exists: " + code);
  }
  Clear();
  code_ = code;
}

int TNetReply::CodeValue() const {
  auto value = ParseDecimal(Trim(code_));
  // A code that is not a decimal, or is outside the int range, reads as 0.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return 0;
  return static_cast<int>(*value);
}

void TNetReply::SetCodeValue(int value) { SetCode(std::to_string(value)); }

bool TNetReply::IsValidCode(const std::string& /*code*/) const { return true; }

void TNetReply::Clear() {
  text_.clear();
  code_.clear();
}

bool TNetReply::HasContent() const { return !code_.empty(); }

void TNetReply::SetCodeAndText(int code, const std::string& text) {
  SetCodeValue(code);
  text_ = SplitLines(text);
}

void TNetReply::SetCodeAndText(const std::string& code, const std::string& text) {
  SetCode(code);
  text_ = SplitLines(text);
}

const std::vector<std::string>& TNetReply::RenderLines() {
  std::vector<std::string>& out = Rendered();
  out = text_;
  return out;
}

std::string TNetReply::RenderedText() {
  std::string text;
  // Every line, the last included, ends in CR LF.
  for (const std::string& line : RenderLines()) text += line + "\r\n";
  return text;
}

void TNetReply::RaiseAsError() {
  std::string message;
  for (const std::string& line : text_) message += line + "\r\n";
  throw ENetReplyError(message);
}

void TNetReply::Assign(const TNetReply& source) {
  SetCode(source.Code());
  text_ = source.Text();
}

// ---------------------------------------------------------------------------------------------
// TNetReplyRFC

bool TNetReplyRFC::IsFinalLineOf(std::string_view line) {
  // "250 OK" ends a reply, "250-Hello" does not; a line shorter than four characters always ends
  // one.
  return line.size() < 4 || line[3] == ' ';
}

const TNetReplyClass& TNetReplyRFC::Class() {
  static const TNetReplyClass kClass{"TNetReplyRFC",
                                     [](TNetReplies* c) -> std::unique_ptr<TNetReply> {
                                       return std::make_unique<TNetReplyRFC>(c);
                                     },
                                     &TNetReplyRFC::IsFinalLineOf};
  return kClass;
}

bool TNetReplyRFC::IsValidCode(const std::string& code) const {
  std::string_view trimmed = Trim(code);
  // A blank code is accepted, so a reply can be cleared; any other code must be a decimal from 100
  // to 999.
  if (trimmed.empty()) return true;
  auto value = ParseDecimal(trimmed);
  return value && *value >= 100 && *value <= 999;
}

bool TNetReplyRFC::HasContent() const { return CodeValue() >= 1 || !Text().empty(); }

void TNetReplyRFC::ParseLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  // The code comes from the first three characters of the first line; each line's text starts at
  // its fifth character, e.g. "250-Hello" gives "Hello".
  SetCode(std::string(Trim(std::string_view(lines[0]).substr(0, 3))));
  for (const std::string& line : lines) Text().push_back(From(line, 5));
}

const std::vector<std::string>& TNetReplyRFC::RenderLines() { return RenderWithCode(false); }

// For code 250 and text a, b, c this gives "250-a", "250-b", "250 c", or "250-a", " b", "250 c"
// with indented middle lines. A code below 1 renders the text alone; a code with no text renders
// the code alone.
const std::vector<std::string>& TNetReplyRFC::RenderWithCode(bool indent_middle_lines) {
  std::vector<std::string>& out = Rendered();
  int code = CodeValue();
  if (code < 1) {
    out = Text();
    return out;
  }
  std::string d = std::to_string(code);
  if (Text().empty()) {
    out.push_back(d);
    return out;
  }
  for (std::size_t i = 0; i < Text().size(); ++i) {
    if (i + 1 == Text().size()) {
      out.push_back(d + " " + Text()[i]);
    } else if (i > 0 && indent_middle_lines) {
      out.push_back(" " + Text()[i]);
    } else {
      out.push_back(d + "-" + Text()[i]);
    }
  }
  return out;
}

void TNetReplyRFC::RaiseAsError() {
  std::string message;
  for (const std::string& line : Text()) message += line + "\r\n";
  throw ENetReplyRFCError(message, CodeValue());
}

void TNetReplyRFC::Assign(const TNetReply& source) {
  // A source that is not an RFC reply is copied through the base class, so its code string must
  // pass this class's IsValidCode.
  if (dynamic_cast<const TNetReplyRFC*>(&source) == nullptr) {
    TNetReply::Assign(source);
    return;
  }
  SetCodeValue(source.CodeValue());
  Text() = source.Text();
}

// ---------------------------------------------------------------------------------------------
// TNetReplyFTP

bool TNetReplyFTP::IsFinalLineOf(std::string_view line) {
  if (line.empty()) return false;
  // Up to three characters, a bare integer such as "221" ends the reply; longer lines need three
  // digits then a space.
  if (line.size() <= 3) return ParseInteger(line).has_value();
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return digit(line[0]) && digit(line[1]) && digit(line[2]) && line[3] == ' ';
}

const TNetReplyClass& TNetReplyFTP::Class() {
  static const TNetReplyClass kClass{"TNetReplyFTP",
                                     [](TNetReplies* c) -> std::unique_ptr<TNetReply> {
                                       return std::make_unique<TNetReplyFTP>(c);
                                     },
                                     &TNetReplyFTP::IsFinalLineOf};
  return kClass;
}

void TNetReplyFTP::ParseLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  std::string code(Trim(std::string_view(lines[0]).substr(0, 4)));
  // "230-" becomes "230"; "230 " has already lost its space to Trim. The text then starts two
  // characters after the code, at character 5 for a three-digit code.
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetCode(code);
  std::vector<std::string> text;
  text.push_back(From(lines[0], code.size() + 2));
  // Reset on every parse; the first indented middle line switches it.
  reply_format_ = rfNormal;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Middle lines that repeat the code, in any letter case, lose the code and its separator;
    // indented lines are left-trimmed; all other lines are kept as they are.
    if (StartsWithNoCase(line, code)) {
      text.push_back(From(line, code.size() + 2));
    } else if (!line.empty() && line[0] == ' ') {
      reply_format_ = rfIndentMidLines;
      text.emplace_back(TrimLeft(line));
    } else {
      text.push_back(line);
    }
  }
  Text() = std::move(text);
}

const std::vector<std::string>& TNetReplyFTP::RenderLines() {
  return RenderWithCode(reply_format_ == rfIndentMidLines);
}

void TNetReplyFTP::Assign(const TNetReply& source) {
  const auto* ftp = dynamic_cast<const TNetReplyFTP*>(&source);
  if (ftp == nullptr) {
    TNetReplyRFC::Assign(source);
    return;
  }
  SetCodeValue(source.CodeValue());
  reply_format_ = ftp->reply_format_;
  Text() = source.Text();
}

// ---------------------------------------------------------------------------------------------
// TNetReplies

TNetReply& TNetReplies::Add() {
  // A class record without a factory, such as the plain TNetReply's, cannot add replies.
  if (kind_.create == nullptr) {
    throw ENetException(std::string("Replies of class ") + kind_.name + " cannot be created.");
  }
  items_.push_back(kind_.create(this));
  return *items_.back();
}

TNetReply& TNetReplies::Add(int code, const std::string& text) {
  TNetReply& reply = Add();
  try {
    // If the code is invalid or already taken, the reply just added is removed again, so a failed
    // Add leaves the collection as it was.
    reply.SetCodeAndText(code, text);
  } catch (...) {
    items_.pop_back();
    throw;
  }
  return reply;
}

// `except` lets a reply check a new code against every reply but itself.
TNetReply* TNetReplies::Find(const std::string& code, const TNetReply* except) const {
  for (const auto& item : items_) {
    if (item.get() != except && item->Code() == code) return item.get();
  }
  return nullptr;
}

}  // namespace atualiza::net

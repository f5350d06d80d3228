/*
 * Implements the connection's wiring to its I/O handler and intercept, the lazily made replies,
 * the ordered close, and the command exchange. SetIOHandler and SetIntercept keep the handler's
 * intercept in agreement with the connection's and register free notifications, so Notification
 * can drop a pointer whose target is being destroyed. SendCommand writes one prepared line and
 * calls ReadResponse. ReadResponse collects lines through ReadReplyLines until the reply says a
 * line is final, parses them, and checks the code against the caller's accepted set. On a
 * mismatch, RaiseForLastReply raises from the last reply.
 */
#include "net/connection.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "net/exceptions.h"
#include "net/text_util.h"

namespace atualiza::net {

// A linear search; an empty list never contains a code, which is why the checks below test Empty
// first.
bool TNetReplyCodes::Contains(std::int16_t code) const {
  return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

TNetTCPConnection::TNetTCPConnection(TComponent* owner) : TNetComponent(owner) {}

// Detaching goes through this class's own SetIOHandler. That frees an owned handler, or stops a
// borrowed one forwarding its work here, once the close has been attempted.
TNetTCPConnection::~TNetTCPConnection() {
  if (io_handler_ != nullptr) {
    try {
      io_handler_->CloseIO();
    } catch (...) {
      // Nobody is left to hear about a failing close.
    }
    TNetTCPConnection::SetIOHandler(nullptr);
  }
  // Drops the notification link so the intercept keeps no tie to a connection that is going away.
  if (intercept_ != nullptr) RemoveFreeNotification(intercept_);
}

// The reply kind is read once. Both replies are then made from it, with no owner, and held by the
// unique pointers.
void TNetTCPConnection::EnsureReplies() {
  if (reply_kind_ != nullptr) return;
  const TNetReplyClass& kind = DefaultReplyKind();
  if (kind.create == nullptr) {
    throw ENetException(std::string("Replies of class ") + kind.name + " cannot be created.");
  }
  greeting_reply_ = kind.create(nullptr);
  last_reply_ = kind.create(nullptr);
  // The kind is recorded only after both creations succeed. If a creation throws, the next call
  // starts again and makes both replies afresh.
  reply_kind_ = &kind;
}

TNetReply& TNetTCPConnection::LastReply() {
  EnsureReplies();
  return *last_reply_;
}

TNetReply& TNetTCPConnection::GreetingReply() {
  EnsureReplies();
  return *greeting_reply_;
}

const TNetReplyClass& TNetTCPConnection::ReplyKind() {
  EnsureReplies();
  return *reply_kind_;
}

// The intercept conflict is checked before anything changes. If it raises, the old handler stays
// attached as it was.
void TNetTCPConnection::SetIOHandler(TNetIOHandler* handler) {
  if (handler == io_handler_) return;
  if (handler != nullptr && handler->Intercept() != nullptr && intercept_ != nullptr &&
      handler->Intercept() != intercept_) {
    throw ENetException("The IOHandler already has a different Intercept assigned");
  }
  if (TNetIOHandler* old = io_handler_) {
    RemoveFreeNotification(old);
    io_handler_ = nullptr;
    socket_io_handler_ = nullptr;
    // An owned handler is deleted here. A borrowed one survives but must stop sending its work
    // events to this connection.
    if (owns_io_handler_) {
      owns_io_handler_ = false;
      delete old;
    } else {
      old->SetWorkForwardTo(nullptr);
    }
  }
  socket_io_handler_ = nullptr;
  // Every newly attached handler starts as borrowed; CreateIOHandlerOfKind marks ownership only
  // after this returns.
  owns_io_handler_ = false;
  if (handler != nullptr) {
    FreeNotification(handler);
    // The handler's work events now surface through this connection's OnWork, OnWorkBegin and
    // OnWorkEnd.
    handler->SetWorkForwardTo(this);
    if (intercept_ != nullptr) handler->SetIntercept(intercept_);
    // Stays null when the handler is not socket based.
    socket_io_handler_ = dynamic_cast<TNetIOHandlerSocket*>(handler);
  }
  io_handler_ = handler;
}

TNetConnectionIntercept* TNetTCPConnection::Intercept() const {
  // While a handler is attached its own intercept is the answer. Otherwise the answer is the
  // intercept held for the next handler.
  return io_handler_ != nullptr ? io_handler_->Intercept() : intercept_;
}

void TNetTCPConnection::SetIntercept(TNetConnectionIntercept* intercept) {
  if (intercept == intercept_) return;
  if (io_handler_ != nullptr) {
    // Passing null while the handler holds an intercept also raises here, since the handler's
    // intercept differs from null.
    if (io_handler_->Intercept() != nullptr && io_handler_->Intercept() != intercept) {
      throw ENetException("The IOHandler already has a different Intercept assigned");
    }
    io_handler_->SetIntercept(intercept);
  }
  if (intercept_ != nullptr) RemoveFreeNotification(intercept_);
  intercept_ = intercept;
  if (intercept_ != nullptr) FreeNotification(intercept_);
}

void TNetTCPConnection::Notification(TComponent* component, TOperation operation) {
  TNetComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // The dying handler is only forgotten, never deleted. Clearing the owns flag keeps a later
  // SetIOHandler from deleting it a second time.
  if (component == io_handler_) {
    io_handler_ = nullptr;
    socket_io_handler_ = nullptr;
    owns_io_handler_ = false;
  }
  if (component == intercept_) intercept_ = nullptr;
}

void TNetTCPConnection::CreateIOHandlerOfKind(const TNetIOHandlerClass* kind) {
  if (IsConnected()) throw ENetException("Cannot change a connected IOHandler.");
  // With no kind given and a default class that can create itself, that class is used directly.
  // Otherwise MakeIOHandlerOfKind chooses the class.
  const TNetIOHandlerClass& wanted = kind != nullptr ? *kind : DefaultIOHandlerClass();
  TNetIOHandler* handler = kind == nullptr && wanted.create != nullptr
                               ? wanted.create(nullptr)
                               : MakeIOHandlerOfKind(wanted, nullptr);
  try {
    SetIOHandler(handler);
  } catch (...) {
    // A handler refused by SetIOHandler is freed so it does not leak; the previous handler stays
    // attached.
    delete handler;
    throw;
  }
  // Set after the call because SetIOHandler clears the flag.
  owns_io_handler_ = true;
}

bool TNetTCPConnection::IsConnected() {
  return io_handler_ != nullptr && io_handler_->IsConnected();
}

void TNetTCPConnection::FireDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TNetTCPConnection::CloseConnection(bool notify_peer) {
  std::exception_ptr failure;
  try {
    // A failing goodbye is kept, not thrown at once, so the socket is still closed and the events
    // still fire.
    if (notify_peer && IsConnected()) NotifyPeerBeforeClose();
  } catch (...) {
    failure = std::current_exception();
  }
  // A handler that is already closed raises no status or disconnect events a second time.
  if (io_handler_ != nullptr && io_handler_->IsOpen()) {
    ReportStatus(hsDisconnecting);
    io_handler_->CloseIO();
    FireDisconnected();
    ReportStatus(hsDisconnected);
  }
  // What the peer sent and nobody read belongs to the connection just ended. Left in place it
  // would keep the handler counting as connected, so that a later close would say goodbye on
  // a closed socket and fail.
  if (io_handler_ != nullptr) io_handler_->PendingInput().ClearBuffer();
  // The goodbye's failure surfaces only after the close and the buffer clearing are done.
  if (failure) std::rethrow_exception(failure);
}

void TNetTCPConnection::CheckStillConnected(bool raise) {
  if (io_handler_ != nullptr) {
    io_handler_->CheckPeerClosed(raise, false);
  } else if (raise) {
    throw ENetException("Not Connected");
  }
}

void TNetTCPConnection::RequireIOHandler() const {
  if (io_handler_ == nullptr) throw ENetNotConnected();
}

void TNetTCPConnection::ReadReplyLines(TNetWireEncoding encoding) {
  RequireIOHandler();
  TNetReply& reply = LastReply();
  std::vector<std::string> lines;
  // Blank lines are skipped but count towards the bound with their line ends: a server sending
  // nothing but line ends would otherwise keep the client reading without end.
  std::size_t total = 0;
  for (;;) {
    const std::string raw = io_handler_->ReadLine(encoding);
    // The trimmed text is stored and tested, while the untrimmed length is what blank lines add to
    // the bound.
    std::string line(Trim(raw));
    if (line.empty()) {
      // An empty result from a timed-out read is an error, not a blank line to skip.
      if (io_handler_->LastLineTimedOut()) throw ENetReadTimeout();
      // Each blank line adds at least 2, so about 2,097,152 empty lines reach the 4 MiB bound.
      total += raw.size() + 2;
    } else {
      lines.push_back(std::move(line));
      // The final line is tested before its size is added, so it never counts toward the bound.
      if (reply.IsFinalLine(lines.back())) break;
      total += lines.back().size();
    }
    if (total > kMaxReplyBytes) {
      throw ENetReplyTooLarge(
          "Reply has more than " + std::to_string(kMaxReplyBytes) +
          " characters without a final line; first line: " +
          (lines.empty() ? std::string("(none)") : lines.front().substr(0, 80)));
    }
    // Only kept, non-blank lines count here. A reply of 100,000 lines with no final line raises.
    if (static_cast<int>(lines.size()) >= kMaxReplyLines) {
      throw ENetException("Reply has more than " + std::to_string(kMaxReplyLines) +
                          " lines without a final line; first line: " + lines.front());
    }
  }
  // Only non-blank trimmed lines reach the parser.
  reply.ParseLines(lines);
}

std::int16_t TNetTCPConnection::CheckResponseCode(std::int16_t code,
                                                  const TNetReplyCodes& allowed) {
  // An empty set, including one built from a negative code, accepts any code. For example, with
  // {200, 250} a 550 raises through the last reply.
  if (!allowed.Empty() && !allowed.Contains(code)) RaiseForLastReply();
  return code;
}

std::string TNetTCPConnection::CheckResponseCodeText(const std::string& code,
                                                     const std::string& allowed) {
  // The comparison ignores case, and an empty accepted text accepts anything.
  if (!allowed.empty() && !EqualsNoCase(code, allowed)) RaiseForLastReply();
  return code;
}

std::int16_t TNetTCPConnection::ReadResponse(const TNetReplyCodes& allowed,
                                             TNetWireEncoding encoding) {
  ReadReplyLines(encoding);
  int code = LastReply().CodeValue();
  if (code < std::numeric_limits<std::int16_t>::min() ||
      code > std::numeric_limits<std::int16_t>::max()) {
    // This raises std::out_of_range, which is not part of the ENetException family.
    throw std::out_of_range("Reply code " + std::to_string(code) +
                            " is outside the range of reply codes.");
  }
  return CheckResponseCode(static_cast<std::int16_t>(code), allowed);
}

std::string TNetTCPConnection::ReadResponseText(const std::string& allowed,
                                                TNetWireEncoding encoding) {
  ReadReplyLines(encoding);
  return CheckResponseCodeText(LastReply().Code(), allowed);
}

void TNetTCPConnection::RaiseForLastReply() {
  // The reply kind gets the first chance to raise its own exception type.
  LastReply().RaiseAsError();
  // A reply class whose RaiseAsError returned still must not let the exchange go on.
  throw ENetReplyError(LastReplyText());
}

std::string TNetTCPConnection::LastReplyText() {
  std::string text;
  // A reply with no text lines gives an empty string.
  for (const std::string& line : LastReply().Text()) text += line + "\r\n";
  return text;
}

std::int16_t TNetTCPConnection::SendCommand(const std::string& command,
                                            const TNetReplyCodes& allowed,
                                            TNetWireEncoding encoding) {
  RequireIOHandler();
  // Works on a copy, so PrepareCommand's changes never reach the caller's string. The same
  // encoding is used for the write and for reading the reply.
  std::string line = command;
  PrepareCommand(line);
  io_handler_->WriteTextLine(line, encoding);
  return ReadResponse(allowed, encoding);
}

}  // namespace atualiza::net

// TNetTCPConnection: the component a line-based protocol client is built on. It owns or
// borrows one I/O handler, answers whether it is connected, closes in a fixed order with status
// reports and a hook in which the protocol says goodbye, and carries the command exchange:
// send a command line, read the reply lines, check the code against the codes the caller
// accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "net/component.h"
#include "net/io_handler.h"
#include "net/reply.h"

namespace atualiza::net {

// The reply codes a caller accepts: a list, or one code where a negative value (and an empty
// list) means that any code is accepted.
class TNetReplyCodes {
 public:
  TNetReplyCodes() = default;
  TNetReplyCodes(int code) {  // NOLINT(google-explicit-constructor): a single code reads best
    if (code >= 0) codes_.push_back(static_cast<std::int16_t>(code));
  }
  TNetReplyCodes(std::initializer_list<std::int16_t> codes) : codes_(codes) {}
  explicit TNetReplyCodes(std::vector<std::int16_t> codes) : codes_(std::move(codes)) {}

  bool Empty() const { return codes_.empty(); }
  bool Contains(std::int16_t code) const;
  const std::vector<std::int16_t>& Codes() const { return codes_; }

 private:
  std::vector<std::int16_t> codes_;
};

class TNetTCPConnection : public TNetComponent {
 public:
  // A reply longer than this many lines is refused rather than collected without end.
  static constexpr int kMaxReplyLines = 100000;
  // Nor is a reply whose lines hold more than this many characters in all: long lines reach
  // this long before the line count (100000 lines of 16000 characters would be 1.5 GB).
  static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

  explicit TNetTCPConnection(TComponent* owner = nullptr);
  ~TNetTCPConnection() override;
  std::string ClassName() const override { return "TNetTCPConnection"; }

  TNotifyEvent OnDisconnected;

  TNetIOHandler* IOHandler() const { return io_handler_; }
  // Attaches a handler (or none). A handler the connection owns is freed when replaced.
  virtual void SetIOHandler(TNetIOHandler* handler);
  TNetIOHandlerSocket* SocketIOHandler() const { return socket_io_handler_; }
  bool OwnsIOHandler() const { return owns_io_handler_; }
  void SetOwnsIOHandler(bool value) { owns_io_handler_ = value; }
  TNetConnectionIntercept* Intercept() const;
  virtual void SetIntercept(TNetConnectionIntercept* intercept);

  // Replies are made on first use from DefaultReplyKind, which derived protocols override.
  TNetReply& LastReply();
  TNetReply& GreetingReply();
  const TNetReplyClass& ReplyKind();
  virtual const TNetReplyClass& DefaultReplyKind() const { return TNetReplyRFC::Class(); }

  virtual bool IsConnected();
  void CloseConnection() { CloseConnection(true); }
  // With `notify_peer` and a live connection, NotifyPeerBeforeClose first; then, for an open
  // handler, hsDisconnecting, the close, OnDisconnected and hsDisconnected.
  virtual void CloseConnection(bool notify_peer);
  virtual void CheckStillConnected(bool raise = true);

  virtual std::int16_t CheckResponseCode(std::int16_t code, const TNetReplyCodes& allowed);
  virtual std::string CheckResponseCodeText(const std::string& code, const std::string& allowed);
  virtual void ReadReplyLines(TNetWireEncoding encoding = weDefault);
  virtual std::int16_t ReadResponse(const TNetReplyCodes& allowed = {},
                                    TNetWireEncoding encoding = weDefault);
  virtual std::string ReadResponseText(const std::string& allowed,
                                       TNetWireEncoding encoding = weDefault);
  [[noreturn]] virtual void RaiseForLastReply();
  // Raises `E` with the last reply's text lines, each followed by CR LF.
  template <typename E>
  [[noreturn]] void RaiseForLastReplyAs() {
    throw E(LastReplyText());
  }
  virtual std::int16_t SendCommand(const std::string& command, const TNetReplyCodes& allowed = {},
                                   TNetWireEncoding encoding = weDefault);

  void RequireIOHandler() const;
  // Makes and attaches an owned handler of the most recently registered class deriving from
  // `kind` (the default handler class when null).
  void CreateIOHandlerOfKind(const TNetIOHandlerClass* kind = nullptr);

 protected:
  virtual void FireDisconnected();
  virtual void PrepareCommand(std::string& /*command*/) {}
  virtual void NotifyPeerBeforeClose() {}
  void Notification(TComponent* component, TOperation operation) override;
  std::string LastReplyText();

 private:
  void EnsureReplies();

  TNetIOHandler* io_handler_ = nullptr;
  TNetIOHandlerSocket* socket_io_handler_ = nullptr;
  bool owns_io_handler_ = false;
  TNetConnectionIntercept* intercept_ = nullptr;
  const TNetReplyClass* reply_kind_ = nullptr;
  std::unique_ptr<TNetReply> last_reply_;
  std::unique_ptr<TNetReply> greeting_reply_;
};

}  // namespace atualiza::net

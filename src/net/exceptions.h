// The exception family of the TCP transport and the reply model. Every failure of a socket call,
// a read, a write, a buffer operation or a reply check is one of these, rooted in ENetException;
// the texts are the system's own English messages.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace atualiza::net {

// The root of the family carries only a message; the derived types add fixed texts or extra data.
class ENetException : public std::runtime_error {
 public:
  explicit ENetException(const std::string& message) : std::runtime_error(message) {}
};

// Replies (reply model).
class ENetReplyError : public ENetException {
 public:
  using ENetException::ENetException;
};
// Keeps the numeric reply code beside the text, so a catcher can branch on the code without
// parsing the message.
class ENetReplyRFCError : public ENetReplyError {
 public:
  ENetReplyRFCError(const std::string& message, std::int32_t reply_code)
      : ENetReplyError(message), reply_code_(reply_code) {}
  std::int32_t ReplyCode() const { return reply_code_; }

 private:
  std::int32_t reply_code_;
};

// Socket stack and socket handles.
class ENetSocketError : public ENetException {
 public:
  // The code is whatever the thrower passes; LastError returns it unchanged.
  ENetSocketError(std::int32_t code, const std::string& message)
      : ENetException(message), code_(code) {}
  std::int32_t LastError() const { return code_; }

 private:
  std::int32_t code_;
};
// Adds nothing to ENetSocketError but its type, so it can be caught apart from other socket
// errors.
class ENetNotASocket : public ENetSocketError {
 public:
  using ENetSocketError::ENetSocketError;
};
class ENetStackError : public ENetException {
 public:
  using ENetException::ENetException;
};
// A stack error type that can be caught on its own or through ENetStackError.
class ENetStackInitializationFailed : public ENetStackError {
 public:
  using ENetStackError::ENetStackError;
};
class ENetIPVersionUnsupported : public ENetStackError {
 public:
  ENetIPVersionUnsupported()
      : ENetStackError("The requested IPVersion / Address family is not supported.") {}
};
class ENetStackSetSizeExceeded : public ENetStackError {
 public:
  ENetStackSetSizeExceeded() : ENetStackError("Set Size Exceeded.") {}
};
class ENetIPv6Unavailable : public ENetException {
 public:
  ENetIPv6Unavailable() : ENetException("IPv6 unavailable") {}
};
class ENetInvalidServiceName : public ENetException {
 public:
  explicit ENetInvalidServiceName(const std::string& service)
      : ENetException(service + " is not a valid service.") {}
};
// Kept for a failed start of the socket library. The POSIX socket interface is linked directly
// and needs no start-up, so nothing raises it on this platform.
class ENetWinsockStubError : public ENetException {
 public:
  // With code 0 the message is the base text alone; otherwise the system text follows after ": ".
  // For example, code 5 with base "Start" and system "Denied" gives "Start: Denied".
  ENetWinsockStubError(std::int32_t code, const std::string& system_text,
                       const std::string& base_text)
      : ENetException(code == 0 ? base_text : base_text + ": " + system_text),
        code_(code),
        system_text_(system_text) {}
  std::int32_t Win32Error() const { return code_; }
  const std::string& Win32ErrorText() const { return system_text_; }

 private:
  std::int32_t code_;
  std::string system_text_;
};
class ENetSocketHandleError : public ENetException {
 public:
  using ENetException::ENetException;
};
class ENetCouldNotBindSocket : public ENetSocketHandleError {
 public:
  ENetCouldNotBindSocket()
      : ENetSocketHandleError("Could not bind socket. Address and port are already in use.") {}
};
class ENetCanNotBindPortInRange : public ENetSocketHandleError {
 public:
  // For example, (1000, 1010) gives "Can not bind in port range (1000 - 1010)".
  ENetCanNotBindPortInRange(int min, int max)
      : ENetSocketHandleError("Can not bind in port range (" + std::to_string(min) + " - " +
                              std::to_string(max) + ")") {}
};
class ENetInvalidPortRange : public ENetSocketHandleError {
 public:
  // The two bounds appear in the order given. For example, (2000, 1000) gives "Invalid Port Range
  // (2000 - 1000)".
  ENetInvalidPortRange(int min, int max)
      : ENetSocketHandleError("Invalid Port Range (" + std::to_string(min) + " - " +
                              std::to_string(max) + ")") {}
};
class ENetCannotSetIPVersionWhenConnected : public ENetSocketHandleError {
 public:
  ENetCannotSetIPVersionWhenConnected()
      : ENetSocketHandleError("Cannot change IPVersion when connected") {}
};
class ENetPackageSizeTooBig : public ENetSocketHandleError {
 public:
  ENetPackageSizeTooBig() : ENetSocketHandleError("Package Size Too Big.") {}
};
class ENetNotAllBytesSent : public ENetSocketHandleError {
 public:
  ENetNotAllBytesSent() : ENetSocketHandleError("Not all bytes sent.") {}
};

// Connection and buffered I/O.
class ENetSilentException : public ENetException {
 public:
  using ENetException::ENetException;
};
// Derives from ENetSilentException, so a handler catching that class also catches the graceful
// close, apart from the noisier errors.
class ENetConnClosedGracefully : public ENetSilentException {
 public:
  ENetConnClosedGracefully() : ENetSilentException("Connection Closed Gracefully.") {}
};
class ENetReadTimeout : public ENetException {
 public:
  // ReadReplyLines raises this when a line read timed out and returned nothing.
  ENetReadTimeout() : ENetException("Read timed out.") {}
};
class ENetReadLnMaxLineLengthExceeded : public ENetException {
 public:
  ENetReadLnMaxLineLengthExceeded() : ENetException("Max line length exceeded.") {}
};
class ENetReadLnWaitMaxAttemptsExceeded : public ENetException {
 public:
  ENetReadLnWaitMaxAttemptsExceeded() : ENetException("Max line read attempts exceeded.") {}
};
class ENetClosedSocket : public ENetException {
 public:
  ENetClosedSocket() : ENetException("Disconnected.") {}
};
class ENetNotConnected : public ENetException {
 public:
  // Has the same text as the plain ENetException that CheckStillConnected raises without a
  // handler, but a distinct type; RequireIOHandler raises this one.
  ENetNotConnected() : ENetException("Not Connected") {}
};
class ENetTCPConnectionError : public ENetException {
 public:
  using ENetException::ENetException;
};
class ENetObjectTypeNotSupported : public ENetTCPConnectionError {
 public:
  ENetObjectTypeNotSupported() : ENetTCPConnectionError("Object type not supported.") {}
};
class ENetNoDataToRead : public ENetTCPConnectionError {
 public:
  ENetNoDataToRead() : ENetTCPConnectionError("No data to read.") {}
};
class ENetFileNotFound : public ENetTCPConnectionError {
 public:
  // The file name is quoted in the message.
  explicit ENetFileNotFound(const std::string& file_name)
      : ENetTCPConnectionError("File \"" + file_name + "\" not found") {}
};
class ENetMaxCaptureLineExceeded : public ENetException {
 public:
  ENetMaxCaptureLineExceeded() : ENetException("Maximum number of line allowed exceeded") {}
};
// A reply that grows past TNetTCPConnection::kMaxReplyBytes without its final line.
class ENetReplyTooLarge : public ENetException {
 public:
  using ENetException::ENetException;
};
class ENetIOHandler : public ENetException {
 public:
  using ENetException::ENetException;
};
class ENetIOHandlerRequiresLargeStream : public ENetIOHandler {
 public:
  // Carries an empty message, so only the type tells a catcher what happened.
  ENetIOHandlerRequiresLargeStream() : ENetIOHandler("") {}
};
class ENetInterceptCircularLink : public ENetException {
 public:
  // Raised by TNetConnectionIntercept::SetIntercept, with the intercept's class name leading the
  // message.
  explicit ENetInterceptCircularLink(const std::string& class_name)
      : ENetException(class_name + ": Circular links are not allowed") {}
};

// Client connect.
class ENetAlreadyConnected : public ENetException {
 public:
  ENetAlreadyConnected() : ENetException("Already connected.") {}
};
class ENetHostRequired : public ENetException {
 public:
  // Also has an empty message, like ENetPortRequired below.
  ENetHostRequired() : ENetException("") {}
};
class ENetPortRequired : public ENetException {
 public:
  ENetPortRequired() : ENetException("") {}
};
class ENetConnectTimeout : public ENetException {
 public:
  ENetConnectTimeout() : ENetException("Connect timed out.") {}
};
class ENetConnectException : public ENetException {
 public:
  using ENetException::ENetException;
};

// Byte buffer and wire encodings.
class ENetNotEnoughDataInBuffer : public ENetException {
 public:
  ENetNotEnoughDataInBuffer(std::int64_t wanted, std::int64_t held)
      : ENetException("Not enough data in buffer. (" + std::to_string(wanted) + "/" +
                      std::to_string(held) + ")") {}
};
class ENetTooMuchDataInBuffer : public ENetException {
 public:
  ENetTooMuchDataInBuffer() : ENetException("Too much data in buffer.") {}
};
class ENetNoEncodingSpecified : public ENetException {
 public:
  // TextToBytes and BytesToText raise this for weDefault or any value outside the three concrete
  // encodings.
  ENetNoEncodingSpecified() : ENetException("No encoding specified.") {}
};

}  // namespace atualiza::net

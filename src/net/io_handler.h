// The I/O handlers: the objects a connection reads and writes through.
//
// TNetIOHandler holds the buffering logic and knows nothing of sockets: the input buffer the
// peer's bytes are drained into, reads by line, byte count, stream and until the peer closes,
// writes of text, lines, bytes, lists and streams with an optional write buffer, the decision
// when a connection counts as closed, and the read and write progress it reports as bytes leave
// the input buffer or go out. TNetIOHandlerSocket adds the socket (Binding) and its local
// settings; TNetIOHandlerStack, every client's default handler, reads and writes it through the
// socket stack and opens it (resolve, bind, connect, optionally with a time-out). A handler's
// intercept (connection_intercept.h) and transparent proxy (transparent_proxy.h, socks_info.h)
// are declared with their own classes and come with this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/buffer.h"
#include "net/component.h"
#include "net/connection_intercept.h"
#include "net/encoding.h"
#include "net/socket_handle.h"
#include "net/socks_info.h"
#include "net/stack.h"
#include "net/streams.h"
#include "net/transparent_proxy.h"

namespace atualiza::net {

class TNetIOHandler;

enum TNetMaxLineAction { maException, maSplit };
enum TNetReuseSocket { rsOSDependent, rsTrue, rsFalse };

// How ReadToStream moved the bytes it read from the socket (what was already in the input buffer
// always goes through it).
enum class TNetReceiveRoute {
  kBuffered,         // through the input buffer and the stream's Write
  kZeroCopy,         // from the socket straight into the file (TNetFileReceiver)
  kZeroCopyRefused,  // the zero-copy route was taken, the platform refused it at run time (a
                     // file system without it), and the rest went through the input buffer
};

// A handler class as a value: its name, the class it derives from and how to make one.
struct TNetIOHandlerClass {
  const char* name;
  const TNetIOHandlerClass* parent;
  TNetIOHandler* (*create)(TComponent* owner);  // null for an abstract class
  bool InheritsFrom(const TNetIOHandlerClass& kind) const;
};

class TNetIOHandler : public TNetComponent {
 public:
  static constexpr int kDefaultMaxLineLength = 16384;
  static constexpr int kDefaultBufferSize = 32768;

  explicit TNetIOHandler(TComponent* owner = nullptr);
  ~TNetIOHandler() override;
  std::string ClassName() const override { return "TNetIOHandler"; }
  static const TNetIOHandlerClass& Class();
  virtual const TNetIOHandlerClass& ClassType() const { return Class(); }

  // Settings and state.
  bool Int64Sizes() const { return int64_sizes_; }
  void SetInt64Sizes(bool value) { int64_sizes_ = value; }
  bool PeerClosed() const { return peer_closed_; }
  int ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int value) { connect_timeout_ = value; }
  // Host and port in one text joined by ":"; the port is left out when it is the default.
  virtual std::string Destination() const;
  // Cuts at the last ":"; a text without one changes nothing.
  virtual void SetDestination(const std::string& destination);
  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& host) { host_ = host; }
  int Port() const { return port_; }
  virtual void SetPort(int port) { port_ = port; }
  TNetBuffer& PendingInput() { return pending_input_; }
  const TNetBuffer& PendingInput() const { return pending_input_; }
  TNetConnectionIntercept* Intercept() const { return intercept_; }
  virtual void SetIntercept(TNetConnectionIntercept* intercept);
  int CaptureLineLimit() const { return capture_line_limit_; }
  void SetCaptureLineLimit(int value) { capture_line_limit_ = value; }
  TNetMaxLineAction MaxLineAction() const { return max_line_action_; }
  void SetMaxLineAction(TNetMaxLineAction value) { max_line_action_ = value; }
  int MaxLineLength() const { return max_line_length_; }
  void SetMaxLineLength(int value) { max_line_length_ = value; }
  bool IsOpen() const { return is_open_; }
  bool LastLineSplit() const { return last_line_split_; }
  bool LastLineTimedOut() const { return last_line_timed_out_; }
  int ReadTimeout() const { return read_timeout_; }
  void SetReadTimeout(int value) { read_timeout_ = value; }
  int RecvBufferSize() const { return recv_buffer_size_; }
  void SetRecvBufferSize(int value);
  int SendBufferSize() const { return send_buffer_size_; }
  void SetSendBufferSize(int value);
  TNetBuffer* OutputBuffer() const { return output_buffer_.get(); }
  int OutputThreshold() const { return output_threshold_; }
  TNetWireEncoding DefaultByteEncoding() const { return default_byte_encoding_; }
  // weDefault itself is refused with ENetNoEncodingSpecified.
  void SetDefaultByteEncoding(TNetWireEncoding encoding);

  // Opening and state.
  virtual void OpenIO();
  virtual void CloseIO();
  virtual bool IsConnected();
  // Decides whether the connection counts as closed and, with `raise`, raises
  // ENetConnClosedGracefully for a closed one whose input is read (or, with
  // `ignore_pending_input`, whatever is pending).
  virtual void CheckPeerClosed(bool raise, bool ignore_pending_input) = 0;
  virtual bool PeerAvailable() const = 0;
  bool InputIsEmpty() const { return pending_input_.ByteCount() == 0; }
  virtual void MarkPeerClosed() { peer_closed_ = true; }
  [[noreturn]] void RaisePeerClosed();
  virtual void AcceptedHook() {}

  // Reading. Time-outs: -1 = ReadTimeout (whose 0 or -1 means forever), -2 = forever.
  std::string ReadLine(TNetWireEncoding encoding = weDefault);
  // An empty terminator means a line feed; a negative maximum means MaxLineLength, 0 none. On a
  // time-out the answer is empty with LastLineTimedOut set, the partial line staying pending.
  virtual std::string ReadTextLine(const std::string& terminator, int timeout = kTimeoutDefault,
                                   TNetWireEncoding encoding = weDefault, int max_length = -1);
  // The first line that is not blank, trimmed.
  virtual std::string ReadNonEmptyLine(int attempts, TNetWireEncoding encoding = weDefault);
  virtual void ReadByteCount(TNetBytes& buffer, int count, bool append = true);
  // Reads `count` bytes (-1: a size read from the wire first) into the stream, or everything
  // until the peer closes, reporting read progress per RecvBufferSize chunk. Into a file stream,
  // when the handler has a zero-copy route (OpenFileReceiver) and ZeroCopyReceive is on, the
  // bytes go from the socket straight into the file; otherwise, and for the rest of a transfer
  // whose route the platform refused, through the input buffer. Either way every byte is
  // reported as work, the read time-out applies to every wait, and the bytes that arrived before
  // a failure are in the stream when it is raised.
  virtual void ReadToStream(TNetStream& stream, std::int64_t count = -1,
                            bool until_disconnect = false);
  // Whether ReadToStream may take the zero-copy route (on by default; off: always buffered).
  bool ZeroCopyReceive() const { return zero_copy_receive_; }
  void SetZeroCopyReceive(bool value) { zero_copy_receive_ = value; }
  // The route the last ReadToStream took.
  TNetReceiveRoute LastReceiveRoute() const { return last_receive_route_; }
  virtual std::string ReadAllText(TNetWireEncoding encoding = weDefault);
  virtual void CaptureLines(std::vector<std::string>& lines, int& line_count,
                            const std::string& delimiter = ".", bool dot_transparency = true,
                            TNetWireEncoding encoding = weDefault);
  void CaptureLines(TNetStream& stream, int& line_count, const std::string& delimiter = ".",
                    bool dot_transparency = true, TNetWireEncoding encoding = weDefault);
  // One character, as UTF-8 text.
  std::string ReadCharacter(TNetWireEncoding encoding = weDefault);
  std::int32_t ReadInt32Value(bool convert = true);
  std::int64_t ReadInt64Value(bool convert = true);
  virtual std::string ReadTypedLine(const std::string& mask = "", bool echo = true,
                                    int tab_width = 8, int max_length = -1,
                                    TNetWireEncoding encoding = weDefault);
  // Bytes added; 0 when the connection is gone; -1 on a time-out (unless raising).
  int FillInput(bool raise_if_disconnected = true, int timeout = kTimeoutDefault,
                bool raise_on_timeout = true);
  virtual bool PollForData(int timeout);
  virtual bool IsReadable(int /*timeout*/) { return false; }
  std::string TakeInputAsText(TNetWireEncoding encoding = weDefault);

  // Writing.
  virtual void WriteText(const std::string& text, TNetWireEncoding encoding = weDefault);
  virtual void WriteTextLine(const std::string& text = "", TNetWireEncoding encoding = weDefault);
  virtual void WriteDotStuffedLine(const std::string& text, TNetWireEncoding encoding = weDefault);
  virtual void WriteTextLines(const std::vector<std::string>& lines, bool write_count = false,
                              TNetWireEncoding encoding = weDefault);
  // `length` bytes from `offset`, clamped to what follows it (negative: all).
  virtual void WriteByteArray(const TNetBytes& bytes, int length = -1, int offset = 0);
  void WriteBytes(const void* data, std::size_t size);
  // A negative size sends the rest from the position, 0 the whole stream from its start.
  virtual void WriteFromStream(TNetStream& stream, std::int64_t size = -1, bool write_size = false);
  virtual std::int64_t WriteFileContents(const std::string& file_name, bool allow_transmit = true);
  void WriteCharacter(const std::string& character, TNetWireEncoding encoding = weDefault);
  void WriteInt32Value(std::int32_t value, bool convert = true);
  void WriteInt64Value(std::int64_t value, bool convert = true);
  void SendDirect(const TNetBytes& bytes, int length = -1, int offset = 0);
  void SendDirect(const void* data, std::size_t size);

  // Buffered writing; a threshold of -1 sends only at the end.
  virtual void BeginBufferedWrite(int threshold = -1);
  virtual void FlushBufferedWrite(int count = -1);
  virtual void EndBufferedWrite();
  virtual void DiscardBufferedWrite();
  virtual void CancelBufferedWrite();
  bool IsBufferingWrites() const { return output_buffer_ != nullptr; }

 protected:
  // Receives up to `size` bytes; answers the count (0 when the peer closed).
  virtual int ReadFromPeer(void* buffer, int size) = 0;
  // The same without waiting: -1 when nothing has arrived yet, -2 when the handler cannot
  // receive without waiting first (the default).
  virtual int ReadAvailableFromPeer(void* /*buffer*/, int /*size*/) { return -2; }
  virtual int WriteToPeer(const void* data, int size) = 0;
  // The zero-copy route of ReadToStream into `stream`: a receiver that moves the peer's bytes
  // into the file without them passing through this handler, or null (the default) when the
  // handler has none for this stream: a stream that is not a file, an intercept or a class that
  // must see the bytes, no such route on the platform. Asked with the input buffer empty.
  virtual std::unique_ptr<TNetFileReceiver> OpenFileReceiver(TNetStream& /*stream*/) {
    return nullptr;
  }
  void Notification(TComponent* component, TOperation operation) override;
  TNetWireEncoding Resolve(TNetWireEncoding encoding) const {
    return encoding == weDefault ? default_byte_encoding_ : encoding;
  }

 private:
  void InputTakenNotify(std::int64_t count) { AddWork(wmRead, count); }
  int ResolveTimeout(int timeout) const;
  // Returns the line cut at the maximum, for maSplit.
  std::string SplitLongLine(int max_length, TNetWireEncoding encoding);
  void EnsurePending(int count);
  // ReadToStream's zero-copy route: moves up to `remaining` bytes through `receiver`, reporting
  // them as work in `chunk` steps, and lowers `remaining` by what it moved. Ends when nothing
  // remains, the peer closed the connection (the buffered route then finds that out the usual
  // way) or the platform refused the route; answers whether it refused.
  bool ReceiveZeroCopy(TNetFileReceiver& receiver, std::int64_t& remaining, int chunk);

  bool int64_sizes_ = false;
  bool peer_closed_ = false;
  int connect_timeout_ = 0;
  std::string host_;
  TNetBuffer pending_input_;
  TNetConnectionIntercept* intercept_ = nullptr;
  int capture_line_limit_ = -1;
  TNetMaxLineAction max_line_action_ = maException;
  int max_line_length_ = kDefaultMaxLineLength;
  bool is_open_ = false;
  int port_ = 0;
  bool last_line_split_ = false;
  bool last_line_timed_out_ = false;
  int read_timeout_ = kTimeoutDefault;
  int recv_buffer_size_ = kDefaultBufferSize;
  int send_buffer_size_ = kDefaultBufferSize;
  std::unique_ptr<TNetBuffer> output_buffer_;
  int output_threshold_ = 0;
  TNetWireEncoding default_byte_encoding_ = weASCII;
  bool zero_copy_receive_ = true;
  TNetReceiveRoute last_receive_route_ = TNetReceiveRoute::kBuffered;
};

class TNetIOHandlerSocket : public TNetIOHandler {
 public:
  explicit TNetIOHandlerSocket(TComponent* owner = nullptr);
  ~TNetIOHandlerSocket() override;
  std::string ClassName() const override { return "TNetIOHandlerSocket"; }
  static const TNetIOHandlerClass& Class();
  const TNetIOHandlerClass& ClassType() const override { return Class(); }

  // The socket object; made by the first OpenIO. Safe to ask from another thread while the
  // owning thread opens the handler (an abort does, to interrupt the socket).
  TNetSocketHandle* Binding() const { return published_binding_.load(std::memory_order_acquire); }
  const std::string& BoundIP() const { return bound_ip_; }
  void SetBoundIP(const std::string& value) { bound_ip_ = value; }
  std::uint16_t BoundPort() const { return bound_port_; }
  void SetBoundPort(std::uint16_t value) { bound_port_ = value; }
  std::uint16_t BoundPortMax() const { return bound_port_max_; }
  void SetBoundPortMax(std::uint16_t value) { bound_port_max_ = value; }
  std::uint16_t BoundPortMin() const { return bound_port_min_; }
  void SetBoundPortMin(std::uint16_t value) { bound_port_min_ = value; }
  std::uint16_t DefaultPort() const { return default_port_; }
  void SetDefaultPort(std::uint16_t value) { default_port_ = value; }
  bool UseNagle() const { return use_nagle_; }
  // Applied to the socket at once when one exists.
  void SetUseNagle(bool value);
  TNetReuseSocket ReuseSocket() const { return reuse_socket_; }
  void SetReuseSocket(TNetReuseSocket value) { reuse_socket_ = value; }
  TNetIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TNetIPVersion value) { ip_version_ = value; }

  // Reading gives a disabled SOCKS proxy of the handler's own when none is set. Writing: a
  // proxy owned by another component is used by reference; one without owner is copied, so
  // that the caller keeps what it passed; none drops the setting.
  TNetCustomTransparentProxy* TransparentProxy();
  void SetTransparentProxy(TNetCustomTransparentProxy* proxy);
  bool HasTransparentProxy() const { return proxy_ != nullptr; }

  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;
  TNotifyEvent OnSocketAllocated;

  std::string Destination() const override;
  void SetDestination(const std::string& destination) override;
  bool PeerAvailable() const override;
  bool IsConnected() override;
  void CloseIO() override;
  void OpenIO() override;
  std::int64_t WriteFileContents(const std::string& file_name, bool allow_transmit = true) override;

  // Allocates and binds the socket; the stack handler then connects it.
  virtual void EstablishConnection();

 protected:
  virtual void FireBeforeBind();
  virtual void FireAfterBind();
  virtual void FireSocketAllocated();
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::unique_ptr<TNetSocketHandle> binding_;
  // binding_ as other threads see it: set once, when the handle is made.
  std::atomic<TNetSocketHandle*> published_binding_{nullptr};
  std::string bound_ip_;
  std::uint16_t bound_port_ = 0;
  std::uint16_t bound_port_max_ = 0;
  std::uint16_t bound_port_min_ = 0;
  std::uint16_t default_port_ = 0;
  TNetCustomTransparentProxy* proxy_ = nullptr;
  std::unique_ptr<TNetCustomTransparentProxy> own_proxy_;
  bool use_nagle_ = true;
  TNetReuseSocket reuse_socket_ = rsOSDependent;
  TNetIPVersion ip_version_ = Net_IPv4;
};

class TNetIOHandlerStack : public TNetIOHandlerSocket {
 public:
  explicit TNetIOHandlerStack(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TNetIOHandlerStack"; }
  static const TNetIOHandlerClass& Class();
  const TNetIOHandlerClass& ClassType() const override { return Class(); }

  bool IsConnected() override;
  void CheckPeerClosed(bool raise, bool ignore_pending_input) override;
  bool IsReadable(int timeout) override;
  void EstablishConnection() override;
  // Connects Binding on a TNetConnectThread and waits up to `timeout` ms (-1: forever).
  void ConnectWithTimeout(int timeout);

 protected:
  int ReadFromPeer(void* buffer, int size) override;
  int ReadAvailableFromPeer(void* buffer, int size) override;
  int WriteToPeer(const void* data, int size) override;
  // The platform's receiver (TNetStack::OpenFileReceiver) for a file stream, when no intercept
  // is set and the handler is exactly this class: a derived class may change what it receives
  // (decrypt, say), so it keeps the buffered route unless it says otherwise by overriding this.
  std::unique_ptr<TNetFileReceiver> OpenFileReceiver(TNetStream& stream) override;
};

// The class a client makes when it has no handler (TNetIOHandlerStack unless changed). Every
// class set here is also registered.
const TNetIOHandlerClass& DefaultIOHandlerClass();
void SetDefaultIOHandlerClass(const TNetIOHandlerClass& kind);
void RegisterIOHandlerClass(const TNetIOHandlerClass& kind);
// A new handler of the most recently registered class deriving from `kind`; raises
// "No IOHandler of type %s is installed." when there is none.
TNetIOHandler* MakeIOHandlerOfKind(const TNetIOHandlerClass& kind, TComponent* owner);

}  // namespace atualiza::net

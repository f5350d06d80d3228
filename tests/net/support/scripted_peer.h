// A scripted TCP peer for tests: listens on 127.0.0.1 on a port the system picks, accepts
// connections on its own thread and runs a script against each, sending exactly what a case
// needs and reading what the client sends (scripted_peer.cc, over the system's sockets through
// peer_sockets.h). Every wait of the peer is bounded, so a faulty client cannot hang a test;
// failures inside the script are collected and reported by Finish().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace atualiza::net::testing {

// One accepted connection, as the script sees it.
class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void Send(std::string_view bytes);
  void SendLine(std::string_view line) { Send(std::string(line) + "\r\n"); }
  // Sends `bytes` in pieces, pausing between them so that they arrive in separate receives.
  void SendInPieces(const std::vector<std::string>& pieces, int pause_ms = 30);
  // The next line the client sent, without its CR LF; throws when none arrives in time.
  std::string ReceiveLine(int timeout_ms = 10000);
  std::string ReceiveExactly(std::size_t count, int timeout_ms = 10000);
  // Reads until the client closes; answers what arrived meanwhile.
  std::string ReceiveUntilClosed(int timeout_ms = 10000);
  // Orderly close of the sending direction (the client sees the end of the data).
  void ShutdownWrite();
  void Close();
  // Ends the connection with a reset instead of an orderly close.
  void Reset();
#ifndef _WIN32
  // Waits (at most 10 s) until everything sent has been acknowledged by the client's system,
  // that is until it all sits in the client's receive buffer; false when it did not. (POSIX
  // only: it reads the socket's unacknowledged count, which Windows does not offer.)
  bool WaitUntilAcknowledged();
#endif
  int fd() const { return fd_; }

 private:
  bool FillOnce(int timeout_ms);
  int fd_;
  std::string pending_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // One script per expected connection, run in order on the peer's thread.
  explicit ScriptedPeer(Script script) : ScriptedPeer(std::vector<Script>{std::move(script)}) {}
  explicit ScriptedPeer(std::vector<Script> scripts);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Waits for the scripts to end and answers the failures they raised (empty when none).
  std::string Finish();

 private:
  void Run(std::vector<Script> scripts);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string failures_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A listener on 127.0.0.1 whose accept queue is full: a connect to it is never completed by
// the system (its handshake packets are dropped), which is how a silent host looks to a
// client. Nothing leaves the loopback interface.
class SaturatedListener {
 public:
  SaturatedListener();
  ~SaturatedListener();
  SaturatedListener(const SaturatedListener&) = delete;
  SaturatedListener& operator=(const SaturatedListener&) = delete;
  std::uint16_t Port() const { return port_; }
  // Whether the queue could be filled (the test is meaningful only then).
  bool Saturated() const { return saturated_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  bool saturated_ = false;
  std::vector<int> fillers_;
};

// A port on 127.0.0.1 on which nothing listens (taken from the system, then released).
std::uint16_t UnusedLoopbackPort();

}  // namespace atualiza::net::testing

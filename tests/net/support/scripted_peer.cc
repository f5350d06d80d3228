/*
 * Runs the scripted peer: a background thread accepts one connection per script on a loopback
 * listener and runs that script against a PeerConnection. The connection keeps received bytes in
 * pending_, so lines and exact counts can be cut out of receives of any size. Exceptions from a
 * script, including timeouts and early closes, become lines of text in failures_ under a mutex
 * instead of escaping the thread. Finish joins the thread, closes the listener and returns that
 * text. Every socket call goes through peer_sockets.
 */
#include "scripted_peer.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "peer_sockets.h"

namespace atualiza::net::testing {

namespace sockets = peer_sockets;

PeerConnection::~PeerConnection() { Close(); }

// fd_ becomes -1 after closing, so a later Close, or the destructor after Reset, does not close
// the descriptor twice.
void PeerConnection::Close() {
  if (fd_ >= 0) {
    sockets::Close(fd_);
    fd_ = -1;
  }
}

void PeerConnection::Send(std::string_view bytes) { sockets::SendAll(fd_, bytes); }

void PeerConnection::SendInPieces(const std::vector<std::string>& pieces, int pause_ms) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    Send(pieces[i]);
  }
}

// Answers false only when the client ended its data; a client that stays silent past timeout_ms is
// an error, not false.
bool PeerConnection::FillOnce(int timeout_ms) {
  if (!sockets::WaitReadable(fd_, timeout_ms)) {
    throw std::runtime_error("peer: nothing arrived within " + std::to_string(timeout_ms) + " ms");
  }
  char buffer[65536];
  const std::size_t n = sockets::Receive(fd_, buffer, sizeof buffer);
  if (n == 0) return false;
  pending_.append(buffer, n);
  return true;
}

// Buffered lines are served before any new receive: "USER a\r\nPASS" yields "USER a" and keeps
// "PASS" until its LF arrives. A bare LF also ends a line.
std::string PeerConnection::ReceiveLine(int timeout_ms) {
  for (;;) {
    std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!FillOnce(timeout_ms)) throw std::runtime_error("peer: client closed before a line");
  }
}

std::string PeerConnection::ReceiveExactly(std::size_t count, int timeout_ms) {
  while (pending_.size() < count) {
    if (!FillOnce(timeout_ms)) throw std::runtime_error("peer: client closed early");
  }
  std::string out = pending_.substr(0, count);
  pending_.erase(0, count);
  return out;
}

// Returns everything buffered, including bytes left over from earlier ReceiveLine or
// ReceiveExactly calls.
std::string PeerConnection::ReceiveUntilClosed(int timeout_ms) {
  while (FillOnce(timeout_ms)) {
  }
  std::string out = std::move(pending_);
  pending_.clear();
  return out;
}

void PeerConnection::ShutdownWrite() { sockets::ShutdownSending(fd_); }

void PeerConnection::Reset() {
  sockets::ResetOnClose(fd_);
  Close();
}

// The listener, and so the port, exists before the thread starts, so a client may connect as soon
// as the constructor returns.
ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) {
  listener_ = sockets::LoopbackListener(8, port_);
  thread_ = std::thread([this, s = std::move(scripts)]() mutable { Run(std::move(s)); });
}

ScriptedPeer::~ScriptedPeer() { Finish(); }

void ScriptedPeer::Run(std::vector<Script> scripts) {
  for (Script& script : scripts) {
    try {
      // A connection that does not arrive within 10 s is recorded as a failure, and the loop moves
      // on to the next script.
      const bool arrived = sockets::WaitReadable(listener_, 10000);
      if (stopping_) return;
      if (!arrived) throw std::runtime_error("peer: no connection arrived");
      PeerConnection connection(sockets::Accept(listener_));
      script(connection);
    } catch (const std::exception& e) {
      std::lock_guard guard(mutex_);
      failures_ += std::string(e.what()) + "\n";
    }
  }
}

// Joining first ensures every script has ended before the listener closes and failures_ is read. A
// second call, such as the destructor's after an explicit Finish, finds no thread to join and
// listener_ already -1.
std::string ScriptedPeer::Finish() {
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) {
    sockets::Close(listener_);
    listener_ = -1;
  }
  std::lock_guard guard(mutex_);
  return failures_;
}

// The listener is closed at once, so the port is free on return but nothing holds it.
std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  sockets::Close(sockets::LoopbackListener(1, port));
  return port;
}

}  // namespace atualiza::net::testing

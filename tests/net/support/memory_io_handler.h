// An I/O handler without a socket for tests and fuzzing: the "peer" is a byte string handed
// out in receives of a chosen size, and what the handler writes is collected.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "net/exceptions.h"
#include "net/io_handler.h"

namespace atualiza::net::testing {

class MemoryIOHandler : public TNetIOHandler {
 public:
  // `incoming` arrives in receives of at most `piece` bytes; after it the peer closes.
  explicit MemoryIOHandler(std::string incoming, std::size_t piece = 4096)
      : incoming_(std::move(incoming)), piece_(std::max<std::size_t>(piece, 1)) {}

  const std::string& Written() const { return written_; }

  bool PeerAvailable() const override { return IsOpen() && !released_; }
  void CheckPeerClosed(bool raise, bool ignore_pending_input) override {
    bool closed = PeerClosed() || !PeerAvailable();
    if (PeerClosed() && !released_) {
      released_ = true;
      CloseIO();
    }
    if (closed && (ignore_pending_input || InputIsEmpty()) && raise) RaisePeerClosed();
  }
  bool IsReadable(int /*timeout*/) override { return true; }

 protected:
  int ReadFromPeer(void* buffer, int size) override {
    std::size_t n = std::min({static_cast<std::size_t>(size), piece_, incoming_.size() - offset_});
    std::memcpy(buffer, incoming_.data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  int WriteToPeer(const void* data, int size) override {
    written_.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    return size;
  }

 private:
  std::string incoming_;
  std::size_t piece_;
  std::size_t offset_ = 0;
  bool released_ = false;
  std::string written_;
};

}  // namespace atualiza::net::testing

// A stream connection to another process of the same user on this machine, found by a name in a
// private folder (a Unix-domain socket on POSIX systems). Both ends are checked: the endpoint and
// the process serving it must belong to the user, since what goes over the connection may be
// private and may switch behaviour on. Every send and receive has a time-out, so a peer that
// stops answering cannot stall the caller.
#pragma once

#include <cstddef>
#include <string>

namespace atualiza::platform {

// A folder for this user's endpoints that no one else may enter, list or write to, ending in a
// separator; empty when there is none. On POSIX systems: $XDG_RUNTIME_DIR when it is a real
// folder of the user's with mode 0700, else "atualiza-<uid>" in the temporary folder, created with
// mode 0700 and used only while it is a real folder of the user's with exactly that mode (anyone
// can create a name there first).
std::string PrivateRuntimeFolder();

class LocalChannel {
 public:
  LocalChannel() = default;
  ~LocalChannel() { Close(); }
  LocalChannel(const LocalChannel&) = delete;
  LocalChannel& operator=(const LocalChannel&) = delete;

  // Connects to the endpoint `path`; false (and closed) when there is none, when it or the
  // process serving it belongs to another user, or when the connection fails. `timeout_ms`
  // bounds each later send and receive.
  bool Connect(const std::string& path, int timeout_ms);
  // Sends all `size` bytes; false when the peer went away or did not take them in time.
  bool SendAll(const void* data, std::size_t size);
  // Receives exactly `size` bytes; false when the peer went away or did not send them in time.
  bool ReceiveAll(void* data, std::size_t size);
  void Close();

  bool is_open() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

}  // namespace atualiza::platform

// The viewer's endpoint on POSIX systems: a Unix-domain socket, whose accept a shutdown from
// another thread ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "diagnostics_viewer.h"

namespace atualiza::archive::testing {

// The descriptors are -1 when not open; stop is atomic because Stop runs on another thread while
// Accept may be blocked.
struct ViewerEndpoint::State {
  int server = -1;
  int client = -1;
  std::atomic<bool> stop{false};
};

ViewerEndpoint::ViewerEndpoint(const std::string& path) : state_(std::make_unique<State>()) {
  state_->server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most size − 1 bytes are copied into the zeroed address, so the path stays terminated; a
  // longer path is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // A failure is only reported; the test goes on, and Accept later fails on the unusable
  // descriptor.
  if (bind(state_->server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state_->server, 4) != 0) {
    ADD_FAILURE() << "cannot listen on " << path;
  }
}

ViewerEndpoint::~ViewerEndpoint() {
  Disconnect();
  if (state_->server >= 0) close(state_->server);
}

bool ViewerEndpoint::Accept() {
  // Checking the flag first keeps a Stop that came before Accept from leaving accept blocked.
  if (state_->stop) return false;
  state_->client = accept(state_->server, nullptr, nullptr);
  return state_->client >= 0;
}

bool ViewerEndpoint::ReceiveAll(void* data, std::size_t size) {
  // MSG_WAITALL waits for the full size; a short read, as when the peer closes, gives false.
  return recv(state_->client, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

void ViewerEndpoint::Send(const void* data, std::size_t size) {
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the result is not checked.
  send(state_->client, data, size, MSG_NOSIGNAL);
}

void ViewerEndpoint::Disconnect() {
  if (state_->client >= 0) close(state_->client);
  // Resetting to -1 lets Disconnect and the destructor both run without closing twice.
  state_->client = -1;
}

void ViewerEndpoint::Stop() {
  state_->stop = true;
  shutdown(state_->server, SHUT_RDWR);
}

}  // namespace atualiza::archive::testing

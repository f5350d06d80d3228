// A diagnostics viewer for the archive tests: listens on the component's diagnostic endpoint,
// answers the greeting with `greeting_reply` and every line with `line_reply`, and records what
// it received. The endpoint itself is the platform's (ViewerEndpoint: a Unix-domain socket on
// POSIX systems, a named pipe on Windows); the records are the same everywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace atualiza::archive::testing {

// One listening endpoint at `path`, served by one thread at a time. Implemented per platform.
class ViewerEndpoint {
 public:
  // Listens at `path`; a test failure when it cannot.
  explicit ViewerEndpoint(const std::string& path);
  ~ViewerEndpoint();
  ViewerEndpoint(const ViewerEndpoint&) = delete;
  ViewerEndpoint& operator=(const ViewerEndpoint&) = delete;

  // Waits for the next client; false once Stop() was called (or listening failed).
  bool Accept();
  // Exactly `size` bytes from the client; false when it went away.
  bool ReceiveAll(void* data, std::size_t size);
  void Send(const void* data, std::size_t size);
  // Ends the connection to the current client.
  void Disconnect();
  // Called from another thread: ends a waiting Accept or ReceiveAll, and every later one.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Viewer {
 public:
  Viewer(const std::string& path, std::int32_t greeting_reply, std::int32_t line_reply);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  struct Line {
    std::uint32_t kind, a, b;
    std::string text;
  };
  std::vector<Line> Lines();

 private:
  void Serve();

  ViewerEndpoint endpoint_;
  std::int32_t greeting_reply_, line_reply_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace atualiza::archive::testing

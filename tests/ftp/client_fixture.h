// Shared pieces of the FTP client's tests: a client set up as the updater sets it up, pointed
// at a scripted server (connected or not yet), and recorders for its status and work events.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "ftp/ftp.h"
#include "ftp/support/scripted_ftp_server.h"
#include "net/exceptions.h"

namespace atualiza::ftp::testing {

// A read time-out short enough for the cases that wait for a reply that never comes, long
// enough for a loaded machine.
inline constexpr int kReadTimeout = 5000;

// Passive, binary, the scripted server's account.
inline void SetUpClient(TNetFTP& client, std::uint16_t port, int read_timeout = kReadTimeout) {
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetUsername(kUser);
  client.SetPassword(kPassword);
  client.SetPassive(true);
  client.SetTransferType(ftBinary);
  client.SetReadTimeout(read_timeout);
}

// A scripted server and a client set up for it (SetUpClient), not connected yet: the test hooks
// what it watches, then opens the session. Declare it after everything its script uses and the
// client refers to: the client closes first when it goes away, then the server waits for its
// script.
class ScriptedClient {
 public:
  using Script = ScriptedFtpServer::Script;

  explicit ScriptedClient(Script script, int read_timeout = kReadTimeout)
      : ScriptedClient(std::vector<Script>{std::move(script)}, read_timeout) {}
  // One script per control connection, in order.
  explicit ScriptedClient(std::vector<Script> scripts, int read_timeout = kReadTimeout)
      : server(std::move(scripts)) {
    SetUpClient(client, server.Port(), read_timeout);
  }
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  // Closes the client's connection and waits for the script; its failures, empty when none.
  std::string Finish() {
    client.CloseConnection();
    return server.Finish();
  }

  ScriptedFtpServer server;
  TNetFTP client;
};

// The same with the session opened: greeting, login and the updater's first commands.
class ConnectedClient : public ScriptedClient {
 public:
  explicit ConnectedClient(Script script, int read_timeout = kReadTimeout)
      : ScriptedClient(std::move(script), read_timeout) {
    client.OpenSession();
  }
};

// Aborts the client's transfer from another thread once the first data have arrived (its first
// work event, after the OnWork handler it had), as a user's click would; Join waits for that.
// Declare it after the client: it hands the client its old handler back when it goes away.
class AbortOnFirstData {
 public:
  explicit AbortOnFirstData(TNetFTP& client) : client_(client), work_(client.OnWork) {
    client.OnWork = [this](net::TComponent* sender, net::TWorkMode mode, std::int64_t count) {
      if (work_) work_(sender, mode, count);
      Release(true);
    };
    aborter_ = std::thread([&client, abort = release_.get_future()]() mutable {
      if (abort.get()) client.AbortTransfer();
    });
  }
  ~AbortOnFirstData() {
    Join();
    client_.OnWork = work_;
  }
  AbortOnFirstData(const AbortOnFirstData&) = delete;
  AbortOnFirstData& operator=(const AbortOnFirstData&) = delete;

  // Waits for the aborting thread; one that saw no data yet ends without aborting.
  void Join() {
    Release(false);
    if (aborter_.joinable()) aborter_.join();
  }

 private:
  void Release(bool abort) {
    if (released_) return;
    released_ = true;
    release_.set_value(abort);
  }

  TNetFTP& client_;
  net::TWorkEvent work_;
  bool released_ = false;
  std::promise<bool> release_;
  std::thread aborter_;
};

struct Event {
  std::string kind;  // "begin", "work", "end", "status"
  std::int64_t value = 0;
  std::string text;
  bool operator==(const Event& other) const {
    return kind == other.kind && value == other.value && text == other.text;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.kind << " " << e.value << " \"" << e.text << "\"}";
}

// Records the read-work events (with the sender checked to be the client) and the FTP
// statuses, in order.
class EventRecorder {
 public:
  explicit EventRecorder(TNetFTP& client) {
    client.OnWorkBegin = [this, &client](net::TComponent* sender, net::TWorkMode mode,
                                         std::int64_t max) {
      if (sender != &client) wrong_sender = true;
      if (mode == net::wmRead) events.push_back({"begin", max, ""});
    };
    client.OnWork = [this, &client](net::TComponent* sender, net::TWorkMode mode,
                                    std::int64_t count) {
      if (sender != &client) wrong_sender = true;
      if (mode == net::wmRead) events.push_back({"work", count, ""});
    };
    client.OnWorkEnd = [this, &client](net::TComponent* sender, net::TWorkMode mode) {
      if (sender != &client) wrong_sender = true;
      if (mode == net::wmRead) events.push_back({"end", 0, ""});
    };
    client.OnStatus = [this](net::TComponent*, net::TNetStatus status, const std::string& text) {
      if (status == net::ftpTransfer || status == net::ftpReady || status == net::ftpAborted) {
        events.push_back({"status", status, text});
      }
    };
  }

  std::vector<Event> Statuses() const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.kind == "status") out.push_back(e);
    }
    return out;
  }
  std::vector<Event> Work() const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.kind != "status") out.push_back(e);
    }
    return out;
  }

  std::vector<Event> events;
  bool wrong_sender = false;
};

// The route by which the data handler of the client's last transfer read its bytes.
class RouteRecorder {
 public:
  explicit RouteRecorder(TNetFTP& client) {
    client.OnDataChannelDestroy = [this](net::TComponent*, net::TNetTCPConnection* c) {
      route = c->IOHandler()->LastReceiveRoute();
    };
  }
  std::optional<net::TNetReceiveRoute> route;
};

// The last read total the recorder saw.
inline std::int64_t LastWork(const EventRecorder& recorder) {
  std::int64_t last = 0;
  for (const Event& e : recorder.Work()) {
    if (e.kind == "work") last = e.value;
  }
  return last;
}

// The exception of type E that `f` raises; a test failure (and nothing) when it raises another
// or none.
template <typename E, typename F>
std::optional<E> Raised(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "raised " << typeid(other).name() << ": " << other.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "nothing raised";
  return std::nullopt;
}

inline Event Status(net::TNetStatus status, const std::string& text) {
  return {"status", status, text};
}

}  // namespace atualiza::ftp::testing

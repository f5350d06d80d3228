// Shared pieces of the FTP client's tests: a client set up as the updater sets it up, pointed
// at a scripted server, and recorders for its status and work events.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "ftp/ftp.h"
#include "ftp/support/scripted_ftp_server.h"
#include "net/exceptions.h"

namespace atualiza::ftp::testing {

// Passive, binary, the scripted server's account; a read time-out short enough for the cases
// that wait for a reply that never comes, long enough for a loaded machine.
inline void SetUpClient(TNetFTP& client, std::uint16_t port, int read_timeout = 5000) {
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetUsername(kUser);
  client.SetPassword(kPassword);
  client.SetPassive(true);
  client.SetTransferType(ftBinary);
  client.SetReadTimeout(read_timeout);
}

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

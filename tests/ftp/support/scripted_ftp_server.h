// A scripted FTP server for the client's tests: a loopback peer (127.0.0.1, port 0) that plays
// a table of replies on the control connection, opens passive listeners on demand and records
// every command line the client sends. It does what no real server does on demand: odd reply
// forms, refused features, resets, silence.
//
//   ScriptedFtpServer server([](FtpPeer& peer) {
//     peer.Play({{"", "220 Ready"}, {"USER u", "331 Password"}, {"PASS p", "230 In"}});
//   });
//   ...
//   EXPECT_EQ(server.Finish(), "");
//   EXPECT_EQ(server.Transcript(), (Lines{"USER u", "PASS p", ...}));
//
// Every wait of the server is bounded (10 s), so a client that stops talking fails the script
// instead of hanging the test; failures are reported by Finish().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_peer.h"

namespace atualiza::ftp::testing {

using Lines = std::vector<std::string>;
using net::testing::PeerConnection;

class ScriptedFtpServer;

// One exchange of a table: the command expected from the client (empty: read nothing; a
// trailing '*' accepts any text after the prefix) and the reply sent afterwards (lines joined
// by "\n", each sent with CR LF; empty: send nothing).
struct Exchange {
  std::string expect;
  std::string reply;
};

// The server's side of one control connection, as a script sees it.
class FtpPeer {
 public:
  FtpPeer(ScriptedFtpServer& server, PeerConnection& control)
      : server_(server), control_(control) {}
  ~FtpPeer();

  PeerConnection& control() { return control_; }

  // Sends the lines of `reply` ("\n"-separated), each followed by CR LF.
  void Reply(std::string_view reply);
  // The next command line, recorded in the transcript.
  std::string Receive();
  // The same, or nothing once the client has closed the control connection.
  std::optional<std::string> ReceiveOrClosed();
  // Receives one command and fails the script unless it matches `expect` (see Exchange).
  std::string Expect(std::string_view expect);
  void Play(const std::vector<Exchange>& exchanges);
  // Greets, then answers every command with the first rule whose `expect` is a prefix of it
  // (default answers for a plain login follow the given rules) until QUIT, which gets 221, or
  // until the client closes.
  void Respond(const std::vector<Exchange>& rules = {},
               const std::string& greeting = "220 Scripted server ready");

  // A greeting and a plain login: 220, USER/331, PASS/230, FEAT with `features` (none: 211
  // with no feature lines), TYPE I/200, SYST/215, TYPE I/200.
  void ServeSession(const Lines& features = {}, const std::string& user = "user",
                    const std::string& password = "secret");

  // Opens a passive listener on 127.0.0.1; its port.
  std::uint16_t ListenPassive();
  std::uint16_t PassivePort() const { return passive_port_; }
  // "227 Entering Passive Mode (...)." with `host` ("h1,h2,h3,h4") and the listener's port.
  std::string PassiveReply(std::string_view host = "127,0,0,1") const;
  // Expects PASV, opens a passive listener and answers with PassiveReply(host); the port.
  std::uint16_t ServePassive(std::string_view host = "127,0,0,1");
  // Accepts the client's data connection on the passive listener.
  std::unique_ptr<PeerConnection> AcceptData(int timeout_ms = 10000);
  // Expects `command` (such as "RETR f"), accepts the data connection and answers
  // `preliminary`; the script then sends the data.
  std::unique_ptr<PeerConnection> OpenTransfer(std::string_view command,
                                               std::string_view preliminary = "150 Go.");
  // PASV, RETR `name`, 150, `bytes` on the data connection, close, 226.
  void ServeRetrieve(const std::string& name, std::string_view bytes);

 private:
  ScriptedFtpServer& server_;
  PeerConnection& control_;
  int passive_listener_ = -1;
  std::uint16_t passive_port_ = 0;
};

class ScriptedFtpServer {
 public:
  using Script = std::function<void(FtpPeer&)>;

  explicit ScriptedFtpServer(Script script)
      : ScriptedFtpServer(std::vector<Script>{std::move(script)}) {}
  // One script per control connection, in order.
  explicit ScriptedFtpServer(std::vector<Script> scripts);

  std::uint16_t Port() const { return peer_->Port(); }
  // Waits for the scripts to end; answers their failures (empty when none).
  std::string Finish() { return peer_->Finish(); }
  // Every command line the client sent, in order, over all control connections.
  Lines Transcript();

 private:
  friend class FtpPeer;
  void Record(const std::string& line);

  std::mutex mutex_;
  Lines transcript_;
  std::unique_ptr<net::testing::ScriptedPeer> peer_;
};

// A ScriptedFtpServer script and a client agree on these.
inline constexpr const char* kUser = "user";
inline constexpr const char* kPassword = "secret";

}  // namespace atualiza::ftp::testing

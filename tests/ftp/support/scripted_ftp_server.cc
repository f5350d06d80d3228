/*
 * Runs the server side of the scripted FTP tests. Each script is wrapped into a
 * net::testing::ScriptedPeer script, which builds an FtpPeer over the accepted control connection
 * and runs the script on it. Reply frames outgoing text with CR LF. Receive reads one line and
 * hands it to ScriptedFtpServer::Record, whose mutex lets Transcript copy the lines while scripts
 * still add to them. For data transfers, ListenPassive (or ServePassive) must come first: it opens
 * the loopback listener whose port PassiveReply encodes and on which AcceptData then waits. The
 * FtpPeer owns that listener until it is replaced or destroyed.
 */
#include "ftp/support/scripted_ftp_server.h"

#include <stdexcept>

#include "peer_sockets.h"

namespace atualiza::ftp::testing {

namespace peer_sockets = net::testing::peer_sockets;

// An FtpPeer lives only for one script run, so its passive listener is closed when that script
// returns; -1 means none was opened.
FtpPeer::~FtpPeer() {
  if (passive_listener_ >= 0) peer_sockets::Close(passive_listener_);
}

void FtpPeer::Reply(std::string_view reply) {
  std::string wire;
  std::size_t start = 0;
  // Using <= rather than < makes the loop always emit at least one line. So "a\nb" sends
  // "a\r\nb\r\n", "a\n" sends "a\r\n\r\n", and an empty reply sends a bare CR LF.
  while (start <= reply.size()) {
    std::size_t end = reply.find('\n', start);
    if (end == std::string_view::npos) end = reply.size();
    wire.append(reply.substr(start, end - start));
    wire += "\r\n";
    start = end + 1;
  }
  control_.Send(wire);
}

// The line is recorded before any caller checks it, so the transcript also holds commands that
// later fail Expect.
std::string FtpPeer::Receive() {
  std::string line = control_.ReceiveLine();
  server_.Record(line);
  return line;
}

std::optional<std::string> FtpPeer::ReceiveOrClosed() {
  try {
    return Receive();
  } catch (const std::runtime_error& e) {
    // Only this exact message counts as the client closing; any other runtime_error, and any other
    // exception type, still propagates to fail the script.
    if (std::string(e.what()) == "peer: client closed before a line") return std::nullopt;
    throw;
  }
}

void FtpPeer::Respond(const std::vector<Exchange>& rules, const std::string& greeting) {
  static const std::vector<Exchange> kDefaults = {
      {"USER ", "331 Please specify the password."},
      {"PASS ", "230 Login successful."},
      {"ACCT ", "230 Account accepted."},
      {"FEAT", "211-Features:\n211 End"},
      {"TYPE ", "200 Type set."},
      {"SYST", "215 UNIX Type: L8"},
      {"SITE ", "200 SITE command accepted."},
      {"OPEN ", "200 Connected."},
      {"MODE ", "200 Mode set."},
      {"REST ", "350 Restart position accepted."},
  };
  Reply(greeting);
  for (;;) {
    std::optional<std::string> line = ReceiveOrClosed();
    if (!line) return;
    // QUIT is tested before both tables, so no rule can override the 221 answer or keep the loop
    // going.
    if (*line == "QUIT") {
      Reply("221 Goodbye.");
      return;
    }
    const Exchange* match = nullptr;
    // The caller's rules are scanned before kDefaults, and match is set only once, so the first
    // prefix match wins across both tables. A rule "PASS " thus overrides the default 230. An
    // empty expect matches every command.
    for (const auto* table : {&rules, &kDefaults}) {
      for (const Exchange& rule : *table) {
        if (match == nullptr && line->compare(0, rule.expect.size(), rule.expect) == 0) {
          match = &rule;
        }
      }
    }
    Reply(match != nullptr ? match->reply : "500 Unknown command.");
  }
}

std::string FtpPeer::Expect(std::string_view expect) {
  std::string line = Receive();
  // A '*' counts only as the last character. "RETR *" accepts "RETR a.txt"; "RETR" alone accepts
  // only the exact line. The error message quotes the pattern with its star.
  const bool prefix = !expect.empty() && expect.back() == '*';
  const std::string_view wanted = prefix ? expect.substr(0, expect.size() - 1) : expect;
  if (prefix ? line.compare(0, wanted.size(), wanted) != 0 : line != wanted) {
    throw std::runtime_error("server expected \"" + std::string(expect) + "\", got \"" + line +
                             "\"");
  }
  return line;
}

void FtpPeer::Play(const std::vector<Exchange>& exchanges) {
  for (const Exchange& exchange : exchanges) {
    // An empty expect sends an unsolicited reply, such as the opening greeting, and an empty reply
    // reads a command without answering.
    if (!exchange.expect.empty()) Expect(exchange.expect);
    if (!exchange.reply.empty()) Reply(exchange.reply);
  }
}

void FtpPeer::ServeSession(const Lines& features, const std::string& user,
                           const std::string& password) {
  std::string feat = "211-Features:";
  // Each feature goes on its own line, indented by one space. {"UTF8","MDTM"} yields
  // "211-Features:\n UTF8\n MDTM\n211 End".
  for (const std::string& feature : features) feat += "\n " + feature;
  feat += "\n211 End";
  Play({{"", "220 Scripted server ready"},
        {"USER " + user, "331 Please specify the password."},
        {"PASS " + password, "230 Login successful."},
        {"FEAT", feat}});
  // OPTS UTF8 ON is expected once for each "UTF8" entry, right after FEAT and before TYPE I.
  for (const std::string& feature : features) {
    if (feature == "UTF8") Play({{"OPTS UTF8 ON", "200 Always in UTF8 mode."}});
  }
  Play({{"TYPE I", "200 Switching to Binary mode."},
        {"SYST", "215 UNIX Type: L8"},
        {"TYPE I", "200 Switching to Binary mode."}});
}

std::uint16_t FtpPeer::ListenPassive() {
  if (passive_listener_ >= 0) peer_sockets::Close(passive_listener_);
  // Reset before reopening, so that if LoopbackListener throws, the destructor does not close the
  // already closed descriptor a second time.
  passive_listener_ = -1;
  passive_listener_ = peer_sockets::LoopbackListener(4, passive_port_);
  return passive_port_;
}

std::string FtpPeer::PassiveReply(std::string_view host) const {
  // The port goes out as high and low byte: port 50000 is sent as 195,80, since 195*256+80 =
  // 50000.
  return "227 Entering Passive Mode (" + std::string(host) + "," +
         std::to_string(passive_port_ / 256) + "," + std::to_string(passive_port_ % 256) + ").";
}

std::uint16_t FtpPeer::ServePassive(std::string_view host) {
  Expect("PASV");
  // The listener exists before the 227 reply leaves, so a client connecting as soon as it reads
  // the reply finds it.
  const std::uint16_t port = ListenPassive();
  Reply(PassiveReply(host));
  return port;
}

std::unique_ptr<PeerConnection> FtpPeer::AcceptData(int timeout_ms) {
  // A readable listening socket has a pending connection. Without a prior ListenPassive, or
  // without a client connection within timeout_ms, the script fails.
  if (passive_listener_ < 0 || !peer_sockets::WaitReadable(passive_listener_, timeout_ms)) {
    throw std::runtime_error("server: no data connection arrived");
  }
  return std::make_unique<PeerConnection>(peer_sockets::Accept(passive_listener_));
}

std::unique_ptr<PeerConnection> FtpPeer::OpenTransfer(std::string_view command,
                                                      std::string_view preliminary) {
  Expect(command);
  // The data connection is accepted before the preliminary reply is sent. The client must
  // therefore connect right after sending the command, without first waiting for the 150.
  auto data = AcceptData();
  Reply(preliminary);
  return data;
}

void FtpPeer::ServeRetrieve(const std::string& name, std::string_view bytes) {
  ServePassive();
  auto data =
      OpenTransfer("RETR " + name, "150 Opening BINARY mode data connection for " + name + ".");
  data->Send(bytes);
  // Closing the data connection ends the file for the client before the 226 on the control
  // connection.
  data->Close();
  Reply("226 Transfer complete.");
}

ScriptedFtpServer::ScriptedFtpServer(std::vector<Script> scripts) {
  std::vector<net::testing::ScriptedPeer::Script> peer_scripts;
  for (Script& script : scripts) {
    // Each script gets a fresh FtpPeer, so passive listener state never carries over from one
    // control connection to the next. The captured this requires the server to outlive the
    // scripts.
    peer_scripts.push_back([this, script = std::move(script)](PeerConnection& control) {
      FtpPeer peer(*this, control);
      script(peer);
    });
  }
  peer_ = std::make_unique<net::testing::ScriptedPeer>(std::move(peer_scripts));
}

void ScriptedFtpServer::Record(const std::string& line) {
  std::lock_guard guard(mutex_);
  transcript_.push_back(line);
}

Lines ScriptedFtpServer::Transcript() {
  std::lock_guard guard(mutex_);
  // The copy is taken under the lock, so the caller gets a consistent snapshot even while a script
  // is recording.
  return transcript_;
}

}  // namespace atualiza::ftp::testing

// atualiza-ftp-server-agent: runs one real FTP server on Linux for a Windows test program under
// Wine, and does for it what the harness does on Linux (RealFtpServer, real_ftp_server.h).
//
//   atualiza-ftp-server-agent PORT TOKEN why KIND
//   atualiza-ftp-server-agent PORT TOKEN start KIND [--mode-z] [--no-utf8] [--passive-ports N]
//
// It connects to 127.0.0.1:PORT, where the test program listens, greets with TOKEN and answers
// as ftp_server_agent_protocol.h says: "why" with RealFtpServer::WhyUnavailable(KIND), "start"
// with the started server's particulars, then its requests, until STOP or until the connection
// ends; the server is stopped and its folder removed then, and on SIGTERM, SIGINT or SIGHUP.
//
// The test program starts it with CreateProcessW on its Windows name (Z:/...): Wine starts a
// Linux program as a Linux process of its own (detached, with no process handle for the
// caller), in the Linux environment Wine was started with. The connection is therefore the only
// tie between the two, and the agent ends with it.
//
// Exit status: 0 after STOP or the end of the connection, 2 for a bad command line, 1 when the
// test program cannot be reached or a message is not the protocol's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftp/support/ftp_server_agent_protocol.h"
#include "ftp/support/real_ftp_server.h"

namespace {

using atualiza::ftp::test_support::FtpServerUnavailable;
using atualiza::ftp::test_support::RealFtpServer;
namespace agent = atualiza::ftp::test_support::agent;

volatile std::sig_atomic_t stop_signal = 0;

void OnStopSignal(int signal_number) { stop_signal = signal_number; }

// The connection to the test program.
class Link {
 public:
  explicit Link(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot reach the test program on 127.0.0.1:" +
                               std::to_string(port) + ": " + std::strerror(errno));
    }
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Link() { ::close(fd_); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // False once the test program has gone.
  bool Send(std::string_view word, std::string_view payload = {}) {
    const std::string frame = agent::Frame(word, payload);
    std::size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The next message; false when the connection ended or a stop signal came.
  bool Receive(agent::Message& message) {
    while (!agent::TakeMessage(pending_, message)) {
      if (stop_signal != 0) return false;
      pollfd readable{fd_, POLLIN, 0};
      const int rc = ::poll(&readable, 1, 1000);
      if (rc < 0 && errno != EINTR) return false;
      if (rc <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

std::uint64_t Number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument("not a number: \"" + text + "\"");
  }
  return std::stoull(text);
}

// Serves the requests of the test program; false when it went away mid-way.
bool Serve(Link& link, std::unique_ptr<RealFtpServer>& server) {
  agent::Message request;
  while (link.Receive(request)) {
    const std::vector<std::string> fields = agent::SplitFields(request.payload);
    std::string answer;
    try {
      if (request.word == agent::kPut && fields.size() >= 2) {
        // The bytes may hold NULs: they are all that follows the path.
        const std::string& path = fields[0];
        answer = server->PutFile(path, std::string_view(request.payload).substr(path.size() + 1));
      } else if (request.word == agent::kPattern && fields.size() == 3) {
        answer = server->PutPatternFile(fields[0], Number(fields[1]),
                                        static_cast<std::uint32_t>(Number(fields[2])));
      } else if (request.word == agent::kKill) {
        answer = std::to_string(server->Kill());
      } else if (request.word == agent::kRunning) {
        answer = server->Running() ? "1" : "0";
      } else if (request.word == agent::kLog) {
        answer = server->Log();
      } else if (request.word == agent::kStop) {
        server.reset();
        return link.Send(agent::kOk);
      } else {
        throw std::runtime_error("unknown or malformed request " + request.word);
      }
    } catch (const std::invalid_argument& e) {
      if (!link.Send(agent::kInvalid, e.what())) return false;
      continue;
    } catch (const std::exception& e) {
      if (!link.Send(agent::kError, e.what())) return false;
      continue;
    }
    if (!link.Send(agent::kOk, answer)) return false;
  }
  return false;
}

int Usage() {
  std::cerr << "usage: atualiza-ftp-server-agent PORT TOKEN why KIND\n"
               "       atualiza-ftp-server-agent PORT TOKEN start KIND [--mode-z] [--no-utf8] "
               "[--passive-ports N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string& command = args[2];
  RealFtpServer::Kind kind;
  if (!RealFtpServer::KindNamed(args[3], &kind) || (command != "why" && command != "start")) {
    return Usage();
  }
  RealFtpServer::Options options;
  for (std::size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--mode-z") {
      options.mode_z = true;
    } else if (args[i] == "--no-utf8") {
      options.utf8 = false;
    } else if (args[i] == "--passive-ports" && i + 1 < args.size()) {
      options.passive_ports = std::atoi(args[++i].c_str());
    } else {
      return Usage();
    }
  }
  const int port = std::atoi(args[0].c_str());
  if (port <= 0 || port > 65535) return Usage();

  // The test program going away mid-write must not end the agent before it stops the server.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &stop, nullptr);

  try {
    Link link(port);
    if (!link.Send(agent::kHello, args[1])) return 1;
    if (command == "why") {
      link.Send(agent::kOk, RealFtpServer::WhyUnavailable(kind));
      return 0;
    }
    std::unique_ptr<RealFtpServer> server;
    try {
      server = RealFtpServer::Start(kind, options);
    } catch (const FtpServerUnavailable& e) {
      link.Send(agent::kUnavailable, e.what());
      return 0;
    } catch (const std::invalid_argument& e) {
      link.Send(agent::kInvalid, e.what());
      return 0;
    } catch (const std::exception& e) {
      link.Send(agent::kError, e.what());
      return 0;
    }
    const bool started = link.Send(
        agent::kOk,
        agent::JoinFields(
            {std::to_string(server->port()), server->user(), server->password(), server->root(),
             server->chrooted() ? "1" : "0", std::to_string(server->first_passive_port()),
             std::to_string(server->last_passive_port()), std::to_string(server->pid())}));
    if (started) Serve(link, server);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "atualiza-ftp-server-agent: " << e.what() << '\n';
    return 1;
  }
}

// The real FTP servers for a Windows test program under Wine. The servers are Linux programs,
// and starting them takes Linux calls (fork, crypt, process groups), so each one is started and
// served by atualiza-ftp-server-agent, a Linux program built with the Windows build's tests
// (ftp_server_agent_main.cc), over one connection on 127.0.0.1 (ftp_server_agent_protocol.h).
//
// The test program listens, starts the agent with CreateProcessW on the Windows name Wine gives
// its Linux path, and takes the first connection that greets with the token it passed. Wine
// starts a Linux program detached, without a process handle, so the connection is the whole tie:
// the agent stops its server when the connection ends, whether the test closed it or died.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftp/support/ftp_server_agent_protocol.h"
#include "ftp/support/real_ftp_server.h"
#include "support/sandbox.h"

#ifndef ATUALIZA_FTP_SERVER_AGENT_DEFAULT
#define ATUALIZA_FTP_SERVER_AGENT_DEFAULT "atualiza-ftp-server-agent"
#endif

namespace atualiza::ftp::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// The agent is a native program that connects at once; the rest is slack for a loaded machine.
constexpr auto kAgentGreetingDeadline = std::chrono::seconds(30);
// A start may take three attempts of up to 20 s each (real_ftp_server_posix.cc), and a pattern
// file of many MiB is written in the meantime of one answer.
constexpr int kAnswerTimeoutMs = 180000;
constexpr int kStopTimeoutMs = 30000;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

[[noreturn]] void FailSocket(const std::string& what) {
  Fail(what + ": Windows Sockets error " + std::to_string(::WSAGetLastError()));
}

void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) Fail("WSAStartup: " + std::to_string(started));
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

// Wine's kernel32 export that names a Linux path as Windows programs see it (Z:\...); null
// outside Wine.
using DosNameFunction = WCHAR*(CDECL*)(const char*);
DosNameFunction WineDosName() {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  return kernel32 == nullptr ? nullptr
                             : reinterpret_cast<DosNameFunction>(reinterpret_cast<void*>(
                                   ::GetProcAddress(kernel32, "wine_get_dos_file_name")));
}

// The Windows name of a Linux path, with "/" as the platform layer writes paths (Z:/tmp/...).
std::string WindowsName(const std::string& linux_path) {
  const DosNameFunction dos_name = WineDosName();
  if (dos_name == nullptr) Fail("not under Wine: no Windows name for " + linux_path);
  WCHAR* name = dos_name(linux_path.c_str());
  if (name == nullptr) Fail("Wine has no Windows name for " + linux_path);
  std::string path = Narrow(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string AgentPath() {
  const char* path = std::getenv("ATUALIZA_FTP_SERVER_AGENT");
  return path != nullptr && *path != '\0' ? path : ATUALIZA_FTP_SERVER_AGENT_DEFAULT;
}

std::string RandomToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[random() % 16];
  return token;
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// The connection to one agent.
class RealFtpServer::AgentLink {
 public:
  // Starts an agent with `arguments` ("why KIND", "start KIND ...") and waits for its greeting.
  explicit AgentLink(const std::string& arguments) {
    StartWinsock();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener == INVALID_SOCKET) FailSocket("agent listener");
    try {
      Await(listener, Launch(listener, arguments));
    } catch (...) {
      ::closesocket(listener);
      throw;
    }
    ::closesocket(listener);
  }
  ~AgentLink() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  // Sends a request and answers the payload of the agent's OK; its refusals become the
  // harness's exceptions.
  std::string Request(std::string_view word, std::string_view payload = {},
                      int timeout_ms = kAnswerTimeoutMs) {
    Send(agent::Frame(word, payload));
    return Answer(timeout_ms);
  }

  std::string Answer(int timeout_ms = kAnswerTimeoutMs) {
    const agent::Message message = Receive(Clock::now() + std::chrono::milliseconds(timeout_ms));
    if (message.word == agent::kOk) return message.payload;
    if (message.word == agent::kUnavailable) throw FtpServerUnavailable(message.payload);
    if (message.word == agent::kInvalid) throw std::invalid_argument(message.payload);
    if (message.word == agent::kError) throw std::runtime_error(message.payload);
    Fail("atualiza-ftp-server-agent answered " + message.word);
  }

 private:
  // Listens on 127.0.0.1 and starts the agent; the token it must greet with.
  static std::string Launch(SOCKET listener, const std::string& arguments) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
      FailSocket("agent listener");
    }
    int length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    const std::string agent_path = AgentPath();
    const std::wstring program = Widen(WindowsName(agent_path));
    if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
      Fail("atualiza-ftp-server-agent is missing: " + agent_path +
           " (it is built with the Windows build's FTP tests; ATUALIZA_FTP_SERVER_AGENT names "
           "another)");
    }
    const std::string token = RandomToken();
    std::wstring command_line = L"\"" + program + L"\" " +
                                std::to_wstring(ntohs(address.sin_port)) + L" " + Widen(token) +
                                L" " + Widen(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
      Fail("cannot start " + agent_path + ": Windows error " + std::to_string(::GetLastError()));
    }
    // Wine gives no process handle for a Linux program, and its thread "handle" is then no handle
    // at all; Windows gives both.
    if (process.hProcess != nullptr) {
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    return token;
  }

  // Takes the first connection that greets with `token`.
  void Await(SOCKET listener, const std::string& token) {
    const Clock::time_point deadline = Clock::now() + kAgentGreetingDeadline;
    while (true) {
      WSAPOLLFD ready{listener, POLLRDNORM, 0};
      const int rc = ::WSAPoll(&ready, 1, MillisecondsUntil(deadline));
      if (rc < 0) FailSocket("agent listener poll");
      if (rc == 0) {
        Fail("atualiza-ftp-server-agent (" + AgentPath() + ") did not connect within " +
             std::to_string(kAgentGreetingDeadline.count()) + " s");
      }
      socket_ = ::accept(listener, nullptr, nullptr);
      if (socket_ == INVALID_SOCKET) FailSocket("agent accept");
      BOOL on = TRUE;
      ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on);
      try {
        const agent::Message hello = Receive(deadline);
        if (hello.word == agent::kHello && hello.payload == token) return;
      } catch (const std::runtime_error&) {
        // Not our agent; wait for it.
      }
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
      pending_.clear();
    }
  }

  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n =
          ::send(socket_, bytes.data() + done,
                 static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20)), 0);
      if (n <= 0) FailSocket("send to atualiza-ftp-server-agent");
      done += static_cast<std::size_t>(n);
    }
  }

  agent::Message Receive(Clock::time_point deadline) {
    agent::Message message;
    while (!agent::TakeMessage(pending_, message)) {
      WSAPOLLFD ready{socket_, POLLRDNORM, 0};
      const int rc = ::WSAPoll(&ready, 1, MillisecondsUntil(deadline));
      if (rc < 0) FailSocket("poll on atualiza-ftp-server-agent");
      if (rc == 0) Fail("atualiza-ftp-server-agent did not answer in time");
      char buffer[65536];
      const int n = ::recv(socket_, buffer, sizeof buffer, 0);
      if (n < 0) FailSocket("receive from atualiza-ftp-server-agent");
      if (n == 0) Fail("atualiza-ftp-server-agent closed the connection");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    return message;
  }

  SOCKET socket_ = INVALID_SOCKET;
  std::string pending_;
};

std::string RealFtpServer::WhyUnavailable(Kind kind) {
  if (WineDosName() == nullptr) {
    return "the FTP servers are Linux programs, which a Windows test program reaches only when "
           "it runs under Wine";
  }
  // The answer holds for the whole run (it depends on the account the agent runs as).
  static std::mutex mutex;
  static std::map<Kind, std::string> answers;
  std::lock_guard guard(mutex);
  const auto known = answers.find(kind);
  if (known != answers.end()) return known->second;
  AgentLink link("why " + std::string(Name(kind)));
  return answers[kind] = link.Answer();
}

std::unique_ptr<RealFtpServer> RealFtpServer::Start(Kind kind, const Options& options) {
  if (WineDosName() == nullptr) throw FtpServerUnavailable(WhyUnavailable(kind));
  std::string arguments = "start " + std::string(Name(kind)) + " --passive-ports " +
                          std::to_string(options.passive_ports);
  if (options.mode_z) arguments += " --mode-z";
  if (!options.utf8) arguments += " --no-utf8";
  auto link = std::make_shared<AgentLink>(arguments);
  const std::vector<std::string> fields = agent::SplitFields(link->Answer());
  if (fields.size() != 8) Fail("atualiza-ftp-server-agent: unexpected answer to start");

  std::unique_ptr<RealFtpServer> server(new RealFtpServer);
  server->kind_ = kind;
  server->options_ = options;
  server->port_ = std::stoi(fields[0]);
  server->user_ = fields[1];
  server->password_ = fields[2];
  server->root_ = WindowsName(fields[3]);
  server->chrooted_ = fields[4] == "1";
  server->first_passive_port_ = std::stoi(fields[5]);
  server->last_passive_port_ = std::stoi(fields[6]);
  server->pid_ = static_cast<pid_t>(std::stol(fields[7]));
  server->agent_ = std::move(link);
  return server;
}

void RealFtpServer::Stop() {
  if (!agent_) return;
  try {
    agent_->Request(agent::kStop, {}, kStopTimeoutMs);
  } catch (const std::exception&) {
    // The agent stops the server when the connection ends all the same.
  }
  agent_.reset();
  pid_ = -1;
}

RealFtpServer::~RealFtpServer() { Stop(); }

std::size_t RealFtpServer::Kill() {
  if (!agent_) return 0;
  const std::size_t sessions = std::stoul(agent_->Request(agent::kKill));
  pid_ = -1;
  return sessions;
}

bool RealFtpServer::Running() const { return agent_ && agent_->Request(agent::kRunning) == "1"; }

std::string RealFtpServer::Log() const { return agent_ ? agent_->Request(agent::kLog) : ""; }

std::string RealFtpServer::PutFile(std::string_view relative_path, std::string_view bytes) const {
  std::string payload(relative_path);
  payload += '\0';
  payload += bytes;
  return WindowsName(agent_->Request(agent::kPut, payload));
}

std::string RealFtpServer::PutPatternFile(std::string_view relative_path, std::uint64_t size,
                                          std::uint32_t seed) const {
  return WindowsName(agent_->Request(
      agent::kPattern,
      agent::JoinFields({std::string(relative_path), std::to_string(size), std::to_string(seed)})));
}

}  // namespace atualiza::ftp::test_support

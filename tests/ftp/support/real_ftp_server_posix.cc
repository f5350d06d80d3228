// The real FTP servers on Linux: each a child process of the test, in a process group of its own.
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>

#include "ftp/support/real_ftp_server.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

#ifndef ATUALIZA_FTP_SERVERS_DIR_DEFAULT
#define ATUALIZA_FTP_SERVERS_DIR_DEFAULT "/opt/atualiza-ftp-servers"
#endif

namespace atualiza::ftp::test_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = RealFtpServer::Kind;

// proftpd takes about a second to start; the rest is slack for a loaded CI machine.
constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr auto kStopDeadline = std::chrono::seconds(5);
constexpr auto kRetryInterval = std::chrono::milliseconds(10);
// A control port found free can be taken by someone else before the server binds it.
constexpr int kStartAttempts = 3;
// Passive ranges are drawn below the kernel's ephemeral ports (32768 and up by default), where
// the control ports and the clients' own ports come from.
constexpr int kPassiveLow = 10000;
constexpr int kPassiveHigh = 32767;
constexpr char kLoopback[] = "127.0.0.1";

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string ErrnoText(int error) { return std::system_category().message(error); }

std::string ServersDir() {
  const char* dir = std::getenv("ATUALIZA_FTP_SERVERS_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ATUALIZA_FTP_SERVERS_DIR_DEFAULT;
}

struct Installation {
  std::string binary;  // .../usr/sbin/<program>
  std::string prefix;  // .../usr, where the server's helpers and modules are
};

Installation Locate(Kind kind) {
  std::string package;
  std::string program;
  switch (kind) {
    case Kind::kVsftpd:
      package = program = "vsftpd";
      break;
    case Kind::kPureFtpd:
      package = program = "pure-ftpd";
      break;
    case Kind::kProftpd:
      package = "proftpd-core";
      program = "proftpd";
      break;
  }
  // The unpacked copy first, then the installed package (vsftpd is installed; either of the
  // others may be on another machine).
  const std::string unpacked = ServersDir() + "/" + package + "/usr/sbin/" + program;
  const std::string installed = "/usr/sbin/" + program;
  for (const std::string& binary : {unpacked, installed}) {
    if (access(binary.c_str(), X_OK) == 0) {
      return {binary, binary.substr(0, binary.size() - ("/sbin/" + program).size())};
    }
  }
  Fail(program + " is not installed: neither " + unpacked + " nor " + installed +
       " exists; scripts/install-deps.sh sets it up (as root)");
}

std::string RandomPassword() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string password(20, ' ');
  for (char& c : password) c = kAlphabet[pick(random)];
  return password;
}

// sha512crypt with the default 5000 rounds: a few milliseconds per login.
std::string Sha512Crypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    Fail("crypt_gensalt_rn($6$) failed: " + ErrnoText(errno));
  }
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), salt, data.get());
  if (hash == nullptr || hash[0] == '*') Fail("crypt_r with sha512crypt failed");
  return hash;
}

struct Identity {
  uid_t uid;
  gid_t gid;
  std::string user;
  std::string group;
};

Identity IdentityOf(uid_t uid, gid_t gid) {
  const passwd* pw = getpwuid(uid);
  const group* gr = getgrgid(gid);
  if (pw == nullptr || gr == nullptr) {
    Fail("no user or group name for uid " + std::to_string(uid) + " gid " + std::to_string(gid) +
         " (proftpd's User and Group need names)");
  }
  return {uid, gid, pw->pw_name, gr->gr_name};
}

// The account the sessions of pure-ftpd and proftpd run as when started by root.
Identity Nobody() {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) Fail("the system has no user 'nobody' for the FTP sessions");
  return IdentityOf(pw->pw_uid, pw->pw_gid);
}

// The first fields of a passwd-style line for the test account: its name, a sha512crypt hash of
// its password, the ids of the account its sessions run as, and an empty comment; the home
// folder and what follows are each server's own.
std::string AccountFields(const std::string& user, const std::string& password,
                          const Identity& session) {
  return user + ":" + Sha512Crypt(password) + ":" + std::to_string(session.uid) + ":" +
         std::to_string(session.gid) + "::";
}

void WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Fail("cannot create " + path + ": " + ErrnoText(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      Fail("cannot write " + path + " at byte " + std::to_string(done) + ": " + ErrnoText(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask must not take the account's read access away.
  fchmod(fd, mode);
  if (close(fd) != 0) Fail("cannot write " + path + ": " + ErrnoText(errno));
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    Fail("cannot create folder " + path + ": " + ErrnoText(errno));
  }
  chmod(path.c_str(), 0755);
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding without listening leaves nothing behind (no TIME_WAIT) once the socket is closed.
int BoundPort(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket: " + ErrnoText(errno));
  sockaddr_in address = LoopbackAddress(port);
  int bound = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      bound = ntohs(address.sin_port);
    }
  }
  close(fd);
  return bound;
}

int FreePort() {
  const int port = BoundPort(0);
  if (port <= 0) Fail("no free port on 127.0.0.1: " + ErrnoText(errno));
  return port;
}

std::pair<int, int> FreePassiveRange(int count) {
  std::random_device random;
  std::uniform_int_distribution<int> first_port(kPassiveLow, kPassiveHigh - count + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int first = first_port(random);
    bool free = true;
    for (int port = first; free && port < first + count; ++port) free = BoundPort(port) == port;
    if (free) return {first, first + count - 1};
  }
  Fail("found no " + std::to_string(count) + " free consecutive ports on 127.0.0.1 between " +
       std::to_string(kPassiveLow) + " and " + std::to_string(kPassiveHigh));
}

// Whether `pid` has ended; it is left unreaped, so that its pid (and process group id) cannot
// be handed to another process while we still signal the group.
bool Ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid;
}

// In a forked child before exec: only async-signal-safe calls.
void ResetSignalsInChild() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
    sigaction(signal_number, &default_action, nullptr);
  }
}

// Nothing but descriptors 0-2 reaches the program (close_range needs Linux 5.9).
void CloseInheritedInChild() {
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 4096; ++fd) close(fd);
  }
}

[[noreturn]] void ExecFailedInChild(const char* program) {
  static constexpr char kText[] = "cannot run ";
  ssize_t ignored = write(2, kText, sizeof kText - 1);
  ignored = write(2, program, strlen(program));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(127);
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts a server in a process group of its own (so that stopping it also ends the session
// processes it forked), with its standard input, output and error appended to `output_path`:
// vsftpd reports start-up errors on descriptor 0, so that one must be writable too. The server
// gets SIGTERM if the process that started it dies first.
pid_t SpawnServer(const std::vector<std::string>& argv, const std::string& folder,
                  const std::string& output_path) {
  const int output = open(output_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (output < 0) Fail("cannot create " + output_path + ": " + ErrnoText(errno));
  std::vector<char*> args = ArgvPointers(argv);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    ResetSignalsInChild();
    dup2(output, 0);
    dup2(output, 1);
    dup2(output, 2);
    CloseInheritedInChild();
    if (chdir(folder.c_str()) != 0) _exit(127);
    execv(args[0], args.data());
    ExecFailedInChild(args[0]);
  }
  const int fork_error = errno;
  close(output);
  if (pid < 0) Fail("cannot start " + argv[0] + ": fork: " + ErrnoText(fork_error));
  setpgid(pid, pid);  // both sides set it, so that it holds before kill(-pid) can happen
  return pid;
}

// Whether `text` holds a whole FTP reply: its last line is the code and a space (pure-ftpd's
// greeting, 150 and 226 take several lines: "220-..." up to "220 ...").
bool WholeReply(const std::string& text) {
  if (text.size() < 4) return false;
  const std::string last_line_start = text.substr(0, 3) + " ";
  std::size_t line = 0;
  while (line < text.size()) {
    const std::size_t end = text.find('\n', line);
    if (end == std::string::npos) return false;
    if (text.compare(line, 4, last_line_start) == 0) return true;
    line = end + 1;
  }
  return false;
}

std::string Seconds(Clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

// Waits for the server's 220 greeting on `port`, polling until `deadline`. Returns an empty
// string once greeted, else what went wrong; `ended` tells whether the server exited.
std::string AwaitGreeting(pid_t pid, int port, Clock::time_point deadline, bool* ended) {
  *ended = false;
  const auto waited_from = Clock::now();
  while (true) {
    if (Ended(pid)) {
      *ended = true;
      return "the server exited before it greeted";
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket: " + ErrnoText(errno));
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      close(fd);
      if (Clock::now() >= deadline) {
        return "nothing accepted connections within " + Seconds(deadline - waited_from) +
               " (last connect: " + ErrnoText(error) + ")";
      }
      std::this_thread::sleep_for(kRetryInterval);
      continue;
    }
    std::string reply;
    char buffer[1024];
    while (!WholeReply(reply)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd readable{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
        close(fd);
        return "connected, but no whole greeting within " + Seconds(deadline - waited_from) +
               (reply.empty() ? std::string() : "; got: " + reply);
      }
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fd);
        return "the server closed the connection before a whole greeting; got: " + reply;
      }
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    static constexpr char kQuit[] = "QUIT\r\n";
    ssize_t ignored = send(fd, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL);
    (void)ignored;
    close(fd);
    if (reply.compare(0, 4, "220 ") == 0 || reply.compare(0, 4, "220-") == 0) return "";
    return "the server greeted with: " + reply;
  }
}

// Started by root, the sessions run as another account, which must be able to walk down to
// the login folder; a private TMPDIR (mode 0700) would only show as a failed login later.
void CheckReachableByOthers(const std::string& path) {
  for (fs::path folder = fs::path(path).parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
      Fail("the FTP sessions' account cannot reach " + path + ": " + folder.string() +
           " is not searchable by others; set TMPDIR to a folder such as /tmp");
    }
    if (folder == folder.root_path()) break;
  }
}

bool LooksLikePortTaken(const std::string& log) {
  for (const char* sign : {"in use", "could not bind", "Failed binding"}) {
    if (log.find(sign) != std::string::npos) return true;
  }
  return false;
}

// The processes started by `root`, at any depth (their parent links in /proc).
std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid ...: the command may hold spaces and parentheses.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending = {root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

}  // namespace

std::string RealFtpServer::WhyUnavailable(Kind kind) {
  const uid_t uid = geteuid();
  if (uid == 0) return "";
  const std::string as_uid = " (running as uid " + std::to_string(uid) + ")";
  switch (kind) {
    case Kind::kVsftpd:
      return "vsftpd needs root: it checks the test account's system password through PAM, "
             "which only root may do for another account" +
             as_uid;
    case Kind::kPureFtpd:
      return "pure-ftpd needs root: without it every login is answered 421, because the "
             "server cannot set the session's groups" +
             as_uid;
    case Kind::kProftpd:
      return "";
  }
  return "unknown server";
}

std::unique_ptr<RealFtpServer> RealFtpServer::Start(Kind kind, const Options& options) {
  if (options.mode_z && kind != Kind::kProftpd) {
    throw std::invalid_argument(std::string(Name(kind)) +
                                " has no MODE Z; only proftpd (mod_deflate) compresses");
  }
  if (options.passive_ports < 1 || options.passive_ports > 1000) {
    throw std::invalid_argument("passive_ports must be 1..1000, not " +
                                std::to_string(options.passive_ports));
  }
  if (std::string why = WhyUnavailable(kind); !why.empty()) throw FtpServerUnavailable(why);
  const Installation installation = Locate(kind);

  std::unique_ptr<RealFtpServer> server(new RealFtpServer);
  server->kind_ = kind;
  server->options_ = options;
  server->scratch_ = std::make_unique<atualiza::testing::Sandbox>();
  server->folder_ = server->scratch_->path();
  // The sessions run as another account and must get through to root/.
  chmod(server->folder_.c_str(), 0755);
  server->root_ = server->folder_ + "/root";
  MakeFolder(server->root_);
  if (geteuid() == 0) CheckReachableByOthers(server->root_);
  const std::string output_path = server->folder_ + "/server-output.log";
  server->log_files_.push_back(output_path);

  std::string failure;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    server->port_ = FreePort();
    std::tie(server->first_passive_port_, server->last_passive_port_) =
        FreePassiveRange(options.passive_ports);
    const std::vector<std::string> argv =
        server->Configure(installation.binary, installation.prefix);
    server->pid_ = SpawnServer(argv, server->folder_, output_path);
    bool ended = false;
    const std::string problem =
        AwaitGreeting(server->pid_, server->port_, Clock::now() + kStartDeadline, &ended);
    if (problem.empty()) return server;
    server->Stop();
    const std::string log = server->Log();
    failure = std::string(Name(kind)) +
              " did not start on 127.0.0.1:" + std::to_string(server->port_) + " (attempt " +
              std::to_string(attempt) + " of " + std::to_string(kStartAttempts) + "): " + problem +
              "\ncommand:";
    for (const std::string& arg : argv) failure += " " + arg;
    failure += "\n" + log;
    if (!ended || !LooksLikePortTaken(log)) break;
  }
  throw std::runtime_error(failure);
}

std::vector<std::string> RealFtpServer::Configure(const std::string& binary,
                                                  const std::string& prefix) {
  const std::string port = std::to_string(port_);
  const std::string first_passive = std::to_string(first_passive_port_);
  const std::string last_passive = std::to_string(last_passive_port_);
  switch (kind_) {
    case Kind::kVsftpd: {
      // vsftpd authenticates system accounts only (PAM service "vsftpd"): scripts/deps/ftp.sh
      // creates one with a per-machine password and leaves "user password" here for root.
      const std::string account_file = ServersDir() + "/vsftpd/account";
      std::istringstream account(ReadFileOrEmpty(account_file));
      if (!(account >> user_ >> password_)) {
        Fail("vsftpd's test account is not set up: " + account_file +
             " is missing or unreadable; scripts/install-deps.sh creates it (as root)");
      }
      if (getpwnam(user_.c_str()) == nullptr) {
        Fail("vsftpd's test account " + user_ + " (from " + account_file +
             ") is not a system user; scripts/install-deps.sh creates it (as root)");
      }
      MakeFolder(folder_ + "/empty");
      WriteFile(folder_ + "/user_list", user_ + "\n", 0644);
      // root/ belongs to root and is not writable by the account: vsftpd refuses a writable
      // chroot root. The home folder only has to exist: vsftpd enters it before local_root.
      const std::string config =
          "listen=YES\n"
          "listen_ipv6=NO\n"
          "listen_address=127.0.0.1\n"
          "listen_port=" +
          port +
          "\n"
          "background=NO\n"
          "anonymous_enable=NO\n"
          "local_enable=YES\n"
          "write_enable=NO\n"
          "chroot_local_user=YES\n"
          "local_root=" +
          root_ +
          "\n"
          "userlist_enable=YES\n"
          "userlist_deny=NO\n"
          "userlist_file=" +
          folder_ +
          "/user_list\n"
          "secure_chroot_dir=" +
          folder_ +
          "/empty\n"
          "pam_service_name=vsftpd\n"
          "xferlog_enable=NO\n"
          "syslog_enable=NO\n"
          "connect_from_port_20=NO\n"
          "pasv_enable=YES\n"
          "pasv_min_port=" +
          first_passive +
          "\n"
          "pasv_max_port=" +
          last_passive +
          "\n"
          "delay_failed_login=0\n"
          "utf8_filesystem=" +
          (options_.utf8 ? "YES" : "NO") +
          "\n"
          // The seccomp sandbox fails in some containers; a network namespace per login costs
          // milliseconds that would swamp the per-session benchmark.
          "seccomp_sandbox=NO\n"
          "isolate_network=NO\n";
      const std::string config_path = folder_ + "/vsftpd.conf";
      WriteFile(config_path, config, 0600);
      return {binary, config_path};
    }

    case Kind::kPureFtpd: {
      // A virtual user in a puredb file (pure-pw would hash with argon2, far slower to check;
      // any crypt() hash is accepted). "/./" makes the home folder the session's root.
      user_ = "atualiza";
      password_ = RandomPassword();
      const Identity session = Nobody();
      const std::string passwd_path = folder_ + "/pureftpd.passwd";
      const std::string pdb_path = folder_ + "/pureftpd.pdb";
      WriteFile(passwd_path, AccountFields(user_, password_, session) + root_ + "/./::::::::::::\n",
                0600);
      const ProgramResult made =
          RunProgram({prefix + "/bin/pure-pw", "mkdb", pdb_path, "-f", passwd_path});
      if (made.exit_code != 0) {
        Fail("pure-pw mkdb failed (exit " + std::to_string(made.exit_code) + "): " + made.output);
      }
      // -E no anonymous logins, -A chroot everyone, -H no reverse DNS, -f none: no syslog.
      return {binary,
              "-S",
              std::string(kLoopback) + "," + port,
              "-l",
              "puredb:" + pdb_path,
              "-E",
              "-A",
              "-H",
              "-f",
              "none",
              "-c",
              "100",
              "-C",
              "100",
              "-p",
              first_passive + ":" + last_passive};
    }

    case Kind::kProftpd: {
      user_ = "atualiza";
      password_ = RandomPassword();
      const bool privileged = geteuid() == 0;
      const Identity session = privileged ? Nobody() : IdentityOf(geteuid(), getegid());
      chrooted_ = privileged;
      const std::string passwd_path = folder_ + "/proftpd.passwd";
      const std::string group_path = folder_ + "/proftpd.group";
      const std::string log_path = folder_ + "/proftpd.log";
      WriteFile(passwd_path, AccountFields(user_, password_, session) + root_ + ":/bin/false\n",
                0600);
      WriteFile(group_path, session.group + ":x:" + std::to_string(session.gid) + ":\n", 0600);
      if (std::find(log_files_.begin(), log_files_.end(), log_path) == log_files_.end()) {
        log_files_.push_back(log_path);
      }
      std::string config =
          "ServerType standalone\n"
          "ServerName \"Atualiza test server\"\n"
          "DefaultAddress 127.0.0.1\n"
          "SocketBindTight on\n"
          "UseIPv6 off\n"
          "Port " +
          port +
          "\n"
          "PassivePorts " +
          first_passive + " " + last_passive +
          "\n"
          "User " +
          session.user +
          "\n"
          "Group " +
          session.group +
          "\n"
          "Umask 022\n"
          "MaxInstances 100\n"
          "PidFile " +
          folder_ +
          "/proftpd.pid\n"
          "ScoreboardFile " +
          folder_ +
          "/proftpd.scoreboard\n"
          "SystemLog " +
          log_path +
          "\n"
          "TransferLog none\n"
          "WtmpLog off\n"
          "UseReverseDNS off\n"
          "ControlsEngine off\n"
          // mod_delay would stretch every login to hide timing differences.
          "DelayEngine off\n"
          "AuthOrder mod_auth_file.c\n"
          "AuthUserFile " +
          passwd_path +
          "\n"
          "AuthGroupFile " +
          group_path +
          "\n"
          "RequireValidShell off\n"
          // mod_lang lists UTF8 (and LANG) in FEAT.
          "LangEngine " +
          (options_.utf8 ? "on" : "off") + "\n";
      // Without root there is no chroot: the session starts in its home folder, root/.
      if (privileged) config += "DefaultRoot ~\n";
      if (options_.mode_z) {
        config += "ModulePath " + prefix +
                  "/lib/proftpd\n"
                  "LoadModule mod_deflate.c\n"
                  "DeflateEngine on\n"
                  "DeflateLog " +
                  log_path + "\n";
      }
      const std::string config_path = folder_ + "/proftpd.conf";
      WriteFile(config_path, config, 0600);
      // -n: stay in the foreground, so that the pid we hold is the server's.
      return {binary, "-n", "-c", config_path};
    }
  }
  Fail("unknown server kind");
}

void RealFtpServer::Stop() {
  if (pid_ <= 0) return;
  if (kill(-pid_, SIGTERM) != 0) kill(pid_, SIGTERM);
  atualiza::testing::WaitFor([this] { return Ended(pid_); }, kStopDeadline, kRetryInterval);
  // Whatever is left of the group (sessions still serving a client, or a server that ignored
  // SIGTERM) goes now, while the unreaped leader keeps the group id ours.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::size_t RealFtpServer::Kill() {
  if (pid_ <= 0) return 0;
  const std::vector<pid_t> sessions = Descendants(pid_);
  for (pid_t session : sessions) kill(session, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return sessions.size();
}

RealFtpServer::~RealFtpServer() {
  Stop();
  // The folder goes with scratch_, once the server has stopped.
}

bool RealFtpServer::Running() const { return pid_ > 0 && !Ended(pid_); }

std::string RealFtpServer::Log() const {
  std::string log;
  for (const std::string& path : log_files_) {
    log += "--- " + path + " ---\n" + ReadFileOrEmpty(path);
    if (!log.empty() && log.back() != '\n') log += '\n';
  }
  return log;
}

namespace {

// `relative_path` must stay under the server's folder; returns the full path after creating
// the folders on the way, each readable by the account.
std::string PrepareUnder(const std::string& root, std::string_view relative_path) {
  const fs::path relative(relative_path);
  if (relative.empty() || relative.is_absolute() ||
      std::any_of(relative.begin(), relative.end(),
                  [](const fs::path& part) { return part == ".." || part == "."; })) {
    throw std::invalid_argument("not a plain relative path under the server's root: " +
                                std::string(relative_path));
  }
  std::string path = root;
  const fs::path parent = relative.parent_path();
  for (const fs::path& part : parent) {
    path += "/" + part.string();
    MakeFolder(path);
  }
  return path + "/" + relative.filename().string();
}

}  // namespace

std::string RealFtpServer::PutFile(std::string_view relative_path, std::string_view bytes) const {
  const std::string path = PrepareUnder(root_, relative_path);
  WriteFile(path, bytes, 0644);
  return path;
}

std::string RealFtpServer::PutPatternFile(std::string_view relative_path, std::uint64_t size,
                                          std::uint32_t seed) const {
  const std::string path = PrepareUnder(root_, relative_path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + path + ": " + ErrnoText(errno));
  std::uint32_t state = seed != 0 ? seed : 1;  // xorshift32 never leaves 0
  std::vector<std::uint32_t> block(1 << 18);   // 1 MiB
  std::uint64_t written = 0;
  while (written < size) {
    for (std::uint32_t& word : block) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      word = state;
    }
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - written, block.size() * 4));
    const char* data = reinterpret_cast<const char*>(block.data());
    std::size_t done = 0;
    while (done < chunk) {
      const ssize_t n = write(fd, data + done, chunk - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        close(fd);
        Fail("cannot write " + path + " at byte " + std::to_string(written + done) + ": " +
             ErrnoText(error));
      }
      done += static_cast<std::size_t>(n);
    }
    written += chunk;
  }
  fchmod(fd, 0644);
  if (close(fd) != 0) Fail("cannot write " + path + ": " + ErrnoText(errno));
  return path;
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("RunProgram: no program");
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) Fail("pipe: " + ErrnoText(errno));
  std::vector<char*> args = ArgvPointers(argv);
  const pid_t pid = fork();
  if (pid == 0) {
    ResetSignalsInChild();
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0) dup2(null_input, 0);
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    CloseInheritedInChild();
    execvp(args[0], args.data());
    ExecFailedInChild(args[0]);
  }
  const int fork_error = errno;
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    Fail("cannot start " + argv[0] + ": fork: " + ErrnoText(fork_error));
  }
  ProgramResult result;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid for " + argv[0] + ": " + ErrnoText(errno));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace atualiza::ftp::test_support

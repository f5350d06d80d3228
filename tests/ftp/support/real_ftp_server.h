// Real FTP servers for the FTP client's tests and benchmarks: vsftpd, pure-ftpd and proftpd as
// Debian ships them, each started on 127.0.0.1 on a free port with a temporary configuration,
// account and folder, and stopped again when the object goes away.
//
// scripts/deps/ftp.sh puts them in place: vsftpd is the installed package, pure-ftpd and
// proftpd-core are unpacked from their .deb files into /opt/atualiza-ftp-servers/<package>
// (ATUALIZA_FTP_SERVERS_DIR in the environment names another folder).
//
// The servers are Linux programs. On Linux the harness starts them as children of the test
// (real_ftp_server_posix.cc). A Windows test program, which runs under Wine, has the same
// interface (real_ftp_server_win32.cc): each server is started and served by
// atualiza-ftp-server-agent, a Linux program of the harness that the test starts through Wine
// (ftp_server_agent_main.cc, which tells how); the paths it answers (root(), PutFile) are the
// Windows names Wine gives the Linux paths (Z:/tmp/...).
//
//   auto server = RealFtpServer::Start(RealFtpServer::Kind::kProftpd, {.mode_z = true});
//   server->PutFile("update/list.txt", "...");
//   // log in to 127.0.0.1:server->port() as server->user() / server->password(),
//   // RETR update/list.txt
//
// Every account's password is hashed with sha512crypt, so logins stay cheap for the server and
// a benchmark measures the client rather than the server's password hashing.
//
// What a client meets with these servers (seen with Debian 12's builds):
//  - pure-ftpd's greeting, 150 and 226 replies take several lines ("220-..." up to "220 ...").
//  - proftpd sends the 226 after a RETR only once the client has closed the data connection;
//    a client that waits for the 226 first waits for proftpd's linger time-out (about 10 s).
//  - proftpd greets a connection that comes right after a session ended up to about 0.2 s late
//    (its main process pauses while it reaps the session).
//  - A wrong password is answered 530 after a pause: about 2 s with vsftpd (PAM), several
//    seconds with pure-ftpd.
//  - vsftpd answers a broken set-up with "500 OOPS: ..." instead of the greeting or after PASS.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::testing {
class Sandbox;
}  // namespace atualiza::testing

namespace atualiza::ftp::test_support {

// The server cannot run in this environment (for example it needs root); tests skip with the
// message. A server that is missing or fails to start raises std::runtime_error instead.
class FtpServerUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RealFtpServerOptions {
  // proftpd only ("DeflateEngine on" with mod_deflate): FEAT lists "MODE Z" and MODE Z
  // transfers are compressed. Asking for it with another server is a std::invalid_argument.
  bool mode_z = false;
  // FEAT lists "UTF8" (vsftpd: utf8_filesystem, proftpd: mod_lang). Debian's pure-ftpd is
  // built without RFC 2640 conversion and always lists it; file names pass through as bytes
  // in every case.
  bool utf8 = true;
  // Size of the passive port range, found free on 127.0.0.1 at start, below the kernel's
  // ephemeral ports so that it does not meet the control ports of other servers.
  int passive_ports = 32;
};

class RealFtpServer {
 public:
  enum class Kind { kVsftpd, kPureFtpd, kProftpd };

  using Options = RealFtpServerOptions;

  static std::string_view Name(Kind kind);  // "vsftpd", "pure-ftpd", "proftpd"
  // The kind of that name; false when there is none.
  static bool KindNamed(std::string_view name, Kind* kind);

  // Empty when `kind` can run here; otherwise why not, for GTEST_SKIP. vsftpd and pure-ftpd
  // need root: vsftpd checks passwords through PAM as root, and pure-ftpd answers 421 to every
  // login when it cannot set the session's groups. proftpd also runs without root, then
  // without chroot: chrooted() is false and the session sees root() by its full path. A Windows
  // test program outside Wine has no Linux to run any of them on.
  static std::string WhyUnavailable(Kind kind);

  // Starts the server and returns once it has sent its greeting. Throws FtpServerUnavailable
  // when WhyUnavailable(kind) is not empty, std::runtime_error (with the server's own output)
  // when it is not installed or does not start, std::invalid_argument for options the server
  // does not have.
  static std::unique_ptr<RealFtpServer> Start(Kind kind, const Options& options = {});

  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;
  // Stops the server (its whole process group, by the pid it was started with), waits for it
  // and removes its temporary folder.
  ~RealFtpServer();

  Kind kind() const { return kind_; }
  std::string_view name() const { return Name(kind_); }
  const Options& options() const { return options_; }
  const std::string& host() const { return host_; }  // "127.0.0.1"
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The folder the account logs in to; tests put the files to download here (PutFile).
  const std::string& root() const { return root_; }
  // Whether the session sees root() as "/". When false it starts in root() but sees the
  // machine's real paths (proftpd without root).
  bool chrooted() const { return chrooted_; }
  int first_passive_port() const { return first_passive_port_; }
  int last_passive_port() const { return last_passive_port_; }
  pid_t pid() const { return pid_; }  // the Linux process id (also from Windows)

  // ftp://user:password@127.0.0.1:port/ followed by `path` (relative to the login folder),
  // percent-encoded byte by byte as URLs for curl and lftp need it.
  std::string Url(std::string_view path = "") const;

  // Writes a file under root() (folders created as needed), readable by the account whatever
  // the umask. Returns its full path.
  std::string PutFile(std::string_view relative_path, std::string_view bytes) const;
  // The same with `size` bytes of a repeatable pseudo-random pattern, written in blocks, for
  // files too large to hold in memory.
  std::string PutPatternFile(std::string_view relative_path, std::uint64_t size,
                             std::uint32_t seed = 1) const;

  // Kills the server and every process serving a session for it, at any depth, at once, as a
  // crash would (SIGKILL, by their pids: vsftpd runs each session in a session group of its own,
  // out of reach of a signal to the server's group; pure-ftpd serves one in a process of its own
  // with a privileged helper beneath it; proftpd in a process forked for it). Returns how many
  // session processes there were. The folder stays until the object goes.
  std::size_t Kill();
  // Whether the server process is still running.
  bool Running() const;
  // The server's own output so far: its standard output, error and input (vsftpd writes its
  // start-up errors to file descriptor 0) and its log file where it has one.
  std::string Log() const;

 private:
  RealFtpServer() = default;
  // Writes the configuration for the current port and passive range; returns the command line.
  std::vector<std::string> Configure(const std::string& binary, const std::string& prefix);
  void Stop();

  Kind kind_ = Kind::kProftpd;
  Options options_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string user_;
  std::string password_;
  std::unique_ptr<atualiza::testing::Sandbox> scratch_;  // configuration, logs, root/
  std::string folder_;                                   // its path
  std::string root_;
  bool chrooted_ = true;
  int first_passive_port_ = 0;
  int last_passive_port_ = 0;
  pid_t pid_ = -1;
  std::vector<std::string> log_files_;
  // Windows: the connection to the agent that serves this server (defined in
  // real_ftp_server_win32.cc; a shared_ptr, which needs the type only where it is made).
  class AgentLink;
  std::shared_ptr<AgentLink> agent_;
};

inline std::ostream& operator<<(std::ostream& out, RealFtpServer::Kind kind) {
  return out << RealFtpServer::Name(kind);
}

#ifndef _WIN32
// Runs a program to its end (no shell), with standard output and error together in `output`.
// (POSIX systems only.)
struct ProgramResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  std::string output;
};
ProgramResult RunProgram(const std::vector<std::string>& argv);
#endif

}  // namespace atualiza::ftp::test_support

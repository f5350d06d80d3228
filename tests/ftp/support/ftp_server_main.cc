// atualiza-test-ftp-server: starts one real FTP server on 127.0.0.1 for benchmarks and demos.
//
//   atualiza-test-ftp-server vsftpd|pure-ftpd|proftpd [--mode-z] [--no-utf8]
//
// Prints "PORT USER PASSWORD ROOT" on one line once the server greets, then runs until it gets
// SIGTERM, SIGINT or SIGHUP, when it stops the server and removes its folder (files put in ROOT
// go with it). Exit status: 0 after a signal, 77 when the server cannot run here (for example
// it needs root; the reason goes to standard error), 2 for a bad command line, 1 otherwise.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>

#include "ftp/support/real_ftp_server.h"

namespace {

using atualiza::ftp::test_support::FtpServerUnavailable;
using atualiza::ftp::test_support::RealFtpServer;

int Usage() {
  std::cerr << "usage: atualiza-test-ftp-server vsftpd|pure-ftpd|proftpd [--mode-z] "
               "[--no-utf8]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  RealFtpServer::Kind kind;
  const std::string name = argv[1];
  if (name == "vsftpd") {
    kind = RealFtpServer::Kind::kVsftpd;
  } else if (name == "pure-ftpd") {
    kind = RealFtpServer::Kind::kPureFtpd;
  } else if (name == "proftpd") {
    kind = RealFtpServer::Kind::kProftpd;
  } else {
    std::cerr << "unknown server '" << name << "'\n";
    return Usage();
  }
  RealFtpServer::Options options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mode-z") == 0) {
      options.mode_z = true;
    } else if (std::strcmp(argv[i], "--no-utf8") == 0) {
      options.utf8 = false;
    } else {
      std::cerr << "unknown option '" << argv[i] << "'\n";
      return Usage();
    }
  }

  // Blocked before the server starts, so that a signal arriving at any time is taken by
  // sigtimedwait below and the server is still stopped and its folder removed.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    const auto server = RealFtpServer::Start(kind, options);
    std::cout << server->port() << ' ' << server->user() << ' ' << server->password() << ' '
              << server->root() << std::endl;
    while (true) {
      const timespec one_second{1, 0};
      if (sigtimedwait(&stop_signals, nullptr, &one_second) > 0) return 0;
      if (!server->Running()) {
        std::cerr << server->name() << " stopped by itself\n" << server->Log();
        return 1;
      }
    }
  } catch (const FtpServerUnavailable& e) {
    std::cerr << e.what() << '\n';
    return 77;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}

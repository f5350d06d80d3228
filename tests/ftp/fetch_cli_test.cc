// atualiza-cli fetch against the scripted server: what it sends, what it writes, how it reports
// failures (class name and message, exit status 1) and bad command lines (exit status 2).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <optional>

#include "ftp/support/real_ftp_server.h"
#include "ftp/support/scripted_ftp_server.h"
#include "platform/files.h"
#include "support/sandbox.h"

namespace atualiza::ftp::testing {
namespace {

using atualiza::testing::Sandbox;
using test_support::ProgramResult;
using test_support::RunProgram;

std::string Url(std::uint16_t port, const std::string& path) {
  return "ftp://user:secret@127.0.0.1:" + std::to_string(port) + "/" + path;
}

ProgramResult Fetch(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ATUALIZA_CLI, "fetch"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

TEST(FetchCommandTest, DownloadsTheFileWithTheUpdatersSession) {
  const std::string bytes(100000, 'u');
  ScriptedFtpServer server([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServeRetrieve("dir/file name.bin", bytes);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  Sandbox sandbox;
  ProgramResult result = Fetch({Url(server.Port(), "dir/file%20name.bin"), sandbox / "out.bin"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "out.bin"), bytes);
  EXPECT_NE(result.output.find("received 97.7 KiB"), std::string::npos) << result.output;
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Transcript(), (Lines{"USER user", "PASS secret", "FEAT", "TYPE I", "SYST",
                                        "TYPE I", "PASV", "RETR dir/file name.bin", "QUIT"}));
}

TEST(FetchCommandTest, ModeZIsAskedForWhenOffered) {
  const std::string text(50000, 'z');
  std::string wire(compressBound(text.size()), '\0');
  uLongf wire_size = wire.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(wire.data()), &wire_size,
                      reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
            Z_OK);
  wire.resize(wire_size);
  ScriptedFtpServer server([&](FtpPeer& peer) {
    peer.ServeSession({"MODE Z"});
    peer.Play({{"MODE Z", "200 MODE Z ok."}});
    peer.ServeRetrieve("list.txt", wire);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  Sandbox sandbox;
  ProgramResult result = Fetch({"--mode-z", Url(server.Port(), "list.txt"), sandbox / "list"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(platform::ReadFileBytes(sandbox / "list") == text);
  EXPECT_EQ(server.Finish(), "");
}

TEST(FetchCommandTest, FailuresPrintClassAndMessage) {
  ScriptedFtpServer server(
      {[](FtpPeer& peer) {
         peer.ServeSession();
         peer.ServePassive();
         peer.Play({{"RETR missing.zip", "550 Failed to open file."}, {"QUIT", "221 Goodbye."}});
       },
       [](FtpPeer& peer) {
         peer.Respond({{"PASS ", "530 Login incorrect."}});
       }});
  Sandbox sandbox;
  ProgramResult missing = Fetch({Url(server.Port(), "missing.zip"), sandbox / "m"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("ENetReplyRFCError (550): Failed to open file.\n"),
            std::string::npos)
      << missing.output;
  ProgramResult login = Fetch({Url(server.Port(), "x"), sandbox / "x"});
  EXPECT_EQ(login.exit_code, 1);
  EXPECT_NE(login.output.find("ENetReplyRFCError (530): Login incorrect.\n"), std::string::npos)
      << login.output;
  EXPECT_EQ(server.Finish(), "");

  platform::WriteFileBytes(sandbox / "exists", "keep");
  ScriptedFtpServer again([](FtpPeer& peer) { peer.Respond(); });
  ProgramResult exists = Fetch({Url(again.Port(), "f"), sandbox / "exists"});
  EXPECT_EQ(exists.exit_code, 1);
  EXPECT_NE(exists.output.find("ENetFTPFileAlreadyExists: Destination file already exists."),
            std::string::npos)
      << exists.output;
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "exists"), "keep");
  EXPECT_EQ(again.Finish(), "");

  ProgramResult refused =
      Fetch({"--timeout", "2000", Url(net::testing::UnusedLoopbackPort(), "f"), sandbox / "r"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find("ENetSocketError (10061): "), std::string::npos) << refused.output;
}

// Where the password comes from when the URL does not hold it: ATUALIZA_FTP_PASSWORD, then
// $HOME/.netrc, then the anonymous login. The server refuses every login, so each run ends after
// PASS and the transcript shows which account and password were sent.
TEST(FetchCommandTest, PasswordsComeFromTheUrlTheEnvironmentOrNetrc) {
  struct Case {
    const char* name;
    std::string userinfo;  // before the '@' of the URL; empty: no user at all
    std::optional<std::string> variable;
    std::optional<std::string> netrc;
    mode_t netrc_mode;
    std::string output;  // expected in the output
    Lines sent;          // empty: the run must not connect at all
  };
  const std::string kNetrc =
      "machine elsewhere login user password wrong\n"
      "machine 127.0.0.1 login other password not-mine\n"
      "machine 127.0.0.1\n  login user\n  password from-netrc\n";
  const std::vector<Case> cases = {
      {"variable", "user", "from-env", std::nullopt, 0600, "(530)", {"USER user", "PASS from-env"}},
      {"netrc", "user", std::nullopt, kNetrc, 0600, "(530)", {"USER user", "PASS from-netrc"}},
      {"variable before netrc",
       "user",
       "from-env",
       kNetrc,
       0600,
       "(530)",
       {"USER user", "PASS from-env"}},
      {"url before both",
       "user:from-url",
       "from-env",
       kNetrc,
       0600,
       "(530)",
       {"USER user", "PASS from-url"}},
      {"netrc account without a user in the url",
       "",
       "from-env",
       "machine 127.0.0.1 login netrc-user password \"two words\"\n",
       0600,
       "(530)",
       {"USER netrc-user", "PASS two words"}},
      {"netrc default entry",
       "",
       std::nullopt,
       "machine elsewhere login x password y\ndefault login any password any-pass\n",
       0400,
       "(530)",
       {"USER any", "PASS any-pass"}},
      {"anonymous",
       "",
       "from-env",
       std::nullopt,
       0600,
       "(530)",
       {"USER anonymous", "PASS anonymous@"}},
      {"netrc readable by others",
       "user",
       std::nullopt,
       kNetrc,
       0644,
       "/.netrc may be read by other users (mode 0644)",
       {}},
      {"netrc readable by the group",
       "",
       std::nullopt,
       kNetrc,
       0640,
       "/.netrc may be read by other users (mode 0640)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFtpServer server([](FtpPeer& peer) {
      peer.Play({{"", "220 Scripted server ready"},
                 {"USER *", "331 Please specify the password."},
                 {"PASS *", "530 Login incorrect."}});
    });
    Sandbox home;
    if (c.netrc) {
      platform::WriteFileBytes(home / ".netrc", *c.netrc);
      ASSERT_EQ(chmod((home / ".netrc").c_str(), c.netrc_mode), 0);
    }
    std::vector<std::string> argv = {"env", "-u", "ATUALIZA_FTP_PASSWORD", "HOME=" + home.path()};
    if (c.variable) argv.push_back("ATUALIZA_FTP_PASSWORD=" + *c.variable);
    const std::string at = c.userinfo.empty() ? "" : c.userinfo + "@";
    const std::string base = "ftp://" + at + "127.0.0.1:" + std::to_string(server.Port());
    argv.insert(argv.end(), {ATUALIZA_CLI, "fetch", base + "/f", home / "out"});
    ProgramResult result = RunProgram(argv);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    Lines sent = c.sent;
    if (sent.empty()) {
      // Had the refused run connected, it would have taken the server's only connection.
      ProgramResult probe = Fetch(
          {"--timeout", "5000",
           "ftp://probe:probe@127.0.0.1:" + std::to_string(server.Port()) + "/f", home / "probe"});
      EXPECT_EQ(probe.exit_code, 1) << probe.output;
      sent = {"USER probe", "PASS probe"};
    }
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Transcript(), sent);
  }
}

TEST(FetchCommandTest, BadCommandLinesAreUsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"ftp://h/f"},
                                             {"http://h/f", "out"},
                                             {"ftp://h/", "out"},
                                             {"ftp://h:0/f", "out"},
                                             {"ftp://h:99999/f", "out"},
                                             {"ftp://u:p%zz@h/f", "out"},
                                             {"--timeout", "abc", "ftp://h/f", "out"},
                                             {"--timeout", "0", "ftp://h/f", "out"},
                                             {"--timeout", "-5", "ftp://h/f", "out"},
                                             {"--timeout", "2147483648", "ftp://h/f", "out"},
                                             {"ftp://h/f", "out", "--timeout"},
                                             {"--bogus", "ftp://h/f", "out"}}) {
    ProgramResult result = Fetch(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args) << result.output;
    EXPECT_NE(result.output.find("usage: atualiza-cli fetch"), std::string::npos);
  }
}

}  // namespace
}  // namespace atualiza::ftp::testing

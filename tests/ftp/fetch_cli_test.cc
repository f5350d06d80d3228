// atualiza-cli fetch against the scripted server: what it sends, what it writes, how it reports
// failures (class name and message, exit status 1) and bad command lines (exit status 2).
#include <gtest/gtest.h>
#include <zlib.h>

#include "ftp/support/real_ftp_server.h"
#include "ftp/support/scripted_ftp_server.h"
#include "platform/files.h"
#include "platform/support/sandbox.h"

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
         peer.Play({{"PASV", ""}});
         peer.ListenPassive();
         peer.Reply(peer.PassiveReply());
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
                                             {"--bogus", "ftp://h/f", "out"}}) {
    ProgramResult result = Fetch(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args) << result.output;
    EXPECT_NE(result.output.find("usage: atualiza-cli fetch"), std::string::npos);
  }
}

}  // namespace
}  // namespace atualiza::ftp::testing

// The FTP client against the servers makers actually run (vsftpd, pure-ftpd, proftpd from
// Debian, started on 127.0.0.1 by the test harness): sessions, downloads of every size, refusals,
// wrong passwords, non-ASCII names, extended passive mode, resume, abort, and proftpd's MODE Z.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "ftp/ftp.h"
#include "ftp/support/real_ftp_server.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::ftp::test_support {
namespace {

using atualiza::testing::FileDifference;
using atualiza::testing::Sandbox;
using Kind = RealFtpServer::Kind;

// 64 MiB, i.e. 67,108,864 bytes.
constexpr std::uint64_t kLarge = 64ull << 20;

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  // Test parameter names must be made of letters, digits and underscores, so a hyphen in a server
  // name is erased.
  std::string name(RealFtpServer::Name(info.param));
  std::erase(name, '-');
  return name;
}

// Builds deterministic, highly repetitive text for deflate tests: starting from 7, a linear
// congruential step wraps modulo 2^32, and each line is "program<0..499>  1.0.<0..96>". The text
// is then truncated to exactly size bytes, which may cut the last line.
std::string Compressible(std::size_t size) {
  std::string text;
  std::uint32_t x = 7;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += "program" + std::to_string((x >> 16) % 500) + "  1.0." + std::to_string(x % 97) + "\n";
  }
  text.resize(size);
  return text;
}

class RealServerClientTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    const std::string why = RealFtpServer::WhyUnavailable(GetParam());
    // A non-empty reason means that server cannot run here, and the test is skipped rather than
    // failed.
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Applies every setting before OpenSession, so the login and feature exchange already run in
  // passive binary mode.
  void Connect(TNetFTP& client, const RealFtpServer& server) {
    client.SetHost(server.host());
    client.SetPort(static_cast<std::uint16_t>(server.port()));
    client.SetUsername(server.user());
    client.SetPassword(server.password());
    client.SetPassive(true);
    client.SetTransferType(ftBinary);
    client.SetReadTimeout(30000);
    client.OpenSession();
  }
};

TEST_P(RealServerClientTest, DownloadsFilesOfEverySizeAndSurvivesAMissingOne) {
  auto server = RealFtpServer::Start(GetParam());
  server->PutFile("empty.bin", "");
  server->PutFile("one.bin", "x");
  server->PutPatternFile("hundred.bin", 100000);
  const std::string large = server->PutPatternFile("sub/large.bin", kLarge);
  Sandbox sandbox;
  TNetFTP client;
  std::int64_t begins = 0, ends = 0, last_count = -1;
  client.OnWorkBegin = [&](net::TComponent*, net::TWorkMode, std::int64_t) {
    ++begins;
    // Resetting to 0 at each begin lets the empty file's check pass even if OnWork never reports a
    // count.
    last_count = 0;
  };
  client.OnWork = [&](net::TComponent*, net::TWorkMode, std::int64_t count) { last_count = count; };
  client.OnWorkEnd = [&](net::TComponent*, net::TWorkMode) { ++ends; };
  Connect(client, *server);
  EXPECT_FALSE(client.FeatureLines().empty());
  EXPECT_FALSE(client.SystemDescription().empty());
  EXPECT_EQ(client.GreetingReply().CodeValue(), 220);

  struct File {
    std::string name;
    std::uint64_t size;
  };
  for (const File& file : std::vector<File>{
           {"empty.bin", 0}, {"one.bin", 1}, {"hundred.bin", 100000}, {"sub/large.bin", kLarge}}) {
    SCOPED_TRACE(file.name);
    const std::string local = sandbox / ("got-" + std::to_string(file.size));
    client.RetrieveFile(file.name, local);
    EXPECT_EQ(FileDifference(server->root() + "/" + file.name, local), "");
    // The last progress count must equal the file size, e.g. 100000 for hundred.bin.
    EXPECT_EQ(last_count, static_cast<std::int64_t>(file.size));
  }
  // One begin and one end for each of the four downloads.
  EXPECT_EQ(begins, 4);
  EXPECT_EQ(ends, 4);

  // Turns the expected 550 refusal into an optional, so a download that unexpectedly succeeds is
  // reported by the assertion below.
  auto e = [&]() -> std::optional<net::ENetReplyRFCError> {
    try {
      client.RetrieveFile("missing.zip", sandbox / "missing.zip");
    } catch (const net::ENetReplyRFCError& error) {
      return error;
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(e) << "a missing file was not refused";
  EXPECT_EQ(e->ReplyCode(), 550);
  // The test expects the local path to read back empty after the refused download.
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "missing.zip"), "");

  // A successful download after the refusal shows that the session is still usable.
  client.RetrieveFile("one.bin", sandbox / "again.bin");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "again.bin"), "x");
  client.CloseConnection();
  EXPECT_FALSE(client.IsConnected());
}

TEST_P(RealServerClientTest, WrongPasswordIsRefusedWith530) {
  auto server = RealFtpServer::Start(GetParam());
  TNetFTP client;
  client.SetHost(server->host());
  client.SetPort(static_cast<std::uint16_t>(server->port()));
  client.SetUsername(server->user());
  client.SetPassword(server->password() + "-wrong");
  client.SetPassive(true);
  client.SetReadTimeout(30000);
  try {
    client.OpenSession();
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const net::ENetReplyRFCError& e) {
    EXPECT_EQ(e.ReplyCode(), 530) << e.what();
  }
  // After the refused login, the handler must be either absent or closed.
  EXPECT_FALSE(client.IOHandler() != nullptr && client.IOHandler()->IsOpen());
}

TEST_P(RealServerClientTest, NonAsciiFileNameUnderUtf8) {
  auto server = RealFtpServer::Start(GetParam());
  const std::string name = "atualização-ñandú.txt";
  Sandbox sandbox;
  TNetFTP client;
  Connect(client, *server);
  EXPECT_TRUE(client.HasFeature("UTF8"));
  // The name goes out in UTF-8 once the server accepts "OPTS UTF8 ON" (or "OPTS UTF-8 NLST").
  // Debian's pure-ftpd lists UTF8 but refuses both, so the name goes out one byte per
  // character; its file names are bytes, so the file is found under those bytes.
  const bool utf8 = client.IOHandler()->DefaultByteEncoding() == net::weUTF8;
  EXPECT_EQ(utf8, GetParam() != Kind::kPureFtpd);
  // The file is stored under the exact bytes the client will send: the UTF-8 name, or its
  // conversion to the ANSI code page.
  server->PutFile(utf8 ? name : platform::FromUtf8(name, platform::CodePage::kAnsi), "conteúdo");
  client.RetrieveFile(name, sandbox / "local.txt");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "local.txt"), "conteúdo");
  client.CloseConnection();
}

TEST_P(RealServerClientTest, ExtendedPassiveModeAndResume) {
  auto server = RealFtpServer::Start(GetParam());
  const std::string remote = server->PutPatternFile("resume.bin", 300000);
  const std::string bytes = platform::ReadFileBytes(remote);
  Sandbox sandbox;
  // The local file starts with the first 123,457 of the 300,000 bytes, so the rest must be fetched
  // and appended to produce an exact copy.
  platform::WriteFileBytes(sandbox / "resume.bin", bytes.substr(0, 123457));
  TNetFTP client;
  // Enabled before Connect so the data connections of this session use the extended port command,
  // which ExtendedDataPortInUse then confirms.
  client.SetUseExtensionDataPort(true);
  Connect(client, *server);
  client.RetrieveFile("resume.bin", sandbox / "resume.bin", false, true);
  EXPECT_TRUE(client.ResumeSupported());
  EXPECT_TRUE(client.ExtendedDataPortInUse());
  EXPECT_EQ(FileDifference(remote, sandbox / "resume.bin"), "");
  client.CloseConnection();
}

TEST_P(RealServerClientTest, AbortEndsALargeDownloadAndTheSessionGoesOn) {
  auto server = RealFtpServer::Start(GetParam());
  server->PutPatternFile("large.bin", kLarge);
  server->PutFile("small.txt", "still here");
  Sandbox sandbox;
  TNetFTP client;
  Connect(client, *server);
  bool aborted = false;
  client.OnWork = [&](net::TComponent*, net::TWorkMode, std::int64_t count) {
    // The flag limits the abort to one call, made once at least 1 MiB (1,048,576 bytes) has
    // arrived.
    if (!aborted && count >= 1 << 20) {
      aborted = true;
      client.AbortTransfer();
    }
  };
  // The test expects this call to return rather than throw after an abort, leaving a partial local
  // file.
  client.RetrieveFile("large.bin", sandbox / "large.bin");
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(client.AbortRequested());
  EXPECT_LT(platform::ReadFileBytes(sandbox / "large.bin").size(), kLarge);
  // Cleared so the next transfer runs without the abort handler.
  client.OnWork = nullptr;
  client.RetrieveFile("small.txt", sandbox / "small.txt");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "small.txt"), "still here");
  client.CloseConnection();
}

// Runs every TEST_P above once against each of the three servers.
INSTANTIATE_TEST_SUITE_P(Servers, RealServerClientTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kPureFtpd, Kind::kProftpd),
                         KindName);

class RealServerModeZTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = RealFtpServer::WhyUnavailable(Kind::kProftpd);
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(RealServerModeZTest, ProftpdDeflatesAndTheClientInflates) {
  // Only proftpd is started with MODE Z enabled here.
  auto server = RealFtpServer::Start(Kind::kProftpd, {.mode_z = true});
  const std::string text = Compressible(2 << 20);
  server->PutFile("list.txt", text);
  server->PutFile("empty.txt", "");
  const std::string pattern = server->PutPatternFile("pattern.bin", 5 << 20);
  Sandbox sandbox;
  // Declared before the client, so it is destroyed after the client that holds its address.
  TNetCompressorZLib compressor;
  TNetFTP client;
  client.SetCompressor(&compressor);
  client.SetHost(server->host());
  client.SetPort(static_cast<std::uint16_t>(server->port()));
  client.SetUsername(server->user());
  client.SetPassword(server->password());
  client.SetPassive(true);
  client.SetTransferType(ftBinary);
  client.SetReadTimeout(30000);
  client.OpenSession();
  ASSERT_TRUE(client.HasFeature("MODE"));
  // Switching requires a server that lists MODE among its features, which the assertion above
  // ensures.
  client.SwitchTransferMode(dmDeflate);
  ASSERT_EQ(client.CurrentTransferMode(), dmDeflate);

  std::int64_t received = 0;
  client.OnWork = [&](net::TComponent*, net::TWorkMode, std::int64_t count) { received = count; };
  client.RetrieveFile("list.txt", sandbox / "list.txt");
  // EXPECT_TRUE with == avoids printing two 2 MiB strings if the contents differ.
  EXPECT_TRUE(platform::ReadFileBytes(sandbox / "list.txt") == text);
  // The progress counts what came over the wire: compressed bytes.
  EXPECT_GT(received, 0);
  // For the 2,097,152-byte text, the wire count must stay below 699,050 bytes, a third of the
  // size.
  EXPECT_LT(received, static_cast<std::int64_t>(text.size()) / 3);

  // Pseudo-random pattern data and an empty file must also arrive intact through deflate.
  client.RetrieveFile("pattern.bin", sandbox / "pattern.bin");
  EXPECT_EQ(FileDifference(pattern, sandbox / "pattern.bin"), "");
  client.RetrieveFile("empty.txt", sandbox / "empty.txt");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "empty.txt"), "");

  client.SwitchTransferMode(dmStream);
  EXPECT_EQ(client.CurrentTransferMode(), dmStream);
  // Back in stream mode, the same text must arrive identical without the compressor.
  client.RetrieveFile("list.txt", sandbox / "plain.txt");
  EXPECT_TRUE(platform::ReadFileBytes(sandbox / "plain.txt") == text);
  client.CloseConnection();
}

}  // namespace
}  // namespace atualiza::ftp::test_support

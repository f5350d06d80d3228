// File retrieval against a scripted server: passive replies in their many forms, the data
// connection and its events, refusals, resets, silence, the local destination rules, resume
// and the abort path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "client_fixture.h"
#include "ftp/conversion.h"
#include "ftp/support/platform_differences.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace atualiza::ftp::testing {
namespace {

using atualiza::testing::Sandbox;
using atualiza::testing::WaitFor;

// A fixed seed lets the scripted server and the checks build the same bytes independently.
std::string Pattern(std::size_t size) { return atualiza::testing::PatternBytes(size, 2463534242u); }

// A transcript of six lines or fewer gives an empty list, so a session cut short shows as nothing
// having been sent.
Lines WithoutSession(const Lines& transcript) {
  // The plain session's commands come first: USER, PASS, FEAT, TYPE I, SYST, TYPE I.
  return transcript.size() > 6 ? Lines(transcript.begin() + 6, transcript.end()) : Lines{};
}

// Raises `flag` at the client's first read-work event, after the handler it had.
void FlagFirstWork(TNetFTP& client, std::atomic<bool>& flag) {
  // The previous handler is captured by value and runs first, so an EventRecorder installed
  // earlier still records. The flag is set on every read event; only the first one changes it.
  client.OnWork = [&flag, work = client.OnWork](net::TComponent* sender, net::TWorkMode mode,
                                                std::int64_t count) {
    if (work) work(sender, mode, count);
    if (mode == net::wmRead) flag.store(true);
  };
}

// Sizes 0, 1 and 100000 are instantiated below.
class FtpRetrieveSizeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FtpRetrieveSizeTest, DownloadsTheBytesAndReportsProgressPerChunk) {
  const std::string bytes = Pattern(GetParam());
  Sandbox sandbox;
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServeRetrieve("file.bin", bytes);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  EventRecorder recorder(ftp.client);
  int after_get = 0;
  // Kept to check that the data connection that was created is the one destroyed.
  net::TNetTCPConnection* created = nullptr;
  net::TNetTCPConnection* destroyed = nullptr;
  ftp.client.OnAfterGet = [&](net::TComponent*, net::TNetStream&) { ++after_get; };
  ftp.client.OnDataChannelCreate = [&](net::TComponent*, net::TNetTCPConnection* c) {
    created = c;
  };
  std::optional<net::TNetReceiveRoute> route;
  ftp.client.OnDataChannelDestroy = [&](net::TComponent*, net::TNetTCPConnection* c) {
    destroyed = c;
    // The route is read in the destroy handler because the connection no longer exists once the
    // retrieval returns.
    route = c->IOHandler()->LastReceiveRoute();
  };
  ftp.client.OpenSession();
  // Drops the session's events, so only the retrieval's events are compared.
  recorder.events.clear();
  ftp.client.RetrieveFile("file.bin", sandbox / "file.bin");
  ftp.client.CloseConnection();

  EXPECT_EQ(platform::ReadFileBytes(sandbox / "file.bin"), bytes);
  // A plain file: on Linux the bytes went from the data socket straight into it.
  EXPECT_EQ(route, PlainFileRoute());
  // One "work" per full 32768-byte chunk below the total, then the total. For 100000 that gives
  // 32768, 65536, 98304, 100000. For 0 bytes there is no work event between begin and end.
  std::vector<Event> work = {{"begin", 0, ""}};
  for (std::size_t done = 32768; done < bytes.size(); done += 32768) {
    work.push_back({"work", static_cast<std::int64_t>(done), ""});
  }
  if (!bytes.empty()) work.push_back({"work", static_cast<std::int64_t>(bytes.size()), ""});
  work.push_back({"end", 0, ""});
  EXPECT_EQ(recorder.Work(), work);
  EXPECT_FALSE(recorder.wrong_sender);
  EXPECT_EQ(recorder.Statuses(),
            (std::vector<Event>{Status(net::ftpTransfer, "Starting FTP transfer"),
                                Status(net::ftpReady, "Transfer complete")}));
  EXPECT_EQ(after_get, 1);
  EXPECT_NE(created, nullptr);
  EXPECT_EQ(created, destroyed);
  // The client lets go of the data channel once the transfer ends.
  EXPECT_EQ(ftp.client.DataChannel(), nullptr);
  // An empty Finish means the scripted server met every command it expected.
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()), (Lines{"PASV", "RETR file.bin", "QUIT"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FtpRetrieveSizeTest, ::testing::Values(0, 1, 100000));

struct PasvCase {
  std::string reply;
  std::string host;  // expected; empty when `error` is set
  int port;
  std::string error;  // message of the expected exception
};

TEST(FtpPassiveReplyTest, ReadsTheAddressInEveryFormServersUse) {
  // Port = high * 256 + low: (195, 80) gives 50000, (4, 1) gives 1025, (117, 52) gives 30004. The
  // host is the text of the four fields joined by dots, so "=" and spaces stay in it. 256 and 513
  // keep 0 and 1, giving port 1. A fifth field that is not a number, a missing sixth field or port
  // 0 raises an error. A non-227 reply raises its own text.
  const std::vector<PasvCase> cases = {
      {"227 Entering Passive Mode (192,168,0,10,195,80).", "192.168.0.10", 50000, ""},
      {"227 Entering Passive Mode 10,0,0,1,4,1", "10.0.0.1", 1025, ""},
      {"227 Entering Passive Mode (127,0,0,1,117,52)", "127.0.0.1", 30004, ""},
      {"227 =10,1,2,3,4,2", "=10.1.2.3", 1026, ""},
      // Port fields above 255 keep their low 8 bits.
      {"227 Entering Passive Mode (127,0,0,1,256,513)", "127.0.0.1", 1, ""},
      {"227 Entering Passive Mode ( 10, 0, 0, 1, 4, 1 )", " 10. 0. 0. 1", 1025, ""},
      {"227 Entering Passive Mode (127,0,0,1,x,1)", "", 0, "''x'' is not a valid integer value"},
      {"227 Entering Passive Mode (127,0,0,1,4)", "", 0, "'''' is not a valid integer value"},
      {"227 Entering Passive Mode (127,0,0,1,0,0)", "", 0, "Server sent invalid port number (0,0)"},
      {"500 PASV not understood.", "", 0, "PASV not understood.\r\n"},
  };
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    // Every case, the failing ones too, consumes one PASV reply, so the script stays in step with
    // the loop.
    for (const PasvCase& c : cases) peer.Play({{"PASV", c.reply}});
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  for (const PasvCase& c : cases) {
    SCOPED_TRACE(c.reply);
    if (c.error.empty()) {
      TNetFTP::PassiveAddress address = ftp.client.RequestPassiveAddress();
      EXPECT_EQ(address.host, c.host);
      EXPECT_EQ(address.port, c.port);
    } else {
      try {
        ftp.client.RequestPassiveAddress();
        ADD_FAILURE() << "nothing raised";
      } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
  EXPECT_EQ(ftp.Finish(), "");
}

TEST(FtpPassiveReplyTest, ReadsExtendedPassiveReplies) {
  TNetFTP client;
  client.SetHost("ftp.example.com");
  struct Case {
    std::string text;
    std::string host;
    int port;
  };
  // An empty address field takes the host set on the client. Any delimiter character works,
  // surrounding spaces are trimmed, and spaces around the port are accepted.
  for (const Case& c : std::vector<Case>{
           {"Entering Extended Passive Mode (|||6446|)", "ftp.example.com", 6446},
           {"  Entering Extended Passive Mode (!!!5282!)  ", "ftp.example.com", 5282},
           {"Entering Extended Passive Mode (|1|10.0.0.2|2121|)", "10.0.0.2", 2121},
           {"Entering Extended Passive Mode (||| 65535 |)", "ftp.example.com", 65535},
       }) {
    SCOPED_TRACE(c.text);
    TNetFTP::PassiveAddress address = client.ParseExtendedPassiveReply(c.text);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
           {"(|||0|)", "0"}, {"(|||65536|)", "65536"}, {"(|||abc|)", "abc"}, {"(||||)", ""}}) {
    auto e =
        Raised<ENetFTPServerSentInvalidPort>([&] { client.ParseExtendedPassiveReply(bad.first); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what(), "Server sent invalid port number (" + bad.second + ")");
  }
  // Without the parentheses the reply cannot be read at all, which is a different exception.
  EXPECT_THROW(client.ParseExtendedPassiveReply("Entering Extended Passive Mode |||6446|"),
               ENetFTPUnreadablePassiveReply);
}

TEST(FtpRetrieveTest, ExtendedPassiveModeFallsBackToPasvForTheSession) {
  const std::string bytes = Pattern(1000);
  Sandbox sandbox;
  ScriptedClient ftp([&](FtpPeer& peer) {
    // EPRT and EPSV are listed in FEAT, so the client starts with EPSV.
    peer.ServeSession({"EPRT", "EPSV"});
    peer.Expect("EPSV");
    std::uint16_t port = peer.ListenPassive();
    peer.Reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
    auto data = peer.OpenTransfer("RETR one", "150 Here it comes.");
    data->Send(bytes);
    data->Close();
    peer.Reply("226 Done.");
    // On the second retrieval EPSV is refused. The same retrieval then falls back to PASV, and
    // from then on only PASV is sent.
    peer.Play({{"EPSV", "500 EPSV not understood."}});
    peer.ServeRetrieve("two", bytes);
    peer.ServeRetrieve("three", bytes);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  ftp.client.SetUseExtensionDataPort(true);
  ftp.client.OpenSession();
  EXPECT_TRUE(ftp.client.ExtendedDataPortInUse());
  ftp.client.RetrieveFile("one", sandbox / "one");
  ftp.client.RetrieveFile("two", sandbox / "two");
  EXPECT_FALSE(ftp.client.ExtendedDataPortInUse());
  ftp.client.RetrieveFile("three", sandbox / "three");
  ftp.client.CloseConnection();
  for (const char* name : {"one", "two", "three"}) {
    EXPECT_EQ(platform::ReadFileBytes(sandbox / name), bytes) << name;
  }
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()),
            (Lines{"EPSV", "RETR one", "EPSV", "PASV", "RETR two", "PASV", "RETR three", "QUIT"}));
}

TEST(FtpRetrieveTest, PretIsSentWhenListed) {
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession({"PRET"});
    // PRET carries the whole RETR command and comes before the PASV of the same retrieval.
    peer.Play({{"PRET RETR list.txt", "200 Ready for RETR."}});
    peer.ServeRetrieve("list.txt", "abc");
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  ftp.client.RetrieveFile("list.txt", sandbox / "list.txt");
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "list.txt"), "abc");
}

TEST(FtpRetrieveTest, DataConnectionGoesToTheControlPeerWhateverThePassiveReplyNames) {
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    // An address that leads nowhere: only the port may be used.
    peer.ServePassive("10,255,255,1");
    auto data = peer.OpenTransfer("RETR f");
    data->Send("payload");
    data->Close();
    peer.Reply("226 Done.");
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  ftp.client.RetrieveFile("f", sandbox / "f");
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "f"), "payload");
}

TEST(FtpRetrieveTest, FailedDataConnectReachesTheCallerAtOnceAndTheSessionGoesOn) {
  Sandbox sandbox;
  // A long read time-out: waiting for a final reply would end in ENetReadTimeout, not in the
  // connect error.
  ScriptedClient ftp(
      [&](FtpPeer& peer) {
        peer.ServeSession();
        // The listener is bound to 127.0.0.1 only: a connect to 127.0.0.2 is refused.
        peer.ServePassive("127,0,0,2");
        peer.ServeRetrieve("f", "second try");
        peer.Play({{"QUIT", "221 Goodbye."}});
      },
      60000);
  EventRecorder recorder(ftp.client);
  ftp.client.OpenSession();
  recorder.events.clear();
  ftp.client.SetPassiveUseControlHost(false);
  auto e = Raised<net::ENetSocketError>([&] { ftp.client.RetrieveFile("f", sandbox / "f"); });
  ASSERT_TRUE(e);
  // The connect's own socket error is raised, not a time-out waiting for a reply.
  EXPECT_EQ(e->LastError(), 10061);
  EXPECT_EQ(recorder.Statuses(),
            (std::vector<Event>{Status(net::ftpTransfer, "Starting FTP transfer"),
                                Status(net::ftpAborted, "Transfer aborted")}));
  // The local file was created before the connect failed, and it stays empty.
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "f"), "");
  ftp.client.SetPassiveUseControlHost(true);
  ftp.client.RetrieveFile("f", sandbox / "g");
  ftp.client.CloseConnection();
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "g"), "second try");
  EXPECT_EQ(ftp.server.Finish(), "");
  // The failed attempt sent no RETR, so the transcript shows two PASVs in a row.
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()), (Lines{"PASV", "PASV", "RETR f", "QUIT"}));
}

struct RefusalCase {
  const char* name;
  std::string retr_reply;
  int code;
};

class FtpRefusedRetrieveTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FtpRefusedRetrieveTest, RaisesTheReplyAndTheNextRetrievalWorks) {
  const RefusalCase& c = GetParam();
  Sandbox sandbox;
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    // The refusal comes after PASV, with the data listener already open.
    peer.ServePassive();
    peer.Play({{"RETR missing.zip", c.retr_reply}});
    peer.ServeRetrieve("present.zip", "PK");
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  EventRecorder recorder(ftp.client);
  int after_get = 0;
  ftp.client.OnAfterGet = [&](net::TComponent*, net::TNetStream&) { ++after_get; };
  ftp.client.OpenSession();
  recorder.events.clear();
  auto e = Raised<net::ENetReplyRFCError>(
      [&] { ftp.client.RetrieveFile("missing.zip", sandbox / "missing.zip"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ReplyCode(), c.code);
  // No AfterGet for a refused retrieval.
  EXPECT_EQ(after_get, 0);
  EXPECT_EQ(recorder.Statuses(),
            (std::vector<Event>{Status(net::ftpTransfer, "Starting FTP transfer"),
                                Status(net::ftpAborted, "Transfer aborted")}));
  // The destination was created before RETR and is left empty after the refusal.
  EXPECT_TRUE(platform::FileExists(sandbox / "missing.zip"));
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "missing.zip"), "");
  // Works on the same connection, so the refusal left the control connection in step.
  ftp.client.RetrieveFile("present.zip", sandbox / "present.zip");
  EXPECT_EQ(after_get, 1);
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "present.zip"), "PK");
  EXPECT_EQ(ftp.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FtpRefusedRetrieveTest,
    ::testing::Values(RefusalCase{"Missing550", "550 Failed to open file.", 550},
                      RefusalCase{"Busy450", "450 File unavailable, try later.", 450},
                      RefusalCase{"CannotOpen425", "425 Can't open data connection.", 425}),
    [](const auto& info) { return info.param.name; });

TEST(FtpRetrieveTest, RetrAnswered226DirectlyWaitsForAFinalReply) {
  Sandbox sandbox;
  ConnectedClient ftp(
      [&](FtpPeer& peer) {
        peer.ServeSession();
        peer.ServePassive();
        // 226 comes where a preliminary 1xx reply belongs. The client does not take it as the end,
        // keeps waiting, and the short read time-out turns that wait into ENetReadTimeout.
        peer.Play({{"RETR f", "226 Transfer complete."}, {"QUIT", "221 Goodbye."}});
      },
      300);
  EXPECT_THROW(ftp.client.RetrieveFile("f", sandbox / "f"), net::ENetReadTimeout);
  EXPECT_EQ(ftp.Finish(), "");
}

struct ResetCase {
  const char* name;
  std::string final_reply;
  bool reply_error;  // the final reply's error replaces the socket error
};

class FtpDataResetTest : public ::testing::TestWithParam<ResetCase> {};

// Retrieves "big" into `path`: the final reply's 426 or the reset itself fails it, as `c` says.
// Under Wine the reset reads as the end of the data (see RunningUnderWine), so there a 226
// completes the retrieval with what arrived.
void ExpectRetrievalFailsAsTheCaseSays(TNetFTP& client, const ResetCase& c,
                                       const std::string& path) {
  // Under Wine, with a 226, the reset reads as the end of the data, so no error is expected.
  if (!c.reply_error && RunningUnderWine()) {
    EXPECT_NO_THROW(client.RetrieveFile("big", path));
  } else if (c.reply_error) {
    auto e = Raised<net::ENetReplyRFCError>([&] { client.RetrieveFile("big", path); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ReplyCode(), 426);
  } else {
    auto e = Raised<net::ENetSocketError>([&] { client.RetrieveFile("big", path); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->LastError(), 10054);
  }
}

TEST_P(FtpDataResetTest, ResetFailsTheRetrievalAndKeepsWhatArrived) {
  const ResetCase& c = GetParam();
  // More than one 32 KiB chunk and less than two, so that the reset ends a batch of chunks.
  const std::string bytes = Pattern(40000);
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServePassive();
    peer.Expect("RETR big");
    auto data = peer.AcceptData();
    // The bytes and the reset are all waiting on the client's side before the 150 lets it
    // read them.
    data->Send(bytes);
    // Waits until every byte is delivered before resetting, so the reset cannot destroy data still
    // in flight. The 150 comes only after both.
    EXPECT_TRUE(WaitUntilDelivered(*data));
    data->Reset();
    peer.Reply("150 Go.");
    peer.Reply(c.final_reply);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  RouteRecorder route(ftp.client);
  ExpectRetrievalFailsAsTheCaseSays(ftp.client, c, sandbox / "big");
  // Every byte that arrived before the reset is kept: all of them were in the client's receive
  // buffer before the reset.
  const std::string kept = platform::ReadFileBytes(sandbox / "big");
  EXPECT_EQ(kept.size(), bytes.size());
  EXPECT_TRUE(kept == bytes);
  EXPECT_EQ(route.route, PlainFileRoute());
  EXPECT_EQ(ftp.Finish(), "");
}

// The same while the client is in the middle of moving the bytes into the file (on Linux on the
// zero-copy route): the reset comes once the client's system holds everything sent.
TEST_P(FtpDataResetTest, ResetInTheMiddleOfTheTransferKeepsWhatArrived) {
  const ResetCase& c = GetParam();
  // 2098151 bytes, which is 64 full 32 KiB chunks plus 999. The last work event must still report
  // the final 999.
  const std::string bytes = Pattern(2 * 1024 * 1024 + 999);
  const std::size_t first = 500000;
  std::atomic<bool> progressed{false};
  Sandbox sandbox;
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServePassive();
    auto data = peer.OpenTransfer("RETR big");
    data->Send(bytes.substr(0, first));
    // The rest is sent only after the client reported its first read, so the reset lands while the
    // client is in the middle of the transfer.
    EXPECT_TRUE(WaitFor([&] { return progressed.load(); }));
    data->Send(bytes.substr(first));
    // Every byte is in the client's system before the reset, so all of them must end up in the
    // file.
    EXPECT_TRUE(WaitUntilDelivered(*data));
    data->Reset();
    peer.Reply(c.final_reply);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  EventRecorder recorder(ftp.client);
  FlagFirstWork(ftp.client, progressed);
  RouteRecorder route(ftp.client);
  ftp.client.OpenSession();
  recorder.events.clear();
  ExpectRetrievalFailsAsTheCaseSays(ftp.client, c, sandbox / "big");
  const std::string kept = platform::ReadFileBytes(sandbox / "big");
  EXPECT_EQ(kept.size(), bytes.size());
  EXPECT_TRUE(kept == bytes);
  // Every byte kept was reported, the last part of a chunk too.
  EXPECT_EQ(LastWork(recorder), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(recorder.Work().back(), (Event{"end", 0, ""}));
  EXPECT_EQ(route.route, PlainFileRoute());
  EXPECT_EQ(ftp.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Resets, FtpDataResetTest,
    ::testing::Values(ResetCase{"ServerSays426", "426 Connection closed; transfer aborted.", true},
                      ResetCase{"ServerSays226", "226 Transfer complete.", false}),
    [](const auto& info) { return info.param.name; });

TEST(FtpRetrieveTest, MissingFinalReplyTimesOutWithTheFileWritten) {
  Sandbox sandbox;
  ScriptedClient ftp(
      [&](FtpPeer& peer) {
        peer.ServeSession();
        peer.ServePassive();
        auto data = peer.OpenTransfer("RETR f");
        data->Send("complete");
        data->Close();
        // No final reply is ever sent. The script only waits for QUIT.
        peer.Expect("QUIT");
      },
      300);
  EventRecorder recorder(ftp.client);
  ftp.client.OpenSession();
  recorder.events.clear();
  EXPECT_THROW(ftp.client.RetrieveFile("f", sandbox / "f"), net::ENetReadTimeout);
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "f"), "complete");
  // "Transfer complete" is reported at the end of the data, before the missing final reply times
  // out.
  EXPECT_EQ(recorder.Statuses(),
            (std::vector<Event>{Status(net::ftpTransfer, "Starting FTP transfer"),
                                Status(net::ftpReady, "Transfer complete")}));
  EXPECT_EQ(ftp.Finish(), "");
}

TEST(FtpRetrieveTest, ControlConnectionClosedAfterTheDataIsReported) {
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServePassive();
    auto data = peer.OpenTransfer("RETR f");
    data->Send("complete");
    // The script ends without a final reply, which closes the control connection.
    data->Close();
  });
  EXPECT_THROW(ftp.client.RetrieveFile("f", sandbox / "f"), net::ENetConnClosedGracefully);
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "f"), "complete");
  EXPECT_EQ(ftp.server.Finish(), "");
}

struct DestinationCase {
  const char* name;
  bool existing;
  bool can_overwrite;
  bool resume;
  std::string rest_reply;  // answer to "REST 1"
  std::string expected;    // local file afterwards
  bool already_exists;     // ENetFTPFileAlreadyExists expected
};

class FtpDestinationTest : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(FtpDestinationTest, ChoosesCreateAppendOrRefusal) {
  const DestinationCase& c = GetParam();
  // A resume happens only when it was asked for, the REST 1 probe got 350, and overwriting was not
  // asked for. OverwriteAndResumeRefused has both flags set and gets ENetFTPFileAlreadyExists.
  const bool resumes = c.resume && c.rest_reply.starts_with("350") && !c.can_overwrite;
  Sandbox sandbox;
  const std::string local = sandbox / "f";
  if (c.existing) platform::WriteFileBytes(local, "abc");
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    // The probe (REST 1, then REST 0) runs before any PASV, and only when resume is asked for.
    if (c.resume) peer.Play({{"REST 1", c.rest_reply}, {"REST 0", "350 Restarting at 0."}});
    if (!c.already_exists) {
      peer.ServePassive();
      // The restart offset is the local size: 3 for the existing "abc", 0 when the file does not
      // exist.
      if (resumes) peer.Play({{c.existing ? "REST 3" : "REST 0", "350 Restarting."}});
      auto data = peer.OpenTransfer("RETR f");
      // On a resume the server sends only the part after the offset, so "abc" + "DEF" gives
      // "abcDEF". With no local file the result is just "DEF".
      data->Send(resumes ? "DEF" : "ABCDEF");
      data->Close();
      peer.Reply("226 Done.");
    }
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  // A refusal leaves the local file as it was.
  if (c.already_exists) {
    auto e = Raised<ENetFTPFileAlreadyExists>(
        [&] { ftp.client.RetrieveFile("f", local, c.can_overwrite, c.resume); });
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), "Destination file already exists.");
  } else {
    ftp.client.RetrieveFile("f", local, c.can_overwrite, c.resume);
  }
  EXPECT_EQ(platform::ReadFileBytes(local), c.expected);
  EXPECT_EQ(ftp.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, FtpDestinationTest,
    ::testing::Values(
        DestinationCase{"New", false, false, false, "", "ABCDEF", false},
        DestinationCase{"ExistingRefused", true, false, false, "", "abc", true},
        DestinationCase{"ExistingOverwritten", true, true, false, "", "ABCDEF", false},
        DestinationCase{"Resumed", true, false, true, "350 Restarting at 1.", "abcDEF", false},
        DestinationCase{"ResumeNotSupported", true, false, true, "502 REST not implemented.", "abc",
                        true},
        DestinationCase{"OverwriteAndResumeRefused", true, true, true, "350 Restarting at 1.",
                        "abc", true},
        DestinationCase{"ResumeOfMissingFile", false, false, true, "350 Restarting at 1.", "DEF",
                        false}),
    [](const auto& info) { return info.param.name; });

// RetrieveToStream into a stream that is no file takes the buffered route; the stream is exact
// and every byte is reported. (zero_copy_retrieve_test.cc has a file that refuses the zero-copy
// route on Linux.)
TEST(FtpRetrieveTest, StreamThatIsNoFileGetsEveryByte) {
  const std::string bytes = Pattern(300000);
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServeRetrieve("memory", bytes);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  EventRecorder recorder(ftp.client);
  // RouteRecorder shows which receive route the transfer took.
  RouteRecorder route(ftp.client);
  ftp.client.OpenSession();
  recorder.events.clear();
  // A memory stream has no file behind it, so the zero-copy route cannot be used.
  net::TNetMemoryStream memory;
  ftp.client.RetrieveToStream("memory", memory);
  EXPECT_EQ(route.route, net::TNetReceiveRoute::kBuffered);
  EXPECT_TRUE(memory.Data() == bytes);
  EXPECT_EQ(LastWork(recorder), static_cast<std::int64_t>(bytes.size()));
  ftp.client.CloseConnection();
  EXPECT_EQ(ftp.server.Finish(), "");
}

TEST(FtpRetrieveTest, ResumeSupportIsProbedOncePerClient) {
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    // The script answers one probe only. Two resumed retrievals then show that the answer is kept
    // for the client.
    peer.Play({{"REST 1", "502 No."}, {"REST 0", "502 No."}});
    peer.ServeRetrieve("a", "1");
    peer.ServeRetrieve("b", "2");
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  // The local files do not exist yet, so the refused resume does not make them fail.
  ftp.client.RetrieveFile("a", sandbox / "a", false, true);
  ftp.client.RetrieveFile("b", sandbox / "b", false, true);
  EXPECT_FALSE(ftp.client.ResumeSupported());
  EXPECT_EQ(ftp.Finish(), "");
}

TEST(FtpRetrieveTest, LocalFileThatCannotBeCreatedFailsBeforeAnythingIsSent) {
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) { peer.Respond(); });
  // The folder does not exist, so the local file cannot be created. The transcript shows nothing
  // was sent but QUIT.
  EXPECT_THROW(ftp.client.RetrieveFile("f", sandbox / "no-such-folder/f"), platform::PlatformError);
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()), Lines{"QUIT"});
}

TEST(FtpRetrieveTest, FileNameWithLineBreakIsRefusedBeforeAnythingIsSent) {
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) { peer.Respond(); });
  EXPECT_THROW(ftp.client.RetrieveFile("list.txt\r\nDELE update.zip", sandbox / "f"),
               ENetFTPCommandRefused);
  // The name is checked before the local file is created.
  EXPECT_FALSE(platform::FileExists(sandbox / "f"));
  net::TNetMemoryStream stream;
  // The length argument keeps the NUL inside the string. A plain literal would stop at it.
  EXPECT_THROW(ftp.client.RetrieveToStream(std::string("a\0b", 3), stream), ENetFTPCommandRefused);
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()), Lines{"QUIT"});
}

TEST(FtpRetrieveTest, ActiveModeIsRefusedBeforeAnythingIsSent) {
  ConnectedClient ftp([&](FtpPeer& peer) { peer.Respond(); });
  // Only passive mode is supported, and the check comes before PASV or RETR.
  ftp.client.SetPassive(false);
  net::TNetMemoryStream stream;
  EXPECT_THROW(ftp.client.RetrieveToStream("f", stream), ENetFTPActiveModeUnsupported);
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()), Lines{"QUIT"});
}

struct NameCase {
  const char* name;
  bool utf8;
  std::string wire;  // the RETR line's bytes
};

class FtpFileNameEncodingTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FtpFileNameEncodingTest, SendsTheNameInTheNegotiatedEncoding) {
  const NameCase& c = GetParam();
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    // With UTF8 in FEAT the UTF-8 name goes out unchanged. Without it the name is converted to one
    // byte per character, as the expected wire bytes show.
    peer.ServeSession(c.utf8 ? Lines{"UTF8"} : Lines{});
    peer.ServePassive();
    auto data = peer.OpenTransfer(c.wire);
    data->Close();
    peer.Reply("226 Done.");
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  ftp.client.RetrieveFile("atualização.zip", sandbox / "f");
  EXPECT_EQ(ftp.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, FtpFileNameEncodingTest,
    ::testing::Values(NameCase{"Utf8", true, "RETR atualiza\xc3\xa7\xc3\xa3o.zip"},
                      NameCase{"EightBit", false, "RETR atualiza\xe7\xe3o.zip"}),
    [](const auto& info) { return info.param.name; });

TEST(FtpRetrieveTest, TransferTypeChangesDuringATransferAreIgnored) {
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    // 70000 bytes gives several work events, and each one tries to change the type.
    peer.ServeRetrieve("f", Pattern(70000));
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  ftp.client.OnWork = [&](net::TComponent*, net::TWorkMode, std::int64_t) {
    // The change is ignored: the type stays binary and no TYPE command appears in the transcript.
    ftp.client.SetTransferType(ftASCII);
  };
  ftp.client.RetrieveFile("f", sandbox / "f");
  EXPECT_EQ(ftp.client.TransferType(), ftBinary);
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()), (Lines{"PASV", "RETR f", "QUIT"}));
}

struct AbortCase {
  const char* name;
  std::string answers;  // the server's replies once ABOR arrives
  // -1 stands for ENetReadTimeout; other non-zero values are reply codes.
  int failure;          // 0: the retrieval ends normally; else the ENetReplyRFCError's code,
                        // or -1 for ENetReadTimeout
};

class FtpAbortTest : public ::testing::TestWithParam<AbortCase> {};

TEST_P(FtpAbortTest, AbortFromAnotherThreadEndsTheTransferAndReadsTheAnswers) {
  const AbortCase& c = GetParam();
  Sandbox sandbox;
  ScriptedClient ftp(
      [&](FtpPeer& peer) {
        peer.ServeSession();
        peer.ServePassive();
        auto data = peer.OpenTransfer("RETR big");
        // 65536 bytes, with the data connection held open, so only the abort can end the transfer.
        data->Send(Pattern(65536));
        // The data connection stays open until the client aborts.
        peer.Expect("ABOR");
        data->Close();
        // The answers are several replies separated by "\n" and sent together.
        peer.Reply(c.answers);
        peer.Play({{"NOOP", "200 Still here."}, {"QUIT", "221 Goodbye."}});
      },
      c.failure == -1 ? 300 : 5000);
  EventRecorder recorder(ftp.client);
  ftp.client.OpenSession();
  recorder.events.clear();
  RouteRecorder route(ftp.client);
  // Calls AbortTransfer from its own thread once the first data arrives. Join waits for that
  // thread.
  AbortOnFirstData aborter(ftp.client);
  if (c.failure == 0) {
    EXPECT_NO_THROW(ftp.client.RetrieveFile("big", sandbox / "big"));
  } else if (c.failure == -1) {
    EXPECT_THROW(ftp.client.RetrieveFile("big", sandbox / "big"), net::ENetReadTimeout);
  } else {
    auto e =
        Raised<net::ENetReplyRFCError>([&] { ftp.client.RetrieveFile("big", sandbox / "big"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ReplyCode(), c.failure);
  }
  aborter.Join();
  EXPECT_TRUE(ftp.client.AbortRequested());
  // The abort ended a transfer on the plain file's route, and what it had moved is in the file.
  EXPECT_EQ(route.route, PlainFileRoute());
  const std::string kept = platform::ReadFileBytes(sandbox / "big");
  // At least one full 32768-byte chunk reached the file before the abort. What it holds is a
  // prefix of the sent bytes.
  EXPECT_GE(kept.size(), 32768u);
  EXPECT_TRUE(kept == Pattern(65536).substr(0, kept.size()));
  if (c.failure == 0) {
    EXPECT_EQ(recorder.Statuses(),
              (std::vector<Event>{Status(net::ftpTransfer, "Starting FTP transfer"),
                                  Status(net::ftpReady, "Transfer complete"),
                                  Status(net::ftpAborted, "Transfer aborted")}));
    // The control connection is in step again: the next command gets its own reply.
    EXPECT_EQ(ftp.client.SendCommand("NOOP", 200, net::weASCII), 200);
  } else {
    // No expected code is given. The NOOP is only there to consume the script's 200 after a failed
    // abort, so Finish and the transcript still match.
    ftp.client.SendCommand("NOOP", {}, net::weASCII);
  }
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()),
            (Lines{"PASV", "RETR big", "ABOR", "NOOP", "QUIT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FtpAbortTest,
    ::testing::Values(
        AbortCase{"TransferAbortedThenAbortDone",
                  "426 Connection closed; transfer aborted.\n226 Abort successful.", 0},
        AbortCase{"TransferCompleteThenAbortDone", "226 Transfer complete.\n225 ABOR ok.", 0},
        AbortCase{"TransferCompleteTwice", "226 Transfer complete.\n226 ABOR ok.", 0},
        AbortCase{"NothingToAbort", "225 No transfer to abort.", 0},
        // Only the ABOR is answered, after a statistics line under the transfer's 150.
        AbortCase{"PreliminaryThenAbortOnly",
                  "150 0.004 seconds (measured here), 1214.54 Mbytes per second\n"
                  "226 Since you see this ABOR must've succeeded",
                  0},
        AbortCase{"AbortAnswerMissing", "426 Connection closed; transfer aborted.", -1},
        AbortCase{"AbortRefused", "500 Unknown command.", 500}),
    [](const auto& info) { return info.param.name; });

// An abort from another thread while a retrieval sets up its data connection: the handler is
// made, the data connection not yet connected. The aborting thread learns the moment through a
// relaxed flag, which orders nothing between the two threads (as a user's click orders
// nothing), so ThreadSanitizer sees every access of the two to the transfer's state that the
// transfer lock does not order. The retrieval then sends no RETR: the server answers only the
// ABOR.
TEST(FtpAbortTest, AbortWhileTheDataConnectionIsSetUpSkipsTheCommand) {
  constexpr int kRounds = 200;
  Sandbox sandbox;
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    for (int round = 0; round < kRounds; ++round) {
      peer.ServePassive();
      peer.Expect("ABOR");
      auto data = peer.AcceptData();
      // The data connection is accepted but nothing is sent. Only the 225 answers the round.
      peer.Reply("225 ABOR command successful.");
    }
    peer.Play({{"NOOP", "200 Still here."}, {"QUIT", "221 Goodbye."}});
  });

  // A two-counter handshake. The creating thread raises requested and spins until served catches
  // up, so each round's abort happens while the data channel exists but is not yet connected.
  std::atomic<int> requested{0};
  std::atomic<int> served{0};
  std::atomic<bool> stop{false};
  std::atomic<int> abort_failures{0};
  std::thread aborter([&] {
    while (!stop.load()) {
      if (requested.load(std::memory_order_relaxed) > served.load(std::memory_order_relaxed)) {
        try {
          ftp.client.AbortTransfer();
        } catch (const std::exception&) {
          ++abort_failures;
        }
        // Release pairs with the acquire in the wait below, so the retrieval thread sees the end
        // of AbortTransfer before going on.
        served.fetch_add(1, std::memory_order_release);
      } else {
        std::this_thread::yield();
      }
    }
  });
  int round = 0;
  ftp.client.OnDataChannelCreate = [&](net::TComponent*, net::TNetTCPConnection*) {
    requested.store(++round, std::memory_order_relaxed);
    // Bounded: a missing abort shows in the transcript. Spinning, not sleeping, so that the
    // rounds follow each other closely.
    WaitFor([&] { return served.load(std::memory_order_acquire) >= round; },
            std::chrono::seconds(10), std::chrono::milliseconds(0));
  };
  for (int i = 0; i < kRounds; ++i) {
    try {
      // Overwrite is allowed because every round writes the same local file.
      ftp.client.RetrieveFile("f", sandbox / "f", true);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << i << ": " << e.what();
      break;
    }
    // A round only counts when the abort was registered and its 225 was the last reply read.
    if (!ftp.client.AbortRequested() || ftp.client.LastReply().CodeValue() != 225) {
      ADD_FAILURE() << "round " << i << ": the abort's answer was not read";
      break;
    }
  }
  stop = true;
  aborter.join();
  // No AbortTransfer call may throw in any round.
  EXPECT_EQ(abort_failures.load(), 0);
  // After 200 rounds the control connection must still be in step.
  EXPECT_EQ(ftp.client.SendCommand("NOOP", 200, net::weASCII), 200);
  EXPECT_EQ(ftp.Finish(), "");
  Lines expected;
  // Each round sends PASV and ABOR but never RETR.
  for (int i = 0; i < kRounds; ++i) {
    expected.push_back("PASV");
    expected.push_back("ABOR");
  }
  expected.push_back("NOOP");
  expected.push_back("QUIT");
  EXPECT_EQ(WithoutSession(ftp.server.Transcript()), expected);
}

TEST(FtpAbortTest, AbortWithoutATransferReadsOneAnswer) {
  ConnectedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.Play({{"ABOR", "225 No transfer to abort."}, {"QUIT", "221 Goodbye."}});
  });
  // ABOR is sent even without a transfer, and exactly one reply is read.
  ftp.client.AbortTransfer();
  EXPECT_EQ(ftp.client.LastReply().CodeValue(), 225);
  // With no transfer running, the abort is not recorded as requested.
  EXPECT_FALSE(ftp.client.AbortRequested());
  EXPECT_EQ(ftp.Finish(), "");
}

}  // namespace
}  // namespace atualiza::ftp::testing

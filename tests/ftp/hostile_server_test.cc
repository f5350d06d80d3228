// The client against servers that are broken or hostile: replies that never end, overlong or
// full of odd bytes, floods of continuation lines and of preliminary replies, passive replies
// that name ports nobody should connect to, transfer replies in odd orders, data connections
// that never close and compressed streams that inflate far beyond their size. For every case the
// client either succeeds where the protocol allows it or fails with a clear error, within its
// time-outs, and writes nothing but the destination file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "client_fixture.h"
#include "ftp/compressor.h"
#include "ftp/support/platform_differences.h"
#include "platform/files.h"
#include "support/sandbox.h"

namespace atualiza::ftp::testing {
namespace {

using atualiza::testing::Sandbox;

// Short enough that every case that waits for a time-out ends quickly, long enough for a loaded
// machine to deliver what was sent at once.
constexpr int kTimeout = 500;

// Sends `bytes`, taking a failure for the client having gone away: a client that gives up on a
// flood closes its end while the server is still writing.
void SendUntilRefused(PeerConnection& connection, std::string_view bytes) {
  try {
    connection.Send(bytes);
  } catch (const std::runtime_error&) {
  }
}

// After the hostile part of a script: answers what a client sends on its way out (ABOR, QUIT)
// until it closes the control connection. A client that neither talks nor closes fails the
// script; a reset or a failed write counts as closed.
void AnswerUntilClosed(FtpPeer& peer) {
  for (;;) {
    std::optional<std::string> line;
    try {
      line = peer.ReceiveOrClosed();
    } catch (const std::runtime_error& e) {
      if (std::string_view(e.what()).starts_with("peer: nothing arrived")) throw;
      return;
    }
    if (!line) return;
    const std::string answer = *line == "QUIT"   ? "221 Goodbye."
                               : *line == "ABOR" ? "225 No transfer to abort."
                                                 : "500 Not now.";
    SendUntilRefused(peer.control(), answer + "\r\n");
  }
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 253);
  return bytes;
}

// What a row expects of the client.
struct Outcome {
  // Empty: the call succeeds.
  std::function<bool(const std::exception&)> is_expected;
  std::string message;  // a part of the error's text
  std::string type;     // for the failure message
};

template <typename E>
Outcome Fails(const std::string& message) {
  static_assert(std::is_base_of_v<net::ENetException, E>);
  return {[](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; }, message,
          typeid(E).name()};
}

const Outcome kSucceeds{};

// Runs `call` and checks it against `outcome`; every error the client raises for a server's
// misbehaviour is one of the transport's.
void Check(const Outcome& outcome, const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    if (!outcome.is_expected) {
      ADD_FAILURE() << "raised " << typeid(e).name() << ": " << e.what();
      return;
    }
    EXPECT_TRUE(outcome.is_expected(e))
        << "raised " << typeid(e).name() << ": " << e.what() << "; expected " << outcome.type;
    EXPECT_NE(std::string(e.what()).find(outcome.message), std::string::npos) << e.what();
    return;
  }
  EXPECT_FALSE(outcome.is_expected) << "nothing raised; expected " << outcome.type;
}

// Every file and folder below `root`, relative to it.
std::set<std::string> Contents(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return names;
}

// A client of `script` with these tests' short time-outs, for replies and for data.
class HostileClient : public ScriptedClient {
 public:
  explicit HostileClient(Script script) : ScriptedClient(std::move(script), kTimeout) {
    client.SetTransferTimeout(kTimeout);
  }
};

// ---------------------------------------------------------------------------------------------
// The control connection: the greeting and the login replies.

struct SessionCase {
  const char* name;
  ScriptedFtpServer::Script script;
  Outcome outcome;
};

class FtpHostileSessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(FtpHostileSessionTest, EndsWithinTheTimeOutWithAClearErrorOrALogin) {
  const SessionCase& c = GetParam();
  ScriptedClient ftp(
      [&](FtpPeer& peer) {
        c.script(peer);
        AnswerUntilClosed(peer);
      },
      kTimeout);
  Check(c.outcome, [&] { ftp.client.OpenSession(); });
  // A failed session has closed the connection already.
  EXPECT_EQ(ftp.client.IsConnected(), !c.outcome.is_expected);
  EXPECT_EQ(ftp.Finish(), "");
}

// The rest of a plain login once the greeting was sent.
void Login(FtpPeer& peer, const std::string& password_prompt = "331 Password, please.") {
  peer.Play({{"USER user", password_prompt},
             {"PASS secret", "230 Logged in."},
             {"FEAT", "211 No features"},
             {"TYPE I", "200 Binary."},
             {"SYST", "215 UNIX Type: L8"},
             {"TYPE I", "200 Binary."}});
}

ScriptedFtpServer::Script RawGreeting(const std::string& wire) {
  return [wire](FtpPeer& peer) { SendUntilRefused(peer.control(), wire); };
}

ScriptedFtpServer::Script GreetingThenLogin(const std::string& wire) {
  return [wire](FtpPeer& peer) {
    peer.control().Send(wire);
    Login(peer);
  };
}

std::string ContinuationFlood() {
  // 5 MiB of continuation lines, each well below the line cap, and no final line.
  const std::string line = "220-" + std::string(1020, 'w') + "\r\n";
  std::string flood;
  for (int i = 0; i < 5 * 1024; ++i) flood += line;
  return flood;
}

std::string BlankLines(std::size_t bytes) {
  std::string wire;
  for (std::size_t i = 0; i < bytes / 2; ++i) wire += "\r\n";
  return wire;
}

std::string Preliminaries(int count) {
  std::string wire;
  for (int i = 0; i < count; ++i) wire += "150 Still working on it.\r\n";
  return wire;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpHostileSessionTest,
    ::testing::Values(
        SessionCase{
            "GreetingPastTheLineCap",
            RawGreeting("220 " + std::string(net::TNetIOHandler::kDefaultMaxLineLength + 100, 'x') +
                        "\r\n"),
            Fails<net::ENetReadLnMaxLineLengthExceeded>("Max line length exceeded.")},
        SessionCase{
            "GreetingPastTheLineCapWithoutALineEnd",
            RawGreeting("220 " + std::string(3 * net::TNetIOHandler::kDefaultMaxLineLength, 'x')),
            Fails<net::ENetReadLnMaxLineLengthExceeded>("Max line length exceeded.")},
        SessionCase{"GreetingThatNeverEndsItsLine", RawGreeting("220 Ready, almost"),
                    Fails<net::ENetReadTimeout>("Read timed out.")},
        SessionCase{"GreetingWithNulBytes", GreetingThenLogin(std::string("220 Rea\0dy\0\r\n", 13)),
                    kSucceeds},
        SessionCase{"GreetingWithInvalidUtf8",
                    GreetingThenLogin("220 \xff\xfe\xc3\x28 ready \xed\xa0\x80\r\n"), kSucceeds},
        SessionCase{"PasswordPromptWithNulAndInvalidUtf8",
                    [](FtpPeer& peer) {
                      peer.Reply("220 Ready");
                      peer.Expect("USER user");
                      peer.control().Send(std::string("331 Pass\0word \xff\xc0\xaf\r\n", 19));
                      peer.Play({{"PASS secret", "230 Logged in."},
                                 {"FEAT", "211 No features"},
                                 {"TYPE I", "200 Binary."},
                                 {"SYST", "215 UNIX Type: L8"},
                                 {"TYPE I", "200 Binary."}});
                    },
                    kSucceeds},
        SessionCase{"PasswordPromptPastTheLineCap",
                    [](FtpPeer& peer) {
                      peer.Reply("220 Ready");
                      peer.Expect("USER user");
                      SendUntilRefused(peer.control(), "331 " + std::string(100000, 'p') + "\r\n");
                    },
                    Fails<net::ENetReadLnMaxLineLengthExceeded>("Max line length exceeded.")},
        SessionCase{"FloodOfContinuationLines", RawGreeting(ContinuationFlood()),
                    Fails<net::ENetReplyTooLarge>("without a final line")},
        // Blank lines carry nothing, but reading them is work all the same: 8 MiB of them,
        // twice the bound on a reply, end the reply.
        SessionCase{"FloodOfBlankLines", RawGreeting(BlankLines(8 << 20)),
                    Fails<net::ENetReplyTooLarge>("without a final line")},
        SessionCase{"FloodOfPreliminaryGreetings", RawGreeting(Preliminaries(40)),
                    Fails<net::ENetReplyRFCError>("Still working on it.")},
        SessionCase{"EveryCommandAnsweredWithPreliminaryReplies",
                    [](FtpPeer& peer) {
                      peer.Reply("220 Ready");
                      peer.Expect("USER user");
                      // A command's reply is its first one: a preliminary reply to USER fails
                      // the login at once, whatever follows.
                      SendUntilRefused(peer.control(), Preliminaries(100));
                    },
                    Fails<net::ENetReplyRFCError>("Still working on it.")}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Retrievals: passive replies, the order of the transfer replies, the data connection.

struct RetrieveCase {
  const char* name;
  bool extended;  // EPSV in place of PASV
  // Plays the server's side from the client's PASV/EPSV on.
  ScriptedFtpServer::Script script;
  Outcome outcome;
  std::string kept;  // the file's content afterwards
  bool transfer_command_sent;
};

class FtpHostileRetrieveTest : public ::testing::TestWithParam<RetrieveCase> {};

TEST_P(FtpHostileRetrieveTest, EndsWithinTheTimeOutsAndWritesOnlyTheDestination) {
  const RetrieveCase& c = GetParam();
  Sandbox sandbox;
  HostileClient ftp([&](FtpPeer& peer) {
    peer.ServeSession(c.extended ? Lines{"EPRT", "EPSV"} : Lines{});
    c.script(peer);
    AnswerUntilClosed(peer);
  });
  ftp.client.SetUseExtensionDataPort(c.extended);
  ftp.client.OpenSession();
  Check(c.outcome, [&] { ftp.client.RetrieveFile("f", sandbox / "f"); });
  EXPECT_EQ(ftp.Finish(), "");

  const std::set<std::string> contents = Contents(sandbox.path());
  EXPECT_TRUE(contents.empty() || contents == std::set<std::string>{"f"});
  if (contents.count("f") != 0) {
    EXPECT_TRUE(platform::ReadFileBytes(sandbox / "f") == c.kept);
  } else {
    EXPECT_EQ(c.kept, "");
  }
  const Lines transcript = ftp.server.Transcript();
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "RETR f"),
            c.transfer_command_sent ? 1 : 0);
}

// Answers PASV (or EPSV) with `reply`, nothing more.
ScriptedFtpServer::Script PassiveAnswer(const std::string& command, const std::string& reply) {
  return [=](FtpPeer& peer) {
    peer.Expect(command);
    peer.ListenPassive();
    peer.Reply(reply);
  };
}

// Listens, answers PASV with the listener's port, then hands over to `serve` at the RETR.
ScriptedFtpServer::Script AfterRetr(std::function<void(FtpPeer&)> serve) {
  return [serve = std::move(serve)](FtpPeer& peer) {
    peer.ServePassive();
    peer.Expect("RETR f");
    serve(peer);
  };
}

const std::string kData = Pattern(100000);

std::vector<RetrieveCase> RetrieveCases() {
  std::vector<RetrieveCase> cases = {
      {"PasvPortZero", false, PassiveAnswer("PASV", "227 Entering Passive Mode (127,0,0,1,0,0)"),
       Fails<ENetFTPServerSentInvalidPort>("Server sent invalid port number (0,0)"), "", false},
      {"PasvPortFieldsNegative", false,
       PassiveAnswer("PASV", "227 Entering Passive Mode (127,0,0,1,-1,-1)"),
       Fails<net::ENetSocketError>("Connection refused."), "", false},
      {"PasvPortFieldsGarbage", false,
       PassiveAnswer("PASV", "227 Entering Passive Mode (127,0,0,1,\xff\x01,%n)"),
       Fails<ENetFTPUnreadablePassiveReply>("is not a valid integer value"), "", false},
      {"PasvWithoutPortFields", false, PassiveAnswer("PASV", "227 Entering Passive Mode"),
       Fails<ENetFTPUnreadablePassiveReply>("is not a valid integer value"), "", false},
      {"EpsvPortZero", true, PassiveAnswer("EPSV", "229 Entering Extended Passive Mode (|||0|)"),
       Fails<ENetFTPServerSentInvalidPort>("0"), "", false},
      {"EpsvPort65536", true,
       PassiveAnswer("EPSV", "229 Entering Extended Passive Mode (|||65536|)"),
       Fails<ENetFTPServerSentInvalidPort>("65536"), "", false},
      {"EpsvPortNegative", true,
       PassiveAnswer("EPSV", "229 Entering Extended Passive Mode (|||-21|)"),
       Fails<ENetFTPServerSentInvalidPort>("-21"), "", false},
      {"EpsvPortGarbage", true,
       PassiveAnswer("EPSV", std::string("229 Entering Extended Passive Mode (|||21\0x21|)", 47)),
       Fails<ENetFTPServerSentInvalidPort>("Server sent invalid port number (21"), "", false},
      {"EpsvMixedDelimiters", true,
       PassiveAnswer("EPSV", "229 Entering Extended Passive Mode (|!|2121|)"),
       Fails<ENetFTPServerSentInvalidPort>(""), "", false},
      {"EpsvTooFewDelimiters", true,
       PassiveAnswer("EPSV", "229 Entering Extended Passive Mode (|2121|)"),
       Fails<ENetFTPServerSentInvalidPort>(""), "", false},
      {"EpsvWithoutParentheses", true, PassiveAnswer("EPSV", "229 Entering Extended Passive Mode"),
       Fails<ENetFTPUnreadablePassiveReply>("without an address in parentheses"), "", false},
      // A port on another host: only the port is taken, the data connection goes to the control
      // peer, where the listener is.
      {"PasvNamingAnotherHost", false,
       [](FtpPeer& peer) {
         peer.ServePassive("192,0,2,7");
         auto data = peer.OpenTransfer("RETR f");
         data->Send(kData);
         data->Close();
         peer.Reply("226 Done.");
       },
       kSucceeds, kData, true},
      {"EpsvNamingAnotherHost", true,
       [](FtpPeer& peer) {
         peer.Expect("EPSV");
         peer.Reply("229 Entering Extended Passive Mode (|1|192.0.2.7|" +
                    std::to_string(peer.ListenPassive()) + "|)");
         auto data = peer.OpenTransfer("RETR f");
         data->Send(kData);
         data->Close();
         peer.Reply("226 Done.");
       },
       kSucceeds, kData, true},
      // 226 where the client waits for the 150: the transfer fails, the data are not taken, and
      // the 150 that follows is refused as the final reply.
      {"TransferCompleteBefore150", false, AfterRetr([](FtpPeer& peer) {
         auto data = peer.AcceptData();
         peer.Reply("226 Done.\n150 Go.");
         data->Send(kData);
         data->Close();
       }),
       Fails<net::ENetReplyRFCError>("Go."), "", true},
      // The second 226 answers nothing; the transfer itself is complete.
      {"TransferCompleteTwice", false, AfterRetr([](FtpPeer& peer) {
         auto data = peer.AcceptData();
         peer.Reply("150 Go.");
         data->Send(kData);
         data->Close();
         peer.Reply("226 Done.\n226 Done again.");
       }),
       kSucceeds, kData, true},
      // The data connection is accepted by the system but never served: the transfer time-out
      // ends the wait for data, and the 226 is not taken for a complete download.
      {"TransferCompleteWithoutAnyData", false,
       AfterRetr([](FtpPeer& peer) { peer.Reply("150 Go.\n226 Done."); }),
       Fails<net::ENetReadTimeout>("Read timed out."), "", true},
      // The final reply arrives before the data end: the data are still read to their end.
      {"TransferCompleteBeforeTheDataEnd", false, AfterRetr([](FtpPeer& peer) {
         auto data = peer.AcceptData();
         peer.Reply("150 Go.");
         data->Send(kData.substr(0, 40000));
         peer.Reply("226 Done.");
         data->Send(kData.substr(40000));
         data->Close();
       }),
       kSucceeds, kData, true},
      // The data connection stays open and silent: the transfer time-out ends the retrieval and
      // what arrived is kept.
      {"DataConnectionThatNeverCloses", false, AfterRetr([](FtpPeer& peer) {
         auto data = peer.AcceptData();
         peer.Reply("150 Go.");
         data->Send(kData.substr(0, 70000));
         data->ReceiveUntilClosed();
         peer.Reply("226 Done.");
       }),
       Fails<net::ENetReadTimeout>("Read timed out."), kData.substr(0, 70000), true},
      {"DataConnectionThatNeverClosesAndNoFinalReply", false, AfterRetr([](FtpPeer& peer) {
         auto data = peer.AcceptData();
         peer.Reply("150 Go.");
         data->Send(kData.substr(0, 70000));
         data->ReceiveUntilClosed();
       }),
       Fails<net::ENetReadTimeout>("Read timed out."), kData.substr(0, 70000), true},
      // A final reply that never ends its line after a complete transfer.
      {"FinalReplyThatNeverEndsItsLine", false, AfterRetr([](FtpPeer& peer) {
         auto data = peer.AcceptData();
         peer.Reply("150 Go.");
         data->Send(kData);
         data->Close();
         peer.control().Send("226 Done");
       }),
       Fails<net::ENetReadTimeout>("Read timed out."), kData, true},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpHostileRetrieveTest, ::testing::ValuesIn(RetrieveCases()),
                         [](const auto& info) { return info.param.name; });

// A reply nobody asked for stays in line: it is taken as the answer to the next command, and
// the next retrieval fails on it rather than taking anything for the file.
TEST(FtpHostileRetrieveTest, SecondTransferCompleteNeverPassesForTheNextTransfer) {
  Sandbox sandbox;
  HostileClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServePassive();
    auto data = peer.OpenTransfer("RETR f");
    data->Send(kData);
    data->Close();
    peer.Reply("226 Done.\n226 Done again.");
    peer.ServePassive();
    std::optional<std::string> line = peer.ReceiveOrClosed();
    if (line == "RETR g") {
      auto second = peer.AcceptData();
      peer.Reply("150 Go.");
      second->Send("second file");
      second->Close();
      peer.Reply("226 Done.");
    } else if (line == "QUIT") {
      // The client waits only briefly for this answer (and for the 227 before it, which it
      // never asked for again): it may have closed already.
      SendUntilRefused(peer.control(), "221 Goodbye.\r\n");
    }
    if (line) AnswerUntilClosed(peer);
  });
  ftp.client.OpenSession();
  ftp.client.RetrieveFile("f", sandbox / "f");
  EXPECT_TRUE(platform::ReadFileBytes(sandbox / "f") == kData);
  bool failed = false;
  try {
    ftp.client.RetrieveFile("g", sandbox / "g");
  } catch (const net::ENetReplyRFCError& e) {
    failed = true;
    EXPECT_EQ(e.ReplyCode(), 226);
    EXPECT_STREQ(e.what(), "Done again.\r\n");
  }
  EXPECT_EQ(ftp.Finish(), "");
  if (failed) {
    // Created before the transfer began, and left empty.
    EXPECT_EQ(platform::ReadFileBytes(sandbox / "g"), "");
  } else {
    EXPECT_EQ(platform::ReadFileBytes(sandbox / "g"), "second file");
  }
}

// The answers to an abort are the one place where preliminary replies are skipped, and only
// up to a bound: a server that sends nothing else cannot keep the client reading.
struct AbortFloodCase {
  const char* name;
  int preliminaries;  // sent in answer to ABOR
  std::string final_reply;
  Outcome outcome;
};

class FtpHostileAbortTest : public ::testing::TestWithParam<AbortFloodCase> {};

TEST_P(FtpHostileAbortTest, SkipsPreliminaryAnswersOnlyUpToTheBound) {
  const AbortFloodCase& c = GetParam();
  Sandbox sandbox;
  HostileClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServePassive();
    auto data = peer.OpenTransfer("RETR f");
    data->Send(kData.substr(0, 65536));
    peer.Expect("ABOR");
    data->Close();
    SendUntilRefused(peer.control(), Preliminaries(c.preliminaries) + c.final_reply);
    AnswerUntilClosed(peer);
  });
  ftp.client.OpenSession();
  AbortOnFirstData aborter(ftp.client);
  Check(c.outcome, [&] { ftp.client.RetrieveFile("f", sandbox / "f"); });
  aborter.Join();
  EXPECT_EQ(ftp.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FtpHostileAbortTest,
    ::testing::Values(AbortFloodCase{"AtTheBound", TNetFTP::kMaxSkippedPreliminaryReplies,
                                     "226 Abort successful.\r\n", kSucceeds},
                      AbortFloodCase{"PastTheBound", TNetFTP::kMaxSkippedPreliminaryReplies + 1,
                                     "226 Abort successful.\r\n",
                                     Fails<net::ENetReplyRFCError>("Still working on it.")},
                      AbortFloodCase{"Endless", 5000, "",
                                     Fails<net::ENetReplyRFCError>("Still working on it.")}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// MODE Z: a small stream that inflates to far more than its size.

std::string DeflatedZeros(std::size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string chunk(1 << 16, '\0');
  for (std::size_t done = 0; done < size; done += zeros.size()) {
    const bool last = done + zeros.size() >= size;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(std::min(zeros.size(), size - done));
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && z.avail_in > 0));
  }
  deflateEnd(&z);
  return out;
}

// A download has no declared size, so nothing bounds what a stream inflates to but the server
// ending it: the file grows as the stream says while the client's memory stays flat.
TEST(FtpHostileCompressedTest, InflationBombGrowsTheFileButNotTheMemory) {
  constexpr std::size_t kInflated = 64u << 20;
  const std::string wire = DeflatedZeros(kInflated);
  ASSERT_LT(wire.size(), kInflated / 500);
  Sandbox sandbox;
  TNetCompressorZLib compressor;
  HostileClient ftp([&](FtpPeer& peer) {
    peer.ServeSession({"MODE Z"});
    peer.Play({{"MODE Z", "200 MODE Z ok."}});
    peer.ServeRetrieve("f", wire);
    AnswerUntilClosed(peer);
  });
  ftp.client.SetCompressor(&compressor);
  ftp.client.OpenSession();
  ftp.client.SwitchTransferMode(dmDeflate);
  ASSERT_EQ(ftp.client.CurrentTransferMode(), dmDeflate);
  const long growth = PeakResidentGrowthKiB([&] { ftp.client.RetrieveFile("f", sandbox / "f"); });
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(Contents(sandbox.path()), std::set<std::string>{"f"});
  EXPECT_EQ(std::filesystem::file_size(sandbox / "f"), kInflated);
  std::ifstream file(sandbox / "f", std::ios::binary);
  std::string block(1 << 20, 'x');
  bool zeros = true;
  while (zeros && file.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    zeros = block.find_first_not_of('\0') == std::string::npos;
  }
  EXPECT_TRUE(zeros);
  if (growth >= 0) {
    // The output is 64 MiB; the client holds a few chunks of it at a time.
    EXPECT_LT(growth, 16 * 1024) << "peak resident size grew by " << growth << " KiB";
  } else {
    GTEST_SKIP() << "this system does not report the peak resident size";
  }
}

}  // namespace
}  // namespace atualiza::ftp::testing

// The control session against a scripted server: greeting forms, the login dialogue for every
// firewall variant, features, SYST and SITE ZONE, the transfer type, the close path, and the
// settings' rules.
#include <gtest/gtest.h>

#include <cmath>

#include "client_fixture.h"
#include "ftp/conversion.h"
#include "ftp/otp.h"
#include "memory_io_handler.h"
#include "scripted_peer.h"

namespace atualiza::ftp::testing {
namespace {

// Key for the scripted server's FEAT rule. Rules match the start of a command: the single "OPTS "
// rule in Utf8BothRefused answers both OPTS lines.
constexpr const char* kFeat = "FEAT";

// The commands the updater's session sends after the login, before any transfer.
const Lines kAfterLogin = {"FEAT", "TYPE I", "SYST", "TYPE I"};

// Joins the pieces of an expected transcript in order, and an empty piece adds nothing. For
// example, Concat({{"USER user"}, kAfterLogin, {"QUIT"}}) yields six lines: USER, FEAT, TYPE I,
// SYST, TYPE I, QUIT.
Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Baseline session. After the default login the state reflects the default replies: a 220
// greeting, a 230 login and the UNIX SYST text. The encoding stays 8-bit because no UTF8 feature
// was offered, and the mode is stream. QUIT is sent only by the explicit CloseConnection.
TEST(FtpSessionTest, UpdaterSessionSendsItsCommandsInOrderAndQuits) {
  ScriptedClient ftp([](FtpPeer& peer) {
    peer.ServeSession();
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  std::vector<std::string> statuses;
  // Collects every status text, so the final check needs only one entry to match, wherever it
  // comes in the sequence.
  ftp.client.OnStatus = [&](net::TComponent*, net::TNetStatus, const std::string& text) {
    statuses.push_back(text);
  };
  ftp.client.OpenSession();
  EXPECT_TRUE(ftp.client.IsConnected());
  EXPECT_EQ(ftp.client.SystemDescription(), "UNIX Type: L8");
  EXPECT_EQ(ftp.client.GreetingReply().Code(), "220");
  EXPECT_EQ(ftp.client.LoginReply().CodeValue(), 230);
  EXPECT_EQ(ftp.client.IOHandler()->DefaultByteEncoding(), net::we8Bit);
  EXPECT_EQ(ftp.client.CurrentTransferMode(), dmStream);
  ftp.client.CloseConnection();
  EXPECT_FALSE(ftp.client.IsConnected());
  // Finish on the server comes after CloseConnection, so the transcript read below already holds
  // the QUIT.
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Concat({{"USER user", "PASS secret"}, kAfterLogin, {"QUIT"}}));
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connection established"), statuses.end());
}

// Calls through the base-class reference. The full login, post-login commands and QUIT must still
// appear, so the FTP session runs however the connection is opened. ftp.Finish is used here
// without a CloseConnection, yet QUIT is expected.
TEST(FtpSessionTest, ConnectToServerRunsTheWholeSession) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Respond(); });
  net::TNetTCPClientCustom& as_client = ftp.client;
  as_client.ConnectToServer();
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Concat({{"USER user", "PASS secret"}, kAfterLogin, {"QUIT"}}));
}

// A client that never connected has no handler. Closing it must neither throw nor report a
// connection.
TEST(FtpSessionTest, CloseConnectionBeforeAnySessionDoesNothing) {
  TNetFTP client;
  EXPECT_NO_THROW(client.CloseConnection());
  EXPECT_FALSE(client.IsConnected());
}

// greeting may hold several reply lines separated by \n. warning is the text the OnBannerWarning
// event must receive, with \r\n line ends; it is empty when the event must not fire.
struct GreetingCase {
  const char* name;
  std::string greeting;
  int failure_code;  // 0: accepted
  std::string warning;
};

class FtpGreetingTest : public ::testing::TestWithParam<GreetingCase> {};

// At most one 1xx reply may precede the final greeting. In PreliminaryFirst, the 120 goes to the
// warning event and the 220 is accepted. In TwoPreliminary, the first 120 is the warning and the
// second is raised with code 120. A 421 is raised at once, with no warning.
TEST_P(FtpGreetingTest, AcceptsOnePreliminaryReplyAndNothingElse) {
  const GreetingCase& c = GetParam();
  ScriptedClient ftp([&](FtpPeer& peer) { peer.Respond({}, c.greeting); });
  std::string warning;
  ftp.client.OnBannerWarning = [&](net::TComponent*, const std::string& text) { warning = text; };
  // The transcript is read once the script has ended: the QUIT may still be on its way.
  if (c.failure_code == 0) {
    ftp.client.OpenSession();
    ftp.client.CloseConnection();
    EXPECT_EQ(ftp.server.Finish(), "");
    EXPECT_EQ(ftp.server.Transcript(),
              Concat({{"USER user", "PASS secret"}, kAfterLogin, {"QUIT"}}));
  } else {
    auto e = Raised<net::ENetReplyRFCError>([&] { ftp.client.OpenSession(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ReplyCode(), c.failure_code);
    // The handler may be absent after a failed greeting, so IsOpen is only asked when one exists.
    EXPECT_FALSE(ftp.client.IOHandler() != nullptr && ftp.client.IOHandler()->IsOpen());
    EXPECT_EQ(ftp.server.Finish(), "");
    // Closed without QUIT: the greeting was never accepted.
    EXPECT_EQ(ftp.server.Transcript(), Lines{});
  }
  EXPECT_EQ(warning, c.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, FtpGreetingTest,
    ::testing::Values(
        GreetingCase{"Plain", "220 Ready", 0, ""},
        GreetingCase{"MultiLine", "220-Welcome\n220-to the scripted server\n220 Ready", 0, ""},
        GreetingCase{"PreliminaryFirst", "120 Service ready in 1 minute\n220 Ready", 0,
                     "120 Service ready in 1 minute\r\n"},
        GreetingCase{"TwoPreliminary", "120 Wait\n120 Wait more\n220 Ready", 120, "120 Wait\r\n"},
        GreetingCase{"Refused", "421 Too many connections", 421, ""}),
    [](const auto& info) { return info.param.name; });

// A 230 answer to USER ends the login, so no PASS is sent. The stored reply text drops the code
// prefix.
TEST(FtpSessionTest, UserAnswered230LogsInWithoutPassword) {
  ConnectedClient ftp([](FtpPeer& peer) {
    peer.Respond({{"USER ", "230 Welcome, no password needed."}});
  });
  EXPECT_EQ(ftp.client.LoginReply().CodeValue(), 230);
  EXPECT_EQ(ftp.client.LoginReply().Text(), Lines{"Welcome, no password needed."});
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Concat({{"USER user"}, kAfterLogin, {"QUIT"}}));
}

// A 530 to PASS is raised with the server's code and text, \r\n included. QUIT is still sent
// before the connection is dropped.
TEST(FtpSessionTest, WrongPasswordRaisesTheServersReplyAndQuits) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Respond({{"PASS", "530 Login incorrect."}}); });
  auto e = Raised<net::ENetReplyRFCError>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ReplyCode(), 530);
  EXPECT_STREQ(e->what(), "Login incorrect.\r\n");
  EXPECT_FALSE(ftp.client.IsConnected());
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), (Lines{"USER user", "PASS secret", "QUIT"}));
}

// account is set through SetAccount. supplied comes from OnNeedAccount. login lists the expected
// commands up to the end of the login.
struct AccountCase {
  const char* name;
  std::string pass_reply;
  std::string account;   // set before OpenSession
  std::string supplied;  // given by OnNeedAccount ("" = no handler)
  Lines login;           // expected login commands
  int failure_code;      // 0: logged in
};

class FtpAccountTest : public ::testing::TestWithParam<AccountCase> {};

// ACCT follows PASS in two cases: the reply is 332, or a 230 reply's text mentions ACCOUNT and an
// account is known. With 332 and no account from either source, the 332 itself is raised and QUIT
// follows.
TEST_P(FtpAccountTest, SendsAcctOnlyWhenAnAccountIsNeededAndKnown) {
  const AccountCase& c = GetParam();
  ScriptedClient ftp([&](FtpPeer& peer) { peer.Respond({{"PASS ", c.pass_reply}}); });
  ftp.client.SetAccount(c.account);
  // The handler is installed only for a non-empty supplied value, so NeedAccountNoneAvailable
  // exercises the path with no event assigned.
  if (!c.supplied.empty()) {
    ftp.client.OnNeedAccount = [&](net::TComponent*, std::string& account) {
      account = c.supplied;
    };
  }
  // The transcript is read once the script has ended: the QUIT may still be on its way.
  if (c.failure_code == 0) {
    ftp.client.OpenSession();
    ftp.client.CloseConnection();
    EXPECT_EQ(ftp.server.Finish(), "");
    EXPECT_EQ(ftp.server.Transcript(), Concat({c.login, kAfterLogin, {"QUIT"}}));
  } else {
    auto e = Raised<net::ENetReplyRFCError>([&] { ftp.client.OpenSession(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ReplyCode(), c.failure_code);
    EXPECT_EQ(ftp.server.Finish(), "");
    EXPECT_EQ(ftp.server.Transcript(), Concat({c.login, {"QUIT"}}));
  }
}

// TextMentionsAccount sends ACCT on a 230 whose text contains ACCOUNT. TextMentionsAccountNoneSet
// gets the same kind of text, but with no account nothing extra is sent.
INSTANTIATE_TEST_SUITE_P(Accounts, FtpAccountTest,
                         ::testing::Values(AccountCase{"NeedAccountGiven",
                                                       "332 Need account for login.",
                                                       "acct1",
                                                       "",
                                                       {"USER user", "PASS secret", "ACCT acct1"},
                                                       0},
                                           AccountCase{"NeedAccountFromEvent",
                                                       "332 Need account for login.",
                                                       "",
                                                       "acct2",
                                                       {"USER user", "PASS secret", "ACCT acct2"},
                                                       0},
                                           AccountCase{"NeedAccountNoneAvailable",
                                                       "332 Need account for login.",
                                                       "",
                                                       "",
                                                       {"USER user", "PASS secret"},
                                                       332},
                                           AccountCase{
                                               "TextMentionsAccount",
                                               "230 Logged in; ACCOUNT required for storage.",
                                               "acct3",
                                               "",
                                               {"USER user", "PASS secret", "ACCT acct3"},
                                               0},
                                           AccountCase{"TextMentionsAccountNoneSet",
                                                       "230 Logged in; ACCOUNT optional.",
                                                       "",
                                                       "",
                                                       {"USER user", "PASS secret"},
                                                       0}),
                         [](const auto& info) { return info.param.name; });

// The password is replaced so that the second transcript line, the PASS after USER, can be
// compared with a known six-word answer instead of the plain password.
TEST(FtpSessionTest, OneTimePasswordChallengeGetsTheSixWordResponse) {
  ScriptedClient ftp([](FtpPeer& peer) {
    peer.Respond({{"USER ", "331 Response to otp-md5 0 TeSt required for skey."}});
  });
  ftp.client.SetPassword("This is a test.");
  ftp.client.OpenSession();
  EXPECT_EQ(ftp.Finish(), "");
  // RFC 2289, appendix C: MD5, "This is a test.", seed TeSt, count 0.
  EXPECT_EQ(ftp.server.Transcript().at(1), "PASS INCH SEA ANNE LONG AHEM TOUR");
}

// Neither challenge line is acted on. "otp-MD5" differs in case from the otp-md5 the client
// answers, and "otp-sha2" is not a method it knows. So the configured password goes out unchanged.
TEST(FtpSessionTest, UnknownOrUpperCaseOtpMethodSendsThePlainPassword) {
  ConnectedClient ftp([](FtpPeer& peer) {
    peer.Respond({{"USER ", "331-otp-MD5 499 ke1234\n331 otp-sha2 12 seed"}});
  });
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript().at(1), "PASS secret");
}

// The sequence text "4x9" fails integer conversion. The conversion error is raised with the value
// in doubled quotes. No PASS is sent, but the session still ends with QUIT.
TEST(FtpSessionTest, MalformedOtpSequenceFailsTheLoginWithQuit) {
  ScriptedClient ftp([](FtpPeer& peer) {
    peer.Respond({{"USER ", "331 Response to otp-md5 4x9 ke1234 required."}});
  });
  auto e = Raised<EConvertError>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "''4x9'' is not a valid integer value");
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), (Lines{"USER user", "QUIT"}));
}

// A sequence number beyond the bound would cost one hash per step (2147483647: minutes of
// work); the login fails at once, and neither an answer nor the plain password goes out.
class FtpOtpSequenceBoundTest : public ::testing::TestWithParam<std::string> {};

// The error message repeats the sequence exactly as the server wrote it, so "-1" appears with its
// sign.
TEST_P(FtpOtpSequenceBoundTest, SequenceBeyondTheBoundFailsTheLoginWithoutAPassword) {
  const std::string sequence = GetParam();
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.Respond({{"USER ", "331 Response to otp-md5 " + sequence + " ke1234 required."}});
  });
  auto e = Raised<ENetOTPSequenceOutOfRange>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->what()),
            "OTP sequence number " + sequence + " is outside the accepted range 0 to 9999");
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), (Lines{"USER user", "QUIT"}));
}

// One value just past the upper bound, one below zero, and the largest 32-bit signed value.
INSTANTIATE_TEST_SUITE_P(Sequences, FtpOtpSequenceBoundTest,
                         ::testing::Values("2147483647", "10000", "-1"));

// 9999 is the highest accepted count. The expected PASS is built with the calculator's own
// functions, so this checks only that the bound is inclusive, not the word encoding.
TEST(FtpSessionTest, OtpSequenceAtTheBoundIsAnswered) {
  ConnectedClient ftp([](FtpPeer& peer) {
    peer.Respond({{"USER ", "331 Response to otp-md5 9999 ke1234 required."}});
  });
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript().at(1),
            "PASS " + TNetOTPCalculator::SixWords(
                          TNetOTPCalculator::ComputeValue("md5", "ke1234", 9999, kPassword)));
}

// site_port becomes part of the proxy USER text only when it is not 21, as UserSiteOtherPort shows
// with ":2121".
struct ProxyCase {
  const char* name;
  TNetFtpProxyType type;
  std::uint16_t site_port;  // the real server's port as the client names it
  std::vector<Exchange> rules;
  Lines login;
};

class FtpProxyLoginTest : public ::testing::TestWithParam<ProxyCase> {};

// For every non-transparent type the client really connects to the scripted server, posing as the
// proxy at 127.0.0.1. Host and port name the site the proxy should reach, so they appear only
// inside the login commands.
TEST_P(FtpProxyLoginTest, SpeaksTheFirewallsDialogue) {
  const ProxyCase& c = GetParam();
  ScriptedClient ftp([&](FtpPeer& peer) { peer.Respond(c.rules); });
  TNetFtpProxySettings proxy;
  proxy.ProxyType = c.type;
  proxy.UserName = "puser";
  proxy.Password = "ppass";
  if (c.type == fpcmTransparent) {
    // A transparent proxy is not connected to by name: the client talks to Host itself.
    proxy.Host = "proxy.invalid";
  } else {
    proxy.Host = "127.0.0.1";
    proxy.Port = ftp.server.Port();
    ftp.client.SetHost("ftp.example.com");
    ftp.client.SetPort(c.site_port);
  }
  ftp.client.SetProxySettings(proxy);
  ftp.client.OpenSession();
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Concat({c.login, kAfterLogin, {"QUIT"}}));
  // The real server's name is kept, not the proxy's.
  if (c.type != fpcmTransparent) {
    EXPECT_EQ(ftp.client.Host(), "ftp.example.com");
  }
}

// In UserSiteOtherPort the proxy accepts "USER puser" with 230, so no proxy PASS is sent. In
// UserHostFirewallIdAccount a 332 after PASS is answered with ACCT carrying the proxy password. In
// Transparent the proxy login and the site login follow each other on one connection.
INSTANTIATE_TEST_SUITE_P(
    Firewalls, FtpProxyLoginTest,
    ::testing::Values(
        ProxyCase{"UserSite",
                  fpcmUserSite,
                  21,
                  {},
                  {"USER puser", "PASS ppass", "USER user@ftp.example.com", "PASS secret"}},
        ProxyCase{"UserSiteOtherPort",
                  fpcmUserSite,
                  2121,
                  {{"USER puser", "230 Proxy ok."}},
                  {"USER puser", "USER user@ftp.example.com:2121", "PASS secret"}},
        ProxyCase{"Site",
                  fpcmSite,
                  21,
                  {},
                  {"USER puser", "PASS ppass", "SITE ftp.example.com", "USER user", "PASS secret"}},
        ProxyCase{
            "Open",
            fpcmOpen,
            21,
            {},
            {"USER puser", "PASS secret", "OPEN ftp.example.com", "USER user", "PASS secret"}},
        ProxyCase{"UserPass",
                  fpcmUserPass,
                  21,
                  {},
                  {"USER user@puser@ftp.example.com", "PASS secret@ppass"}},
        ProxyCase{"Transparent",
                  fpcmTransparent,
                  21,
                  {},
                  {"USER puser", "PASS ppass", "USER user", "PASS secret"}},
        ProxyCase{"UserHostFirewallId",
                  fpcmUserHostFireWallID,
                  21,
                  {},
                  {"USER user@ftp.example.com puser", "PASS secret"}},
        ProxyCase{"UserHostFirewallIdAccount",
                  fpcmUserHostFireWallID,
                  21,
                  {{"PASS ", "332 Firewall account needed."}},
                  {"USER user@ftp.example.com puser", "PASS secret", "ACCT ppass"}},
        ProxyCase{"NovellBorder",
                  fpcmNovellBorder,
                  21,
                  {},
                  {"USER puser$user$ftp.example.com", "PASS puser$secret"}}),
    [](const auto& info) { return info.param.name; });

// ProxySettings returns a reference that can be changed in place. An HTTP proxy type makes the
// session fail before any login command, so the transcript holds only QUIT.
TEST(FtpSessionTest, HttpProxyLoginIsNotSupported) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Respond(); });
  ftp.client.ProxySettings().ProxyType = fpcmHttpProxyWithFtp;
  auto e = Raised<ENetSocksServerCommandError>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "Command not supported.");
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Lines{"QUIT"});
}

// Two scripts, one per connection, and the transcript collects both. The first attempt, with no
// OnCustomFTPProxy, raises and sends QUIT. The second lets the handler replace the whole login.
TEST(FtpSessionTest, CustomProxyLoginNeedsItsEvent) {
  ScriptedClient ftp(
      {[](FtpPeer& peer) { peer.Respond(); }, [](FtpPeer& peer) { peer.Respond(); }});
  ftp.client.ProxySettings().ProxyType = fpcmCustomProxy;
  auto e = Raised<ENetFTPOnCustomFTPProxyRequired>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "OnCustomFTPProxy required but not assigned");

  ftp.client.OnCustomFTPProxy = [&](net::TComponent*) {
    // The handler sends its own USER and accepts 230 or 331. The expected transcript has no PASS
    // after it, so nothing else of the login is added.
    ftp.client.SendCommand("USER custom", {230, 331}, net::weASCII);
  };
  ftp.client.OpenSession();
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Concat({{"QUIT", "USER custom"}, kAfterLogin, {"QUIT"}}));
}

// Answering false in OnTLSNotAvailable ends the session before any USER. The TLS error is raised
// and QUIT is the only command sent.
TEST(FtpSessionTest, RefusingTlsInTheEventEndsTheSessionWithQuit) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Respond(); });
  ftp.client.OnTLSNotAvailable = [](net::TComponent*, bool& go_on) { go_on = false; };
  auto e = Raised<ENetTLSClientTLSNotAvailable>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "Start SSL negotiation command failed.");
  EXPECT_FALSE(ftp.client.IsConnected());
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Lines{"QUIT"});
}

// features is what FeatureLines must hold: each feature line without its leading space or repeated
// code prefix, and without the opening and closing reply lines.
struct FeatureCase {
  const char* name;
  std::string feat_reply;
  std::vector<Exchange> extra_rules;
  Lines after_feat;  // commands between FEAT and the first TYPE I
  net::TNetWireEncoding encoding;
  Lines features;
};

class FtpFeatureTest : public ::testing::TestWithParam<FeatureCase> {};

// The client name and version are set so the CLNT case can check that exact text in the command.
TEST_P(FtpFeatureTest, ReadsTheFeatureListAndNegotiatesWhatItOffers) {
  const FeatureCase& c = GetParam();
  // The case's extra rules are copied first and the FEAT rule is appended, so each case supplies
  // only the exchanges that differ.
  std::vector<Exchange> rules = c.extra_rules;
  rules.push_back({kFeat, c.feat_reply});
  ScriptedClient ftp([&](FtpPeer& peer) { peer.Respond(rules); });
  ftp.client.ClientInfo().SetClientName("Atualiza");
  ftp.client.ClientInfo().SetClientVersion("1.0");
  ftp.client.OpenSession();
  EXPECT_EQ(ftp.client.FeatureLines(), c.features);
  EXPECT_EQ(ftp.client.IOHandler()->DefaultByteEncoding(), c.encoding);
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Concat({{"USER user", "PASS secret", "FEAT"},
                                             c.after_feat,
                                             {"TYPE I", "SYST", "TYPE I", "QUIT"}}));
}

// UTF8 is recognised in any case. If "OPTS UTF8 ON" is refused, "OPTS UTF-8 NLST" is tried, and
// the encoding becomes UTF-8 when either is accepted. With both refused it stays 8-bit, though
// UTF8 is still listed. A refused or empty FEAT leaves no features.
INSTANTIATE_TEST_SUITE_P(
    Features, FtpFeatureTest,
    ::testing::Values(FeatureCase{"Refused", "500 FEAT not understood.", {}, {}, net::we8Bit, {}},
                      FeatureCase{"Empty", "211-Features:\n211 End", {}, {}, net::we8Bit, {}},
                      FeatureCase{"Utf8",
                                  "211-Features:\n UTF8\n EPSV\n211 End",
                                  {{"OPTS UTF8 ON", "200 Always in UTF8 mode."}},
                                  {"OPTS UTF8 ON"},
                                  net::weUTF8,
                                  {"UTF8", "EPSV"}},
                      FeatureCase{"LowerCaseUtf8",
                                  "211-Features:\n utf8\n211 End",
                                  {{"OPTS UTF8 ON", "200 Always in UTF8 mode."}},
                                  {"OPTS UTF8 ON"},
                                  net::weUTF8,
                                  {"utf8"}},
                      FeatureCase{"Utf8OnRefusedNlstAccepted",
                                  "211-Features:\n UTF8\n211 End",
                                  {{"OPTS UTF8 ON", "501 Option not understood."},
                                   {"OPTS UTF-8", "200 OK"}},
                                  {"OPTS UTF8 ON", "OPTS UTF-8 NLST"},
                                  net::weUTF8,
                                  {"UTF8"}},
                      FeatureCase{"Utf8BothRefused",
                                  "211-Features:\n UTF8\n211 End",
                                  {{"OPTS ", "501 Option not understood."}},
                                  {"OPTS UTF8 ON", "OPTS UTF-8 NLST"},
                                  net::we8Bit,
                                  {"UTF8"}},
                      FeatureCase{"ClientName",
                                  "211-Features:\n CLNT\n211 End",
                                  {},
                                  {"CLNT Atualiza 1.0"},
                                  net::we8Bit,
                                  {"CLNT"}},
                      FeatureCase{"CodeOnEveryLine",
                                  "211-Extensions supported:\n211-MDTM\n211-SIZE\n211 End",
                                  {},
                                  {},
                                  net::we8Bit,
                                  {"MDTM", "SIZE"}}),
    [](const auto& info) { return info.param.name; });

// Feature queries compare only the first word, in any case. "rest" matches "REST STREAM", but
// "STREAM" and the shorter "MLS" do not match. Facts after the name are split on ';' and trimmed,
// so " FR " becomes "FR".
TEST(FtpSessionTest, FeatureQueriesReadTheListAsServersWriteIt) {
  ConnectedClient ftp([](FtpPeer& peer) {
    peer.Respond({{kFeat,
                   "211-Features:\n MLST size*;modify*;\n LANG EN*; FR ;DE\n AUTH TLS\n"
                   " SITE CHMOD;ZONE\n REST STREAM\n211 End"}});
  });
  EXPECT_TRUE(ftp.client.HasFeature("rest"));
  EXPECT_TRUE(ftp.client.HasFeature("MLST"));
  EXPECT_FALSE(ftp.client.HasFeature("STREAM"));
  EXPECT_FALSE(ftp.client.HasFeature("MLS"));
  EXPECT_TRUE(ftp.client.MachineListingInUse());
  EXPECT_EQ(ftp.client.LanguageFacts(), (Lines{"EN*", "FR", "DE"}));
  std::vector<std::string> facts;
  ftp.client.ListFeatureFacts("site", facts);
  EXPECT_EQ(facts, (Lines{"CHMOD", "ZONE"}));
  // facts still holds CHMOD and ZONE from the previous call. An empty result therefore shows that
  // an unknown feature clears the list.
  ftp.client.ListFeatureFacts("NOPE", facts);
  EXPECT_TRUE(facts.empty());
  EXPECT_TRUE(ftp.client.SupportsTLS());
  // SITE ZONE is offered, but machine listings are in use, so it is not asked.
  EXPECT_TRUE(ftp.client.SupportsSiteZone());
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), Concat({{"USER user", "PASS secret"}, kAfterLogin, {"QUIT"}}));
}

// The second session's refused FEAT must reset what the first session learned. Both the extended
// data port flag and the feature list are cleared, not carried over.
TEST(FtpSessionTest, RefusedFeatListClearsTheExtendedDataPort) {
  ScriptedClient ftp({[](FtpPeer& peer) {
                        peer.Respond({{kFeat, "211-Features:\n EPRT\n EPSV\n211 End"}});
                      },
                      [](FtpPeer& peer) {
                        peer.Respond({{kFeat, "500 No."}});
                      }});
  ftp.client.SetUseExtensionDataPort(true);
  ftp.client.OpenSession();
  EXPECT_TRUE(ftp.client.ExtendedDataPortInUse());
  ftp.client.CloseConnection();
  ftp.client.OpenSession();
  EXPECT_FALSE(ftp.client.ExtendedDataPortInUse());
  EXPECT_TRUE(ftp.client.FeatureLines().empty());
  EXPECT_EQ(ftp.Finish(), "");
}

struct SystCase {
  const char* name;
  std::string reply;
  std::string description;
};

class FtpSystTest : public ::testing::TestWithParam<SystCase> {};

TEST_P(FtpSystTest, StoresTheSystemDescription) {
  ConnectedClient ftp([&](FtpPeer& peer) { peer.Respond({{"SYST", GetParam().reply}}); });
  EXPECT_EQ(ftp.client.SystemDescription(), GetParam().description);
  EXPECT_EQ(ftp.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Syst, FtpSystTest,
    ::testing::Values(SystCase{"Unix", "215 UNIX Type: L8", "UNIX Type: L8"},
                      SystCase{"Refused500", "500 SYST not understood", "Unknown"},
                      SystCase{"NotImplemented502", "502 Command not implemented.",
                               "Command not implemented."},
                      SystCase{"MultiLine", "215-Windows_NT\n215 version 10", "Windows_NT"}),
    [](const auto& info) { return info.param.name; });

// offset_hours is the expected offset from GMT in hours. failure is the message of the
// EConvertError, empty when the session succeeds.
struct ZoneCase {
  const char* name;
  std::string greeting;
  std::string feat;
  std::string zone_reply;  // empty: SITE ZONE must not be sent
  double offset_hours;
  std::string failure;  // message of the EConvertError, empty when none
};

class FtpSiteZoneTest : public ::testing::TestWithParam<ZoneCase> {};

// SITE ZONE is asked when the greeting names Serv-U or Titan, or FEAT offers ZONE under SITE, but
// not when machine listings are in use. The reply is minutes with the opposite sign: "UTC-180"
// gives +3 hours and "UTC+90" gives -1.5.
TEST_P(FtpSiteZoneTest, AsksServersThatOfferItForTheirTimeZone) {
  const ZoneCase& c = GetParam();
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.Respond({{kFeat, c.feat}, {"SITE ZONE", c.zone_reply}}, c.greeting);
  });
  if (c.failure.empty()) {
    ftp.client.OpenSession();
    EXPECT_EQ(ftp.client.TZInfo().GMTOffsetAvailable, !c.zone_reply.empty());
    // GMTOffset is kept as a fraction of a day, so it is multiplied by 24 to give hours. A
    // tolerance is needed because, for example, -1.5 hours is stored as -0.0625 days.
    EXPECT_NEAR(ftp.client.TZInfo().GMTOffset * 24, c.offset_hours, 1e-9);
    ftp.client.CloseConnection();
  } else {
    auto e = Raised<EConvertError>([&] { ftp.client.OpenSession(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what(), c.failure);
    EXPECT_FALSE(ftp.client.IsConnected());
  }
  EXPECT_EQ(ftp.server.Finish(), "");
  // The transcript must contain SITE ZONE exactly when the case gives a reply. Whether the session
  // ended normally or on a conversion error, QUIT is the last command.
  Lines transcript = ftp.server.Transcript();
  const bool asked =
      std::find(transcript.begin(), transcript.end(), "SITE ZONE") != transcript.end();
  EXPECT_EQ(asked, !c.zone_reply.empty());
  EXPECT_EQ(transcript.back(), "QUIT");
}

// DayOrMore shows that -1440 minutes, a whole day, is refused by the time encoding. NotANumber
// fails on the integer conversion instead.
INSTANTIATE_TEST_SUITE_P(
    SiteZone, FtpSiteZoneTest,
    ::testing::Values(ZoneCase{"ServUGreeting", "220 Serv-U FTP Server v15.0 ready...", "500 No.",
                               "210 UTC-180", 3, ""},
                      ZoneCase{"TitanGreetingPositive", "220 titan ftp server 1.0", "500 No.",
                               "210 UTC+90", -1.5, ""},
                      ZoneCase{"OfferedInFeat", "220 Ready",
                               "211-Features:\n SITE ZONE;CHMOD\n211 End", "210 UTC0", 0, ""},
                      ZoneCase{"NotOffered", "220 Ready", "211-Features:\n SITE CHMOD\n211 End", "",
                               0, ""},
                      ZoneCase{"MachineListingsInUse", "220 Serv-U FTP Server",
                               "211-Features:\n MLSD\n211 End", "", 0, ""},
                      ZoneCase{"NotANumber", "220 Serv-U FTP Server", "500 No.", "210 UTCabc", 0,
                               "''abc'' is not a valid integer value"},
                      ZoneCase{"DayOrMore", "220 Serv-U FTP Server", "500 No.", "210 UTC-1440", 0,
                               "Invalid argument to time encode"}),
    [](const auto& info) { return info.param.name; });

TEST(FtpSessionTest, TypeRefusedFailsTheSessionWithQuit) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Respond({{"TYPE I", "504 Not supported."}}); });
  auto e = Raised<net::ENetReplyRFCError>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ReplyCode(), 504);
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), (Lines{"USER user", "PASS secret", "FEAT", "TYPE I", "QUIT"}));
}

// The script answers USER with no reply, so the client's read times out. The script then still
// expects a QUIT, which shows the timeout path sends one before disconnecting.
TEST(FtpSessionTest, SilentServerTimesOutAndIsToldQuit) {
  ScriptedClient ftp(
      [](FtpPeer& peer) {
        peer.Play({{"", "220 Ready"}, {"USER user", ""}, {"QUIT", ""}});
      },
      300);
  auto e = Raised<net::ENetReadTimeout>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "Read timed out.");
  EXPECT_FALSE(ftp.client.IsConnected());
  EXPECT_EQ(ftp.server.Finish(), "");
}

// The script ends after USER without a reply, so the server closes the connection. This surfaces
// as a graceful-close exception, and no QUIT is expected.
TEST(FtpSessionTest, ServerClosingDuringLoginIsReported) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Play({{"", "220 Ready"}, {"USER user", ""}}); });
  EXPECT_THROW(ftp.client.OpenSession(), net::ENetConnClosedGracefully);
  EXPECT_FALSE(ftp.client.IsConnected());
  EXPECT_EQ(ftp.server.Finish(), "");
}

// Connecting to a loopback port with no listener fails inside OpenSession. The socket error
// carries its system code to the caller, and a later CloseConnection is harmless.
TEST(FtpSessionTest, RefusedConnectReachesTheCaller) {
  TNetFTP client;
  SetUpClient(client, net::testing::UnusedLoopbackPort());
  auto e = Raised<net::ENetSocketError>([&] { client.OpenSession(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->LastError(), 10061);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_NO_THROW(client.CloseConnection());
}

struct InjectionCase {
  const char* name;
  std::string username;
  std::string password;
};

class FtpInjectionTest : public ::testing::TestWithParam<InjectionCase> {};

// A user name or password containing CR, LF or NUL is refused before it is sent. No transcript
// line contains the injected DELE, and the session still ends with QUIT.
TEST_P(FtpInjectionTest, LineBreaksInLoginTextAreRefusedBeforeSending) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Respond(); });
  ftp.client.SetUsername(GetParam().username);
  ftp.client.SetPassword(GetParam().password);
  auto e = Raised<ENetFTPCommandRefused>([&] { ftp.client.OpenSession(); });
  ASSERT_TRUE(e);
  // The message names the command but never the text of a password.
  EXPECT_EQ(std::string(e->what()).find("evil"), std::string::npos) << e->what();
  EXPECT_EQ(ftp.server.Finish(), "");
  Lines transcript = ftp.server.Transcript();
  EXPECT_EQ(transcript.back(), "QUIT");
  for (const std::string& line : transcript) EXPECT_EQ(line.find("DELE"), std::string::npos);
}

// The NUL case passes an explicit length of 16 (6 + 1 + 4 + 1 + 4). Without it the string would
// stop at the NUL and hold only "secret".
INSTANTIATE_TEST_SUITE_P(Injection, FtpInjectionTest,
                         ::testing::Values(InjectionCase{"UserCrLf", "user\r\nDELE evil", "secret"},
                                           InjectionCase{"UserLf", "user\nDELE evil", "secret"},
                                           InjectionCase{"PasswordCr", "user", "secret\rDELE evil"},
                                           InjectionCase{"PasswordNul", "user",
                                                         std::string("secret\0DELE evil", 16)}),
                         [](const auto& info) { return info.param.name; });

// While connected, a new type is sent at once as TYPE A, and setting the same type again sends
// nothing. After the close, the value is only stored, so TYPE A appears exactly once.
TEST(FtpSessionTest, TransferTypeChangeWhileConnectedIsSentAtOnce) {
  ConnectedClient ftp([](FtpPeer& peer) { peer.Respond(); });
  ftp.client.SetTransferType(ftASCII);
  ftp.client.SetTransferType(ftASCII);  // unchanged: nothing
  ftp.client.CloseConnection();
  ftp.client.SetTransferType(ftBinary);  // not connected: stored only
  EXPECT_EQ(ftp.client.TransferType(), ftBinary);
  EXPECT_EQ(ftp.server.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(),
            Concat({{"USER user", "PASS secret"}, kAfterLogin, {"TYPE A", "QUIT"}}));
}

// With NAT fast tracking, EPSV ALL follows the first TYPE I, and an ABOR comes before SYST and the
// second TYPE I.
TEST(FtpSessionTest, NatFastTrackAsksForEpsvAllAfterLogin) {
  ScriptedClient ftp([](FtpPeer& peer) {
    peer.Respond({{kFeat, "211-Features:\n EPRT\n EPSV\n211 End"},
                  {"EPSV ALL", "229 EPSV ALL ok."},
                  {"ABOR", "225 No transfer to abort."}});
  });
  ftp.client.SetTryNATFastTrack(true);
  ftp.client.OpenSession();
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(), (Lines{"USER user", "PASS secret", "FEAT", "TYPE I",
                                            "EPSV ALL", "ABOR", "SYST", "TYPE I", "QUIT"}));
}

TEST(FtpSessionTest, WithoutAutoLoginOnlySystemAndFeaturesAreAsked) {
  ScriptedClient ftp([](FtpPeer& peer) { peer.Respond(); });
  ftp.client.SetAutoLogin(false);
  ftp.client.OpenSession();
  ftp.client.PerformLogin();
  EXPECT_EQ(ftp.Finish(), "");
  EXPECT_EQ(ftp.server.Transcript(),
            (Lines{"SYST", "FEAT", "USER user", "PASS secret", "FEAT", "TYPE I", "QUIT"}));
}

// The banner events receive the reply lines as sent, codes included and each ending in \r\n.
// OnAfterClientLogin fires exactly once per login.
TEST(FtpSessionTest, BannerEventsReceiveTheRenderedReplies) {
  ScriptedClient ftp([](FtpPeer& peer) {
    peer.Respond({{"PASS ", "230-Welcome\n230 In."}}, "220-Hello\n220 Ready");
  });
  std::string before, after;
  int after_login = 0;
  ftp.client.OnBannerBeforeLogin = [&](net::TComponent*, const std::string& text) {
    before = text;
  };
  ftp.client.OnBannerAfterLogin = [&](net::TComponent*, const std::string& text) { after = text; };
  ftp.client.OnAfterClientLogin = [&](net::TComponent*) { ++after_login; };
  ftp.client.OpenSession();
  ftp.client.CloseConnection();
  EXPECT_EQ(before, "220-Hello\r\n220 Ready\r\n");
  EXPECT_EQ(after, "230-Welcome\r\n230 In.\r\n");
  EXPECT_EQ(after_login, 1);
  EXPECT_EQ(ftp.server.Finish(), "");
}

// A fresh client's defaults, including the FTP reply class for LastReply, before any setter or
// connection.
TEST(FtpSettingsTest, DefaultsAreTheComponentsOwn) {
  TNetFTP client;
  EXPECT_EQ(client.Port(), 21);
  EXPECT_EQ(client.ReadTimeout(), 60000);
  EXPECT_EQ(client.TransferType(), ftASCII);
  EXPECT_FALSE(client.Passive());
  EXPECT_TRUE(client.PassiveUseControlHost());
  EXPECT_TRUE(client.AutoLogin());
  EXPECT_TRUE(client.UseMLIS());
  EXPECT_FALSE(client.UseExtensionDataPort());
  EXPECT_EQ(client.TransferTimeout(), 0);
  EXPECT_EQ(client.ListenTimeout(), 10000);
  EXPECT_EQ(client.UseTLS(), utNoTLSSupport);
  EXPECT_EQ(client.AUTHCmd(), tAuto);
  EXPECT_EQ(client.ProxySettings().ProxyType, fpcmNone);
  EXPECT_EQ(client.Compressor(), nullptr);
  EXPECT_EQ(&client.LastReply().ClassType(), &net::TNetReplyFTP::Class());
}

// NAT fast tracking forces both Passive and UseExtensionDataPort on, and refuses turning either
// off while it is on. After fast tracking is off both may be cleared, until IPv6 turns the
// extension data port on again and refuses clearing it.
TEST(FtpSettingsTest, DataPortSettingsFollowTheirRules) {
  TNetFTP client;
  client.SetTryNATFastTrack(true);
  EXPECT_TRUE(client.Passive());
  EXPECT_TRUE(client.UseExtensionDataPort());
  EXPECT_THROW(client.SetPassive(false), ENetFTPPassiveMustBeTrueWithNATFT);
  auto nat =
      Raised<ENetFTPMustUseExtWithNATFastTrack>([&] { client.SetUseExtensionDataPort(false); });
  ASSERT_TRUE(nat);
  EXPECT_STREQ(nat->what(), "UseExtensionDataPort must be true for NAT fasttracking.");
  client.SetTryNATFastTrack(false);
  client.SetPassive(false);
  client.SetUseExtensionDataPort(false);
  EXPECT_FALSE(client.UseExtensionDataPort());

  client.SetIPVersion(net::Net_IPv6);
  EXPECT_TRUE(client.UseExtensionDataPort());
  auto v6 = Raised<ENetFTPMustUseExtWithIPv6>([&] { client.SetUseExtensionDataPort(false); });
  ASSERT_TRUE(v6);
  EXPECT_STREQ(v6->what(), "UseExtensionDataPort must be true for IPv6 connections.");
}

// Explicit TLS needs a TLS handler. The failed setter leaves UseTLS unchanged. Private data port
// protection is refused without encryption, but clear protection is accepted.
TEST(FtpSettingsTest, TlsSettingsNeedATlsHandler) {
  TNetFTP client;
  auto e = Raised<ENetTLSClientSSLIOHandlerRequred>([&] { client.SetUseTLS(utUseExplicitTLS); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "SSL IOHandler is required for this setting");
  EXPECT_EQ(client.UseTLS(), utNoTLSSupport);
  EXPECT_THROW(client.SetDataPortProtection(ftpdpsPrivate),
               ENetFTPNoDataPortProtectionWOEncryption);
  EXPECT_NO_THROW(client.SetDataPortProtection(ftpdpsClear));
}

// The test owns the memory handler. It is detached with nullptr before delete, so the client never
// holds a pointer to the freed object.
TEST(FtpSettingsTest, HandlerMustBeASocketHandler) {
  TNetFTP client;
  auto* memory = new net::testing::MemoryIOHandler("");
  auto e = Raised<ENetFTPWrongIOHandler>([&] { client.SetIOHandler(memory); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "IOHandler is of wrong type.");
  EXPECT_EQ(client.IOHandler(), memory);  // stays attached
  client.SetIOHandler(nullptr);
  delete memory;
}

// The identifier is empty until a name is set. The name keeps only its first word after trimming,
// so "  Atualiza updater " gives "Atualiza". A blank version drops both version and platform,
// leaving only the name.
TEST(FtpSettingsTest, ClientIdentifierKeepsFirstWords) {
  TNetFTPClientIdentifier id;
  EXPECT_EQ(id.ClientIdentifier(), "");
  id.SetClientVersion("2.1");
  id.SetPlatformDescription("Debian 12");
  EXPECT_EQ(id.ClientIdentifier(), "");
  id.SetClientName("  Atualiza updater ");
  EXPECT_EQ(id.ClientName(), "Atualiza");
  EXPECT_EQ(id.ClientIdentifier(), "Atualiza 2.1 Debian 12");
  id.SetClientVersion("   ");
  EXPECT_EQ(id.ClientIdentifier(), "Atualiza");
}

}  // namespace
}  // namespace atualiza::ftp::testing

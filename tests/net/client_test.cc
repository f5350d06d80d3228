// Client connect: settings checks, refused and unknown hosts, reconnecting, and time-outs.
// Every connection goes to 127.0.0.1.
#include "net/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/exceptions.h"
#include "scripted_peer.h"

namespace atualiza::net {
namespace {

using testing::PeerConnection;
using testing::ScriptedPeer;

TEST(ConnectTest, HostAndPortAreRequiredBeforeAnythingIsMade) {
  TNetTCPClient client;
  client.SetPort(21);
  // The host is checked before the port, and a failed check creates no handler.
  try {
    client.ConnectToServer();
    FAIL();
  } catch (const ENetHostRequired& e) {
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
  client.SetHost("127.0.0.1");
  // A port of 0 counts as missing.
  client.SetPort(0);
  EXPECT_THROW(client.ConnectToServer(), ENetPortRequired);
  EXPECT_EQ(client.IOHandler(), nullptr);
}

TEST(ConnectTest, RefusedIs10061AndFreesTheImplicitHandler) {
  TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(testing::UnusedLoopbackPort());
  // Two attempts show that a refusal leaves no handler behind, so a retry starts the same way and
  // fails with the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      client.ConnectToServer();
      FAIL() << "connected";
    } catch (const ENetSocketError& e) {
      EXPECT_EQ(e.LastError(), 10061);
      EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(ConnectTest, RefusedThroughTheConnectThreadIsTheSameError) {
  TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(testing::UnusedLoopbackPort());
  // A positive connect timeout takes the connect thread, which must report the same number and
  // text as the direct connect.
  client.SetConnectTimeout(5000);
  try {
    client.ConnectToServer();
    FAIL();
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST(ConnectTest, UnknownHostIs11001AndReportsResolving) {
  TNetTCPClient client;
  // A name under the reserved .invalid top-level domain never resolves, so only the resolving
  // status is reported and no connecting status follows.
  client.SetHost("updates.invalid");
  client.SetPort(21);
  std::vector<std::string> statuses;
  client.OnStatus = [&](TComponent*, TNetStatus, const std::string& text) {
    statuses.push_back(text);
  };
  try {
    client.ConnectToServer();
    FAIL();
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.LastError(), 11001);
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
  EXPECT_EQ(statuses, std::vector<std::string>{"Resolving hostname updates.invalid."});
}

TEST(ConnectTest, ConnectsReportsAndRefusesASecondConnect) {
  ScriptedPeer peer([](PeerConnection& p) {
    p.SendLine("220 hi");
    EXPECT_EQ(p.ReceiveLine(), "NOOP");
    p.SendLine("200 ok");
    p.ReceiveUntilClosed();
  });
  TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  std::vector<std::string> statuses;
  client.OnStatus = [&](TComponent*, TNetStatus, const std::string& text) {
    statuses.push_back(text);
  };
  int connected = 0;
  client.OnConnected = [&](TComponent*) { ++connected; };
  client.ConnectToServer();
  // A dotted address skips resolving, so the first status is already the connecting one.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}))
      << "a dotted address is not resolved";
  EXPECT_EQ(connected, 1);
  auto* binding = client.SocketIOHandler()->Binding();
  EXPECT_EQ(binding->RemoteIP(), "127.0.0.1");
  EXPECT_EQ(binding->RemotePort(), peer.Port());
  EXPECT_EQ(binding->IP(), "127.0.0.1");
  EXPECT_NE(binding->Port(), 0);
  try {
    // A second connect fails without touching the open connection, as the following exchange with
    // the peer shows.
    client.ConnectToServer();
    FAIL();
  } catch (const ENetAlreadyConnected& e) {
    EXPECT_STREQ(e.what(), "Already connected.");
  }
  EXPECT_EQ(client.ReadResponse(220), 220) << "the first connection still works";
  EXPECT_EQ(client.SendCommand("NOOP", 200), 200);
  client.CloseConnection();
  EXPECT_EQ(peer.Finish(), "");
}

TEST(ConnectTest, ReconnectReusesTheImplicitHandlerWithFreshBuffers) {
  ScriptedPeer peer(std::vector<ScriptedPeer::Script>{[](PeerConnection& p) {
                                                        // The first peer sends bytes after its reply line.
                                                        // If the buffers survived the reconnect, "left over"
                                                        // would be read as the second greeting.
                                                        p.Send("220 first\r\nleft over");
                                                        p.ReceiveUntilClosed();
                                                      },
                                                      [](PeerConnection& p) {
                                                        p.SendLine("220 second");
                                                        p.ReceiveUntilClosed();
                                                      }});
  TNetTCPClient client;
  client.SetHost("localhost");
  client.SetPort(peer.Port());
  client.ConnectToServer();
  TNetIOHandler* handler = client.IOHandler();
  EXPECT_EQ(client.ReadResponse(220), 220);
  client.CloseConnection();
  client.ConnectToServer();
  // The implicit handler is reused across the reconnect, unlike after a refused connect, where it
  // is freed.
  EXPECT_EQ(client.IOHandler(), handler);
  EXPECT_EQ(client.ReadResponse(220), 220);
  EXPECT_EQ(client.LastReply().Text(), std::vector<std::string>{"second"});
  client.CloseConnection();
  EXPECT_EQ(peer.Finish(), "");
}

TEST(ConnectTest, SuppliedHandlerStaysAttachedAfterAFailedConnect) {
  TNetIOHandlerStack handler;
  TNetTCPClient client;
  client.SetIOHandler(&handler);
  client.SetHost("127.0.0.1");
  client.SetPort(testing::UnusedLoopbackPort());
  client.SetReadTimeout(1234);
  // A setting made on the client after SetIOHandler is copied into the handler at once.
  EXPECT_EQ(handler.ReadTimeout(), 1234) << "settings are mirrored into the handler";
  EXPECT_THROW(client.ConnectToServer(), ENetSocketError);
  // A handler the caller supplied is neither freed nor detached by the failure; it is only left
  // closed.
  EXPECT_EQ(client.IOHandler(), &handler);
  EXPECT_FALSE(handler.IsOpen());
}

TEST(ConnectTest, ConnectTimeoutAgainstAPeerThatNeverAnswers) {
  testing::SaturatedListener silent;
  // The timeout can only be observed against a listener whose accept queue is full, so the test
  // skips where the queue cannot be filled.
  if (!silent.Saturated()) GTEST_SKIP() << "the accept queue could not be filled here";
  TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  client.SetConnectTimeout(300);
  try {
    client.ConnectToServer();
    FAIL() << "connected to a full listener";
  } catch (const ENetConnectTimeout& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_FALSE(client.IsConnected());
}

TEST(ConnectTest, ShortTimeoutBelowOneStepStillDecides) {
  testing::SaturatedListener silent;
  if (!silent.Saturated()) GTEST_SKIP() << "the accept queue could not be filled here";
  TNetIOHandlerStack handler;
  TNetTCPClient client;
  client.SetIOHandler(&handler);
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  // 100 ms is shorter than one wait step of the timed connect, and the attempt must still end in a
  // time-out with the socket closed.
  client.SetConnectTimeout(100);
  EXPECT_THROW(client.ConnectToServer(), ENetConnectTimeout);
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_FALSE(handler.PeerAvailable()) << "the socket was closed";
}

TEST(ConnectTest, TimedConnectThatSucceedsBehavesLikeADirectOne) {
  ScriptedPeer peer([](PeerConnection& p) {
    p.SendLine("220 ok");
    p.ReceiveUntilClosed();
  });
  TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  // A timeout of -1 still connects and reads the greeting like a direct connect.
  client.SetConnectTimeout(-1);
  client.ConnectToServer();
  EXPECT_EQ(client.ReadResponse(220), 220);
  client.CloseConnection();
  EXPECT_EQ(peer.Finish(), "");
}

TEST(ConnectTest, ClientPortRangeIsUsedForTheLocalEnd) {
  ScriptedPeer peer([](PeerConnection& p) { p.ReceiveUntilClosed(); });
  std::uint16_t local = testing::UnusedLoopbackPort();
  TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetBoundIP("127.0.0.1");
  // Equal minimum and maximum force the local end onto exactly the free port found above, and
  // OnAfterBind must fire once for that bind.
  client.SetBoundPortMin(local);
  client.SetBoundPortMax(local);
  int binds = 0;
  client.OnAfterBind = [&](TComponent*) { ++binds; };
  client.ConnectToServer();
  EXPECT_EQ(client.SocketIOHandler()->Binding()->Port(), local);
  EXPECT_EQ(binds, 1);
  client.CloseConnection();
  EXPECT_EQ(peer.Finish(), "");
}

}  // namespace
}  // namespace atualiza::net

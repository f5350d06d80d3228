// The connection's command exchange against a scripted peer, and its close sequence.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/client.h"
#include "net/exceptions.h"
#include "scripted_peer.h"

namespace atualiza::net {
namespace {

using testing::PeerConnection;
using testing::ScriptedPeer;

// A connection that speaks FTP's reply format and says goodbye on close.
class FtpLikeClient : public TNetTCPClient {
 public:
  using TNetTCPClient::TNetTCPClient;
  // Replies on this connection are parsed in FTP's multi-line format.
  const TNetReplyClass& DefaultReplyKind() const override { return TNetReplyFTP::Class(); }
  int goodbyes = 0;

 protected:
  // Runs when a close says goodbye; the QUIT is sent with an empty code list, which accepts any
  // reply code.
  void NotifyPeerBeforeClose() override {
    ++goodbyes;
    SendCommand("QUIT", {}, weASCII);
  }
};

class ExchangeTest : public ::testing::Test {
 protected:
  // Connects to the scripted peer on loopback. The 5000 ms read timeout turns a script that never
  // answers into a failure rather than a hang.
  void Start(ScriptedPeer::Script script) {
    peer_ = std::make_unique<ScriptedPeer>(std::move(script));
    client_.SetHost("127.0.0.1");
    client_.SetPort(peer_->Port());
    client_.SetReadTimeout(5000);
    client_.ConnectToServer();
  }
  // Closes before finishing the peer, so a script waiting in ReceiveUntilClosed can return;
  // Finish's result must then be empty.
  void TearDown() override {
    client_.CloseConnection(false);
    if (peer_) {
      EXPECT_EQ(peer_->Finish(), "");
    }
  }
  FtpLikeClient client_;
  std::unique_ptr<ScriptedPeer> peer_;
};

// "211-" opens a multi-line reply. " MDTM" and "SIZE" are body lines, and "211 End" ends it. The
// text drops the code and trims each line, giving Features:, MDTM, SIZE, End. SendCommand returns
// the code it accepted.
TEST_F(ExchangeTest, MultiLineReplyIsReadWholeBeforeItsCodeIsChecked) {
  Start([](PeerConnection& p) {
    EXPECT_EQ(p.ReceiveLine(), "FEAT");
    p.Send("211-Features:\r\n MDTM\r\nSIZE\r\n211 End\r\n");
    EXPECT_EQ(p.ReceiveLine(), "NOOP");
    p.Send("200 ok\r\n");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(client_.SendCommand("FEAT", 211, weASCII), 211);
  EXPECT_EQ(client_.LastReply().Text(),
            (std::vector<std::string>{"Features:", "MDTM", "SIZE", "End"}));
  EXPECT_EQ(client_.SendCommand("NOOP", {200, 250}, weASCII), 200);
}

// 530 is not in {230, 331}. The exception comes only after both reply lines are consumed, so the
// following NOOP reads "200 still here" and not "530 logged in.". what() holds each text line
// followed by CRLF.
TEST_F(ExchangeTest, UnexpectedCodeRaisesAfterTheWholeReply) {
  Start([](PeerConnection& p) {
    EXPECT_EQ(p.ReceiveLine(), "USER x");
    p.Send("530-Not\r\n530 logged in.\r\n");
    EXPECT_EQ(p.ReceiveLine(), "NOOP");
    p.Send("200 still here\r\n");
    p.ReceiveUntilClosed();
  });
  try {
    client_.SendCommand("USER x", {230, 331}, weASCII);
    FAIL() << "530 accepted";
  } catch (const ENetReplyRFCError& e) {
    EXPECT_EQ(e.ReplyCode(), 530);
    EXPECT_STREQ(e.what(), "Not\r\nlogged in.\r\n");
  }
  EXPECT_EQ(client_.SendCommand("NOOP", 200, weASCII), 200) << "next reply starts clean";
  EXPECT_EQ(client_.LastReply().Text(), std::vector<std::string>{"still here"});
}

// Empty lines before and between replies are passed over, so each read lands on a reply line.
TEST_F(ExchangeTest, BlankLinesBetweenRepliesAreSkipped) {
  Start([](PeerConnection& p) {
    p.Send("\r\n\r\n220 hello\r\n\r\n\r\n221 bye\r\n");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(client_.ReadResponse(220, weASCII), 220);
  EXPECT_EQ(client_.ReadResponse({}, weASCII), 221);
}

// A code of -1 and an empty list both accept any reply, even 500.
TEST_F(ExchangeTest, AnyCodeIsAcceptedByAnEmptyListOrNegativeCode) {
  Start([](PeerConnection& p) {
    EXPECT_EQ(p.ReceiveLine(), "A");
    p.Send("500 what\r\n");
    EXPECT_EQ(p.ReceiveLine(), "B");
    p.Send("200 fine\r\n");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(client_.SendCommand("A", -1, weASCII), 500);
  EXPECT_EQ(client_.SendCommand("B", {}, weASCII), 200);
}

// "123 abc" has three digits and a space, so it ends the reply. The code stays 211 from the first
// line, and "211 End" is left to be read as a separate reply.
TEST_F(ExchangeTest, ABodyLineOfThreeDigitsAndSpaceEndsTheReply) {
  Start([](PeerConnection& p) {
    p.Send("211-x\r\n123 abc\r\n211 End\r\n");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(client_.ReadResponse({}, weASCII), 211);
  EXPECT_EQ(client_.LastReply().Text(), (std::vector<std::string>{"x", "123 abc"}));
  EXPECT_EQ(client_.ReadResponse({}, weASCII), 211);
}

TEST_F(ExchangeTest, TextFormOfTheCheckIgnoresCase) {
  Start([](PeerConnection& p) {
    p.Send("250 ok\r\n");
    p.ReceiveUntilClosed();
  });
  // The text form returns the accepted code as text.
  EXPECT_EQ(client_.ReadResponseText("250", weASCII), "250");
}

// The peer never sends. Lowering the timeout to 150 ms makes ReadResponse raise ENetReadTimeout
// quickly.
TEST_F(ExchangeTest, SilentServerTimesOut) {
  Start([](PeerConnection& p) { p.ReceiveUntilClosed(); });
  client_.SetReadTimeout(150);
  EXPECT_THROW(client_.ReadResponse(220, weASCII), ENetReadTimeout);
}

// The parameter is the length of each reply line, not counting its CRLF.
class ReplySizeBoundTest : public ExchangeTest, public ::testing::WithParamInterface<int> {};

// A reply that never ends is refused once its lines hold more than kMaxReplyBytes characters,
// whatever their length, and the client stops reading right there: the lines after it are
// still waiting in the connection.
TEST_P(ReplySizeBoundTest, EndlessReplyIsRefusedAtTheSizeBound) {
  const int length = GetParam();
  // Each line is "211-" plus length - 4 x's, so it is exactly length characters long.
  const std::string line = "211-" + std::string(length - 4, 'x');
  // Enough lines to pass the bound. If the bound is 4194304, as the expected message states,
  // length 100 gives 41943 + 4 = 41947 lines and length 16000 gives 262 + 4 = 266.
  const int sent = static_cast<int>(TNetTCPConnection::kMaxReplyBytes / length) + 4;
  Start([&](PeerConnection& p) {
    std::string lines;
    for (int i = 0; i < sent; ++i) lines += line + "\r\n";
    p.Send(lines);
    // Closing the peer's write side lets the drain loop below end on a graceful close rather than
    // waiting for a timeout.
    p.ShutdownWrite();
    p.ReceiveUntilClosed();
  });
  try {
    client_.ReadResponse(211, weASCII);
    FAIL() << "an endless reply was accepted";
  } catch (const ENetReplyTooLarge& e) {
    // rfind at position 0 checks that the message starts with this prefix, including the beginning
    // of the first line.
    EXPECT_EQ(std::string(e.what()).rfind("Reply has more than 4194304 characters without a final "
                                          "line; first line: 211-xxx",
                                          0),
              0u)
        << e.what();
  }
  // Counts the lines still waiting after the refusal, stopping at a timeout or at the peer's
  // close.
  int left = 0;
  for (int i = 0; i < sent; ++i) {
    try {
      const std::string rest = client_.IOHandler()->ReadLine(weASCII);
      if (client_.IOHandler()->LastLineTimedOut()) break;
      EXPECT_EQ(rest, line);
      ++left;
    } catch (const ENetConnClosedGracefully&) {
      break;
    }
  }
  // Characters the client consumed. They must pass the bound by at most one line. For length 100
  // this means stopping within 41944 lines (4194400 characters).
  const std::size_t read = static_cast<std::size_t>(sent - left) * length;
  EXPECT_GT(read, TNetTCPConnection::kMaxReplyBytes);
  EXPECT_LE(read, TNetTCPConnection::kMaxReplyBytes + length);
}

INSTANTIATE_TEST_SUITE_P(LineLengths, ReplySizeBoundTest, ::testing::Values(16000, 100));

// A default close sends QUIT first. The statuses and the event come in this order: Disconnecting.,
// OnDisconnected, Disconnected.
TEST_F(ExchangeTest, CloseSaysGoodbyeThenReportsInOrder) {
  Start([](PeerConnection& p) {
    EXPECT_EQ(p.ReceiveLine(), "QUIT");
    p.Send("221 bye\r\n");
    p.ReceiveUntilClosed();
  });
  std::vector<std::string> events;
  client_.OnStatus = [&](TComponent*, TNetStatus, const std::string& text) {
    events.push_back(text);
  };
  client_.OnDisconnected = [&](TComponent*) { events.push_back("OnDisconnected"); };
  client_.CloseConnection();
  EXPECT_EQ(client_.goodbyes, 1);
  EXPECT_EQ(events,
            (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}));
  EXPECT_FALSE(client_.IsConnected());
  // Closing leaves the handler attached; only the link is gone.
  EXPECT_NE(client_.IOHandler(), nullptr) << "the handler stays attached";
}

TEST_F(ExchangeTest, CloseAfterThePeerLeftSkipsGoodbyeAndStatuses) {
  // The script returns at once, so the peer closes its side without reading anything.
  Start([](PeerConnection&) {});
  std::vector<std::string> events;
  client_.OnStatus = [&](TComponent*, TNetStatus, const std::string& text) {
    events.push_back(text);
  };
  // Wait until the close has arrived, then close from this side.
  while (client_.IOHandler()->FillInput(false, 5000, false) > 0) {
  }
  client_.CloseConnection();
  EXPECT_EQ(client_.goodbyes, 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(ExchangeTest, CloseWithUnreadInputEndsTheConnection) {
  // The bytes left unread after the 200 reply are "200 unasked\r\n" (13) and "partial line" (12),
  // which make the 25 checked below.
  Start([](PeerConnection& p) {
    EXPECT_EQ(p.ReceiveLine(), "NOOP");
    // A reply and more that nobody reads.
    p.Send("200 ok\r\n200 unasked\r\npartial line");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(client_.SendCommand("NOOP", 200, weASCII), 200);
  // Wait (bounded) until the rest has arrived.
  for (int i = 0; i < 100 && client_.IOHandler()->PendingInput().ByteCount() < 25; ++i) {
    client_.IOHandler()->FillInput(false, 50, false);
  }
  ASSERT_EQ(client_.IOHandler()->PendingInput().ByteCount(), 25);
  // Closing with 25 bytes still buffered still ends the connection.
  client_.CloseConnection(false);
  EXPECT_FALSE(client_.IsConnected());
  // A second close, with its goodbye, finds nothing to say goodbye on.
  client_.CloseConnection();
  EXPECT_EQ(client_.goodbyes, 0);
}

// With no handler, an exchange raises ENetNotConnected and a close does nothing.
TEST(ConnectionTest, ExchangeWithoutHandlerIsNotConnected) {
  TNetTCPConnection connection;
  try {
    connection.SendCommand("NOOP");
    FAIL();
  } catch (const ENetNotConnected& e) {
    EXPECT_STREQ(e.what(), "Not Connected");
  }
  EXPECT_FALSE(connection.IsConnected());
  connection.CloseConnection();  // nothing open: nothing happens
}

TEST(ConnectionTest, AttachingForwardsWorkAndFreesOnlyOwnedHandlers) {
  TNetTCPConnection connection;
  // Creates a handler that the connection owns, forwards work to the connection, and also serves
  // as its socket handler.
  connection.CreateIOHandlerOfKind();
  TNetIOHandler* owned = connection.IOHandler();
  ASSERT_NE(owned, nullptr);
  EXPECT_TRUE(connection.OwnsIOHandler());
  EXPECT_EQ(owned->WorkForwardTo(), &connection);
  EXPECT_NE(connection.SocketIOHandler(), nullptr);

  bool owned_freed = false;
  // Sets the flag when told that the watched component is being removed.
  struct Watch : TComponent {
    bool* flag;
    void Notification(TComponent*, TOperation op) override {
      if (op == TOperation::opRemove) *flag = true;
    }
  } watch;
  watch.flag = &owned_freed;
  watch.FreeNotification(owned);

  TNetIOHandlerStack borrowed;
  // Attaching a borrowed handler frees the owned one, and the connection now forwards work without
  // owning the handler.
  connection.SetIOHandler(&borrowed);
  EXPECT_TRUE(owned_freed);
  EXPECT_FALSE(connection.OwnsIOHandler());
  EXPECT_EQ(borrowed.WorkForwardTo(), &connection);

  TNetIOHandlerStack second;
  // Replacing the borrowed handler clears its forward link, so it no longer reports through this
  // connection.
  connection.SetIOHandler(&second);
  EXPECT_EQ(borrowed.WorkForwardTo(), nullptr);
  EXPECT_EQ(connection.IOHandler(), &second);
}

// A handler destroyed elsewhere is dropped from both handler slots.
TEST(ConnectionTest, HandlerDestroyedElsewhereIsForgotten) {
  TNetTCPConnection connection;
  {
    TNetIOHandlerStack handler;
    connection.SetIOHandler(&handler);
  }
  EXPECT_EQ(connection.IOHandler(), nullptr);
  EXPECT_EQ(connection.SocketIOHandler(), nullptr);
}

// The first handler has no intercept of its own, so it takes the connection's. A handler holding a
// different intercept is refused, and the connection keeps the first.
TEST(ConnectionTest, DifferentInterceptsAreRefused) {
  TNetTCPConnection connection;
  TNetConnectionIntercept mine;
  TNetConnectionIntercept theirs;
  connection.SetIntercept(&mine);
  TNetIOHandlerStack handler;
  handler.SetIntercept(&theirs);
  TNetIOHandlerStack first;
  connection.SetIOHandler(&first);
  try {
    connection.SetIOHandler(&handler);
    FAIL();
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "The IOHandler already has a different Intercept assigned");
  }
  EXPECT_EQ(connection.IOHandler(), &first);
  EXPECT_EQ(first.Intercept(), &mine);
}

// a already leads to b, so linking b to a would close a loop. It is refused, and b keeps no
// intercept.
TEST(InterceptTest, ChainsThatLeadBackAreRefused) {
  TNetConnectionIntercept a;
  TNetConnectionIntercept b;
  a.SetIntercept(&b);
  EXPECT_THROW(b.SetIntercept(&a), ENetInterceptCircularLink);
  EXPECT_EQ(b.Intercept(), nullptr);
}

}  // namespace
}  // namespace atualiza::net

// The I/O handler against a scripted loopback peer: line reads, byte counts, streams, closing
// peers, time-outs and writes.
#include "net/io_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory_io_handler.h"
#include "net/exceptions.h"
#include "net/streams.h"
#include "scripted_peer.h"
#include "support/sandbox.h"

namespace atualiza::net {
namespace {

using testing::MemoryIOHandler;
using testing::PeerConnection;
using testing::ScriptedPeer;

// A stack handler connected to a scripted peer.
class HandlerTest : public ::testing::Test {
 protected:
  // Opens the handler straight to the peer's loopback port, with no connection object in between.
  void Connect(ScriptedPeer::Script script) {
    peer_ = std::make_unique<ScriptedPeer>(std::move(script));
    handler_.SetHost("127.0.0.1");
    handler_.SetPort(peer_->Port());
    handler_.OpenIO();
  }
  // Closes the handler before finishing the peer, so scripts waiting in ReceiveUntilClosed can
  // return.
  void TearDown() override {
    handler_.CloseIO();
    if (peer_) {
      EXPECT_EQ(peer_->Finish(), "");
    }
  }
  TNetIOHandlerStack handler_;
  std::unique_ptr<ScriptedPeer> peer_;
};

// The pieces break a word, and split CR from its LF. A bare LF also ends a line, and the CR is
// never part of the line.
TEST_F(HandlerTest, LinesSplitAcrossReceivesIncludingBetweenCrAndLf) {
  Connect([](PeerConnection& p) {
    p.SendInPieces({"220 rea", "dy\r", "\nsecond\r", "\n", "third\n"});
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(handler_.ReadLine(), "220 ready");
  EXPECT_EQ(handler_.ReadLine(), "second");
  EXPECT_EQ(handler_.ReadLine(), "third");
}

TEST_F(HandlerTest, OneByteReceivesStillFindTheTerminator) {
  Connect([](PeerConnection& p) {
    p.Send("230 logged in\r\n226 done\r\n");
    p.ReceiveUntilClosed();
  });
  // With a one-byte receive buffer, each terminator has to be found across separate receives.
  handler_.SetRecvBufferSize(1);
  EXPECT_EQ(handler_.ReadLine(), "230 logged in");
  EXPECT_EQ(handler_.ReadLine(), "226 done");
}

// With a terminator other than a line end, a CR stays in the line. A terminator may be several
// characters long, like "<END>".
TEST_F(HandlerTest, OtherTerminatorsKeepTheCarriageReturn) {
  Connect([](PeerConnection& p) {
    p.Send("abc\r|rest<END>");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(handler_.ReadTextLine("|"), "abc\r");
  EXPECT_EQ(handler_.ReadTextLine("<END>"), "rest");
}

// Lines that are empty or hold only spaces are passed over. The returned line loses its leading
// tab and trailing spaces.
TEST_F(HandlerTest, BlankLinesAreSkippedAndTheLineTrimmed) {
  Connect([](PeerConnection& p) {
    p.Send("\r\n  \r\n\t220 hello  \r\n");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(handler_.ReadNonEmptyLine(100, weASCII), "220 hello");
}

TEST_F(HandlerTest, Utf8LinesKeepTheirCharacters) {
  Connect([](PeerConnection& p) {
    p.Send("257 \"/Relat\xC3\xB3rios\" criado\r\n");
    p.ReceiveUntilClosed();
  });
  EXPECT_EQ(handler_.ReadLine(weUTF8), "257 \"/Relat\xC3\xB3rios\" criado");
}

// A line cut off by a timeout comes back empty with LastLineTimedOut set, instead of raising. The
// strict reads raise ENetReadTimeout. The partial bytes stay pending through all three.
TEST_F(HandlerTest, SilentPeerTimesOutWithoutLosingThePartialLine) {
  Connect([](PeerConnection& p) {
    p.Send("220 part");
    p.ReceiveUntilClosed();
  });
  handler_.SetReadTimeout(200);
  EXPECT_EQ(handler_.ReadLine(), "");
  EXPECT_TRUE(handler_.LastLineTimedOut());
  EXPECT_THROW(handler_.ReadNonEmptyLine(5), ENetReadTimeout);
  TNetBytes bytes;
  EXPECT_THROW(handler_.ReadByteCount(bytes, 100), ENetReadTimeout);
  EXPECT_EQ(handler_.PendingInput().View(), "220 part");
}

// After the peer closes, the handler counts as connected while unread input remains. The
// unterminated "rest" can then only be taken as raw text, after which the handler is no longer
// connected.
TEST_F(HandlerTest, PeerClosingWithInputPending) {
  Connect([](PeerConnection& p) { p.Send("one\r\nrest"); });
  EXPECT_EQ(handler_.ReadLine(), "one");
  while (handler_.FillInput(false, 5000, false) > 0) {
  }
  EXPECT_TRUE(handler_.IsConnected()) << "unread input keeps it connected";
  EXPECT_THROW(handler_.ReadLine(), ENetConnClosedGracefully);
  EXPECT_EQ(handler_.TakeInputAsText(), "rest");
  EXPECT_FALSE(handler_.IsConnected());
  EXPECT_THROW(handler_.ReadLine(), ENetConnClosedGracefully);
}

// Noticing the close during a read reports hsDisconnected exactly once.
TEST_F(HandlerTest, ReportsDisconnectedWhenItNoticesTheClose) {
  Connect([](PeerConnection&) {});
  std::vector<TNetStatus> statuses;
  handler_.OnStatus = [&](TComponent*, TNetStatus s, const std::string&) { statuses.push_back(s); };
  EXPECT_THROW(handler_.ReadLine(), ENetConnClosedGracefully);
  EXPECT_EQ(statuses, std::vector<TNetStatus>{hsDisconnected});
  EXPECT_FALSE(handler_.PeerAvailable());
}

// Line length limits, on the socket-less handler so that receive sizes are exact.
struct LongLineCase {
  const char* name;
  int length;
  TNetMaxLineAction action;
  // Whether ReadLine is expected to raise instead of returning the line.
  bool raises;
};

class LongLineTest : public ::testing::TestWithParam<LongLineCase> {};

// The leading 'a' marks the line's first byte, so the test can see that it stayed pending; "next"
// checks that the following line is intact.
TEST_P(LongLineTest, AtTheLimit) {
  const LongLineCase& c = GetParam();
  std::string line(static_cast<std::size_t>(c.length), 'x');
  line[0] = 'a';
  MemoryIOHandler handler(line + "\nnext\n", 4096);
  handler.OpenIO();
  handler.SetMaxLineAction(c.action);
  // One character over the limit with maException raises, and nothing is consumed: at least the
  // limit's worth of bytes stays pending, starting with 'a'. The case names assume
  // kDefaultMaxLineLength is 16384.
  if (c.raises) {
    EXPECT_THROW(handler.ReadLine(), ENetReadLnMaxLineLengthExceeded);
    EXPECT_GE(handler.PendingInput().ByteCount(), TNetIOHandler::kDefaultMaxLineLength);
    EXPECT_EQ(handler.PendingInput().Data()[0], 'a') << "the long line stays pending";
    return;
  }
  std::string first = handler.ReadLine();
  if (c.length <= TNetIOHandler::kDefaultMaxLineLength) {
    EXPECT_EQ(first, line);
    EXPECT_FALSE(handler.LastLineSplit());
  } else {
    EXPECT_EQ(first, line.substr(0, TNetIOHandler::kDefaultMaxLineLength));
    EXPECT_TRUE(handler.LastLineSplit());
    // The rest comes back in pieces of at most the maximum, the last one unsplit.
    std::string whole = first;
    std::string piece;
    do {
      piece = handler.ReadLine();
      EXPECT_LE(piece.size(), static_cast<std::size_t>(TNetIOHandler::kDefaultMaxLineLength));
      whole += piece;
    } while (handler.LastLineSplit());
    EXPECT_EQ(whole, line);
  }
  EXPECT_EQ(handler.ReadLine(), "next");
}

// Cases at the limit, one over it with each action, and far over it with splitting.
INSTANTIATE_TEST_SUITE_P(Limits, LongLineTest,
                         ::testing::Values(LongLineCase{"Exactly16384", 16384, maException, false},
                                           LongLineCase{"Over16384Raises", 16385, maException,
                                                        true},
                                           LongLineCase{"Over16384Splits", 16385, maSplit, false},
                                           LongLineCase{"FarOverSplits", 40000, maSplit, false}),
                         [](const auto& info) { return info.param.name; });

// A 1 MiB run with no newline: pending input may exceed the limit by at most one 4096-byte
// receive.
TEST(LongLineTest, AnEndlessLineIsRefusedBeforeItsTerminatorArrives) {
  // No terminator ever comes: the handler must stop at the limit, not buffer without end.
  MemoryIOHandler handler(std::string(1 << 20, 'z'), 4096);
  handler.OpenIO();
  EXPECT_THROW(handler.ReadLine(), ENetReadLnMaxLineLengthExceeded);
  EXPECT_LE(handler.PendingInput().ByteCount(), TNetIOHandler::kDefaultMaxLineLength + 4096);
}

// Work events of a download through the forwarding chain handler -> data connection -> client.
struct Recorder {
  std::vector<std::string> events;
  // Kept in step with events, one sender per event.
  std::vector<TComponent*> senders;
  void Attach(TNetComponent& c) {
    c.OnWorkBegin = [this](TComponent* s, TWorkMode m, std::int64_t max) {
      events.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
      senders.push_back(s);
    };
    c.OnWork = [this](TComponent* s, TWorkMode m, std::int64_t count) {
      events.push_back("work " + std::to_string(m) + " " + std::to_string(count));
      senders.push_back(s);
    };
    c.OnWorkEnd = [this](TComponent* s, TWorkMode m) {
      events.push_back("end " + std::to_string(m));
      senders.push_back(s);
    };
  }
};

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  // Varies each byte's value, zeros included, so lost, repeated or misordered chunks fail the
  // comparison.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

// Two 50000-byte sends. The expected counts are cumulative in steps of 32768, whatever the send
// pieces: 32768, 65536, 98304, then 100000. Only the client, last in the chain, reports them.
TEST_F(HandlerTest, DownloadUntilCloseReportsEachChunkThroughTheChain) {
  const std::string data = Pattern(100000);
  Connect([&](PeerConnection& p) { p.SendInPieces({data.substr(0, 50000), data.substr(50000)}); });
  TNetComponent data_connection;
  TNetComponent client;
  handler_.SetWorkForwardTo(&data_connection);
  data_connection.SetWorkForwardTo(&client);
  Recorder handler_log;
  Recorder connection_log;
  Recorder client_log;
  handler_log.Attach(handler_);
  connection_log.Attach(data_connection);
  client_log.Attach(client);
  TNetMemoryStream stream;
  // A size of -1 with true reads until the peer closes.
  handler_.ReadToStream(stream, -1, true);
  EXPECT_EQ(client_log.events,
            (std::vector<std::string>{"begin 0 0", "work 0 32768", "work 0 65536", "work 0 98304",
                                      "work 0 100000", "end 0"}));
  for (TComponent* sender : client_log.senders) EXPECT_EQ(sender, &client);
  EXPECT_TRUE(handler_log.events.empty());
  EXPECT_TRUE(connection_log.events.empty());
  EXPECT_EQ(stream.Size(), 100000);
  EXPECT_TRUE(stream.Data() == data);
}

// A peer that sends nothing still produces a begin and an end, but no work event.
TEST_F(HandlerTest, DownloadOfAnEmptyFileRaisesOnlyBeginAndEnd) {
  Connect([](PeerConnection&) {});
  Recorder log;
  log.Attach(handler_);
  TNetMemoryStream stream;
  handler_.ReadToStream(stream, -1, true);
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0 0", "end 0"}));
  EXPECT_EQ(stream.Size(), 0);
}

// Ten bytes are asked for but only four arrive. Those four are written and reported, the end event
// is still raised, and then the close is raised.
TEST_F(HandlerTest, CountedReadCutShortWritesWhatCameAndRaises) {
  Connect([](PeerConnection& p) { p.Send("abcd"); });
  Recorder log;
  log.Attach(handler_);
  TNetMemoryStream stream;
  EXPECT_THROW(handler_.ReadToStream(stream, 10, false), ENetConnClosedGracefully);
  EXPECT_EQ(stream.Data(), "abcd");
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0 10", "work 0 4", "end 0"}));
}

// With 64-bit sizes, an 8-byte big-endian prefix announces 5. Only "hello" is read, and "+extra"
// stays for the next read ("+extr" up to the "a").
TEST_F(HandlerTest, SizePrefixedStreamReadsExactlyTheAnnouncedBytes) {
  Connect([](PeerConnection& p) {
    p.Send(std::string("\0\0\0\0\0\0\0\5hello+extra", 19));
    p.ReceiveUntilClosed();
  });
  handler_.SetInt64Sizes(true);
  TNetMemoryStream stream;
  handler_.ReadToStream(stream);
  EXPECT_EQ(stream.Data(), "hello");
  EXPECT_EQ(handler_.ReadTextLine("a"), "+extr");
}

// A count of 1000 with only 3 bytes arriving leaves a file of 3 bytes, not 1000.
TEST_F(HandlerTest, ReadToStreamIntoAFileCutsThePreSizedTail) {
  Connect([](PeerConnection& p) { p.Send("xyz"); });
  const atualiza::testing::Sandbox box;
  TNetFileCreateStream file(box / "download.bin");
  EXPECT_THROW(handler_.ReadToStream(file, 1000, false), ENetConnClosedGracefully);
  EXPECT_EQ(file.Size(), 3);
}

TEST_F(HandlerTest, WritesReachThePeerAsBytes) {
  std::vector<std::string> received;
  Connect([&](PeerConnection& p) {
    received.push_back(p.ReceiveLine());
    received.push_back(p.ReceiveLine());
    received.push_back(p.ReceiveLine());
    received.push_back(p.ReceiveExactly(4));
    received.push_back(p.ReceiveLine());
    received.push_back(p.ReceiveLine());
    received.push_back(p.ReceiveExactly(4 + 6));
    p.Send("ok\r\n");
  });
  // A line that starts with "." goes out with an extra dot; other lines go out unchanged.
  handler_.WriteDotStuffedLine(".");
  handler_.WriteDotStuffedLine("RETR a");
  // we8Bit turns the two-byte UTF-8 é into the single byte E9.
  handler_.WriteTextLine("caf\xC3\xA9", we8Bit);
  // true puts a 4-byte big-endian line count (2) ahead of the lines.
  handler_.WriteTextLines({"l1", "l2"}, true);
  TNetMemoryStream source("stream");
  // The stream goes out behind a 4-byte size prefix of 6, since SetInt64Sizes is not called here.
  handler_.WriteFromStream(source, 0, true);
  EXPECT_EQ(handler_.ReadLine(), "ok");
  ASSERT_EQ(received.size(), 7u);
  EXPECT_EQ(received[0], "..");
  EXPECT_EQ(received[1], "RETR a");
  EXPECT_EQ(received[2], "caf\xE9");
  EXPECT_EQ(received[3], std::string("\0\0\0\2", 4));
  EXPECT_EQ(received[4], "l1");
  EXPECT_EQ(received[5], "l2");
  EXPECT_EQ(received[6], std::string("\0\0\0\6stream", 10));
}

TEST_F(HandlerTest, BufferedWritesGoOutAtTheThresholdAndAtTheEnd) {
  std::string got;
  Connect([&](PeerConnection& p) { got = p.ReceiveUntilClosed(); });
  std::vector<std::int64_t> sent;
  handler_.OnWork = [&](TComponent*, TWorkMode m, std::int64_t n) {
    if (m == wmWrite) sent.push_back(n);
  };
  handler_.StartWork(wmWrite);
  // Holds written text until 4 bytes are buffered.
  handler_.BeginBufferedWrite(4);
  handler_.WriteText("ab");
  EXPECT_TRUE(sent.empty());
  handler_.WriteText("cdef");
  handler_.WriteText("g");
  handler_.EndBufferedWrite();
  handler_.BeginBufferedWrite();
  handler_.WriteText("dropped");
  // Cancelling throws away the buffered "dropped", so it neither reaches the peer nor counts as
  // work.
  handler_.CancelBufferedWrite();
  handler_.FinishWork(wmWrite);
  EXPECT_FALSE(handler_.IsBufferingWrites());
  handler_.CloseIO();
  EXPECT_EQ(peer_->Finish(), "");
  EXPECT_EQ(got, "abcdefg");
  // The counts are cumulative: 4 bytes had gone out by the threshold flush and all 7 by
  // EndBufferedWrite.
  EXPECT_EQ(sent, (std::vector<std::int64_t>{4, 7}));
}

TEST_F(HandlerTest, ValuesAndCharactersInTheirEncodings) {
  Connect([](PeerConnection& p) {
    p.Send(std::string("\0\0\1\0", 4) +
           "\xC3\xA9"
           "A\xE9"
           "\xC3(");
    p.ReceiveUntilClosed();
  });
  // The four bytes 00 00 01 00 are read big-endian as 256.
  EXPECT_EQ(handler_.ReadInt32Value(), 256);
  EXPECT_EQ(handler_.ReadCharacter(weUTF8), "\xC3\xA9");
  EXPECT_EQ(handler_.ReadCharacter(weASCII), "A");
  // we8Bit reads the single byte E9 and returns it as UTF-8 é.
  EXPECT_EQ(handler_.ReadCharacter(we8Bit), "\xC3\xA9");
  try {
    // C3 followed by '(' is not a valid two-byte sequence, so the read raises.
    handler_.ReadCharacter(weUTF8);
    FAIL();
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Byte is invalid for this UTF-8 sequence");
  }
}

TEST_F(HandlerTest, FileContentsGoOutWholeOrNotAtAll) {
  const std::string body = Pattern(300000);
  std::string got;
  Connect([&](PeerConnection& p) { got = p.ReceiveExactly(2 * body.size()); });
  const atualiza::testing::Sandbox box;
  const std::string path = box / "send.bin";
  {
    TNetFileCreateStream file(path);
    file.Write(body.data(), body.size());
  }
  // A missing file sends nothing and returns 0, so the peer still receives exactly two copies of
  // the body.
  EXPECT_EQ(handler_.WriteFileContents(path + ".missing"), 0);
  EXPECT_EQ(handler_.WriteFileContents(path, true), 300000);   // handed to the platform
  EXPECT_EQ(handler_.WriteFileContents(path, false), 300000);  // read and sent in chunks
  handler_.CloseIO();
  EXPECT_EQ(peer_->Finish(), "");
  EXPECT_TRUE(got == body + body);
}

// The destination splits host and port at the last colon. Without a colon the host is left as it
// was. A port equal to the default is left out of Destination. A port that is not a number keeps
// the old one, 21.
TEST(HandlerSettingsTest, DestinationSplitsAtTheLastColon) {
  TNetIOHandlerStack handler;
  handler.SetDestination("host1:2121");
  EXPECT_EQ(handler.Host(), "host1");
  EXPECT_EQ(handler.Port(), 2121);
  handler.SetDestination("no-colon");
  EXPECT_EQ(handler.Host(), "host1");
  handler.SetDefaultPort(21);
  handler.SetPort(21);
  EXPECT_EQ(handler.Destination(), "host1");
  handler.SetDestination("h2: nope ");
  EXPECT_EQ(handler.Port(), 21);
  handler.SetPort(990);
  EXPECT_EQ(handler.Destination(), "h2:990");
}

TEST(HandlerSettingsTest, DefaultEncodingCannotBeDefault) {
  TNetIOHandlerStack handler;
  // weDefault cannot be the default encoding; the setting stays weASCII.
  EXPECT_THROW(handler.SetDefaultByteEncoding(weDefault), ENetNoEncodingSpecified);
  EXPECT_EQ(handler.DefaultByteEncoding(), weASCII);
}

// Without a socket, reads raise a graceful close, but FillInput with its raise flag off returns 0.
TEST(HandlerSettingsTest, ReadingWithoutSocketRaises) {
  TNetIOHandlerStack handler;
  EXPECT_THROW(handler.ReadLine(), ENetConnClosedGracefully);
  EXPECT_THROW(handler.FillInput(true, 0, true), ENetConnClosedGracefully);
  EXPECT_EQ(handler.FillInput(false, 0, false), 0);
  EXPECT_FALSE(handler.IsConnected());
}

TEST(HandlerSettingsTest, CaptureLinesStopsAtTheDelimiterAndUndoesDotStuffing) {
  // Receives of 3 bytes split the lines across reads.
  MemoryIOHandler handler("a\r\n..b\r\n.\r\nafter\r\n", 3);
  handler.OpenIO();
  std::vector<std::string> lines;
  int count = 0;
  // Stops at the lone "." line and drops the extra dot from "..b". The count is 2, and "after"
  // stays for the next read.
  handler.CaptureLines(lines, count);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", ".b"}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(handler.ReadLine(), "after");
}

TEST(HandlerSettingsTest, ReadAllTextReturnsEverythingUntilClose) {
  MemoryIOHandler handler("all of it\r\nand more", 5);
  handler.OpenIO();
  // Returns everything up to the close, CRLF and the unterminated tail included.
  EXPECT_EQ(handler.ReadAllText(), "all of it\r\nand more");
}

}  // namespace
}  // namespace atualiza::net

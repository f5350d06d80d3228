// ReadToStream's zero-copy route (TNetFileReceiver: on Linux splice from the socket into a pipe
// and from the pipe into the file) against a scripted loopback peer: when it is taken and when
// the buffered route is, the fallback when the platform refuses it at run time, and that the
// route keeps every rule of the buffered one: every byte reported as work, counted reads that
// take no more than asked, time-outs, resets and aborts from another thread with the bytes that
// arrived before them in the file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/streams.h"
#include "platform/files.h"
#include "scripted_peer.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace atualiza::net {
namespace {

using atualiza::testing::Sandbox;
using atualiza::testing::WaitFor;
using testing::PeerConnection;
using testing::ScriptedPeer;

constexpr std::int64_t kChunk = TNetIOHandler::kDefaultBufferSize;

std::string Pattern(std::size_t size) { return atualiza::testing::PatternBytes(size, 88172645u); }

// The read-work events of a handler: "begin MAX", the running totals, "end".
struct WorkLog {
  void Attach(TNetComponent& component) {
    component.OnWorkBegin = [this](TComponent*, TWorkMode mode, std::int64_t max) {
      if (mode == wmRead) begins.push_back(max);
    };
    component.OnWork = [this](TComponent*, TWorkMode mode, std::int64_t count) {
      if (mode != wmRead) return;
      counts.push_back(count);
      last.store(count);
    };
    component.OnWorkEnd = [this](TComponent*, TWorkMode mode) {
      if (mode == wmRead) ++ends;
    };
  }
  // The totals the buffered route reports for `size` bytes arriving on an empty input buffer:
  // one per whole chunk, then the total.
  static std::vector<std::int64_t> ChunkTotals(std::int64_t size) {
    std::vector<std::int64_t> totals;
    for (std::int64_t done = kChunk; done < size; done += kChunk) totals.push_back(done);
    if (size > 0) totals.push_back(size);
    return totals;
  }
  // Every total is larger than the one before by at most a chunk, and the last is `size`.
  ::testing::AssertionResult CountsEveryByte(std::int64_t size) const {
    std::int64_t before = 0;
    for (std::int64_t count : counts) {
      if (count <= before || count - before > kChunk) {
        return ::testing::AssertionFailure() << "step from " << before << " to " << count;
      }
      before = count;
    }
    if (before != size) return ::testing::AssertionFailure() << "total " << before;
    return ::testing::AssertionSuccess();
  }

  std::vector<std::int64_t> begins;
  std::vector<std::int64_t> counts;
  std::atomic<std::int64_t> last{0};
  int ends = 0;
};

bool NonBlocking(TNetIOHandlerStack& handler) {
  return (::fcntl(handler.Binding()->SocketValue(), F_GETFL) & O_NONBLOCK) != 0;
}

// A stack handler connected to a scripted peer, a sandbox for the files it writes, and its work
// log. The peer's thread is joined only after the test's body: its script holds copies of what it
// sends, not references to the body's locals.
class ZeroCopyReceiveTest : public ::testing::Test {
 protected:
  void Connect(ScriptedPeer::Script script, TNetIOHandlerStack& handler) {
    peer_ = std::make_unique<ScriptedPeer>(std::move(script));
    handler.SetHost("127.0.0.1");
    handler.SetPort(peer_->Port());
    handler.OpenIO();
    log_.Attach(handler);
  }
  void Connect(ScriptedPeer::Script script) { Connect(std::move(script), handler_); }
  void TearDown() override {
    handler_.CloseIO();
    if (peer_) {
      EXPECT_EQ(peer_->Finish(), "");
    }
  }
  std::string Path(const char* name) const { return box_ / name; }

  Sandbox box_;
  TNetIOHandlerStack handler_;
  std::unique_ptr<ScriptedPeer> peer_;
  WorkLog log_;
};

TEST_F(ZeroCopyReceiveTest, DownloadIntoAFileTakesTheZeroCopyRouteAndReportsEveryChunk) {
  // Pieces of odd sizes with pauses between them, so that the receiver also waits for data.
  const std::string data = Pattern(3 * 1024 * 1024 + 777);
  Connect([data](PeerConnection& p) {
    p.SendInPieces({data.substr(0, 1000), data.substr(1000, 70000), data.substr(71000, 1024 * 1024),
                    data.substr(71000 + 1024 * 1024)});
  });
  TNetFileCreateStream file(Path("download.bin"));
  handler_.ReadToStream(file, -1, true);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  EXPECT_EQ(file.Position(), static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(platform::ReadFileBytes(Path("download.bin")) == data);
  EXPECT_EQ(log_.begins, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(static_cast<std::int64_t>(data.size())));
  EXPECT_EQ(log_.ends, 1);
  // The handler noticed the close as the buffered route does.
  EXPECT_FALSE(handler_.PeerAvailable());
}

TEST_F(ZeroCopyReceiveTest, EmptyDownloadReportsNoWork) {
  Connect([](PeerConnection&) {});
  TNetFileCreateStream file(Path("empty.bin"));
  handler_.ReadToStream(file, -1, true);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  EXPECT_EQ(file.Size(), 0);
  EXPECT_TRUE(log_.counts.empty());
  EXPECT_EQ(log_.ends, 1);
}

TEST_F(ZeroCopyReceiveTest, AppendsAtTheFilePosition) {
  const std::string data = Pattern(100000);
  Connect([data](PeerConnection& p) { p.Send(data); });
  const std::string path = Path("resumed.bin");
  {
    TNetFileCreateStream first(path);
    first.Write("head", 4);
  }
  TNetAppendFileStream file(path);
  handler_.ReadToStream(file, -1, true);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  EXPECT_TRUE(platform::ReadFileBytes(path) == "head" + data);
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(100000));
}

TEST_F(ZeroCopyReceiveTest, StreamsThatAreNoFileTakeTheBufferedRoute) {
  const std::string data = Pattern(200000);
  Connect([data](PeerConnection& p) { p.Send(data); });
  TNetMemoryStream stream;
  handler_.ReadToStream(stream, -1, true);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kBuffered);
  EXPECT_TRUE(stream.Data() == data);
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(200000));
}

TEST_F(ZeroCopyReceiveTest, SwitchedOffTakesTheBufferedRoute) {
  const std::string data = Pattern(200000);
  Connect([data](PeerConnection& p) { p.Send(data); });
  handler_.SetZeroCopyReceive(false);
  TNetFileCreateStream file(Path("download.bin"));
  handler_.ReadToStream(file, -1, true);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kBuffered);
  EXPECT_TRUE(platform::ReadFileBytes(Path("download.bin")) == data);
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(200000));
}

// An intercept sees (and here changes) every byte received: the bytes must go through it.
class FlipIntercept : public TNetConnectionIntercept {
 public:
  void ReceiveHook(TNetBytes& buffer) override {
    for (auto& byte : buffer) byte = static_cast<std::uint8_t>(byte ^ 0xFF);
  }
};

TEST_F(ZeroCopyReceiveTest, AnInterceptKeepsTheBufferedRoute) {
  const std::string data = Pattern(100000);
  Connect([data](PeerConnection& p) { p.Send(data); });
  FlipIntercept intercept;
  handler_.SetIntercept(&intercept);
  TNetFileCreateStream file(Path("download.bin"));
  handler_.ReadToStream(file, -1, true);
  handler_.SetIntercept(nullptr);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kBuffered);
  std::string flipped = data;
  for (char& c : flipped) c = static_cast<char>(c ^ 0xFF);
  EXPECT_TRUE(platform::ReadFileBytes(Path("download.bin")) == flipped);
}

// A class derived from the stack handler may change what it receives; it gets the buffered
// route unless it asks for the other.
class DerivedHandler : public TNetIOHandlerStack {};

TEST_F(ZeroCopyReceiveTest, DerivedHandlerClassesKeepTheBufferedRoute) {
  const std::string data = Pattern(100000);
  DerivedHandler handler;
  Connect([data](PeerConnection& p) { p.Send(data); }, handler);
  TNetFileCreateStream file(Path("download.bin"));
  handler.ReadToStream(file, -1, true);
  EXPECT_EQ(handler.LastReceiveRoute(), TNetReceiveRoute::kBuffered);
  EXPECT_TRUE(platform::ReadFileBytes(Path("download.bin")) == data);
  handler.CloseIO();
}

TEST_F(ZeroCopyReceiveTest, RefusedAtRunTimeFallsBackWithoutLosingAByte) {
  // The kernel refuses to splice into a file opened for appending (EINVAL), as it refuses a file
  // system without splice; the refusal shows only once bytes have left the socket for the pipe.
  // Appending writes the bytes in order, so the buffered route still gives the right file.
  const std::string data = Pattern(2 * 1024 * 1024 + 5);
  Connect([data](PeerConnection& p) {
    p.SendInPieces({data.substr(0, 300000), data.substr(300000)});
  });
  TNetFileCreateStream file(Path("append.bin"));
  ASSERT_EQ(::fcntl(file.Handle(), F_SETFL, ::fcntl(file.Handle(), F_GETFL) | O_APPEND), 0);
  handler_.ReadToStream(file, -1, true);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopyRefused);
  EXPECT_EQ(file.Position(), static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(platform::ReadFileBytes(Path("append.bin")) == data);
  EXPECT_TRUE(log_.CountsEveryByte(static_cast<std::int64_t>(data.size())));
  EXPECT_EQ(log_.ends, 1);
}

TEST_F(ZeroCopyReceiveTest, AFullDiskRaisesTheFilesOwnError) {
  // /dev/full fails every write with ENOSPC, as a full disk does: the failure is the file
  // stream's own error, naming the file, as on the buffered route.
  const std::string data = Pattern(100000);
  Connect([data](PeerConnection& p) { p.Send(data); });
  TNetFileCreateStream file("/dev/full");
  try {
    handler_.ReadToStream(file, -1, true);
    ADD_FAILURE() << "no failure raised";
  } catch (const platform::PlatformError& e) {
    EXPECT_EQ(e.os_code(), ENOSPC);
    EXPECT_NE(std::string(e.what()).find("\"/dev/full\""), std::string::npos) << e.what();
  }
  EXPECT_NE(handler_.LastReceiveRoute(), TNetReceiveRoute::kBuffered);
  EXPECT_EQ(log_.ends, 1);
}

TEST_F(ZeroCopyReceiveTest, CountedReadTakesNoMoreThanAskedAndLeavesTheSocketBlocking) {
  const std::string data = Pattern(300000);
  std::string answer;
  Connect([data, &answer](PeerConnection& p) {
    p.Send(data + "after\r\n");
    answer = p.ReceiveLine();
  });
  TNetFileCreateStream file(Path("counted.bin"));
  handler_.ReadToStream(file, 300000, false);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  EXPECT_FALSE(NonBlocking(handler_));
  EXPECT_EQ(file.Size(), 300000);
  EXPECT_TRUE(platform::ReadFileBytes(Path("counted.bin")) == data);
  EXPECT_EQ(log_.begins, (std::vector<std::int64_t>{300000}));
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(300000));
  // What followed the counted bytes is still there for the next read.
  EXPECT_EQ(handler_.ReadLine(), "after");
  handler_.WriteTextLine("thanks");
  handler_.CloseIO();
  EXPECT_EQ(peer_->Finish(), "");
  EXPECT_EQ(answer, "thanks");
  peer_.reset();
}

TEST_F(ZeroCopyReceiveTest, CountedReadCutShortCutsThePresizedTail) {
  Connect([](PeerConnection& p) { p.Send("xyz"); });
  TNetFileCreateStream file(Path("short.bin"));
  EXPECT_THROW(handler_.ReadToStream(file, 1000, false), ENetConnClosedGracefully);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  EXPECT_EQ(file.Size(), 3);
  EXPECT_EQ(platform::ReadFileBytes(Path("short.bin")), "xyz");
  EXPECT_EQ(log_.begins, (std::vector<std::int64_t>{1000}));
  EXPECT_EQ(log_.counts, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(log_.ends, 1);
}

TEST_F(ZeroCopyReceiveTest, SilentPeerTimesOutWithWhatArrivedInTheFile) {
  const std::string data = Pattern(40000);
  Connect([data](PeerConnection& p) {
    p.Send(data);
    p.ReceiveUntilClosed();
  });
  handler_.SetReadTimeout(300);
  TNetFileCreateStream file(Path("silent.bin"));
  EXPECT_THROW(handler_.ReadToStream(file, -1, true), ENetReadTimeout);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  EXPECT_FALSE(NonBlocking(handler_));
  EXPECT_TRUE(platform::ReadFileBytes(Path("silent.bin")) == data);
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(40000));
  EXPECT_EQ(log_.ends, 1);
}

TEST_F(ZeroCopyReceiveTest, ResetInTheMiddleFailsAndKeepsEveryByteThatArrived) {
  const std::string data = Pattern(1024 * 1024 + 4321);
  constexpr std::size_t kFirst = 300000;
  Connect([this, data](PeerConnection& p) {
    p.Send(data.substr(0, kFirst));
    // The client is busy moving bytes before the rest comes, and the reset follows the rest
    // once the client's system holds all of it.
    EXPECT_TRUE(WaitFor([&] { return log_.last.load() > 0; }));
    p.Send(data.substr(kFirst));
    EXPECT_TRUE(p.WaitUntilAcknowledged());
    p.Reset();
  });
  TNetFileCreateStream file(Path("reset.bin"));
  try {
    handler_.ReadToStream(file, -1, true);
    ADD_FAILURE() << "no failure raised";
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  const std::string kept = platform::ReadFileBytes(Path("reset.bin"));
  EXPECT_EQ(kept.size(), data.size());
  EXPECT_TRUE(kept == data);
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(static_cast<std::int64_t>(data.size())));
  EXPECT_EQ(log_.ends, 1);
}

TEST_F(ZeroCopyReceiveTest, ResetBeforeTheFirstReadStillKeepsTheBytes) {
  const std::string data = Pattern(40000);
  auto reset = std::make_shared<std::promise<void>>();
  std::future<void> reset_done = reset->get_future();
  Connect([data, reset](PeerConnection& p) {
    p.Send(data);
    EXPECT_TRUE(p.WaitUntilAcknowledged());
    p.Reset();
    reset->set_value();
  });
  reset_done.wait();
  TNetFileCreateStream file(Path("reset.bin"));
  try {
    handler_.ReadToStream(file, -1, true);
    ADD_FAILURE() << "no failure raised";
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  EXPECT_TRUE(platform::ReadFileBytes(Path("reset.bin")) == data);
  EXPECT_EQ(log_.counts, WorkLog::ChunkTotals(40000));
}

TEST_F(ZeroCopyReceiveTest, AbortFromAnotherThreadEndsTheWaitAtOnce) {
  const std::string data = Pattern(65536 + 100);
  Connect([data](PeerConnection& p) {
    p.Send(data);
    // Silent until the client has gone.
    p.ReceiveUntilClosed(30000);
  });
  // The peer stays silent for longer than the read time-out: only the abort can end the wait
  // without a time-out.
  handler_.SetReadTimeout(20000);
  std::promise<void> first_data;
  bool released = false;
  auto work = handler_.OnWork;
  handler_.OnWork = [&](TComponent* sender, TWorkMode mode, std::int64_t count) {
    work(sender, mode, count);
    if (!released) {
      released = true;
      first_data.set_value();
    }
  };
  std::thread aborter([&] {
    first_data.get_future().wait();
    // As TNetFTP::AbortTransfer does it.
    handler_.Binding()->InterruptAndReset();
  });
  TNetFileCreateStream file(Path("aborted.bin"));
  // Without the abort the wait would end in ENetReadTimeout.
  EXPECT_NO_THROW(handler_.ReadToStream(file, -1, true));
  aborter.join();
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kZeroCopy);
  // Whatever arrived before the abort is in the file, and reported.
  const std::string kept = platform::ReadFileBytes(Path("aborted.bin"));
  EXPECT_GE(kept.size(), static_cast<std::size_t>(kChunk));
  EXPECT_TRUE(kept == data.substr(0, kept.size()));
  EXPECT_TRUE(log_.CountsEveryByte(static_cast<std::int64_t>(kept.size())));
}

}  // namespace
}  // namespace atualiza::net

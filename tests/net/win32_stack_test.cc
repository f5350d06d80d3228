// The Winsock stack: what differs from POSIX systems underneath the same interface. Its error
// numbers are the system's own (WSAECONNREFUSED is 10061, a reset 10054 ...) with the shared
// texts; a shutdown from another thread ends a wait, a receive and a connect in progress, as a
// POSIX shutdown does (Windows' own does not wake them); there is no zero-copy receiver, so a
// download into a file takes the buffered route; and the file streams work on Windows handles.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
// The portable headers have functions of these names (platform::DeleteFile ...).
#undef CreateFile
#undef DeleteFile
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/socket_handle.h"
#include "net/socket_list.h"
#include "net/stack.h"
#include "net/streams.h"
#include "platform/files.h"
#include "scripted_peer.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::net {
namespace {

using atualiza::testing::Sandbox;
using testing::PeerConnection;
using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// Wine's own ntdll exports its version; Windows' does not.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Win32StackTest : public ::testing::Test {
 protected:
  void SetUp() override { AddStackUser(); }
  void TearDown() override {
    for (TNetSocket s : sockets_) Stack().CloseSocketGracefully(s);
    RemoveStackUser();
  }
  TNetStack& Stack() { return *GlobalStack(); }

  TNetSocket NewSocket() {
    sockets_.push_back(
        Stack().CreateSocketHandle(TNetStack::StreamSocketType(), 0, false, Net_IPv4));
    return sockets_.back();
  }
  // Two connected loopback sockets, made through the stack itself.
  std::pair<TNetSocket, TNetSocket> ConnectedPair() {
    TNetSocket listener = NewSocket();
    Stack().BindSocket(listener, "127.0.0.1", 0, Net_IPv4);
    Stack().ListenSocket(listener, 1);
    TNetSocket client = NewSocket();
    Stack().ConnectSocket(client, "127.0.0.1", Stack().GetLocalAddress(listener).port, Net_IPv4);
    TNetPeerAddress peer;
    sockets_.push_back(Stack().AcceptSocket(listener, peer));
    EXPECT_EQ(peer.ip, "127.0.0.1");
    EXPECT_EQ(peer.port, Stack().GetLocalAddress(client).port);
    return {client, sockets_.back()};
  }
  // The socket error `action` raises (0 when it raises none).
  template <typename Action>
  std::int32_t ErrorOf(Action action) {
    try {
      action();
    } catch (const ENetSocketError& e) {
      last_text_ = e.what();
      return e.LastError();
    }
    return 0;
  }

  std::vector<TNetSocket> sockets_;
  std::string last_text_;
};

TEST_F(Win32StackTest, RefusedConnectIsTheSystemsNumberWithItsText) {
  const std::uint16_t port = testing::UnusedLoopbackPort();
  TNetSocket s = NewSocket();
  EXPECT_EQ(ErrorOf([&] { Stack().ConnectSocket(s, "127.0.0.1", port, Net_IPv4); }), 10061);
  EXPECT_EQ(last_text_, "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(Stack().LastSocketError(), 10061);
}

TEST_F(Win32StackTest, PeerResetIs10054WithItsText) {
  // The peer resets the connection: a zero linger time, and bytes of the client's still unread
  // when it closes (which makes a system reset the connection whatever the linger time).
  auto unread_sent = std::make_shared<std::promise<void>>();
  std::shared_future<void> sent = unread_sent->get_future().share();
  ScriptedPeer peer([sent](PeerConnection& p) {
    p.ReceiveLine();
    sent.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.Reset();
  });
  TNetSocket s = NewSocket();
  Stack().ConnectSocket(s, "127.0.0.1", peer.Port(), Net_IPv4);
  const std::string line = "go\r\n";
  EXPECT_EQ(Stack().SendFrom(s, line.data(), static_cast<int>(line.size())), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Stack().SendFrom(s, "unread", 6), 6);
  unread_sent->set_value();
  EXPECT_EQ(peer.Finish(), "");
  char buffer[16];
  if (RunningUnderWine()) {
    // Wine 8 reads a reset connection as ended; the reset shows on the next send.
    EXPECT_EQ(Stack().ReceiveInto(s, buffer, sizeof buffer), 0);
  } else {
    EXPECT_EQ(ErrorOf([&] { Stack().ReceiveInto(s, buffer, sizeof buffer); }), 10054);
    EXPECT_EQ(last_text_, "Socket Error # 10054\r\nConnection reset by peer.");
  }
  EXPECT_EQ(ErrorOf([&] { Stack().SendFrom(s, "x", 1); }), 10054);
  EXPECT_EQ(last_text_, "Socket Error # 10054\r\nConnection reset by peer.");
}

TEST_F(Win32StackTest, ClosedSocketIsNotASocketAndSendAfterShutdownIs10058) {
  auto [client, server] = ConnectedPair();
  Stack().ShutdownSocket(client);
  EXPECT_EQ(ErrorOf([&, c = client] { Stack().SendFrom(c, "x", 1); }), 10058);
  TNetSocket closed = Stack().CreateSocketHandle(TNetStack::StreamSocketType(), 0, false, Net_IPv4);
  Stack().PlatformClose(closed);
  EXPECT_THROW(Stack().GetLocalAddress(closed), ENetNotASocket);
  TNetSocketWait wait{closed, kWaitRead, 0};
  EXPECT_THROW(TNetStack::WaitForSockets(&wait, 1, 0), ENetNotASocket);
}

TEST_F(Win32StackTest, WaitsOnSetsReportOnlyReadySockets) {
  auto [a_client, a_server] = ConnectedPair();
  auto [b_client, b_server] = ConnectedPair();
  auto set = TNetSocketList::Create();
  set->AddHandle(a_server);
  set->AddHandle(b_server);
  EXPECT_FALSE(set->WaitReadable(0));
  const auto start = Clock::now();
  EXPECT_FALSE(set->WaitReadable(300));
  EXPECT_GE(MillisecondsSince(start), 250);
  ASSERT_EQ(Stack().SendFrom(a_client, "x", 1), 1);
  EXPECT_TRUE(set->WaitReadable(kTimeoutInfinite));
  std::unique_ptr<TNetSocketList> ready;
  EXPECT_TRUE(set->WaitReadableList(0, ready));
  ASSERT_EQ(ready->HandleCount(), 1);
  EXPECT_EQ(ready->ItemAt(0), a_server);
  // What is waiting is taken without blocking; then nothing is, and the peer's close reads as 0.
  char buffer[4];
  EXPECT_EQ(Stack().ReceiveAvailable(a_server, buffer, sizeof buffer), 1);
  EXPECT_EQ(Stack().ReceiveAvailable(a_server, buffer, sizeof buffer), -1);
  Stack().ShutdownSocket(b_client);
  TNetSocketWait closed{b_server, kWaitRead, 0};
  EXPECT_EQ(TNetStack::WaitForSockets(&closed, 1, 5000), 1);
  EXPECT_EQ(Stack().ReceiveAvailable(b_server, buffer, sizeof buffer), 0);
}

TEST_F(Win32StackTest, ShutdownFromAnotherThreadEndsAWaitAndTheReceiveReadsTheEnd) {
  auto [client, server] = ConnectedPair();
  std::thread closer([&, c = client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Stack().ShutdownSocket(c);
  });
  const auto start = Clock::now();
  TNetSocketWait wait{client, kWaitRead, 0};
  EXPECT_EQ(TNetStack::WaitForSockets(&wait, 1, 20000), 1);
  EXPECT_LT(MillisecondsSince(start), 5000);
  EXPECT_NE(wait.ready & kWaitRead, 0u);
  char buffer[4];
  EXPECT_EQ(Stack().ReceiveInto(client, buffer, sizeof buffer), 0);
  closer.join();
}

TEST_F(Win32StackTest, ShutdownFromAnotherThreadEndsAConnectThatGetsNoAnswer) {
  testing::SaturatedListener silent;
  ASSERT_TRUE(silent.Saturated()) << "the accept queue could not be filled";
  TNetSocket s = NewSocket();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Stack().ShutdownSocket(s);
  });
  const auto start = Clock::now();
  EXPECT_NE(ErrorOf([&] { Stack().ConnectSocket(s, "127.0.0.1", silent.Port(), Net_IPv4); }), 0);
  const auto took = MillisecondsSince(start);
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 5000);
  closer.join();
}

// A stack handler connected to a scripted peer, and a sandbox for the files it writes.
class Win32DownloadTest : public ::testing::Test {
 protected:
  void Connect(ScriptedPeer::Script script) {
    peer_ = std::make_unique<ScriptedPeer>(std::move(script));
    handler_.SetHost("127.0.0.1");
    handler_.SetPort(peer_->Port());
    handler_.OpenIO();
  }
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
};

TEST_F(Win32DownloadTest, IntoAFileTakesTheBufferedRouteAtItsPosition) {
  const std::string data = atualiza::testing::PatternBytes(1024 * 1024 + 777, 4711u);
  Connect([data](PeerConnection& p) {
    p.SendInPieces({data.substr(0, 1000), data.substr(1000, 70000), data.substr(71000)});
  });
  TNetAppendFileStream file(Path("download.bin"));
  file.Write("head", 4);
  handler_.ReadToStream(file, -1, true);
  EXPECT_EQ(handler_.LastReceiveRoute(), TNetReceiveRoute::kBuffered);
  EXPECT_EQ(file.Position(), static_cast<std::int64_t>(4 + data.size()));
  file.Close();
  EXPECT_TRUE(platform::ReadFileBytes(Path("download.bin")) == "head" + data);
}

TEST_F(Win32DownloadTest, AbortFromAnotherThreadEndsTheWaitAtOnce) {
  const std::string data = atualiza::testing::PatternBytes(65536 + 100, 4711u);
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
  handler_.OnWork = [&](TComponent*, TWorkMode mode, std::int64_t) {
    if (mode == wmRead && !released) {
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
  const auto start = Clock::now();
  EXPECT_NO_THROW(handler_.ReadToStream(file, -1, true));
  EXPECT_LT(MillisecondsSince(start), 10000);
  aborter.join();
  file.Close();
  const std::string kept = platform::ReadFileBytes(Path("aborted.bin"));
  EXPECT_GE(kept.size(), static_cast<std::size_t>(TNetIOHandler::kDefaultBufferSize));
  EXPECT_TRUE(kept == data.substr(0, kept.size()));
}

TEST(Win32FileStreamTest, PositionsSizesAndErrorsOnWindowsHandles) {
  const Sandbox box;
  const std::string path = box / "stream.bin";
  try {
    TNetReadFileExclusiveStream missing(path);
    FAIL() << "opened a missing file";
  } catch (const platform::PlatformError& e) {
    EXPECT_EQ(e.os_code(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + path + "\": "), std::string::npos)
        << e.what();
  }
  {
    TNetFileCreateStream file(path);
    file.Write("0123456789", 10);
    file.SetPosition(2);
    file.Write("ab", 2);
    file.SetSize(6);
    EXPECT_EQ(file.Size(), 6);
    EXPECT_EQ(file.Position(), 4);
    file.SetPosition(0);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "01ab45");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(TNetFileStream::IsRegularFile(path));
    EXPECT_FALSE(TNetFileStream::IsRegularFile(box.path()));
    // Others may read the file meanwhile, but not write it.
    EXPECT_EQ(platform::ReadFileBytes(path), "01ab45");
    EXPECT_THROW(TNetAppendFileStream other(path), platform::PlatformError);
  }
  TNetAppendFileStream append(path);
  EXPECT_EQ(append.Position(), 6);
}

}  // namespace
}  // namespace atualiza::net

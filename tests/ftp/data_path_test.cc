// The transport's download path as the FTP client drives it: chunks that have already arrived
// go to the file in one write while the progress is still reported chunk by chunk, and bytes
// that are waiting are received without a readiness wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "memory_io_handler.h"
#include "net/buffer.h"
#include "net/client.h"
#include "net/streams.h"
#include "scripted_peer.h"
#include "support/wait_for.h"

namespace atualiza::ftp::testing {
namespace {

// A memory stream that remembers the size of every write.
class RecordingStream : public net::TNetMemoryStream {
 public:
  void Write(const void* buffer, std::size_t count) override {
    writes.push_back(count);
    net::TNetMemoryStream::Write(buffer, count);
  }
  std::vector<std::size_t> writes;
};

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

struct DataPathCase {
  const char* name;
  std::size_t size;
  std::size_t piece;  // bytes per receive
};

class ReadToStreamDataPathTest : public ::testing::TestWithParam<DataPathCase> {};

TEST_P(ReadToStreamDataPathTest, WritesWholeChunksTogetherAndReportsEachChunk) {
  const DataPathCase& c = GetParam();
  const std::string bytes = Bytes(c.size);
  net::testing::MemoryIOHandler handler(bytes, c.piece);
  handler.OpenIO();
  std::vector<std::int64_t> progress;
  handler.OnWork = [&](net::TComponent*, net::TWorkMode, std::int64_t count) {
    progress.push_back(count);
  };
  RecordingStream stream;
  handler.ReadToStream(stream, -1, true);

  EXPECT_TRUE(stream.Data() == bytes);
  std::vector<std::int64_t> expected;
  for (std::size_t done = 32768; done < c.size; done += 32768) {
    expected.push_back(static_cast<std::int64_t>(done));
  }
  if (c.size > 0) expected.push_back(static_cast<std::int64_t>(c.size));
  EXPECT_EQ(progress, expected);
  // Every write but the last holds whole chunks, at most two of them.
  for (std::size_t i = 0; i + 1 < stream.writes.size(); ++i) {
    EXPECT_TRUE(stream.writes[i] == 32768 || stream.writes[i] == 65536) << stream.writes[i];
  }
  if (c.piece >= 65536 && c.size >= 131072) {
    EXPECT_EQ(stream.writes.front(), 65536u);
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, ReadToStreamDataPathTest,
                         ::testing::Values(DataPathCase{"Empty", 0, 65536},
                                           DataPathCase{"OneChunkShort", 100, 65536},
                                           DataPathCase{"LargeReceives", 200000, 65536},
                                           DataPathCase{"ChunkReceives", 200000, 32768},
                                           DataPathCase{"SmallReceives", 100000, 1000},
                                           DataPathCase{"OddReceives", 300001, 50000}),
                         [](const auto& info) { return info.param.name; });

TEST(BufferDropBytesTest, ReportsInSteps) {
  net::TNetBuffer buffer;
  buffer.AppendText(std::string(100, 'x'), net::weASCII);
  std::vector<std::int64_t> reports;
  buffer.OnBytesTaken = [&](net::TNetBuffer*, std::int64_t count) { reports.push_back(count); };
  buffer.DropBytes(70, 32);
  EXPECT_EQ(reports, (std::vector<std::int64_t>{32, 32, 6}));
  EXPECT_EQ(buffer.ByteCount(), 30);
  reports.clear();
  buffer.DropBytes(30, 32);
  EXPECT_EQ(reports, (std::vector<std::int64_t>{30}));
  EXPECT_EQ(buffer.ByteCount(), 0);
}

TEST(ReceiveAvailableTest, TakesWhatIsWaitingWithoutBlocking) {
  std::promise<void> sent;
  std::promise<void> checked;
  net::testing::ScriptedPeer peer([&](net::testing::PeerConnection& connection) {
    checked.get_future().wait();
    connection.Send("waiting bytes");
    sent.set_value();
    connection.ReceiveUntilClosed();
  });
  net::TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.ConnectToServer();
  net::TNetSocketHandle& binding = *client.SocketIOHandler()->Binding();
  char buffer[64];
  EXPECT_EQ(binding.ReceiveAvailable(buffer, sizeof buffer), -1);
  checked.set_value();
  sent.get_future().wait();
  // Loopback delivers at once, but not necessarily before the peer's send returns.
  int n = -1;
  atualiza::testing::WaitFor(
      [&] {
        n = binding.ReceiveAvailable(buffer, sizeof buffer);
        return n >= 0;
      },
      std::chrono::seconds(1), std::chrono::milliseconds(1));
  ASSERT_EQ(n, 13);
  EXPECT_EQ(std::string(buffer, 13), "waiting bytes");
  client.CloseConnection();
  EXPECT_EQ(peer.Finish(), "");
}

}  // namespace
}  // namespace atualiza::ftp::testing

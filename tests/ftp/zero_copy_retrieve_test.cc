// The zero-copy route of a retrieval on Linux: a file whose file system refuses splice makes the
// route fall back at run time. Linux only: Windows has no zero-copy route (every download there
// goes through the handler's buffers).
#include <fcntl.h>
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::ftp::testing {
namespace {

// Into a file opened for appending, which the kernel refuses splice into as a file system
// without it would, the zero-copy route falls back to the buffers: the file is exact and every
// byte is reported.
TEST(FtpZeroCopyRetrieveTest, FileThatRefusesSpliceGetsEveryByte) {
  const std::string bytes = atualiza::testing::PatternBytes(1024 * 1024 + 3, 2463534242u);
  atualiza::testing::Sandbox sandbox;
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServeRetrieve("append", bytes);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  EventRecorder recorder(ftp.client);
  RouteRecorder route(ftp.client);
  ftp.client.OpenSession();
  recorder.events.clear();
  {
    net::TNetFileCreateStream file(sandbox / "append");
    ASSERT_EQ(::fcntl(file.Handle(), F_SETFL, ::fcntl(file.Handle(), F_GETFL) | O_APPEND), 0);
    ftp.client.RetrieveToStream("append", file);
  }
  EXPECT_EQ(route.route, net::TNetReceiveRoute::kZeroCopyRefused);
  EXPECT_TRUE(platform::ReadFileBytes(sandbox / "append") == bytes);
  EXPECT_EQ(LastWork(recorder), static_cast<std::int64_t>(bytes.size()));
  ftp.client.CloseConnection();
  EXPECT_EQ(ftp.server.Finish(), "");
}

}  // namespace
}  // namespace atualiza::ftp::testing

// The POSIX stack's own parts: the table that turns errno values and getaddrinfo results into
// the socket error numbers, and the readiness wait on AF_UNIX socket pairs. Windows needs no
// such table (its socket calls answer these numbers themselves) and has no socket pairs; its
// counterparts are in win32_stack_test.cc.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "net/posix/socket_errors.h"
#include "net/socket_list.h"
#include "net/stack.h"

namespace atualiza::net {
namespace {

// Each test runs between one AddStackUser and one matching RemoveStackUser, so the count of stack
// users is back where it was once the test ends.
class PosixWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { AddStackUser(); }
  void TearDown() override { RemoveStackUser(); }
};

// One row of the errno table: the errno value given to SocketErrorFromErrno and the socket error
// number it must return.
struct ErrnoCase {
  int errno_value;
  std::int32_t code;
};

class ErrnoMappingTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMappingTest, Maps) {
  EXPECT_EQ(SocketErrorFromErrno(GetParam().errno_value), GetParam().code);
}

// Fourteen rows, each run as its own case; EAGAIN and EINPROGRESS are expected to give different
// numbers, so the table must keep them apart.
INSTANTIATE_TEST_SUITE_P(
    Errnos, ErrnoMappingTest,
    ::testing::Values(ErrnoCase{ECONNREFUSED, 10061}, ErrnoCase{ETIMEDOUT, 10060},
                      ErrnoCase{ECONNRESET, 10054}, ErrnoCase{EHOSTUNREACH, 10065},
                      ErrnoCase{ENETUNREACH, 10051}, ErrnoCase{EADDRINUSE, 10048},
                      ErrnoCase{ENOTSOCK, 10038}, ErrnoCase{EBADF, 10009}, ErrnoCase{EAGAIN, 10035},
                      ErrnoCase{EINPROGRESS, 10036}, ErrnoCase{EPIPE, 10058},
                      ErrnoCase{EMFILE, 10024}, ErrnoCase{EINVAL, 10022},
                      ErrnoCase{ENOTCONN, 10057}));

struct EaiCase {
  int eai;
  std::int32_t code;
};

class AddressInfoMappingTest : public ::testing::TestWithParam<EaiCase> {};

TEST_P(AddressInfoMappingTest, Maps) {
  // The second argument is the errno that goes with a getaddrinfo result; it is 0 here because no
  // row is EAI_SYSTEM, the only result checked together with an errno.
  EXPECT_EQ(SocketErrorFromAddressInfo(GetParam().eai, 0), GetParam().code);
}

// A result of 0 maps to 0, so success stays apart from every error number.
INSTANTIATE_TEST_SUITE_P(Results, AddressInfoMappingTest,
                         ::testing::Values(EaiCase{0, 0}, EaiCase{EAI_NONAME, 11001},
                                           EaiCase{EAI_AGAIN, 11002}, EaiCase{EAI_FAIL, 11003},
                                           EaiCase{EAI_FAMILY, 10047}, EaiCase{EAI_SOCKTYPE, 10044},
                                           EaiCase{EAI_SERVICE, 10109}, EaiCase{EAI_MEMORY, 8},
                                           EaiCase{EAI_BADFLAGS, 10022}));

TEST(AddressInfoMappingTest, SystemErrorUsesErrno) {
  // With EAI_SYSTEM the errno decides the number: ECONNREFUSED gives 10061, the same number
  // ErrnoMappingTest expects for it directly.
  EXPECT_EQ(SocketErrorFromAddressInfo(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST_F(PosixWaitTest, WaitsOnSetsReportOnlyReadySockets) {
  int pair[2];
  // Two connected pairs; only the [0] ends go into the set, and pair[1] is used as the writer.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int other[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  auto set = TNetSocketList::Create();
  set->AddHandle(pair[0]);
  set->AddHandle(other[0]);
  // A timeout of 0 checks once without waiting; nothing has been sent yet, so no handle is
  // readable.
  EXPECT_FALSE(set->WaitReadable(0));
  ASSERT_EQ(::send(pair[1], "x", 1, 0), 1);
  // After one byte is sent on pair[1], pair[0] has data, so even the unbounded wait returns at
  // once.
  EXPECT_TRUE(set->WaitReadable(kTimeoutInfinite));
  std::unique_ptr<TNetSocketList> ready;
  // The ready handles come back in a separate list: pair[0] only, not other[0].
  EXPECT_TRUE(set->WaitReadableList(0, ready));
  ASSERT_EQ(ready->HandleCount(), 1);
  EXPECT_EQ(ready->ItemAt(0), pair[0]);
  EXPECT_EQ(set->HandleCount(), 2);  // the waited-on set itself is left whole
  // WaitOnLists trims the list it is given down to the ready handles, so it works on a clone: the
  // clone drops from 2 handles to 1 while set stays at 2.
  auto read = set->CloneList();
  EXPECT_TRUE(TNetSocketList::WaitOnLists(read.get(), nullptr, 0));
  EXPECT_EQ(read->HandleCount(), 1);
  for (int fd : {pair[0], pair[1], other[0], other[1]}) ::close(fd);
}

}  // namespace
}  // namespace atualiza::net

// The socket stack: literals and resolution, error numbers and texts, socket sets, waits and
// the socket handle's binding rules.
#include "net/stack.h"

#include <gtest/gtest.h>

#include <string>

#include "net/exceptions.h"
#include "net/socket_handle.h"
#include "scripted_peer.h"

namespace atualiza::net {
namespace {

// Each test holds one stack user for its whole run; Stack() dereferences GlobalStack(), which
// StackUsersTest shows becomes null once the last user is removed.
class StackTest : public ::testing::Test {
 protected:
  void SetUp() override { AddStackUser(); }
  void TearDown() override { RemoveStackUser(); }
  TNetStack& Stack() { return *GlobalStack(); }
};

struct LiteralCase {
  const char* text;
  bool literal;
};

class IPv4LiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(IPv4LiteralTest, Recognises) {
  EXPECT_EQ(TNetStack::IsIPv4Literal(GetParam().text), GetParam().literal) << GetParam().text;
}

// Four dot-separated parts from 0 to 255 make a literal, and "10. 0.0.1" passes, so a space before
// a part is accepted. Three or five parts, a part above 255, letters and the empty text do not
// pass.
INSTANTIATE_TEST_SUITE_P(
    Texts, IPv4LiteralTest,
    ::testing::Values(LiteralCase{"1.2.3.4", true}, LiteralCase{"10.0.0.1", true},
                      LiteralCase{"10. 0.0.1", true}, LiteralCase{"1.2.3", false},
                      LiteralCase{"1.2.3.4.5", false}, LiteralCase{"1.2.3.256", false},
                      LiteralCase{"300.1.1.1", false}, LiteralCase{"a.b.c.d", false},
                      LiteralCase{"", false}));

// "LocalHost" matches whatever its case and gives 127.0.0.1. An IPv4 literal comes back unchanged,
// its space included. An IPv6 literal is expanded to eight groups, with leading zeros dropped and
// letters in upper case.
TEST_F(StackTest, ResolvesLocalhostAndLiteralsWithoutLookup) {
  EXPECT_EQ(Stack().ResolveHostAddress("LocalHost", Net_IPv4), "127.0.0.1");
  EXPECT_EQ(Stack().ResolveHostAddress("10.0.0.1", Net_IPv4), "10.0.0.1");
  EXPECT_EQ(Stack().ResolveHostAddress("10. 0.0.1", Net_IPv4), "10. 0.0.1");
  EXPECT_EQ(Stack().ResolveHostAddress("::1", Net_IPv6), "0:0:0:0:0:0:0:1");
  EXPECT_EQ(Stack().ResolveHostAddress("fe80::a:BC", Net_IPv6), "FE80:0:0:0:0:0:A:BC");
}

// A name in the .invalid domain does not resolve; it must surface as ENetSocketError 11001, the
// number EAI_NONAME maps to, with the message that DescribeSocketError builds.
TEST_F(StackTest, UnknownHostIs11001HostNotFound) {
  try {
    Stack().ResolveHostAddress("no-such-host.invalid", Net_IPv4);
    FAIL() << "resolved";
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.LastError(), 11001);
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
}

// The text is "Socket Error # ", the number, CR LF and then the description; a number with no
// description, such as 11004, still gets the prefix and the CR LF.
TEST(SocketErrorTextTest, FormatsCodeAndDescription) {
  EXPECT_EQ(TNetStack::DescribeSocketError(10061), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(TNetStack::DescribeSocketError(10066), "Socket Error # 10066\r\nDirectory not empty");
  EXPECT_EQ(TNetStack::DescribeSocketError(11004), "Socket Error # 11004\r\n");
}

// 10038 raises the subclass ENetNotASocket, which still catches as ENetSocketError with its
// number; 10054 raises only the base class.
TEST(SocketErrorTextTest, NotASocketIsItsOwnClass) {
  EXPECT_THROW(TNetStack::RaiseSocketErrorCode(10038), ENetNotASocket);
  try {
    TNetStack::RaiseSocketErrorCode(10038);
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.LastError(), 10038);
  }
  try {
    TNetStack::RaiseSocketErrorCode(10054);
  } catch (const ENetNotASocket&) {
    FAIL() << "10054 is not a non-socket error";
  } catch (const ENetSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
}

// The set holds at most 64 handles: a 65th add and index 64 both throw. Removing a handle moves
// the last one into its slot instead of shifting the rest, so removing 100 at index 0 puts 163,
// the last one added, there.
TEST_F(StackTest, SocketSetHoldsSixtyFourAndMovesTheLastIntoAGap) {
  auto set = TNetSocketList::Create();
  for (int i = 0; i < 64; ++i) set->AddHandle(100 + i);
  EXPECT_THROW(set->AddHandle(999), ENetStackSetSizeExceeded);
  EXPECT_THROW(set->ItemAt(64), ENetStackSetSizeExceeded);
  set->RemoveHandle(100);
  EXPECT_EQ(set->HandleCount(), 63);
  EXPECT_EQ(set->ItemAt(0), 163);
  EXPECT_FALSE(set->ContainsHandle(100));
}

TEST_F(StackTest, ChecksumIsTheInternetChecksum) {
  // The example of RFC 1071: the sum of 0001 f203 f4f5 f6f7 is ddf2; its complement 220d.
  TNetBytes data = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(TNetStack::ComputeChecksum(data), 0x220D);
  // StoreChecksum writes the 16-bit value high byte first at the offset, 0x22 at 2 and 0x0D at 3;
  // offset 3 leaves room for only one byte in a 4-byte packet, so it throws.
  TNetBytes packet(4, 0);
  TNetStack::StoreChecksum(packet, 2, 0x220D);
  EXPECT_EQ(packet, (TNetBytes{0, 0, 0x22, 0x0D}));
  EXPECT_THROW(TNetStack::StoreChecksum(packet, 3, 1), ENetException);
}

// Network order puts the most significant byte first, so after HostToNet64 the lowest address
// holds 1 and the highest holds 8, whatever the host's order; NetToHost64 turns it back.
TEST_F(StackTest, ByteOrderOf64BitValues) {
  std::uint64_t v = TNetStack::HostToNet64(0x0102030405060708ULL);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[7], 8);
  EXPECT_EQ(TNetStack::NetToHost64(v), 0x0102030405060708ULL);
}

// While a socket is allocated, setting IPv4 succeeds but a change to IPv6 raises. ReleaseSocket
// can be called twice in a row, and once no socket is left the change is allowed.
TEST(SocketHandleTest, IPVersionCannotChangeWhileASocketExists) {
  TNetSocketHandle handle;
  handle.AllocateHandle(TNetStack::StreamSocketType(), 0);
  handle.SetIPVersion(Net_IPv4);
  try {
    handle.SetIPVersion(Net_IPv6);
    FAIL();
  } catch (const ENetCannotSetIPVersionWhenConnected& e) {
    EXPECT_STREQ(e.what(), "Cannot change IPVersion when connected");
  }
  handle.ReleaseSocket();
  handle.ReleaseSocket();
  EXPECT_FALSE(handle.HasSocket());
  handle.SetIPVersion(Net_IPv6);
  EXPECT_EQ(handle.IPVersion(), Net_IPv6);
}

// Waiting on a handle with no socket is reported as a graceful close, not as a socket error.
TEST(SocketHandleTest, WaitWithoutSocketRaisesClosedGracefully) {
  TNetSocketHandle handle;
  EXPECT_THROW(handle.WaitForReadable(0), ENetConnClosedGracefully);
}

// A minimum above the maximum makes BindLocal raise ENetInvalidPortRange, quoting both values as
// min - max.
TEST(SocketHandleTest, InvalidPortRangeNamesMinAndMax) {
  TNetSocketHandle handle;
  handle.AllocateHandle(TNetStack::StreamSocketType(), 0);
  handle.SetClientPortMin(5002);
  handle.SetClientPortMax(5000);
  try {
    handle.BindLocal();
    FAIL();
  } catch (const ENetInvalidPortRange& e) {
    EXPECT_STREQ(e.what(), "Invalid Port Range (5002 - 5000)");
  }
}

TEST(SocketHandleTest, BindsInsideTheRangeOrReportsIt) {
  // The script accepts one connection and does nothing else; until then the listener holds its
  // port.
  testing::ScriptedPeer busy([](testing::PeerConnection&) {});
  // The busy port is held by the peer's listener, so a range of just that port is full.
  TNetSocketHandle handle;
  handle.SetIP("127.0.0.1");
  handle.AllocateHandle(TNetStack::StreamSocketType(), 0);
  handle.SetClientPortMin(busy.Port());
  handle.SetClientPortMax(busy.Port());
  try {
    handle.BindLocal();
    FAIL() << "bound to a port in use";
  } catch (const ENetCanNotBindPortInRange& e) {
    EXPECT_EQ(std::string(e.what()), "Can not bind in port range (" + std::to_string(busy.Port()) +
                                         " - " + std::to_string(busy.Port()) + ")");
  }
  // A failed range leaves the last port tried in Port; a range applies again only from 0.
  EXPECT_EQ(handle.Port(), busy.Port());
  handle.SetPort(0);
  // UnusedLoopbackPort has already released its listener, so the port is free unless something
  // takes it meanwhile; a range of that one port must bind exactly there.
  std::uint16_t free_port = testing::UnusedLoopbackPort();
  handle.SetClientPortMin(free_port);
  handle.SetClientPortMax(free_port);
  handle.BindLocal();
  EXPECT_EQ(handle.Port(), free_port);
  EXPECT_EQ(handle.IP(), "127.0.0.1");
  // Connect the peer so that its script ends.
  TNetSocketHandle client;
  client.AllocateHandle(TNetStack::StreamSocketType(), 0);
  client.SetPeerAddress("127.0.0.1", busy.Port(), Net_IPv4);
  client.ConnectToPeer();
  EXPECT_EQ(client.RemotePort(), busy.Port());
  // Finish joins the peer's thread, which ends after its one script; an empty answer means the
  // script raised nothing.
  EXPECT_EQ(busy.Finish(), "");
}

// Any stack users left by earlier tests are removed first, so GlobalStack starts null. The last
// RemoveStackUser frees the stack but SocketLibraryStarted stays true, and a new user gets a stack
// again.
TEST(StackUsersTest, LastUserFreesTheStackAndTheLibraryStaysStarted) {
  while (GlobalStack() != nullptr) RemoveStackUser();
  AddStackUser();
  TNetStack* first = GlobalStack();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(SocketLibraryStarted());
  RemoveStackUser();
  EXPECT_EQ(GlobalStack(), nullptr);
  EXPECT_TRUE(SocketLibraryStarted());
  AddStackUser();
  EXPECT_NE(GlobalStack(), nullptr);
  RemoveStackUser();
}

// With the stack class cleared, AddStackUser raises and no stack is made; CreatePlatformStack must
// be set back because later tests in the same process add users.
TEST(StackUsersTest, UndefinedStackClassIsReported) {
  while (GlobalStack() != nullptr) RemoveStackUser();
  SetStackClass(nullptr);
  try {
    AddStackUser();
    FAIL();
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Stack Class is undefined.");
  }
  SetStackClass(CreatePlatformStack);
  AddStackUser();
  EXPECT_NE(GlobalStack(), nullptr);
  RemoveStackUser();
}

}  // namespace
}  // namespace atualiza::net

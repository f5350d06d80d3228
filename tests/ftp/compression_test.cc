// Compressed transfers: the MODE Z switch, the decompressor over a data connection (fed in
// receives of chosen sizes by a socket-less handler, and over a scripted server), and the
// whole-stream compressor.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

#include "client_fixture.h"
#include "ftp/compressor.h"
#include "memory_io_handler.h"
#include "platform/files.h"
#include "support/deflate.h"
#include "support/sandbox.h"

namespace atualiza::ftp::testing {
namespace {

using atualiza::testing::Deflate;
using atualiza::testing::Sandbox;

// Opens the client's session with `compressor` and switches it to MODE Z.
void OpenDeflating(TNetFTP& client, TNetCompressorZLib& compressor) {
  client.SetCompressor(&compressor);
  client.OpenSession();
  client.SwitchTransferMode(dmDeflate);
}

// Text-like data that compresses several times over.
std::string Compressible(std::size_t size) {
  std::string text;
  std::uint32_t x = 12345;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += "line " + std::to_string((x >> 16) % 1000) + " of the update list\n";
  }
  text.resize(size);
  return text;
}

// A zlib stream holding `data` in one stored (uncompressed) block, so that input and output
// positions line up byte for byte.
std::string StoredZlib(const std::string& data) {
  std::string out = "\x78\x01";
  out += '\x01';  // final block, stored
  const auto n = static_cast<std::uint16_t>(data.size());
  out += static_cast<char>(n & 0xFF);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(~n & 0xFF);
  out += static_cast<char>((~n >> 8) & 0xFF);
  out += data;
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

struct InflateCase {
  const char* name;
  std::string wire;
  std::size_t piece;  // bytes per receive
  int window_bits;
  std::string expected;  // output when it succeeds
  int error;             // zlib code of the expected EDecompressionError, 0 when none
};

std::vector<InflateCase> InflateCases() {
  const std::string text = Compressible(100000);
  const std::string zlib = Deflate(text);
  const std::string gzip = Deflate(text, {.window_bits = 31});
  const std::string binary(65535, '\x5a');
  std::string damaged = zlib;
  damaged[100] = static_cast<char>(damaged[100] ^ 0x55);
  return {
      {"ZlibHeader", zlib, 4096, 15, text, 0},
      {"GzipHeader", gzip, 4096, 15, text, 0},
      {"OneByteReceives", Deflate(text.substr(0, 5000)), 1, 15, text.substr(0, 5000), 0},
      {"RawWithNegativeWindowBits", Deflate(text, {.window_bits = -15}), 4096, -15, text, 0},
      {"TrailingBytesIgnored", zlib + "trailing junk after the stream", 4096, 15, text, 0},
      {"TrailingBytesInLaterReceives", zlib + std::string(70000, 'j'), 1000, 15, text, 0},
      // The second receive fills the output buffer exactly with its last byte: the following
      // inflate call can make no progress (Z_BUF_ERROR) and simply waits for more input.
      {"OutputFilledExactlyAtChunkEnd", StoredZlib(binary), 32768, 15, binary, 0},
      {"Truncated", zlib.substr(0, zlib.size() - 10), 4096, 15, "", Z_BUF_ERROR},
      {"TruncatedGzipTrailer", gzip.substr(0, gzip.size() - 3), 4096, 15, "", Z_BUF_ERROR},
      {"Empty", "", 4096, 15, "", Z_BUF_ERROR},
      {"Damaged", damaged, 4096, 15, "", Z_DATA_ERROR},
      {"RawNotRecognised", Deflate(text, {.window_bits = -15}), 4096, 15, "", Z_DATA_ERROR},
      {"PresetDictionary", Deflate(text, {.dictionary = "the update list"}), 4096, 15, "",
       Z_DATA_ERROR},
  };
}

class InflateFromConnectionTest : public ::testing::TestWithParam<InflateCase> {};

TEST_P(InflateFromConnectionTest, InflatesWhatArrivesUntilThePeerCloses) {
  const InflateCase& c = GetParam();
  net::testing::MemoryIOHandler handler(c.wire, c.piece);
  handler.OpenIO();
  std::int64_t begins = 0, ends = 0, last_count = 0;
  handler.OnWorkBegin = [&](net::TComponent*, net::TWorkMode, std::int64_t) { ++begins; };
  handler.OnWork = [&](net::TComponent*, net::TWorkMode, std::int64_t count) {
    last_count = count;
  };
  handler.OnWorkEnd = [&](net::TComponent*, net::TWorkMode) { ++ends; };
  TNetCompressorZLib compressor;
  net::TNetMemoryStream out;
  if (c.error == 0) {
    compressor.DecompressFromDataConnection(handler, out, c.window_bits);
    EXPECT_EQ(out.Data().size(), c.expected.size());
    EXPECT_TRUE(out.Data() == c.expected);
    // Progress counts the compressed bytes taken from the connection, trailing ones included.
    EXPECT_EQ(last_count, static_cast<std::int64_t>(c.wire.size()));
  } else {
    auto e = Raised<EDecompressionError>(
        [&] { compressor.DecompressFromDataConnection(handler, out, c.window_bits); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code(), c.error);
    // The message is the code alone; what went wrong where is kept apart.
    EXPECT_EQ(std::string(e->what()), "ZLib Error (" + std::to_string(c.error) + ")");
    EXPECT_NE(e->Detail(), "");
  }
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateFromConnectionTest, ::testing::ValuesIn(InflateCases()),
                         [](const auto& info) { return info.param.name; });

TEST(CompressorTest, WholeStreamsRoundTripInEveryFraming) {
  const std::string text = Compressible(200000);
  TNetCompressorZLib compressor;
  for (TNetZLibFraming framing :
       {TNetZLibFraming::kZLib, TNetZLibFraming::kRaw, TNetZLibFraming::kGZip}) {
    SCOPED_TRACE(static_cast<int>(framing));
    net::TNetMemoryStream source(text);
    net::TNetMemoryStream packed;
    compressor.CompressStream(source, packed, 9, framing);
    EXPECT_LT(packed.Data().size(), text.size() / 4);
    packed.SetPosition(0);
    net::TNetMemoryStream unpacked;
    compressor.DecompressStream(packed, unpacked, framing);
    EXPECT_TRUE(unpacked.Data() == text);

    net::TNetMemoryStream cut(packed.Data().substr(0, packed.Data().size() / 2));
    net::TNetMemoryStream partial;
    EXPECT_THROW(compressor.DecompressStream(cut, partial, framing), EDecompressionError);
  }
}

TEST(CompressorTest, CompressesIntoADataConnection) {
  const std::string text = Compressible(100000);
  TNetCompressorZLib compressor;
  net::testing::MemoryIOHandler handler("");
  handler.OpenIO();
  net::TNetMemoryStream source(text);
  compressor.CompressToDataConnection(handler, source, 6, 15, 8, Z_DEFAULT_STRATEGY);
  net::TNetMemoryStream wire(handler.Written());
  net::TNetMemoryStream unpacked;
  compressor.DecompressStream(wire, unpacked, TNetZLibFraming::kZLib);
  EXPECT_TRUE(unpacked.Data() == text);
  EXPECT_THROW(compressor.CompressToDataConnection(handler, source, 6, 15, 42, Z_DEFAULT_STRATEGY),
               ECompressionError);
}

struct ModeCase {
  const char* name;
  std::string feature;
  bool compressor;
  std::string reply;  // to "MODE Z"; empty: not sent
  TNetFTPDataMode mode;
};

class FtpModeSwitchTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FtpModeSwitchTest, AsksForDeflateOnlyWhenItCanBeUsed) {
  const ModeCase& c = GetParam();
  TNetCompressorZLib compressor;
  ScriptedClient ftp([&](FtpPeer& peer) {
    peer.Respond({{"FEAT", "211-Features:\n" + c.feature + "\n211 End"},
                  {"MODE Z", c.reply.empty() ? "500 unexpected" : c.reply}});
  });
  if (c.compressor) ftp.client.SetCompressor(&compressor);
  ftp.client.OpenSession();
  ftp.client.SwitchTransferMode(dmDeflate);
  EXPECT_EQ(ftp.client.CurrentTransferMode(), c.mode);
  ftp.client.SwitchTransferMode(dmStream);
  EXPECT_EQ(ftp.client.CurrentTransferMode(), dmStream);
  EXPECT_EQ(ftp.Finish(), "");
  Lines expected = {"USER user", "PASS secret", "FEAT", "TYPE I", "SYST", "TYPE I"};
  if (!c.reply.empty()) expected.push_back("MODE Z");
  expected.push_back("MODE S");
  expected.push_back("QUIT");
  EXPECT_EQ(ftp.server.Transcript(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FtpModeSwitchTest,
    ::testing::Values(ModeCase{"Accepted", " MODE Z", true, "200 MODE Z ok.", dmDeflate},
                      ModeCase{"Refused", " MODE Z", true, "504 Not now.", dmStream},
                      ModeCase{"NoCompressor", " MODE Z", false, "", dmStream},
                      ModeCase{"LowerCaseFeature", " mode z", true, "", dmStream},
                      ModeCase{"NotListed", " MDTM", true, "", dmStream}),
    [](const auto& info) { return info.param.name; });

// A session that switches to MODE Z and retrieves `name`, the server sending `wire` on the data
// connection and then `final_reply`; then one plain retrieval of "next" and QUIT.
ScriptedFtpServer::Script CompressedSession(const std::string& name, const std::string& wire,
                                            const std::string& final_reply) {
  return [=](FtpPeer& peer) {
    peer.ServeSession({"MODE Z"});
    peer.Play({{"MODE Z", "200 MODE Z ok."}});
    peer.ServePassive();
    auto data =
        peer.OpenTransfer("RETR " + name, "150 Opening BINARY mode data connection (deflated).");
    data->Send(wire);
    data->Close();
    peer.Reply(final_reply);
    peer.ServeRetrieve("next", Deflate("plain"));
    peer.Play({{"QUIT", "221 Goodbye."}});
  };
}

TEST(FtpCompressedRetrieveTest, InflatesIntoTheFileAndCountsCompressedBytes) {
  const std::string text = Compressible(300000);
  const std::string wire = Deflate(text, {.window_bits = 31});
  Sandbox sandbox;
  TNetCompressorZLib compressor;
  ScriptedClient ftp(CompressedSession("list.txt", wire, "226 Transfer complete."));
  EventRecorder recorder(ftp.client);
  OpenDeflating(ftp.client, compressor);
  recorder.events.clear();
  ftp.client.RetrieveFile("list.txt", sandbox / "list.txt");
  EXPECT_TRUE(platform::ReadFileBytes(sandbox / "list.txt") == text);
  std::vector<Event> work = recorder.Work();
  ASSERT_GE(work.size(), 3u);
  EXPECT_EQ(work.front(), (Event{"begin", 0, ""}));
  EXPECT_EQ(work[work.size() - 2], (Event{"work", static_cast<std::int64_t>(wire.size()), ""}));
  EXPECT_EQ(work.back(), (Event{"end", 0, ""}));
  ftp.client.RetrieveFile("next", sandbox / "next");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "next"), "plain");
  EXPECT_EQ(ftp.Finish(), "");
}

TEST(FtpCompressedRetrieveTest, TruncatedStreamFailsAndTheSessionGoesOn) {
  const std::string text = Compressible(300000);
  const std::string wire = Deflate(text);
  Sandbox sandbox;
  TNetCompressorZLib compressor;
  ScriptedClient ftp(
      CompressedSession("list.txt", wire.substr(0, wire.size() / 2), "226 Transfer complete."));
  OpenDeflating(ftp.client, compressor);
  auto e = Raised<EDecompressionError>(
      [&] { ftp.client.RetrieveFile("list.txt", sandbox / "list.txt"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Code(), Z_BUF_ERROR);
  const std::string partial = platform::ReadFileBytes(sandbox / "list.txt");
  EXPECT_LT(partial.size(), text.size());
  EXPECT_TRUE(partial == text.substr(0, partial.size()));
  ftp.client.RetrieveFile("next", sandbox / "next");
  EXPECT_EQ(platform::ReadFileBytes(sandbox / "next"), "plain");
  EXPECT_EQ(ftp.Finish(), "");
}

TEST(FtpCompressedRetrieveTest, FinalReplyErrorReplacesTheDecompressionError) {
  const std::string wire = Deflate(Compressible(1000));
  Sandbox sandbox;
  TNetCompressorZLib compressor;
  ScriptedClient ftp(
      CompressedSession("list.txt", wire.substr(0, 20), "451 Local error in processing."));
  OpenDeflating(ftp.client, compressor);
  auto e = Raised<net::ENetReplyRFCError>(
      [&] { ftp.client.RetrieveFile("list.txt", sandbox / "list.txt"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ReplyCode(), 451);
  ftp.client.RetrieveFile("next", sandbox / "next");
  EXPECT_EQ(ftp.Finish(), "");
}

TEST(FtpCompressedRetrieveTest, DestroyingTheCompressorWhileConnectedReturnsToStreamMode) {
  ScriptedClient ftp([](FtpPeer& peer) {
    peer.Respond({{"FEAT", "211-Features:\n MODE Z\n211 End"}});
  });
  auto compressor = std::make_unique<TNetCompressorZLib>();
  ftp.client.SetCompressor(compressor.get());
  ftp.client.OpenSession();
  ftp.client.SwitchTransferMode(dmDeflate);
  EXPECT_EQ(ftp.client.CurrentTransferMode(), dmDeflate);
  compressor.reset();
  EXPECT_EQ(ftp.client.Compressor(), nullptr);
  EXPECT_EQ(ftp.client.CurrentTransferMode(), dmStream);
  ftp.client.CloseConnection();
  // A new session starts in stream mode whatever the last one used.
  EXPECT_EQ(ftp.server.Finish(), "");
  Lines transcript = ftp.server.Transcript();
  EXPECT_EQ(Lines(transcript.end() - 3, transcript.end()), (Lines{"MODE Z", "MODE S", "QUIT"}));
}

TEST(FtpCompressedRetrieveTest, NewSessionStartsInStreamMode) {
  TNetCompressorZLib compressor;
  ScriptedClient ftp({[](FtpPeer& peer) {
                        peer.Respond({{"FEAT", "211-Features:\n MODE Z\n211 End"}});
                      },
                      [](FtpPeer& peer) { peer.Respond(); }});
  OpenDeflating(ftp.client, compressor);
  EXPECT_EQ(ftp.client.CurrentTransferMode(), dmDeflate);
  ftp.client.CloseConnection();
  ftp.client.OpenSession();
  EXPECT_EQ(ftp.client.CurrentTransferMode(), dmStream);
  EXPECT_EQ(ftp.Finish(), "");
}

}  // namespace
}  // namespace atualiza::ftp::testing

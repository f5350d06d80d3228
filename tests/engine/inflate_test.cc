// The engine's inner inflate loop (src/engine/inflate_fast.c, in place of zlib's inflate_fast)
// against the system's zlib: every call of inflate() must end the same way (result, input and
// output left, message) and produce the same bytes, for valid streams of every kind of block and
// match, cut into every kind of piece, and for damaged, truncated and random streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "inflate_trace.h"

namespace atualiza::engine_test {
namespace {

struct DeflateSettings {
  int level;
  int window_bits;
  int strategy;
};

// A raw deflate stream of `data` made by the system's zlib.
std::string Compress(const std::string& data, const DeflateSettings& s) {
  SystemZlib& z = System();
  z_stream zs{};
  EXPECT_EQ(z.deflate_init(&zs, s.level, Z_DEFLATED, s.window_bits, 8, s.strategy, ZLIB_VERSION,
                           static_cast<int>(sizeof(z_stream))),
            Z_OK);
  std::string out(data.size() + data.size() / 8 + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(z.deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  z.deflate_end(&zs);
  return out;
}

void ExpectSame(const std::string& stream, std::size_t in_piece, std::size_t out_piece) {
  SCOPED_TRACE("pieces " + std::to_string(in_piece) + " in, " + std::to_string(out_piece) + " out");
  Trace want = Reference(stream, in_piece, out_piece);
  Trace got = Engine(stream, in_piece, out_piece);
  ASSERT_EQ(got.calls.size(), want.calls.size());
  for (std::size_t i = 0; i < want.calls.size(); ++i) {
    ASSERT_EQ(got.calls[i], want.calls[i]) << "call " << i;
  }
  ASSERT_TRUE(got.output == want.output);
}

// ---- data for every kind of block and match -----------------------------------------------

std::string Text(std::size_t size, unsigned seed) {
  static const char* words[] = {"atualiza ", "pacote ", "versao ",  "arquivo ", "programa ",
                                "servidor ", "lista\n", "2.0.0.0 ", "zip ",     "executavel "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += words[rng() % 10];
  s.resize(size);
  return s;
}

std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Runs of one byte and repeats of short patterns (distances 1 to 12, overlapping copies), with
// noise between them.
std::string Patterns(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    std::size_t period = 1 + rng() % 12;
    std::string unit = Noise(period, rng());
    std::size_t repeat = 1 + rng() % 80;
    for (std::size_t i = 0; i < repeat; ++i) s += unit;
    s += Noise(rng() % 20, rng());
  }
  s.resize(size);
  return s;
}

// Copies of earlier pieces from up to 32 KiB back, long and short: matches that reach into
// the window of earlier calls when the output comes in small buffers.
std::string FarCopies(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s = Noise(40000, seed);
  while (s.size() < size) {
    std::size_t back = 1 + rng() % 32768;
    std::size_t len = 3 + rng() % 300;
    std::size_t from = s.size() - back;
    for (std::size_t i = 0; i < len; ++i) s += s[from + i];
    s += Noise(rng() % 8, rng());
  }
  s.resize(size);
  return s;
}

// Literals of a skewed spread with now and then a long copy from far back: the rare lengths and
// distances get long codes and the most extra bits, so length/distance pairs take many input
// bits.
std::string RareFarMatches(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::geometric_distribution<int> skewed(0.02);
  std::string s;
  while (s.size() < size) {
    if (s.size() > 32768 && rng() % 400 == 0) {
      std::size_t back = 16385 + rng() % 16000;
      std::size_t len = 227 + rng() % 32;
      std::size_t from = s.size() - back;
      for (std::size_t i = 0; i < len; ++i) s += s[from + i];
    } else {
      s += static_cast<char>(skewed(rng) % 256);
    }
  }
  s.resize(size);
  return s;
}

struct DataCase {
  const char* name;
  std::string data;
};

std::vector<DataCase> AllData() {
  return {{"text", Text(700000, 1)},
          {"noise", Noise(200000, 2)},
          {"patterns", Patterns(500000, 3)},
          {"far_copies", FarCopies(400000, 4)},
          {"rare_far_matches", RareFarMatches(600000, 5)},
          {"zeros", std::string(300000, '\0')},
          {"tiny", "a"},
          {"empty", ""}};
}

const DeflateSettings kSettings[] = {{6, -15, Z_DEFAULT_STRATEGY},
                                     {1, -15, Z_DEFAULT_STRATEGY},
                                     {9, -15, Z_DEFAULT_STRATEGY},
                                     {6, -15, Z_FILTERED},
                                     {6, -15, Z_HUFFMAN_ONLY},
                                     {6, -15, Z_RLE},
                                     {6, -15, Z_FIXED},
                                     {0, -15, Z_DEFAULT_STRATEGY},
                                     {9, -9, Z_DEFAULT_STRATEGY}};

// Input and output pieces: whole, the engine's own 1 MiB chunks, and pieces around the sizes at
// which inflate() hands work to its inner loop or the inner loop stops.
const std::pair<std::size_t, std::size_t> kPieces[] = {
    {1 << 24, 1 << 24}, {1 << 20, 1 << 20}, {16, 267},   {17, 266},     {6, 258},
    {1, 4096},          {4096, 300},        {333, 1000}, {65536, 32768}};

class InflateLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(System().ok()) << "cannot load the system's zlib: " << dlerror();
    // The same release on both sides: the messages and the stopping points are zlib's.
    ASSERT_STREQ(System().version(), zlibVersion());
  }
};

TEST_F(InflateLoopTest, ValidStreamsInflateAsTheSystemsZlibInflatesThem) {
  for (const DataCase& d : AllData()) {
    for (const DeflateSettings& s : kSettings) {
      SCOPED_TRACE(std::string(d.name) + " level " + std::to_string(s.level) + " strategy " +
                   std::to_string(s.strategy) + " window " + std::to_string(s.window_bits));
      std::string stream = Compress(d.data, s);
      ASSERT_TRUE(Reference(stream, 1 << 24, 1 << 24).output == d.data);
      for (const auto& [in, out] : kPieces) ExpectSame(stream, in, out);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(InflateLoopTest, DamagedTruncatedAndRandomStreamsFailAsTheSystemsZlibFails) {
  std::vector<std::string> streams;
  for (const DataCase& d : AllData()) {
    if (d.data.size() < 1000) continue;
    streams.push_back(Compress(d.data, {6, -15, Z_DEFAULT_STRATEGY}));
    streams.push_back(Compress(d.data, {9, -15, Z_FIXED}));
  }
  std::mt19937 rng(99);
  for (std::size_t k = 0; k < streams.size(); ++k) {
    const std::string& valid = streams[k];
    for (int i = 0; i < 40; ++i) {
      std::string damaged = valid;
      std::size_t at = rng() % damaged.size();
      if (i % 2 == 0) {
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));  // one bit
      } else {
        damaged[at] = static_cast<char>(rng());  // one byte
      }
      SCOPED_TRACE("stream " + std::to_string(k) + " damaged at " + std::to_string(at));
      ExpectSame(damaged, 1 << 20, 1 << 20);
      ExpectSame(damaged, 333, 1000);
      std::string cut = valid.substr(0, rng() % valid.size());
      SCOPED_TRACE("cut at " + std::to_string(cut.size()));
      ExpectSame(cut, 1 << 20, 1 << 20);
      ExpectSame(cut, 17, 266);
      if (HasFatalFailure()) return;
    }
  }
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE("random stream " + std::to_string(seed));
    std::string noise = Noise(4000, seed);
    // A dynamic block header first, so the noise gets past the block type now and then.
    noise[0] = static_cast<char>((noise[0] & ~7) | 4);
    ExpectSame(noise, 1 << 20, 1 << 20);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace atualiza::engine_test

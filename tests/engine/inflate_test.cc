// The engine's deflate decoder (src/engine/inflater.cc) against the system's zlib: every stream
// must end the same way (its end and the input it took, cut short, or the same fault with zlib's
// message) after the same bytes, for valid streams of every kind of block and match fed in every
// kind of piece, for streams made by hand to reach each fault and each odd corner of the format
// that zlib accepts, and for damaged, truncated and random streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/sample_data.h"
#include "inflate_compare.h"

namespace atualiza::engine_test {
namespace {

struct DeflateSettings {
  int level;
  int window_bits;
  int strategy;
};

// A raw deflate stream of `data` made by the system's zlib.
std::string Compress(const std::string& data, const DeflateSettings& s) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, s.level, Z_DEFLATED, s.window_bits, 8, s.strategy), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

constexpr std::size_t kCap = std::size_t{64} << 20;

// Feeds: whole, the engine's own 1 MiB buffers, byte by byte (only the careful path runs), pieces
// around the sizes at which the fast steps start and stop, one-byte output buffers, and the
// extractor's ring.
const Feed kFeeds[] = {
    {1 << 24, 1 << 24, false, true},
    {1 << 20, 1 << 20, false, false},
    {1, 4096, false, true},
    {31, 279, false, true},
    {33, 281, false, false},
    {4096, 300, false, true},
    {7, 1, false, false},
    {65536, 40000, true, true},
    {100, 32768, true, false},
};

void ExpectSame(const std::string& stream, const Outcome& want, const Feed& feed) {
  SCOPED_TRACE(Describe(feed));
  const Outcome got = Engine(stream, feed, kCap);
  ASSERT_EQ(got.end, want.end);
  ASSERT_EQ(got.output.size(), want.output.size());
  ASSERT_TRUE(got.output == want.output);
}

// ---- data for every kind of block and match -----------------------------------------------

// Runs of one byte and repeats of short patterns (distances 1 to 12, overlapping copies), with
// noise between them.
std::string Patterns(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    std::size_t period = 1 + rng() % 12;
    std::string unit = RandomData(period, rng());
    std::size_t repeat = 1 + rng() % 80;
    for (std::size_t i = 0; i < repeat; ++i) s += unit;
    s += RandomData(rng() % 20, rng());
  }
  s.resize(size);
  return s;
}

// Copies of earlier pieces from up to 32 KiB back, long and short: matches that reach into
// the window of earlier calls when the output comes in small buffers.
std::string FarCopies(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s = RandomData(40000, seed);
  while (s.size() < size) {
    std::size_t back = 1 + rng() % 32768;
    std::size_t len = 3 + rng() % 300;
    std::size_t from = s.size() - back;
    for (std::size_t i = 0; i < len; ++i) s += s[from + i];
    s += RandomData(rng() % 8, rng());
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
  return {{"text", TextData(700000, 1)},
          {"noise", RandomData(200000, 2)},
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

TEST(InflaterTest, ValidStreamsInflateAsTheSystemsZlibInflatesThem) {
  for (const DataCase& d : AllData()) {
    for (const DeflateSettings& s : kSettings) {
      SCOPED_TRACE(std::string(d.name) + " level " + std::to_string(s.level) + " strategy " +
                   std::to_string(s.strategy) + " window " + std::to_string(s.window_bits));
      const std::string stream = Compress(d.data, s);
      const Outcome want = Reference(stream, kCap);
      ASSERT_TRUE(want.output == d.data);
      for (const Feed& feed : kFeeds) ExpectSame(stream, want, feed);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(InflaterTest, DamagedTruncatedAndRandomStreamsFailAsTheSystemsZlibFails) {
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
      const std::size_t at = rng() % damaged.size();
      if (i % 2 == 0) {
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));  // one bit
      } else {
        damaged[at] = static_cast<char>(rng());  // one byte
      }
      SCOPED_TRACE("stream " + std::to_string(k) + " damaged at " + std::to_string(at));
      const Outcome damaged_want = Reference(damaged, kCap);
      ExpectSame(damaged, damaged_want, kFeeds[0]);
      ExpectSame(damaged, damaged_want, kFeeds[4]);
      const std::string cut = valid.substr(0, rng() % valid.size());
      SCOPED_TRACE("cut at " + std::to_string(cut.size()));
      const Outcome cut_want = Reference(cut, kCap);
      ExpectSame(cut, cut_want, kFeeds[1]);
      ExpectSame(cut, cut_want, kFeeds[3]);
      ExpectSame(cut, cut_want, kFeeds[8]);
      if (HasFatalFailure()) return;
    }
  }
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE("random stream " + std::to_string(seed));
    std::string noise = RandomData(4000, seed);
    // A dynamic block header first, so the noise gets past the block type now and then.
    noise[0] = static_cast<char>((noise[0] & ~7) | 4);
    ExpectSame(noise, Reference(noise, kCap), kFeeds[seed % std::size(kFeeds)]);
    if (HasFatalFailure()) return;
  }
}

// ---- streams made by hand ------------------------------------------------------------------

// Bits in deflate's order: fields from their lowest bit, Huffman codes from their first bit.
class BitWriter {
 public:
  // `n` may be more than 32: the bits above `value`'s are zeros.
  BitWriter& Bits(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit(i < 32 ? (value >> i) & 1 : 0);
    return *this;
  }
  BitWriter& Code(std::uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) Bit((code >> i) & 1);
    return *this;
  }
  BitWriter& Align() {
    while (used_ != 0) Bit(0);
    return *this;
  }
  BitWriter& Text(const std::string& text) {
    Align();
    bytes_ += text;
    return *this;
  }
  std::string Done() const { return bytes_; }

 private:
  void Bit(std::uint32_t bit) {
    if (used_ == 0) bytes_ += '\0';
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  int used_ = 0;
};

// The canonical codes of a set of lengths.
std::vector<std::uint32_t> Canonical(const std::vector<int>& lens) {
  std::vector<std::uint32_t> codes(lens.size());
  std::uint32_t code = 0;
  for (int len = 1; len <= 15; ++len, code <<= 1) {
    for (std::size_t s = 0; s < lens.size(); ++s) {
      if (lens[s] == len) codes[s] = code++;
    }
  }
  return codes;
}

// The fixed code of a literal/length symbol.
void Fixed(BitWriter& w, int symbol) {
  if (symbol < 144) {
    w.Code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.Code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.Code(symbol - 256, 7);
  } else {
    w.Code(0xC0 + symbol - 280, 8);
  }
}

// Code-length codes: symbols 0-15 in 4 bits (every length written as it is), or 0-14 in 4 bits
// and the repeats 16 and 17 in 5.
const std::vector<int> kPlainLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0};
const std::vector<int> kWithRepeats = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 5, 5, 0};

// A dynamic block's header up to its code lengths (of `nlen` + `ndist` symbols, all 19
// code-length code lengths sent).
void DynamicStart(BitWriter& w, int nlen, int ndist, const std::vector<int>& code_lengths) {
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Bits(1, 1).Bits(2, 2).Bits(nlen - 257, 5).Bits(ndist - 1, 5).Bits(15, 4);
  for (int i : kOrder) w.Bits(code_lengths[i], 3);
}

// A whole dynamic block header: the literal/length and distance lengths, each sent as it is.
// Returns the codes of both.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> DynamicHeader(
    BitWriter& w, const std::vector<int>& lit, const std::vector<int>& dist) {
  DynamicStart(w, static_cast<int>(lit.size()), static_cast<int>(dist.size()), kPlainLengths);
  const auto plain = Canonical(kPlainLengths);
  for (int len : lit) w.Code(plain[len], 4);
  for (int len : dist) w.Code(plain[len], 4);
  return {Canonical(lit), Canonical(dist)};
}

// Literal/length lengths: `set` symbols with their lengths, the rest unused (257 symbols, or up
// to the highest one set).
std::vector<int> Lengths(std::initializer_list<std::pair<int, int>> set, int minimum = 257) {
  int n = minimum;
  for (const auto& [symbol, len] : set) n = std::max(n, symbol + 1);
  std::vector<int> lens(n, 0);
  for (const auto& [symbol, len] : set) lens[symbol] = len;
  return lens;
}

struct HandCase {
  const char* name;
  std::string stream;
  std::string end;  // as zlib ends it
  std::string output;
};

std::vector<HandCase> HandMade() {
  std::vector<HandCase> cases;
  auto add = [&](const char* name, const BitWriter& w, const std::string& end,
                 const std::string& output = "") {
    cases.push_back({name, w.Done(), end, output});
  };
  const std::string kLenCodeFault = "fault: invalid literal/length code";
  {
    BitWriter w;
    add("block_type_3", w.Bits(1, 1).Bits(3, 2), "fault: invalid block type");
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(0, 2).Align().Bits(5, 16).Bits(0, 16);
    add("stored_lengths_disagree", w, "fault: invalid stored block lengths");
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(0, 2).Align().Bits(5, 16).Bits(0xFFFA, 16).Text("abc");
    add("stored_cut_short", w, "cut short", "abc");
  }
  {
    // A stored block, then a fixed block whose match reaches back into it; 3 bytes of garbage
    // after the end are not taken.
    BitWriter w;
    w.Bits(0, 1).Bits(0, 2).Align().Bits(5, 16).Bits(0xFFFA, 16).Text("hello");
    w.Bits(1, 1).Bits(1, 2);
    Fixed(w, 257);            // length 3
    w.Code(4, 5).Bits(0, 1);  // distance 5
    Fixed(w, 256);
    const std::size_t size = w.Done().size();
    w.Text("xyz");
    add("stored_then_fixed_then_garbage", w, "end, " + std::to_string(size) + " input bytes",
        "hellohel");
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    Fixed(w, 286);
    add("fixed_length_symbol_286", w, kLenCodeFault);
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    Fixed(w, 'a');
    Fixed(w, 257);
    w.Code(30, 5);
    add("fixed_distance_symbol_30", w.Bits(0, 16), "fault: invalid distance code", "a");
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    Fixed(w, 'a');
    Fixed(w, 257);
    w.Code(1, 5);  // distance 2, one byte made so far
    add("distance_too_far_back", w.Bits(0, 16), "fault: invalid distance too far back", "a");
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4);
    add("too_many_length_symbols", w, "fault: too many length or distance symbols");
  }
  {
    // No code-length code at all: zlib reads every code length as a one-bit 0.
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(0, 12);
    BitWriter cut = w;
    add("empty_code_length_code", w.Bits(0, 258), "fault: invalid code -- missing end-of-block");
    add("empty_code_length_code_cut_short", cut.Bits(0, 200), "cut short");
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(0, 9).Bits(1, 3);
    add("incomplete_code_length_code", w.Bits(0, 16), "fault: invalid code lengths set");
  }
  {
    BitWriter w;
    DynamicStart(w, 257, 1, kWithRepeats);
    w.Code(Canonical(kWithRepeats)[16], 5).Bits(0, 2);
    add("repeat_before_any_length", w, "fault: invalid bit length repeat");
  }
  {
    BitWriter w;
    DynamicStart(w, 257, 1, kWithRepeats);
    for (int i = 0; i < 26; ++i) w.Code(Canonical(kWithRepeats)[17], 5).Bits(7, 3);
    add("repeat_past_the_last_length", w, "fault: invalid bit length repeat");
  }
  {
    // A single one-bit code (the end of block) is allowed; the other bit pattern is no code.
    for (int bit : {0, 1}) {
      BitWriter w;
      DynamicHeader(w, Lengths({{256, 1}}), {1});
      w.Bits(bit, 1);
      const std::size_t size = w.Done().size();
      if (bit == 0) {
        add("single_code_end_of_block", w, "end, " + std::to_string(size) + " input bytes");
      } else {
        add("single_code_other_pattern", w.Bits(0, 8), kLenCodeFault);
      }
    }
  }
  {
    BitWriter w;
    auto [lit, dist] = DynamicHeader(w, Lengths({{'a', 2}, {256, 2}, {257, 1}}), {0});
    w.Code(lit['a'], 2).Code(lit[257], 1).Bits(0, 16);
    add("no_distance_codes", w, "fault: invalid distance code", "a");
  }
  {
    BitWriter w;
    DynamicHeader(w, Lengths({{'a', 1}, {'b', 1}, {256, 1}}), {1});
    add("literal_lengths_over_subscribed", w, "fault: invalid literal/lengths set");
  }
  {
    BitWriter w;
    DynamicHeader(w, Lengths({{'a', 2}, {256, 2}}), {1});
    add("literal_lengths_incomplete", w, "fault: invalid literal/lengths set");
  }
  {
    BitWriter w;
    DynamicHeader(w, Lengths({{'a', 1}, {256, 2}, {257, 2}}), {1, 1, 1});
    add("distances_over_subscribed", w, "fault: invalid distances set");
  }
  {
    BitWriter w;
    DynamicHeader(w, Lengths({{'a', 1}, {'b', 1}}), {1});
    add("no_end_of_block", w, "fault: invalid code -- missing end-of-block");
  }
  {
    // Codes of up to 15 bits (subtables on both sides) and a match of 258 from 32768 back.
    // Literal/length: symbols 0-6 take 15, 15, 14 ... 10 bits (one 9-bit code's room between
    // them), 7-238 take 8 bits and 239-285 9 bits: 1 + 2 * 232 + 47 = 512 of 512.
    std::vector<int> lit(286, 9);
    const int long_codes[7] = {15, 15, 14, 13, 12, 11, 10};
    for (int s = 0; s < 7; ++s) lit[s] = long_codes[s];
    for (int s = 7; s <= 238; ++s) lit[s] = 8;
    // Distances: 0-10 take 15, 15, 14 ... 6 bits (one 5-bit code's room), 11-22 take 4 bits and
    // 23-29 5 bits: 1 + 2 * 12 + 7 = 32 of 32.
    std::vector<int> dist(30, 5);
    const int long_distances[11] = {15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6};
    for (int s = 0; s < 11; ++s) dist[s] = long_distances[s];
    for (int s = 11; s <= 22; ++s) dist[s] = 4;
    BitWriter w;
    auto [lc, dc] = DynamicHeader(w, lit, dist);
    std::string want;
    for (int i = 0; i < 40000; ++i) {
      const int s = i % 7;
      w.Code(lc[s], lit[s]);
      want += static_cast<char>(s);
    }
    w.Code(lc[285], lit[285]).Code(dc[29], dist[29]).Bits(32768 - 24577, 13);
    want += want.substr(want.size() - 32768, 258);
    w.Code(lc[0], lit[0]).Code(lc[256], lit[256]);
    want += '\0';
    add("long_codes_and_farthest_match", w,
        "end, " + std::to_string(w.Done().size()) + " input bytes", want);
  }
  return cases;
}

TEST(InflaterTest, HandMadeStreamsEndAsTheSystemsZlibEndsThem) {
  for (const HandCase& c : HandMade()) {
    SCOPED_TRACE(c.name);
    const Outcome want = Reference(c.stream, kCap);
    ASSERT_EQ(want.end, c.end) << "the stream is not the case it is meant to be";
    ASSERT_EQ(want.output, c.output);
    for (const Feed& feed : kFeeds) ExpectSame(c.stream, want, feed);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace atualiza::engine_test

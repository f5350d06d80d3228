#include "inflater.h"

#include <algorithm>
#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ATUALIZA_INFLATE_BMI2 1
#else
#define ATUALIZA_INFLATE_BMI2 0
#endif

namespace atualiza::engine {
namespace {

// ---- decoding tables ---------------------------------------------------------------------
//
// A table entry is one 32-bit word:
//   bits 0-7    the bits the entry takes from the stream: the code's, plus the extra bits of a
//               length or distance (in a subtable, the code bits after the root bits count)
//   bits 8-11   a length's or distance's code bits (where its extra bits start), or, in a root
//               entry that points to a subtable, the subtable's index bits
//   bits 12-14  what the entry is, besides a literal
//   bits 16-30  the value: a literal byte, a length or distance base, a subtable's offset
//   bit 31      a literal
// so that a literal is a sign test, and taking an entry's bits is one shift by its low byte.
constexpr std::uint32_t kSubtable = 1u << 12;
constexpr std::uint32_t kEndOfBlock = 1u << 13;
constexpr std::uint32_t kInvalid = 1u << 14;
constexpr std::uint32_t kLiteral = 1u << 31;

// A symbol's entry before its code is known: the extra bits stand in the low byte, to which the
// code's length is added.
constexpr std::uint32_t MakeEntry(std::uint32_t flags, std::uint32_t value, unsigned extra) {
  return flags | value << 16 | extra;
}
inline std::uint32_t TakenBits(std::uint32_t e) { return e & 0xFF; }
inline std::uint32_t CodeBits(std::uint32_t e) { return (e >> 8) & 0xF; }
inline std::uint32_t Value(std::uint32_t e) { return (e >> 16) & 0x7FFF; }
inline std::uint32_t Mask(unsigned n) { return (1u << n) - 1; }
// A length's or distance's value: its base plus the extra bits after its code.
inline std::uint32_t WithExtra(std::uint32_t e, std::uint64_t hold) {
  return Value(e) + static_cast<std::uint32_t>((hold & ((std::uint64_t{1} << TakenBits(e)) - 1)) >>
                                               CodeBits(e));
}

// Root table sizes, and room for the subtables of codes longer than the root: a subtable of
// 2^k entries holds at least k + 1 codes, so 286 literal/length codes of at most 15 bits need at
// most 57 subtables of 16 entries, and 30 distance codes at most 3 of 128 and one of 32.
constexpr unsigned kLitRoot = 11;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kPreRoot = 7;  // code-length codes are at most 7 bits long
constexpr std::size_t kLitCapacity = (1u << kLitRoot) + 1024;
constexpr std::size_t kDistCapacity = (1u << kDistRoot) + 512;
constexpr std::size_t kPreCapacity = 1u << kPreRoot;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What each symbol decodes to. Literal/length symbols 286 and 287 and distance symbols 30 and 31
// have codes in the fixed tables but no meaning.
constexpr auto kLitEntries = [] {
  std::array<std::uint32_t, 288> e{};
  for (unsigned s = 0; s < 256; ++s) e[s] = MakeEntry(kLiteral, s, 0);
  e[256] = kEndOfBlock;
  for (unsigned s = 257; s < 286; ++s)
    e[s] = MakeEntry(0, kLengthBase[s - 257], kLengthExtra[s - 257]);
  e[286] = e[287] = kInvalid;
  return e;
}();
constexpr auto kDistEntries = [] {
  std::array<std::uint32_t, 32> e{};
  for (unsigned s = 0; s < 30; ++s) e[s] = MakeEntry(0, kDistBase[s], kDistExtra[s]);
  e[30] = e[31] = kInvalid;
  return e;
}();
constexpr auto kPreEntries = [] {
  std::array<std::uint32_t, 19> e{};
  for (unsigned s = 0; s < 19; ++s) e[s] = MakeEntry(0, s, 0);
  return e;
}();

std::uint32_t Reversed(std::uint32_t code, unsigned bits) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < bits; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Fills `table` with the canonical code of the lengths `lens` (n symbols, each decoding to
// entries[symbol]). Refuses, as zlib does, an over-subscribed set of lengths and an incomplete
// one, except a single code of one bit in a literal/length or distance code; a code with no
// lengths at all decodes every bit as an invalid one-bit code (in a code-length code, as the
// length 0, which is how zlib reads it).
bool BuildTable(std::uint32_t* table, std::size_t capacity, unsigned root, const std::uint8_t* lens,
                unsigned n, const std::uint32_t* entries, bool code_length_code) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  unsigned max = 15;
  while (max >= 1 && count[max] == 0) --max;
  const std::size_t root_size = std::size_t{1} << root;
  if (max == 0) {
    std::fill(table, table + root_size, code_length_code ? (entries[0] + 1) : (kInvalid | 1));
    return true;
  }
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = 2 * left - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0) {
    if (code_length_code || max != 1) return false;
    std::fill(table, table + root_size, kInvalid | 1);  // the one-bit pattern without a code
  }
  // The symbols in code order: by length, then by symbol.
  unsigned offset[16] = {};
  for (unsigned len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count[len];
  std::uint16_t sorted[288];
  for (unsigned s = 0; s < n; ++s) {
    if (lens[s] != 0) sorted[offset[lens[s]]++] = static_cast<std::uint16_t>(s);
  }
  unsigned remaining[16];
  std::copy(std::begin(count), std::end(count), std::begin(remaining));
  std::uint32_t code = 0;
  std::size_t next = root_size;  // where the next subtable goes
  std::size_t prefix = root_size, sub_offset = 0;
  unsigned sub_bits = 0;
  unsigned k = 0;
  for (unsigned len = 1; len <= max; ++len, code <<= 1) {
    for (unsigned i = 0; i < count[len]; ++i, ++k, ++code) {
      const std::uint32_t rev = Reversed(code, len);
      const std::uint32_t entry = entries[sorted[k]];
      if (len <= root) {
        const std::uint32_t e = entry + len + (len << 8);
        for (std::size_t j = rev; j < root_size; j += std::size_t{1} << len) table[j] = e;
      } else {
        const std::size_t p = rev & (root_size - 1);
        if (p != prefix) {
          // A subtable just big enough for the codes that share these root bits: the longer
          // codes still to come fill it up, in code order.
          prefix = p;
          unsigned bits = len - root;
          int room = 1 << bits;
          while (bits + root < max) {
            room -= static_cast<int>(remaining[bits + root]);
            if (room <= 0) break;
            ++bits;
            room <<= 1;
          }
          if (next + (std::size_t{1} << bits) > capacity) return false;
          sub_offset = next;
          sub_bits = bits;
          next += std::size_t{1} << bits;
          table[p] = MakeEntry(kSubtable, static_cast<std::uint32_t>(sub_offset), root) | bits << 8;
        }
        const unsigned rest = len - root;
        const std::uint32_t e = entry + rest + (rest << 8);
        for (std::size_t j = rev >> root; j < (std::size_t{1} << sub_bits);
             j += std::size_t{1} << rest) {
          table[sub_offset + j] = e;
        }
      }
      --remaining[len];
    }
  }
  return true;
}

// ---- the bit accumulator -----------------------------------------------------------------

inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void Copy8(unsigned char* to, const unsigned char* from) {
  std::uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}

inline void Copy16(unsigned char* to, const unsigned char* from) {
  unsigned char v[16];
  std::memcpy(v, from, 16);
  std::memcpy(to, v, 16);
}

constexpr std::size_t kInputChunk = 256 * 1024;
constexpr std::size_t kInputPad = 64;      // room in front of a chunk for bytes carried over
constexpr std::ptrdiff_t kFastInput = 32;  // input the fast steps may read in one round
// Output room the fast steps may need in one round: two literals and a longest match, whose last
// 16-byte copy may run 15 bytes past its end.
constexpr std::ptrdiff_t kFastOutput = 2 + 258 + 16 + 4;
constexpr std::uint64_t kHistory = 32768;

constexpr const char* kTooFarBack = "invalid distance too far back";

struct Stop {
  InflateResult::Status status;
  const char* message;
};

}  // namespace

struct Inflater::State {
  std::array<std::uint32_t, kLitCapacity> lit{};
  std::array<std::uint32_t, kDistCapacity> dist{};
  std::array<std::uint32_t, kPreCapacity> pre{};
  std::array<std::uint32_t, kLitCapacity> fixed_lit{};
  std::array<std::uint32_t, kDistCapacity> fixed_dist{};
  bool fixed_built = false;

  std::vector<unsigned char> in_buffer = std::vector<unsigned char>(kInputPad + kInputChunk);
  InflateInput* input = nullptr;
  const unsigned char* in = nullptr;
  const unsigned char* in_end = nullptr;
  bool input_ended = false;
  std::uint64_t read_total = 0;

  // The accumulator's low `bits` bits are the stream's next bits; outside the fast steps the bits
  // above them are zero.
  std::uint64_t hold = 0;
  unsigned bits = 0;

  InflateOutput* output = nullptr;
  unsigned char* buf = nullptr;  // the buffer lent, null when none is
  unsigned char* out = nullptr;
  unsigned char* out_end = nullptr;
  const unsigned char* history = nullptr;  // the earliest output byte a match may reach
  std::uint64_t produced = 0;              // output in the buffers already handed back

  // -- input

  // Carries the bytes left (fewer than kInputPad) to the front of the next chunk and reads it.
  void RefillInput() {
    if (input_ended) return;
    const auto left = static_cast<std::size_t>(in_end - in);
    if (left >= kInputPad) return;
    unsigned char* chunk = in_buffer.data() + kInputPad;
    std::memmove(chunk - left, in, left);
    std::size_t n = input->Read(chunk, kInputChunk);
    if (n == 0) input_ended = true;
    read_total += n;
    in = chunk - left;
    in_end = chunk + n;
  }

  bool PullByte() {
    if (in == in_end) {
      RefillInput();
      if (in == in_end) return false;
    }
    hold |= std::uint64_t{*in++} << bits;
    bits += 8;
    return true;
  }

  void Need(unsigned n) {
    while (bits < n) {
      if (!PullByte()) throw Stop{InflateResult::kTruncated, nullptr};
    }
  }
  std::uint32_t Peek(unsigned n) const { return static_cast<std::uint32_t>(hold) & Mask(n); }
  void Drop(unsigned n) {
    hold >>= n;
    bits -= n;
  }

  // The entry of the next code of `table`, once all the bits it takes (with any extra bits) are
  // there; a subtable's root bits are taken, the entry's own bits are left to the caller.
  std::uint32_t DecodeCareful(const std::uint32_t* table, unsigned root) {
    for (;;) {
      std::uint32_t e = table[hold & Mask(root)];
      unsigned skip = 0;
      if (e & kSubtable) {
        e = table[Value(e) + ((hold >> root) & Mask(CodeBits(e)))];
        skip = root;
      }
      if (skip + TakenBits(e) <= bits) {
        Drop(skip);
        return e;
      }
      if (!PullByte()) throw Stop{InflateResult::kTruncated, nullptr};
    }
  }

  // -- output

  void HandBack() {
    if (buf == nullptr) return;
    const auto n = static_cast<std::size_t>(out - buf);
    produced += n;
    buf = nullptr;
    output->Filled(n);
  }

  void NextBuffer() {
    HandBack();
    std::size_t size = 0;
    buf = output->Next(&size);
    out = buf;
    out_end = buf + size;
    history = buf - std::min(produced, kHistory);
  }

  void Put(unsigned char c) {
    if (out == out_end) NextBuffer();
    *out++ = c;
  }

  void CopyCareful(unsigned distance, unsigned length) {
    if (distance > static_cast<std::size_t>(out - history))
      throw Stop{InflateResult::kCorrupt, kTooFarBack};
    while (length-- > 0) {
      if (out == out_end) NextBuffer();
      *out = out[-static_cast<std::ptrdiff_t>(distance)];
      ++out;
    }
  }

  // -- blocks

  void Stored() {
    Drop(bits & 7);
    Need(32);
    unsigned length = Peek(16);
    if (length != (((hold >> 16) & 0xFFFF) ^ 0xFFFF)) {
      throw Stop{InflateResult::kCorrupt, "invalid stored block lengths"};
    }
    Drop(32);
    for (; length > 0 && bits >= 8; --length) {
      Put(static_cast<unsigned char>(hold));
      Drop(8);
    }
    while (length > 0) {
      if (in == in_end) {
        RefillInput();
        if (in == in_end) throw Stop{InflateResult::kTruncated, nullptr};
      }
      if (out == out_end) NextBuffer();
      std::size_t n = std::min<std::size_t>(
          {length, static_cast<std::size_t>(in_end - in), static_cast<std::size_t>(out_end - out)});
      std::memcpy(out, in, n);
      out += n;
      in += n;
      length -= static_cast<unsigned>(n);
    }
  }

  void BuildFixed() {
    std::uint8_t lens[288];
    std::fill(lens, lens + 144, 8);
    std::fill(lens + 144, lens + 256, 9);
    std::fill(lens + 256, lens + 280, 7);
    std::fill(lens + 280, lens + 288, 8);
    BuildTable(fixed_lit.data(), kLitCapacity, kLitRoot, lens, 288, kLitEntries.data(), false);
    std::fill(lens, lens + 32, 5);
    BuildTable(fixed_dist.data(), kDistCapacity, kDistRoot, lens, 32, kDistEntries.data(), false);
    fixed_built = true;
  }

  void DynamicTables() {
    Need(14);
    const unsigned nlen = Peek(5) + 257;
    Drop(5);
    const unsigned ndist = Peek(5) + 1;
    Drop(5);
    const unsigned ncode = Peek(4) + 4;
    Drop(4);
    if (nlen > 286 || ndist > 30) {
      throw Stop{InflateResult::kCorrupt, "too many length or distance symbols"};
    }
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::uint8_t code_lens[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
      Need(3);
      code_lens[kOrder[i]] = static_cast<std::uint8_t>(Peek(3));
      Drop(3);
    }
    if (!BuildTable(pre.data(), kPreCapacity, kPreRoot, code_lens, 19, kPreEntries.data(), true)) {
      throw Stop{InflateResult::kCorrupt, "invalid code lengths set"};
    }
    std::uint8_t lens[286 + 30] = {};
    const unsigned total = nlen + ndist;
    unsigned have = 0;
    while (have < total) {
      const std::uint32_t e = DecodeCareful(pre.data(), kPreRoot);
      Drop(TakenBits(e));
      const unsigned symbol = Value(e);
      if (symbol < 16) {
        lens[have++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t len = 0;
      unsigned copy;
      if (symbol == 16) {
        Need(2);
        if (have == 0) throw Stop{InflateResult::kCorrupt, "invalid bit length repeat"};
        len = lens[have - 1];
        copy = 3 + Peek(2);
        Drop(2);
      } else if (symbol == 17) {
        Need(3);
        copy = 3 + Peek(3);
        Drop(3);
      } else {
        Need(7);
        copy = 11 + Peek(7);
        Drop(7);
      }
      if (have + copy > total) throw Stop{InflateResult::kCorrupt, "invalid bit length repeat"};
      std::fill(lens + have, lens + have + copy, len);
      have += copy;
    }
    if (lens[256] == 0) {
      throw Stop{InflateResult::kCorrupt, "invalid code -- missing end-of-block"};
    }
    if (!BuildTable(lit.data(), kLitCapacity, kLitRoot, lens, nlen, kLitEntries.data(), false)) {
      throw Stop{InflateResult::kCorrupt, "invalid literal/lengths set"};
    }
    if (!BuildTable(dist.data(), kDistCapacity, kDistRoot, lens + nlen, ndist, kDistEntries.data(),
                    false)) {
      throw Stop{InflateResult::kCorrupt, "invalid distances set"};
    }
  }

  // One symbol the careful way. True at the end of the block.
  bool SymbolCareful(const std::uint32_t* lit_table, const std::uint32_t* dist_table) {
    std::uint32_t e = DecodeCareful(lit_table, kLitRoot);
    if (e & kLiteral) {
      Drop(TakenBits(e));
      Put(static_cast<unsigned char>(Value(e)));
      return false;
    }
    if (e & kEndOfBlock) {
      Drop(TakenBits(e));
      return true;
    }
    if (e & kInvalid) throw Stop{InflateResult::kCorrupt, "invalid literal/length code"};
    const unsigned length = WithExtra(e, hold);
    Drop(TakenBits(e));
    e = DecodeCareful(dist_table, kDistRoot);
    if (e & kInvalid) throw Stop{InflateResult::kCorrupt, "invalid distance code"};
    const unsigned distance = WithExtra(e, hold);
    Drop(TakenBits(e));
    CopyCareful(distance, length);
    return false;
  }

  // The fast steps, while input and output room last. True at the end of the block.
  bool SymbolsFastBody(const std::uint32_t* lit_table, const std::uint32_t* dist_table);
  bool SymbolsFastPlain(const std::uint32_t* lit_table, const std::uint32_t* dist_table);
  bool SymbolsFastBmi2(const std::uint32_t* lit_table, const std::uint32_t* dist_table);
  static bool HasBmi2();
  bool bmi2 = false;
  bool SymbolsFast(const std::uint32_t* lit_table, const std::uint32_t* dist_table) {
    return bmi2 ? SymbolsFastBmi2(lit_table, dist_table) : SymbolsFastPlain(lit_table, dist_table);
  }

  void Codes(const std::uint32_t* lit_table, const std::uint32_t* dist_table) {
    for (;;) {
      if (in_end - in < kFastInput) RefillInput();
      if (in_end - in >= kFastInput && out_end - out >= kFastOutput) {
        if (SymbolsFast(lit_table, dist_table)) return;
      }
      if (SymbolCareful(lit_table, dist_table)) return;
    }
  }

  InflateResult Run(InflateInput& from, InflateOutput& to) {
    input = &from;
    output = &to;
    in = in_end = in_buffer.data() + kInputPad;
    input_ended = false;
    read_total = 0;
    hold = 0;
    bits = 0;
    buf = nullptr;
    produced = 0;
    InflateResult result;
    try {
      NextBuffer();
      bool last = false;
      do {
        Need(3);
        last = (hold & 1) != 0;
        const unsigned type = Peek(3) >> 1;
        Drop(3);
        switch (type) {
          case 0:
            Stored();
            break;
          case 1:
            if (!fixed_built) BuildFixed();
            Codes(fixed_lit.data(), fixed_dist.data());
            break;
          case 2:
            DynamicTables();
            Codes(lit.data(), dist.data());
            break;
          default:
            throw Stop{InflateResult::kCorrupt, "invalid block type"};
        }
      } while (!last);
      Drop(bits & 7);
      result.consumed = read_total - static_cast<std::uint64_t>(in_end - in) - bits / 8;
    } catch (const Stop& stop) {
      result.status = stop.status;
      result.message = stop.message;
    }
    HandBack();
    result.produced = produced;
    return result;
  }
};

#if defined(__GNUC__)
#define ATUALIZA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ATUALIZA_ALWAYS_INLINE inline
#endif

ATUALIZA_ALWAYS_INLINE bool Inflater::State::SymbolsFastBody(const std::uint32_t* lit_table,
                                                             const std::uint32_t* dist_table) {
  std::uint64_t h = hold;
  // The count of bits in the accumulator is b's low byte; entries are subtracted whole, which
  // leaves the bits above it meaningless.
  std::uint32_t b = bits;
  const unsigned char* i = in;
  unsigned char* o = out;
  const unsigned char* const i_limit = in_end - kFastInput;
  unsigned char* const o_limit = out_end - kFastOutput;
  const unsigned char* const earliest = history;
  const char* fault = nullptr;
  bool end_of_block = false;

  // Tops the accumulator up to 56-63 bits with one 8-byte load: the bytes counted in are those
  // that fit whole; the rest of the load sits above them, where the next load puts the same
  // bytes again.
  auto refill = [&] {
    h |= Load64(i) << (b & 63);
    i += 7 - ((b >> 3) & 7);
    b |= 56;
  };
  auto take = [&](std::uint32_t e) {
    h >>= (e & 63);
    b -= e;
  };

  if (i > i_limit || o > o_limit) return false;
  // The entry of the next code is looked up a step ahead (before a match is copied, say): after
  // a refill the accumulator holds 64 bits of the stream, of which a round takes at most 48, so
  // 16 are always there for the look-up.
  refill();
  std::uint32_t e = lit_table[h & Mask(kLitRoot)];
  for (;;) {
    if (__builtin_expect(o > o_limit, 0)) break;
    if (__builtin_expect(i > i_limit, 0)) break;
    refill();
    if (e & kLiteral) {
      // Up to three literals on one refill (15 bits at most each).
      take(e);
      *o++ = static_cast<unsigned char>(e >> 16);
      e = lit_table[h & Mask(kLitRoot)];
      if (e & kLiteral) {
        take(e);
        *o++ = static_cast<unsigned char>(e >> 16);
        e = lit_table[h & Mask(kLitRoot)];
        if (e & kLiteral) {
          take(e);
          *o++ = static_cast<unsigned char>(e >> 16);
          e = lit_table[h & Mask(kLitRoot)];
          continue;
        }
      }
      refill();
    }
    if (e & kSubtable) {
      take(e);
      e = lit_table[Value(e) + (h & Mask(CodeBits(e)))];
      if (e & kLiteral) {
        take(e);
        *o++ = static_cast<unsigned char>(e >> 16);
        e = lit_table[h & Mask(kLitRoot)];
        continue;
      }
    }
    if (e & (kEndOfBlock | kInvalid)) {
      if (e & kEndOfBlock) {
        take(e);
        end_of_block = true;
      } else {
        fault = "invalid literal/length code";
      }
      break;
    }
    // A length (at most 20 bits with its extra bits), then a distance (at most 28).
    const unsigned length = WithExtra(e, h);
    take(e);
    e = dist_table[h & Mask(kDistRoot)];
    if (e & kSubtable) {
      take(e);
      e = dist_table[Value(e) + (h & Mask(CodeBits(e)))];
    }
    if (e & kInvalid) {
      fault = "invalid distance code";
      break;
    }
    const unsigned distance = WithExtra(e, h);
    take(e);
    if (distance > static_cast<std::size_t>(o - earliest)) {
      fault = kTooFarBack;
      break;
    }
    e = lit_table[h & Mask(kLitRoot)];
    unsigned char* const end = o + length;
    const unsigned char* from = o - distance;
    if (__builtin_expect(distance >= 16, 1)) {
      // Each 16-byte piece is read after the output it comes from is written. Most matches are
      // short: 32 bytes go without a test.
      Copy16(o, from);
      Copy16(o + 16, from + 16);
      o += 32;
      from += 32;
      while (o < end) {
        Copy16(o, from);
        o += 16;
        from += 16;
      }
    } else if (distance >= 8) {
      Copy8(o, from);
      Copy8(o + 8, from + 8);
      o += 16;
      from += 16;
      while (o < end) {
        Copy8(o, from);
        o += 8;
        from += 8;
      }
    } else if (distance == 1) {
      std::memset(o, o[-1], length);
    } else {
      do *o++ = *from++;
      while (o < end);
    }
    o = end;
  }
  b &= 0xFF;
  hold = h & ((std::uint64_t{1} << b) - 1);
  bits = b;
  in = i;
  out = o;
  if (fault) throw Stop{InflateResult::kCorrupt, fault};
  return end_of_block;
}

// The fast steps compiled twice: for any x86-64 (or other) processor, and, where the processor
// has them, with the BMI2 instructions, whose shifts by a register and bit extraction suit the
// accumulator well.
bool Inflater::State::SymbolsFastPlain(const std::uint32_t* lit_table,
                                       const std::uint32_t* dist_table) {
  return SymbolsFastBody(lit_table, dist_table);
}

#if ATUALIZA_INFLATE_BMI2
__attribute__((target("bmi2"))) bool Inflater::State::SymbolsFastBmi2(
    const std::uint32_t* lit_table, const std::uint32_t* dist_table) {
  return SymbolsFastBody(lit_table, dist_table);
}

bool Inflater::State::HasBmi2() {
  __builtin_cpu_init();  // in case this runs before the runtime's own start-up code has
  return __builtin_cpu_supports("bmi2");
}
#else
bool Inflater::State::SymbolsFastBmi2(const std::uint32_t* lit_table,
                                      const std::uint32_t* dist_table) {
  return SymbolsFastBody(lit_table, dist_table);
}

bool Inflater::State::HasBmi2() { return false; }
#endif

Inflater::Inflater(bool processor_extensions) : state_(std::make_unique<State>()) {
  state_->bmi2 = processor_extensions && State::HasBmi2();
}
Inflater::~Inflater() = default;

InflateResult Inflater::Run(InflateInput& input, InflateOutput& output) {
  return state_->Run(input, output);
}

}  // namespace atualiza::engine

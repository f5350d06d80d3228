/*
 * Checks the one-time-password calculator and the MD4, MD5 and SHA-1 digests it builds on against
 * published test vectors. The main test reads its vectors from a text file and feeds each one
 * through ComputeValue, SixWords and ComputeResponse, so the numeric fold, the word encoding and
 * the parsing of challenge text are each checked against the same expected result. Further tests
 * cover the server replies that count as challenges, the error thrown for each kind of bad
 * challenge, the strictness of StrToInt, and digests computed from several threads at once.
 */
#include "ftp/otp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ftp/conversion.h"
#include "ftp/hash.h"

namespace atualiza::ftp {
namespace {

// One parsed vector line; value holds the hex column as a 64-bit number and words the expected
// six-word answer.
struct Vector {
  std::string method, pass_phrase, seed;
  int count;
  std::uint64_t value;
  std::string words;
};

// Strips spaces only, not tabs; a field of nothing but spaces yields "" because find_first_not_of
// returns npos, e.g. "  md5 " becomes "md5".
std::string Trim(const std::string& s) {
  auto begin = s.find_first_not_of(' ');
  auto end = s.find_last_not_of(' ');
  return begin == std::string::npos ? "" : s.substr(begin, end - begin + 1);
}

// RFC 2289 Appendix C, one vector per line: method | pass phrase | seed | count | hex | words.
std::vector<Vector> LoadVectors() {
  // If the file named by ATUALIZA_OTP_VECTORS cannot be opened, no lines are read and the count
  // assertion in the caller fails.
  std::ifstream in(ATUALIZA_OTP_VECTORS);
  std::vector<Vector> vectors;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    // getline on '|' yields one field per separator, so a line with a missing or extra column
    // gives a count other than 6.
    for (std::string field; std::getline(stream, field, '|');) fields.push_back(Trim(field));
    // A malformed line is reported as a test failure but skipped, so the remaining vectors are
    // still loaded.
    if (fields.size() != 6) ADD_FAILURE() << "bad vector line: " << line;
    if (fields.size() != 6) continue;
    // std::stoi and std::stoull throw on a non-numeric count or value column; the value is parsed
    // as base-16 text.
    vectors.push_back({fields[0], fields[1], fields[2], std::stoi(fields[3]),
                       std::stoull(fields[4], nullptr, 16), fields[5]});
  }
  return vectors;
}

TEST(OtpCalculator, PublishedVectorsForAllThreeHashes) {
  std::vector<Vector> vectors = LoadVectors();
  // Fixing the count at 27 makes a missing or truncated vector file fail here instead of letting
  // the loop pass with nothing checked.
  ASSERT_EQ(vectors.size(), 27u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.method + " '" + v.pass_phrase + "' " + v.seed + " " + std::to_string(v.count));
    EXPECT_EQ(TNetOTPCalculator::ComputeValue(v.method, v.seed, v.count, v.pass_phrase), v.value);
    EXPECT_EQ(TNetOTPCalculator::SixWords(v.value), v.words);
    // Rebuilds a challenge in the "otp-<method> <count> <seed>" shape, e.g. "otp-md5 499 ke1234",
    // so ComputeResponse must parse back the same method, count and seed.
    std::string challenge = "otp-" + v.method + " " + std::to_string(v.count) + " " + v.seed;
    TNetOTPResponse answer = TNetOTPCalculator::ComputeResponse(challenge, v.pass_phrase);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.response, v.words);
  }
}

TEST(OtpCalculator, ChallengesInServerReplies) {
  const std::string expected =
      TNetOTPCalculator::SixWords(TNetOTPCalculator::ComputeValue("md5", "ke1234", 499, "pw"));
  // All three replies must give the answer computed directly for md5, seed "ke1234", count 499:
  // trailing text after the seed, a seed at the end of the line, and an upper-case seed are all
  // accepted.
  const char* same_answer[] = {
      "331 Response to otp-md5 499 ke1234 required for skey.\r\n",
      "331 Response to otp-md5 499 ke1234\r\n",  // the seed ends the line
      "331 otp-md5 499 KE1234 ext\r\n",          // seeds are lowered before digesting
  };
  for (const char* reply : same_answer) {
    EXPECT_TRUE(TNetOTPCalculator::IsChallenge(reply)) << reply;
    TNetOTPResponse answer = TNetOTPCalculator::ComputeResponse(reply, "pw");
    EXPECT_TRUE(answer.found) << reply;
    EXPECT_EQ(answer.response, expected) << reply;
  }
  // Replies the test expects to be rejected: no challenge at all, an upper-case method or prefix,
  // an unsupported sha256 method, and a method with no count or seed.
  const char* not_challenges[] = {"331 Password required.\r\n", "331 otp-MD5 499 ke1234\r\n",
                                  "331 OTP-md5 499 ke1234\r\n", "331 otp-sha256 1 seed\r\n",
                                  "331 otp-md5\r\n"};
  for (const char* reply : not_challenges) EXPECT_FALSE(TNetOTPCalculator::IsChallenge(reply));
  EXPECT_FALSE(TNetOTPCalculator::ComputeResponse("331 Password required.", "pw").found);
}

TEST(OtpCalculator, SequenceZeroIsTheFirstFold) {
  // Words of the initial fold: the first vector of each hash has count 0.
  TNetOTPResponse answer = TNetOTPCalculator::ComputeResponse("otp-md4 0 TeSt", "This is a test.");
  EXPECT_EQ(answer.response, "ROME MUG FRED SCAN LIVE LACE");
}

TEST(OtpCalculator, Errors) {
  try {
    // The sequence field goes through integer conversion, so "49x9" raises EConvertError whose
    // message doubles the quotes around the text.
    TNetOTPCalculator::ComputeResponse("otp-md5 49x9 seed", "pw");
    FAIL() << "no error for a bad sequence number";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "''49x9'' is not a valid integer value");
  }
  try {
    TNetOTPCalculator::ComputeResponse("otp-rmd160 4 seed", "pw");
    FAIL() << "no error for an unknown method";
  } catch (const ENetOTPUnknownMethod& e) {
    EXPECT_STREQ(e.what(), "Unknown OTP method");
  }
}

TEST(StrToInt, DecimalWithSignOnly) {
  // Accepted forms are decimal digits with an optional single sign and surrounding whitespace,
  // including tab and carriage return; 2147483647 is the largest value accepted.
  const std::pair<const char*, std::int32_t> good[] = {
      {"0", 0}, {" 42 ", 42}, {"-7", -7}, {"+7", 7}, {"2147483647", 2147483647}, {"\t10\r", 10}};
  for (const auto& [text, value] : good) EXPECT_EQ(StrToInt(text), value) << text;
  // Rejected forms are empty or blank text, decimal points, "0x" or "$" prefixes, one past the
  // int32 maximum, doubled signs, trailing letters and a space between sign and digits.
  for (const char* bad : {"", " ", "1.5", "0x10", "$10", "2147483648", "+-1", "12a", "- 1"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
  }
}

std::string Hex(const TNetDigest& d) {
  std::string out;
  // Emits the high nibble and then the low nibble of each byte as lower-case hex, e.g. byte 169
  // gives 'a' then '9'.
  for (auto b : d) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

struct DigestVector {
  std::string input;
  std::string digest;  // lower-case hex
};

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// 80 characters: "1234567890" repeated 8 times.
const std::string kDigits = Repeated("1234567890", 8);
const std::string kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The test suites of RFC 1320 (MD4), RFC 1321 (MD5) and RFC 3174 (SHA-1): each system's digests
// (nettle on Linux, the system's CNG on Windows, Wine's under Wine) must give these.
TEST(Hashes, PublishedVectors) {
  const std::vector<DigestVector> md4 = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {kAlphanumeric, "043f8582f241db351ce627e153e7f0e4"},
      {kDigits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  const std::vector<DigestVector> md5 = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {kAlphanumeric, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {kDigits, "57edf4a22be3c955ac49da2e2107b67a"},
  };
  const std::vector<DigestVector> sha1 = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {Repeated("0123456701234567012345670123456701234567012345670123456701234567", 10),
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  const TNetHashMessageDigest4 md4_hash;
  const TNetHashMessageDigest5 md5_hash;
  const TNetHashSHA1 sha1_hash;
  struct Suite {
    const char* name;
    const TNetHash& hash;
    const std::vector<DigestVector>& vectors;
  };
  // Suite holds references to the local hashes and vectors declared above, which outlive the loop.
  for (const Suite& suite : {Suite{"MD4", md4_hash, md4}, Suite{"MD5", md5_hash, md5},
                             Suite{"SHA-1", sha1_hash, sha1}}) {
    for (const DigestVector& v : suite.vectors) {
      // Digests raw bytes, so the one-million-'a' input covers many blocks without any text
      // conversion.
      const TNetDigest digest = suite.hash.DigestBytes(
          reinterpret_cast<const std::uint8_t*>(v.input.data()), v.input.size());
      // The input is cut to 64 characters in the failure message because one input is a million
      // bytes long.
      EXPECT_EQ(Hex(digest), v.digest) << suite.name << " of " << v.input.size() << " bytes: \""
                                       << v.input.substr(0, 64) << "\"";
    }
  }
}

TEST(Hashes, KnownDigests) {
  // DigestText of plain ASCII must agree with the DigestBytes results for "abc" in the suite
  // above.
  EXPECT_EQ(Hex(TNetHashMessageDigest4().DigestText("abc")), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(Hex(TNetHashMessageDigest5().DigestText("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(TNetHashSHA1().DigestText("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Text outside ASCII reaches the digest as its ASCII replacement.
  EXPECT_EQ(TNetHashMessageDigest5().DigestText("\u00E7"),
            TNetHashMessageDigest5().DigestText("?"));
}

// One-time passwords may be answered from more than one thread at a time (each session its own);
// the digests share nothing between calls.
TEST(Hashes, DigestsFromSeveralThreadsAtOnce) {
  // Each iteration builds fresh hash objects, so any wrong digest can only come from state shared
  // between instances.
  const std::string expected = Hex(TNetHashSHA1().DigestText("abc"));
  std::vector<std::thread> threads;
  // Atomic because all four threads increment it concurrently.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (Hex(TNetHashSHA1().DigestText("abc")) != expected) ++wrong;
        if (Hex(TNetHashMessageDigest4().DigestText("abc")) != "a448017aaf21d8525fc10ae87aa6729d") {
          ++wrong;
        }
      }
    });
  }
  // Every thread is joined before the counter is read, so all 4 × 500 × 2 checks are counted.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace atualiza::ftp

#include "ftp/otp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ftp/conversion.h"
#include "ftp/hash.h"

namespace atualiza::ftp {
namespace {

struct Vector {
  std::string method, pass_phrase, seed;
  int count;
  std::uint64_t value;
  std::string words;
};

std::string Trim(const std::string& s) {
  auto begin = s.find_first_not_of(' ');
  auto end = s.find_last_not_of(' ');
  return begin == std::string::npos ? "" : s.substr(begin, end - begin + 1);
}

// RFC 2289 Appendix C, one vector per line: method | pass phrase | seed | count | hex | words.
std::vector<Vector> LoadVectors() {
  std::ifstream in(ATUALIZA_OTP_VECTORS);
  std::vector<Vector> vectors;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '|');) fields.push_back(Trim(field));
    if (fields.size() != 6) ADD_FAILURE() << "bad vector line: " << line;
    if (fields.size() != 6) continue;
    vectors.push_back({fields[0], fields[1], fields[2], std::stoi(fields[3]),
                       std::stoull(fields[4], nullptr, 16), fields[5]});
  }
  return vectors;
}

TEST(OtpCalculator, PublishedVectorsForAllThreeHashes) {
  std::vector<Vector> vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 27u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.method + " '" + v.pass_phrase + "' " + v.seed + " " + std::to_string(v.count));
    EXPECT_EQ(TNetOTPCalculator::ComputeValue(v.method, v.seed, v.count, v.pass_phrase), v.value);
    EXPECT_EQ(TNetOTPCalculator::SixWords(v.value), v.words);
    std::string challenge = "otp-" + v.method + " " + std::to_string(v.count) + " " + v.seed;
    TNetOTPResponse answer = TNetOTPCalculator::ComputeResponse(challenge, v.pass_phrase);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.response, v.words);
  }
}

TEST(OtpCalculator, ChallengesInServerReplies) {
  const std::string expected =
      TNetOTPCalculator::SixWords(TNetOTPCalculator::ComputeValue("md5", "ke1234", 499, "pw"));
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
  const std::pair<const char*, std::int32_t> good[] = {
      {"0", 0}, {" 42 ", 42}, {"-7", -7}, {"+7", 7}, {"2147483647", 2147483647}, {"\t10\r", 10}};
  for (const auto& [text, value] : good) EXPECT_EQ(StrToInt(text), value) << text;
  for (const char* bad : {"", " ", "1.5", "0x10", "$10", "2147483648", "+-1", "12a", "- 1"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
  }
}

TEST(Hashes, KnownDigests) {
  auto hex = [](const TNetDigest& d) {
    std::string out;
    for (auto b : d) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
  };
  EXPECT_EQ(hex(TNetHashMessageDigest4().DigestText("abc")), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(hex(TNetHashMessageDigest5().DigestText("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(TNetHashSHA1().DigestText("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Text outside ASCII reaches the digest as its ASCII replacement.
  EXPECT_EQ(TNetHashMessageDigest5().DigestText("\u00E7"),
            TNetHashMessageDigest5().DigestText("?"));
}

}  // namespace
}  // namespace atualiza::ftp

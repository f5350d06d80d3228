/*
 * Computes one-time-password answers from a server reply. ChallengeText finds the text after
 * "otp-", and Fetch splits it into the method, the sequence number and the seed. ComputeResponse
 * checks these parts, then ComputeValue hashes the lower-cased seed followed by the pass phrase,
 * folds the digest to 8 bytes and rehashes the folded bytes `sequence` more times. SixWords turns
 * the 64-bit result into six dictionary words, the last of which carries a two-bit checksum.
 * IsChallenge uses the same parsing to tell whether a reply is a challenge with a known method.
 */
#include "ftp/otp.h"

#include <array>

#include "ftp/conversion.h"
#include "ftp/hash.h"
#include "platform/codepage.h"

namespace atualiza::ftp {
namespace {

constexpr std::string_view kChallengeMark = "otp-";
constexpr std::size_t kMaxChallengeLength = 65535;

// The text after "otp-", at most kMaxChallengeLength UTF-16 code units; nothing when absent.
bool ChallengeText(std::string_view text, std::string& after) {
  auto mark = text.find(kChallengeMark);
  if (mark == std::string_view::npos) return false;
  // Converting to UTF-16 makes the length limit count code units, not UTF-8 bytes.
  std::u16string rest = platform::Utf8ToUtf16(text.substr(mark + kChallengeMark.size()));
  if (rest.size() > kMaxChallengeLength) rest.resize(kMaxChallengeLength);
  after = platform::Utf16ToUtf8(rest);
  return true;
}

// Takes the text up to the first `delimiter` off the front of `s`, with the delimiter; all of
// `s` when there is none.
std::string Fetch(std::string& s, char delimiter) {
  auto at = s.find(delimiter);
  std::string word = s.substr(0, at);
  // When the delimiter is missing, `at` is npos: substr takes the whole string and erase empties
  // it, so later calls return empty words. For example, "md5 499" yields "md5", then "499", then
  // "".
  s.erase(0, at == std::string::npos ? s.size() : at + 1);
  return word;
}

bool IsKnownMethod(std::string_view name) {
  return name == "md4" || name == "md5" || name == "sha1";
}

// Folds a digest to 64 bits. For SHA-1 each four-byte half ends up reversed, as the published
// vectors expect.
std::array<std::uint8_t, 8> Fold(const TNetDigest& d) {
  std::array<std::uint8_t, 8> f{};
  // A 20-byte digest is SHA-1, and its last four bytes are XORed into the first four positions.
  // The 16-byte MD4 and MD5 digests fold as their two 8-byte halves XORed together.
  if (d.size() == 20) {
    std::array<std::uint8_t, 8> g{};
    for (int i = 0; i < 8; ++i) g[i] = d[i] ^ d[i + 8] ^ (i < 4 ? d[i + 16] : 0);
    f = {g[3], g[2], g[1], g[0], g[7], g[6], g[5], g[4]};
  } else {
    for (int i = 0; i < 8; ++i) f[i] = d[i] ^ d[i + 8];
  }
  return f;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool TNetOTPCalculator::IsChallenge(std::string_view text) {
  std::string after;
  if (!ChallengeText(text, after)) return false;
  return IsKnownMethod(Fetch(after, ' '));
}

std::uint64_t TNetOTPCalculator::ComputeValue(std::string_view method, std::string_view seed,
                                              std::int32_t sequence, std::string_view pass_phrase) {
  static const TNetHashMessageDigest4 kMd4;
  static const TNetHashMessageDigest5 kMd5;
  static const TNetHashSHA1 kSha1;
  const TNetHash* hash = nullptr;
  if (method == "md4") {
    hash = &kMd4;
  } else if (method == "md5") {
    hash = &kMd5;
  } else if (method == "sha1") {
    hash = &kSha1;
  } else {
    throw ENetOTPUnknownMethod();
  }
  // The seed is lower-cased but the pass phrase is kept as given. This first hash counts as step
  // zero, so sequence 0 means one hash and sequence 499 means 500.
  auto folded = Fold(hash->DigestText(AsciiLower(seed) + std::string(pass_phrase)));
  for (std::int32_t i = 0; i < sequence; ++i) {
    folded = Fold(hash->DigestBytes(folded.data(), folded.size()));
  }
  std::uint64_t value = 0;
  // The bytes are read big-endian: folded[0] becomes the top 8 bits of the value.
  for (std::uint8_t byte : folded) value = (value << 8) | byte;
  return value;
}

std::string TNetOTPCalculator::SixWords(std::uint64_t value) {
  unsigned checksum = 0;
  // The checksum adds up all 32 two-bit pairs of the value, and only its low two bits are used.
  for (int shift = 0; shift < 64; shift += 2) checksum += (value >> shift) & 3;
  std::string words;
  for (int i = 0; i < 5; ++i) {
    // Each of the first five words takes 11 bits from the top: i=0 shifts by 53 and takes bits
    // 63..53, i=4 shifts by 9 and takes bits 19..9. The sixth word is the last 9 bits shifted left
    // by 2 with the checksum below, again 11 bits, so every index stays below 2048.
    words += OtpDictionaryWord(static_cast<unsigned>((value >> (53 - 11 * i)) & 0x7FF));
    words += ' ';
  }
  words += OtpDictionaryWord(static_cast<unsigned>(((value & 0x1FF) << 2) | (checksum & 3)));
  return words;
}

TNetOTPResponse TNetOTPCalculator::ComputeResponse(std::string_view text,
                                                   std::string_view pass_phrase) {
  std::string s;
  // A text without "otp-" returns found=false rather than throwing; a text with the mark but a bad
  // method or number throws.
  if (!ChallengeText(text, s)) return {};
  std::string method = Fetch(s, ' ');
  std::string sequence_text = Fetch(s, ' ');
  std::string seed = Fetch(s, ' ');
  // The seed is cut at the first CR or LF, so a line break that ends the reply never enters the
  // hash.
  seed = seed.substr(0, seed.find_first_of("\r\n"));
  // The number is converted before the method is checked, so a challenge with both faults fails on
  // the number.
  std::int32_t sequence = StrToInt(sequence_text);
  if (!IsKnownMethod(method)) throw ENetOTPUnknownMethod();
  if (sequence < 0 || sequence > kMaxSequence) {
    throw ENetOTPSequenceOutOfRange(sequence, kMaxSequence);
  }
  return {true, SixWords(ComputeValue(method, seed, sequence, pass_phrase))};
}

}  // namespace atualiza::ftp

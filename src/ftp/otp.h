// One-time-password answers (RFC 2289): a server that answers USER with a challenge such as
// "otp-md5 499 ke1234" gets, instead of the password itself, six dictionary words computed from
// the password, the seed and the sequence number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/exceptions.h"

namespace atualiza::ftp {

class ENetOTPError : public net::ENetException {
 public:
  using net::ENetException::ENetException;
};

class ENetOTPUnknownMethod : public ENetOTPError {
 public:
  ENetOTPUnknownMethod() : ENetOTPError("Unknown OTP method") {}
};

// A challenge whose sequence number lies outside 0 .. TNetOTPCalculator::kMaxSequence: the
// answer costs one hash per step, so a hostile server could otherwise make the client hash for
// minutes (2147483647 steps) before the login goes on.
class ENetOTPSequenceOutOfRange : public ENetOTPError {
 public:
  ENetOTPSequenceOutOfRange(std::int64_t sequence, std::int64_t bound)
      : ENetOTPError("OTP sequence number " + std::to_string(sequence) +
                     " is outside the accepted range 0 to " + std::to_string(bound)) {}
};

struct TNetOTPResponse {
  bool found = false;
  std::string response;
};

class TNetOTPCalculator {
 public:
  // The largest sequence number answered. One-time-password generators count down from a
  // few hundred (499 is common) and stay below 10000; 9999 steps take about a millisecond
  // (measured with MD5 and SHA-1 in a release build).
  static constexpr std::int32_t kMaxSequence = 9999;

  // Whether the text holds "otp-" followed by one of the hash names md4, md5, sha1 (lower case).
  static bool IsChallenge(std::string_view text);
  // The six-word answer to the challenge in `text` for `pass_phrase`. Raises EConvertError for a
  // sequence number that is not an integer, ENetOTPSequenceOutOfRange for one outside
  // 0 .. kMaxSequence and ENetOTPUnknownMethod for an unknown hash name.
  static TNetOTPResponse ComputeResponse(std::string_view text, std::string_view pass_phrase);

  // The 64-bit value behind a response (exposed for checking against published vectors).
  static std::uint64_t ComputeValue(std::string_view method, std::string_view seed,
                                    std::int32_t sequence, std::string_view pass_phrase);
  // The six words for a 64-bit value, with its two-bit checksum.
  static std::string SixWords(std::uint64_t value);
};

// The 2048 words of the standard dictionary, upper case, in order.
std::string_view OtpDictionaryWord(unsigned index);

}  // namespace atualiza::ftp

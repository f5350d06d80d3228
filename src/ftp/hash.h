// Message digests for one-time-password answers: MD4, MD5 and SHA-1. One header for every
// system; the digests are the system's own: nettle on Linux (hash_nettle.cc), the Windows
// Cryptography API: Next Generation on Windows (hash_cng.cc). hash.cc holds what both share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace atualiza::ftp {

using TNetDigest = std::vector<std::uint8_t>;

class TNetHash {
 public:
  virtual ~TNetHash() = default;
  virtual TNetDigest DigestBytes(const std::uint8_t* data, std::size_t size) const = 0;
  TNetDigest DigestBytes(const TNetDigest& bytes) const {
    return DigestBytes(bytes.data(), bytes.size());
  }
  // The digest of the text's 7-bit ASCII bytes (characters outside ASCII become '?').
  TNetDigest DigestText(std::string_view text) const;
};

class TNetHashSHA1 : public TNetHash {
 public:
  using TNetHash::DigestBytes;
  TNetDigest DigestBytes(const std::uint8_t* data, std::size_t size) const override;
};

class TNetHashMessageDigest : public TNetHash {};

class TNetHashMessageDigest4 : public TNetHashMessageDigest {
 public:
  using TNetHash::DigestBytes;
  TNetDigest DigestBytes(const std::uint8_t* data, std::size_t size) const override;
};

class TNetHashMessageDigest5 : public TNetHashMessageDigest4 {
 public:
  using TNetHash::DigestBytes;
  TNetDigest DigestBytes(const std::uint8_t* data, std::size_t size) const override;
};

}  // namespace atualiza::ftp

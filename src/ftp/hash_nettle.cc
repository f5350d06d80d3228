// The digests on Linux: nettle.
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include "ftp/hash.h"

namespace atualiza::ftp {

TNetDigest TNetHashSHA1::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  sha1_ctx context;
  sha1_init(&context);
  sha1_update(&context, size, data);
  TNetDigest digest(SHA1_DIGEST_SIZE);
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

TNetDigest TNetHashMessageDigest4::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  md4_ctx context;
  md4_init(&context);
  md4_update(&context, size, data);
  TNetDigest digest(MD4_DIGEST_SIZE);
  md4_digest(&context, digest.size(), digest.data());
  return digest;
}

TNetDigest TNetHashMessageDigest5::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, size, data);
  TNetDigest digest(MD5_DIGEST_SIZE);
  md5_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace atualiza::ftp

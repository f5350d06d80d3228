// The digests on Linux: nettle.
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include "ftp/hash.h"

namespace atualiza::ftp {
namespace {

// One digest with nettle's functions for one algorithm (their context type and digest size).
template <typename Context>
TNetDigest Digest(void (*init)(Context*),
                  void (*update)(Context*, std::size_t, const std::uint8_t*),
                  void (*finish)(Context*, std::size_t, std::uint8_t*), std::size_t digest_size,
                  const std::uint8_t* data, std::size_t size) {
  // Each call uses a fresh context for exactly one message: init, one update over all `size`
  // bytes, then finish writes into a vector already sized to the algorithm's digest length.
  Context context;
  init(&context);
  update(&context, size, data);
  TNetDigest digest(digest_size);
  finish(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace

// Each DigestBytes pairs nettle's three functions for one algorithm with that algorithm's digest
// size: SHA-1 gives 20 bytes, MD4 and MD5 give 16.
TNetDigest TNetHashSHA1::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  return Digest(sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE, data, size);
}

TNetDigest TNetHashMessageDigest4::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  return Digest(md4_init, md4_update, md4_digest, MD4_DIGEST_SIZE, data, size);
}

TNetDigest TNetHashMessageDigest5::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  return Digest(md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE, data, size);
}

}  // namespace atualiza::ftp

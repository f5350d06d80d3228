// What the digests of every system share (hash_nettle.cc, hash_cng.cc compute them).
#include "ftp/hash.h"

#include "net/encoding.h"

namespace atualiza::ftp {

TNetDigest TNetHash::DigestText(std::string_view text) const {
  return DigestBytes(net::TextToBytes(text, net::weASCII));
}

}  // namespace atualiza::ftp

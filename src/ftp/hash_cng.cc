// The digests on Windows: the system's Cryptography API: Next Generation (bcrypt.dll), which has
// MD4, MD5 and SHA-1 on every version since Vista (and Wine's has them too). Each algorithm's
// provider is opened once and kept for the process; each digest makes a hash object of its own
// (BCryptHash, one call, exists only from Windows 10 on), so threads may digest at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "ftp/hash.h"
#include "net/exceptions.h"

namespace atualiza::ftp {
namespace {

[[noreturn]] void Fail(const wchar_t* algorithm, const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  std::string name;
  for (const wchar_t* c = algorithm; *c != L'\0'; ++c) name += static_cast<char>(*c);
  throw net::ENetException(name + " digest: " + call + " failed with status " + code);
}

// One algorithm's provider and its digest length, opened on first use.
class Algorithm {
 public:
  explicit Algorithm(const wchar_t* name) : name_(name) {
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) Fail(name, "BCryptOpenAlgorithmProvider", status);
    ULONG written = 0;
    status = ::BCryptGetProperty(handle_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length_),
                                 sizeof length_, &written, 0);
    if (!BCRYPT_SUCCESS(status)) {
      ::BCryptCloseAlgorithmProvider(handle_, 0);
      Fail(name, "BCryptGetProperty(HashDigestLength)", status);
    }
  }
  ~Algorithm() { ::BCryptCloseAlgorithmProvider(handle_, 0); }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;

  TNetDigest Digest(const std::uint8_t* data, std::size_t size) const {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No object buffer: the provider allocates the hash object itself (Windows 7 and later).
    NTSTATUS status = ::BCryptCreateHash(handle_, &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) Fail(name_, "BCryptCreateHash", status);
    // BCryptHashData takes its count as a 32-bit ULONG.
    constexpr std::size_t kMostPerCall = 0x7FFFFFFF;
    while (size > 0 && BCRYPT_SUCCESS(status)) {
      const std::size_t piece = size < kMostPerCall ? size : kMostPerCall;
      status = ::BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0);
      data += piece;
      size -= piece;
    }
    TNetDigest digest(length_);
    if (BCRYPT_SUCCESS(status)) status = ::BCryptFinishHash(hash, digest.data(), length_, 0);
    ::BCryptDestroyHash(hash);
    if (!BCRYPT_SUCCESS(status)) Fail(name_, "BCryptHashData/BCryptFinishHash", status);
    return digest;
  }

 private:
  const wchar_t* name_;
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  DWORD length_ = 0;
};

}  // namespace

TNetDigest TNetHashSHA1::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  static const Algorithm kSha1(BCRYPT_SHA1_ALGORITHM);
  return kSha1.Digest(data, size);
}

TNetDigest TNetHashMessageDigest4::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  static const Algorithm kMd4(BCRYPT_MD4_ALGORITHM);
  return kMd4.Digest(data, size);
}

TNetDigest TNetHashMessageDigest5::DigestBytes(const std::uint8_t* data, std::size_t size) const {
  static const Algorithm kMd5(BCRYPT_MD5_ALGORITHM);
  return kMd5.Digest(data, size);
}

}  // namespace atualiza::ftp

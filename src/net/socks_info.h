// TNetSocksInfo: the SOCKS proxy settings of a socket handler.
#pragma once

#include <memory>
#include <string>

#include "net/transparent_proxy.h"

namespace atualiza::net {

enum TNetSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TNetSocksAuthentication { saNoAuthentication, saUsernamePassword };

// SOCKS proxy settings. Enabled when a version is chosen; this build carries no SOCKS
// handshake, so connecting through an enabled one fails with a clear error.
class TNetSocksInfo : public TNetCustomTransparentProxy {
 public:
  using TNetCustomTransparentProxy::TNetCustomTransparentProxy;
  std::string ClassName() const override { return "TNetSocksInfo"; }

  bool Enabled() const override { return version_ != svNoSocks; }
  std::unique_ptr<TNetCustomTransparentProxy> CreateSameClass() const override;
  void Assign(const TNetCustomTransparentProxy& source) override;
  void Connect(TNetIOHandler& handler, const std::string& host, int port,
               TNetIPVersion version) override;

  TNetSocksVersion Version() const { return version_; }
  void SetVersion(TNetSocksVersion value) { version_ = value; }
  TNetSocksAuthentication Authentication() const { return authentication_; }
  void SetAuthentication(TNetSocksAuthentication value) { authentication_ = value; }

 private:
  TNetSocksVersion version_ = svNoSocks;
  TNetSocksAuthentication authentication_ = saNoAuthentication;
};

}  // namespace atualiza::net

/*
 * Gives the SOCKS proxy settings their copy and connect steps: a copy takes the version and
 * authentication along, and Connect raises ENetException naming both the target and the proxy.
 */
#include "net/socks_info.h"

#include "net/exceptions.h"

namespace atualiza::net {

std::unique_ptr<TNetCustomTransparentProxy> TNetSocksInfo::CreateSameClass() const {
  return std::make_unique<TNetSocksInfo>();
}

void TNetSocksInfo::Assign(const TNetCustomTransparentProxy& source) {
  TNetCustomTransparentProxy::Assign(source);
  // The SOCKS fields are copied only when the source is itself a TNetSocksInfo; any other proxy
  // class leaves them as they were after the base copy.
  if (const auto* socks = dynamic_cast<const TNetSocksInfo*>(&source)) {
    version_ = socks->version_;
    authentication_ = socks->authentication_;
  }
}

void TNetSocksInfo::Connect(TNetIOHandler& /*handler*/, const std::string& host, int port,
                            TNetIPVersion /*version*/) {
  throw ENetException("Cannot reach " + host + ":" + std::to_string(port) +
                      " through the SOCKS proxy " + Host() + ":" + std::to_string(Port()) +
                      ": this build has no SOCKS handshake.");
}

}  // namespace atualiza::net

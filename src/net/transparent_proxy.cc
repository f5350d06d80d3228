/*
 * Copies every setting of another proxy, including the chained-proxy pointer itself, which both
 * proxies then share.
 */
#include "net/transparent_proxy.h"

namespace atualiza::net {

void TNetCustomTransparentProxy::Assign(const TNetCustomTransparentProxy& source) {
  host_ = source.host_;
  port_ = source.port_;
  ip_version_ = source.ip_version_;
  username_ = source.username_;
  password_ = source.password_;
  chained_ = source.chained_;
}

}  // namespace atualiza::net

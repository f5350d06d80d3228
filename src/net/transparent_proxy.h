// TNetCustomTransparentProxy: a transparent proxy a socket handler can connect through. The
// handler opens its socket towards the proxy and leaves the handshake towards the real
// destination to it.
#pragma once

#include <memory>
#include <string>

#include "net/component.h"
#include "net/socket_types.h"

namespace atualiza::net {

class TNetIOHandler;

// A transparent proxy a socket handler can connect through.
class TNetCustomTransparentProxy : public TNetComponent {
 public:
  using TNetComponent::TNetComponent;
  std::string ClassName() const override { return "TNetCustomTransparentProxy"; }

  virtual bool Enabled() const = 0;
  // A new, unowned proxy of the same class (for copying settings into).
  virtual std::unique_ptr<TNetCustomTransparentProxy> CreateSameClass() const = 0;
  virtual void Assign(const TNetCustomTransparentProxy& source);
  // The proxy's handshake over `handler`'s new connection towards the real destination.
  virtual void Connect(TNetIOHandler& handler, const std::string& host, int port,
                       TNetIPVersion version) = 0;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& value) { host_ = value; }
  int Port() const { return port_; }
  void SetPort(int value) { port_ = value; }
  TNetIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TNetIPVersion value) { ip_version_ = value; }
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& value) { username_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  TNetCustomTransparentProxy* ChainedProxy() const { return chained_; }
  void SetChainedProxy(TNetCustomTransparentProxy* proxy) { chained_ = proxy; }

 private:
  std::string host_;
  int port_ = 0;
  TNetIPVersion ip_version_ = Net_IPv4;
  std::string username_;
  std::string password_;
  TNetCustomTransparentProxy* chained_ = nullptr;
};

}  // namespace atualiza::net

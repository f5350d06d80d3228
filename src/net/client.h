// The client side of a connection: where to connect to and how, and ConnectToServer, which
// checks the settings, gives the connection an I/O handler when it has none (the default
// handler class, owned by the client), hands the settings to it and opens it.
//
// Every setting is mirrored into the attached handler as it is set and handed over again by
// ConnectToServer; the bind events (plain members) are handed over on attaching and connecting.
#pragma once

#include <cstdint>
#include <string>

#include "net/connection.h"

namespace atualiza::net {

class TNetTCPClientCustom : public TNetTCPConnection {
 public:
  explicit TNetTCPClientCustom(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TNetTCPClientCustom"; }

  TNotifyEvent OnConnected;
  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;
  TNotifyEvent OnSocketAllocated;

  const std::string& BoundIP() const { return bound_ip_; }
  void SetBoundIP(const std::string& value);
  std::uint16_t BoundPort() const { return bound_port_; }
  void SetBoundPort(std::uint16_t value);
  std::uint16_t BoundPortMax() const { return bound_port_max_; }
  void SetBoundPortMax(std::uint16_t value);
  std::uint16_t BoundPortMin() const { return bound_port_min_; }
  void SetBoundPortMin(std::uint16_t value);
  int ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int value);
  // When set, handed to the handler's Destination before Host and Port.
  const std::string& DestinationText() const { return destination_; }
  void SetDestinationText(const std::string& value) { destination_ = value; }
  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& value);
  std::uint16_t Port() const { return port_; }
  virtual void SetPort(std::uint16_t value);
  TNetIPVersion IPVersion() const { return ip_version_; }
  virtual void SetIPVersion(TNetIPVersion value);
  // The handler's value when one is attached.
  int ReadTimeout() const;
  void SetReadTimeout(int value);
  TNetReuseSocket ReuseSocket() const;
  void SetReuseSocket(TNetReuseSocket value);

  void SetIOHandler(TNetIOHandler* handler) override;

  // Connects with the current settings; any failure leaves the client not connected (an
  // implicit handler is freed again, a supplied one is closed and stays attached).
  virtual void ConnectToServer();
  virtual TNetIOHandler* MakeImplicitIOHandler();

 protected:
  virtual void FireConnected();

 private:
  void HandSettingsTo(TNetIOHandler& handler, bool with_destination);

  std::string bound_ip_;
  std::uint16_t bound_port_ = 0;
  std::uint16_t bound_port_max_ = 0;
  std::uint16_t bound_port_min_ = 0;
  int connect_timeout_ = 0;
  std::string destination_;
  std::string host_;
  TNetIPVersion ip_version_ = Net_IPv4;
  std::uint16_t port_ = 0;
  int read_timeout_ = kTimeoutDefault;
  TNetReuseSocket reuse_socket_ = rsOSDependent;
};

class TNetTCPClient : public TNetTCPClientCustom {
 public:
  using TNetTCPClientCustom::TNetTCPClientCustom;
  std::string ClassName() const override { return "TNetTCPClient"; }
};

}  // namespace atualiza::net

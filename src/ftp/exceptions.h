// The FTP client's own failures. Server replies with unexpected codes are the transport's
// ENetReplyRFCError (net/exceptions.h); socket and time-out failures are the transport's too.
#pragma once

#include <string>

#include "net/exceptions.h"

namespace atualiza::ftp {

class ENetFTPException : public net::ENetException {
 public:
  using net::ENetException::ENetException;
};

class ENetFTPFileAlreadyExists : public ENetFTPException {
 public:
  ENetFTPFileAlreadyExists() : ENetFTPException("Destination file already exists.") {}
};

class ENetFTPMustUseExtWithIPv6 : public ENetFTPException {
 public:
  ENetFTPMustUseExtWithIPv6()
      : ENetFTPException("UseExtensionDataPort must be true for IPv6 connections.") {}
};

class ENetFTPMustUseExtWithNATFastTrack : public ENetFTPException {
 public:
  ENetFTPMustUseExtWithNATFastTrack()
      : ENetFTPException("UseExtensionDataPort must be true for NAT fasttracking.") {}
};

class ENetFTPPassiveMustBeTrueWithNATFT : public ENetFTPException {
 public:
  ENetFTPPassiveMustBeTrueWithNATFT()
      : ENetFTPException("Can not use active transfers with NAT fastracking.") {}
};

class ENetFTPServerSentInvalidPort : public ENetFTPException {
 public:
  explicit ENetFTPServerSentInvalidPort(const std::string& port)
      : ENetFTPException("Server sent invalid port number (" + port + ")") {}
};

// A PASV or EPSV reply the client cannot read an address from.
class ENetFTPUnreadablePassiveReply : public ENetFTPException {
 public:
  using ENetFTPException::ENetFTPException;
};

class ENetFTPWrongIOHandler : public ENetFTPException {
 public:
  ENetFTPWrongIOHandler() : ENetFTPException("IOHandler is of wrong type.") {}
};

class ENetFTPOnCustomFTPProxyRequired : public ENetFTPException {
 public:
  ENetFTPOnCustomFTPProxyRequired()
      : ENetFTPException("OnCustomFTPProxy required but not assigned") {}
};

class ENetFTPNoDataPortProtectionWOEncryption : public ENetFTPException {
 public:
  ENetFTPNoDataPortProtectionWOEncryption()
      : ENetFTPException("Can not set DataPortProtection with unencrypted connections.") {}
};

// A command whose text holds CR, LF or NUL: sent, it would end early and let the rest of the
// text (a server-supplied file name, say) act as further commands.
class ENetFTPCommandRefused : public ENetFTPException {
 public:
  using ENetFTPException::ENetFTPException;
};

// Active-mode transfers (the client listening for the server) are not part of this client.
class ENetFTPActiveModeUnsupported : public ENetFTPException {
 public:
  ENetFTPActiveModeUnsupported()
      : ENetFTPException(
            "Active-mode transfers are not supported: set Passive to true before a transfer.") {}
};

class ENetSocksError : public net::ENetException {
 public:
  using net::ENetException::ENetException;
};

class ENetSocksServerCommandError : public ENetSocksError {
 public:
  ENetSocksServerCommandError() : ENetSocksError("Command not supported.") {}
};

class ENetTLSClientException : public net::ENetException {
 public:
  using net::ENetException::ENetException;
};

class ENetTLSClientTLSNotAvailable : public ENetTLSClientException {
 public:
  ENetTLSClientTLSNotAvailable()
      : ENetTLSClientException("Start SSL negotiation command failed.") {}
};

class ENetTLSClientSSLIOHandlerRequred : public ENetTLSClientException {
 public:
  ENetTLSClientSSLIOHandlerRequred()
      : ENetTLSClientException("SSL IOHandler is required for this setting") {}
};

}  // namespace atualiza::ftp

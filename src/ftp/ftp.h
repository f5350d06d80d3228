// TNetFTP: the FTP client as the updater uses it. The control session (connect, greeting,
// login with every firewall variant, features, system query, transfer type, QUIT), file
// retrieval over passive data connections (PASV/EPSV, PRET, REST, abort, final reply) and the
// switch to compressed transfers (MODE Z, inflated by the assigned Compressor).
//
// The control connection is the client itself (a TNetTCPClientCustom); every command goes
// through the connection's exchange in 7-bit ASCII, and replies are TNetReplyFTP. Each transfer
// gets a short-lived TNetTCPClient with its own stack handler whose work is forwarded to this
// component, so OnWorkBegin / OnWork / OnWorkEnd of the FTP client report the download.
//
//   TNetFTP ftp;
//   ftp.SetHost("ftp.example.com");
//   ftp.SetUsername("user"); ftp.SetPassword("secret");
//   ftp.SetPassive(true); ftp.SetTransferType(ftBinary);
//   ftp.OpenSession();
//   ftp.RetrieveFile("update.txt", "/tmp/update.txt");
//   ftp.CloseConnection();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/compressor.h"
#include "ftp/exceptions.h"
#include "net/client.h"
#include "net/reply.h"
#include "net/streams.h"

namespace atualiza::ftp {

enum TNetUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

using TNetOnTLSNegotiationFailure = std::function<void(net::TComponent* sender, bool& go_on)>;

// The TLS-capable client class of the chain. No TLS-capable I/O handler exists in this system,
// so UseTLS stays utNoTLSSupport: any other value is refused.
class TNetExplicitTLSClient : public net::TNetTCPClientCustom {
 public:
  using net::TNetTCPClientCustom::TNetTCPClientCustom;
  std::string ClassName() const override { return "TNetExplicitTLSClient"; }

  TNetOnTLSNegotiationFailure OnTLSNotAvailable;

  TNetUseTLS UseTLS() const { return use_tls_; }
  virtual void SetUseTLS(TNetUseTLS value);
  // Whether the server announces TLS; this class knows no announcement.
  virtual bool SupportsTLS() { return false; }

 private:
  TNetUseTLS use_tls_ = utNoTLSSupport;
};

// The command that would start explicit TLS on the control connection (AUTH TLS, AUTH SSL, ...).
// Stored only: without TLS support it is never sent.
enum TAuthCmd { tAuto, tAuthTLS, tAuthSSL, tAuthTLSC, tAuthTLSP };

enum TNetFTPTransferType { ftASCII, ftBinary };

// The data mode in force on the server: stream, or deflate after a successful "MODE Z".
enum TNetFTPDataMode { dmStream, dmDeflate };

enum TNetFTPDataPortSecurity { ftpdpsClear, ftpdpsPrivate };

enum TNetFtpProxyType {
  fpcmNone,
  fpcmUserSite,
  fpcmSite,
  fpcmOpen,
  fpcmUserPass,
  fpcmTransparent,
  fpcmUserHostFireWallID,
  fpcmNovellBorder,
  fpcmHttpProxyWithFtp,
  fpcmCustomProxy,
};

// How to log in through an FTP firewall; copying copies all five fields.
struct TNetFtpProxySettings {
  TNetFtpProxyType ProxyType = fpcmNone;
  std::string Host;
  std::string UserName;
  std::string Password;
  std::uint16_t Port = 0;
};

// What the client tells a server that lists CLNT.
class TNetFTPClientIdentifier {
 public:
  const std::string& ClientName() const { return client_name_; }
  // Stores the first word of the value, trimmed.
  void SetClientName(const std::string& value);
  const std::string& ClientVersion() const { return client_version_; }
  void SetClientVersion(const std::string& value);
  const std::string& PlatformDescription() const { return platform_description_; }
  void SetPlatformDescription(const std::string& value) { platform_description_ = value; }
  // Empty without a name; else the name, then the version and the platform when present.
  std::string ClientIdentifier() const;

 private:
  std::string client_name_;
  std::string client_version_;
  std::string platform_description_;
};

// A time offset as a fraction of a day (24 hours = 1.0).
using TDateTime = double;

struct TNetFTPTZInfo {
  TDateTime GMTOffset = 0;
  bool GMTOffsetAvailable = false;
};

using TNetFTPBannerEvent = std::function<void(net::TComponent* sender, const std::string& msg)>;
using TNetNeedAccountEvent = std::function<void(net::TComponent* sender, std::string& account)>;
using TNetFtpAfterGet = std::function<void(net::TComponent* sender, net::TNetStream& stream)>;
// This client keeps no parsed listing, so the event hands over the sender only.
using TNetCreateFTPList = std::function<void(net::TComponent* sender)>;
using TNetOnDataChannelCreate =
    std::function<void(net::TComponent* sender, net::TNetTCPConnection* data_channel)>;
using TNetOnDataChannelDestroy =
    std::function<void(net::TComponent* sender, net::TNetTCPConnection* data_channel)>;

class TNetFTP : public TNetExplicitTLSClient {
 public:
  static constexpr std::uint16_t kDefaultPort = 21;
  static constexpr int kDefaultReadTimeout = 60000;
  static constexpr int kDefaultListenTimeout = 10000;
  static constexpr int kDeflateWindowBits = 15;
  // After an abort answered 226, how long a second answer is waited for.
  static constexpr int kAbortAnswerGrace = 1000;
  static constexpr int kMaxSkippedPreliminaryReplies = 16;

  explicit TNetFTP(net::TComponent* owner = nullptr);
  ~TNetFTP() override;
  std::string ClassName() const override { return "TNetFTP"; }

  const net::TNetReplyClass& DefaultReplyKind() const override {
    return net::TNetReplyFTP::Class();
  }

  // --- Settings -------------------------------------------------------------------------------
  void SetIPVersion(net::TNetIPVersion value) override;
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& value) { username_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  const std::string& Account() const { return account_; }
  void SetAccount(const std::string& value) { account_ = value; }
  bool AutoLogin() const { return auto_login_; }
  void SetAutoLogin(bool value) { auto_login_ = value; }
  TNetFTPTransferType TransferType() const { return transfer_type_; }
  // Connected and no transfer running: sends TYPE at once. During a transfer the value is
  // ignored.
  void SetTransferType(TNetFTPTransferType value);
  bool UseMLIS() const { return use_mlis_; }
  void SetUseMLIS(bool value) { use_mlis_ = value; }
  bool UseExtensionDataPort() const { return use_extension_data_port_; }
  void SetUseExtensionDataPort(bool value);
  bool TryNATFastTrack() const { return try_nat_fast_track_; }
  void SetTryNATFastTrack(bool value);
  bool Passive() const { return passive_; }
  void SetPassive(bool value);
  // Connect data connections to the control connection's peer with the port of the passive
  // reply, ignoring the address the reply names (on by default: a reply may name any host).
  bool PassiveUseControlHost() const { return passive_use_control_host_; }
  void SetPassiveUseControlHost(bool value) { passive_use_control_host_ = value; }
  // Read time-out of data connections in ms; 0 waits without limit.
  int TransferTimeout() const { return transfer_timeout_; }
  void SetTransferTimeout(int value) { transfer_timeout_ = value; }
  TNetFtpProxySettings& ProxySettings() { return proxy_settings_; }
  const TNetFtpProxySettings& ProxySettings() const { return proxy_settings_; }
  void SetProxySettings(const TNetFtpProxySettings& value) { proxy_settings_ = value; }
  TNetFTPClientIdentifier& ClientInfo() { return client_info_; }
  TNetZLibCompressorBase* Compressor() const { return compressor_; }
  void SetCompressor(TNetZLibCompressorBase* compressor);
  void SetUseTLS(TNetUseTLS value) override;
  TNetFTPDataPortSecurity DataPortProtection() const { return data_port_protection_; }
  void SetDataPortProtection(TNetFTPDataPortSecurity value);

  // Settings of functions this client does not offer (active mode, TLS), kept with their
  // defaults.
  std::uint16_t DataPort() const { return data_port_; }
  void SetDataPort(std::uint16_t value) { data_port_ = value; }
  std::uint16_t DataPortMin() const { return data_port_min_; }
  void SetDataPortMin(std::uint16_t value) { data_port_min_ = value; }
  std::uint16_t DataPortMax() const { return data_port_max_; }
  void SetDataPortMax(std::uint16_t value) { data_port_max_ = value; }
  const std::string& ExternalIP() const { return external_ip_; }
  void SetExternalIP(const std::string& value) { external_ip_ = value; }
  int ListenTimeout() const { return listen_timeout_; }
  void SetListenTimeout(int value) { listen_timeout_ = value; }
  bool UseCCC() const { return use_ccc_; }
  void SetUseCCC(bool value) { use_ccc_ = value; }
  TAuthCmd AUTHCmd() const { return auth_cmd_; }
  void SetAUTHCmd(TAuthCmd value) { auth_cmd_ = value; }

  // --- Events ---------------------------------------------------------------------------------
  TNetFTPBannerEvent OnBannerWarning;
  TNetFTPBannerEvent OnBannerBeforeLogin;
  TNetFTPBannerEvent OnBannerAfterLogin;
  net::TNotifyEvent OnAfterClientLogin;
  TNetNeedAccountEvent OnNeedAccount;
  net::TNotifyEvent OnCustomFTPProxy;
  TNetFtpAfterGet OnAfterGet;
  TNetOnDataChannelCreate OnDataChannelCreate;
  TNetOnDataChannelDestroy OnDataChannelDestroy;
  // Events of folder listings and uploads. This client neither lists folders nor uploads, so
  // nothing raises them; they are kept for handlers that assign them.
  TNetCreateFTPList OnCreateFTPList;
  net::TNotifyEvent OnRetrievedDir;
  net::TNotifyEvent OnDirParseStart;
  net::TNotifyEvent OnDirParseEnd;
  net::TNotifyEvent OnAfterPut;

  // --- Session --------------------------------------------------------------------------------
  // Connects, reads the greeting and, with AutoLogin, logs in. On any failure the connection is
  // closed (with QUIT once the greeting was accepted) and the failure goes on unchanged.
  void OpenSession();
  // The client's connect is the whole session.
  void ConnectToServer() override;
  void PerformLogin();
  void RequestFeatures();
  bool HasFeature(const std::string& name) const;
  void ListFeatureFacts(const std::string& name, std::vector<std::string>& facts) const;
  bool SupportsSiteZone();
  bool SupportsTLS() override;
  void SendTransferTypeCommand();
  // The goodbye of CloseConnection: QUIT, and its reply when one comes within 10 ms.
  void SendQuit();
  void SetIOHandler(net::TNetIOHandler* handler) override;

  const std::vector<std::string>& FeatureLines() const { return feature_lines_; }
  const std::vector<std::string>& LanguageFacts() const { return language_facts_; }
  const std::string& SystemDescription() const { return system_description_; }
  net::TNetReply& LoginReply() { return *login_reply_; }
  TNetFTPDataMode CurrentTransferMode() const { return current_transfer_mode_; }
  bool ExtendedDataPortInUse() const { return extended_data_port_in_use_; }
  bool MachineListingInUse() const { return machine_listing_in_use_; }
  const TNetFTPTZInfo& TZInfo() const { return tz_info_; }
  bool ResumeSupported() const { return resume_supported_; }
  bool AutoRequestFeatures() const { return auto_request_features_; }
  void SetAutoRequestFeatures(bool value) { auto_request_features_ = value; }

  // --- Retrieval ------------------------------------------------------------------------------
  // Downloads `remote_name` into the file `local_path`. Without can_overwrite and resume, an
  // existing local file is refused before anything is sent.
  void RetrieveFile(const std::string& remote_name, const std::string& local_path,
                    bool can_overwrite = false, bool resume = false);
  void RetrieveToStream(const std::string& remote_name, net::TNetStream& destination,
                        bool resume = false);
  // Runs a data-transfer command over a new passive data connection into `destination`.
  void RunTransferCommand(const std::string& command, net::TNetStream& destination, bool resume);
  bool ProbeResumeSupport();
  // May be called from another thread while a retrieval runs: sends ABOR and ends the data
  // connection; the retrieving thread then reads the server's answers.
  virtual void AbortTransfer();
  virtual void DropDataChannel();
  // The data connection of the running transfer, or null.
  net::TNetTCPClient* DataChannel() const { return data_channel_.get(); }
  bool AbortRequested();

  struct PassiveAddress {
    std::string host;
    std::uint16_t port = 0;
  };
  PassiveAddress RequestPassiveAddress();
  PassiveAddress RequestExtendedPassivePort();
  PassiveAddress ParseExtendedPassiveReply(const std::string& text) const;
  // The address of a 227 reply's first text line.
  static PassiveAddress ParsePassiveReply(const std::string& text);
  void SendPreTransferHint(const std::string& command);

  // --- Compression ----------------------------------------------------------------------------
  // dmDeflate needs a Compressor and "MODE Z" among the features; otherwise nothing is sent.
  // Only a 200 reply changes CurrentTransferMode.
  void SwitchTransferMode(TNetFTPDataMode mode);

 protected:
  void NotifyPeerBeforeClose() override { SendQuit(); }
  // Refuses a command holding CR, LF or NUL before it is sent.
  void PrepareCommand(std::string& command) override;
  void Notification(net::TComponent* component, net::TOperation operation) override;
  virtual void DoBeforeGet() {}
  virtual void DoAfterGet(net::TNetStream& stream);

 private:
  std::int16_t Command(const std::string& text, const net::TNetReplyCodes& allowed = {});
  std::string ComputeLoginPassword();
  bool AccountRequired();
  bool ObtainAccount();
  // After a PASS: ACCT when an account is needed, or the PASS reply as the error.
  void AccountStep();
  // USER with the proxy's own name, and on 331 PASS `password`, when a proxy user is set.
  void ProxyLogin(const std::string& password, const net::TNetReplyCodes& pass_codes,
                  bool account_step);
  void LoginDialogue();
  std::string Site() const;
  void QuerySystem();
  void QuerySiteZone();
  void PrepareDataConnection();
  void FinishTransfer();
  void ReadAbortReplies();
  // The next reply that is not preliminary (1xx), checked against `allowed`.
  std::int16_t ReadFinalResponse(const net::TNetReplyCodes& allowed);
  bool ReplyArrivesWithin(int milliseconds);
  // The data connection is finished with; frees it and its handler.
  void ReleaseDataChannel();
  net::TNetWireEncoding ControlEncoding() const;

  std::string username_;
  std::string password_;
  std::string account_;
  bool auto_login_ = true;
  TNetFTPTransferType transfer_type_ = ftASCII;
  bool use_mlis_ = true;
  bool use_extension_data_port_ = false;
  bool try_nat_fast_track_ = false;
  bool passive_ = false;
  bool passive_use_control_host_ = true;
  int transfer_timeout_ = 0;
  TNetFtpProxySettings proxy_settings_;
  TNetFTPClientIdentifier client_info_;
  TNetZLibCompressorBase* compressor_ = nullptr;
  TNetFTPDataPortSecurity data_port_protection_ = ftpdpsClear;
  std::uint16_t data_port_ = 0;
  std::uint16_t data_port_min_ = 0;
  std::uint16_t data_port_max_ = 0;
  std::string external_ip_;
  int listen_timeout_ = kDefaultListenTimeout;
  bool use_ccc_ = false;
  TAuthCmd auth_cmd_ = tAuto;

  std::vector<std::string> feature_lines_;
  std::vector<std::string> language_facts_;
  std::string system_description_;
  std::unique_ptr<net::TNetReply> login_reply_;
  TNetFTPDataMode current_transfer_mode_ = dmStream;
  bool extended_data_port_in_use_ = false;
  bool machine_listing_in_use_ = false;
  TNetFTPTZInfo tz_info_;
  bool resume_supported_ = false;
  bool resume_probed_ = false;
  bool auto_request_features_ = true;

  // The running transfer. The lock guards the abort flag and the data connection against
  // AbortTransfer on another thread.
  std::recursive_mutex transfer_lock_;
  bool abort_requested_ = false;
  std::unique_ptr<net::TNetTCPClient> data_channel_;
  std::unique_ptr<net::TNetIOHandler> data_handler_;
  bool transfer_command_sent_ = false;
};

}  // namespace atualiza::ftp

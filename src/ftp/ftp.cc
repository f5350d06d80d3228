/*
 * Drives an FTP session over the control connection and retrieves files over a separate
 * passive-mode data connection. Setters cross-check options: IPv6 and NAT fast-track need extended
 * ports, and data port protection needs TLS. OpenSession connects, through a proxy host if one is
 * set, reads the greeting, runs the login dialogue for the proxy scheme and reads FEAT. The FEAT
 * lines then steer EPSV, machine listings, UTF-8, SITE ZONE and MODE Z. A retrieval runs
 * RetrieveToStream, RunTransferCommand, PrepareDataConnection, then FinishTransfer, and
 * ReadAbortReplies after an abort. AbortTransfer may run on another thread; it shares
 * abort_requested_, data_handler_ and data_channel_ with the retrieving thread under
 * transfer_lock_.
 */
#include "ftp/ftp.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "ftp/conversion.h"
#include "ftp/otp.h"
#include "net/text_util.h"
#include "platform/files.h"

namespace atualiza::ftp {

namespace {

using net::TNetReplyCodes;
using net::TNetStream;
using net::weASCII;
using net::weDefault;

// The text up to the first `delimiter`, taken off the front of `s` together with the
// delimiter; all of `s` when there is none.
std::string Fetch(std::string& s, char delimiter) {
  std::size_t at = s.find(delimiter);
  std::string word = s.substr(0, at);
  // Example: s = "a,b" with ',' returns "a" and leaves "b"; a second call returns "b" and leaves s
  // empty.
  s.erase(0, at == std::string::npos ? s.size() : at + 1);
  return word;
}

// All of the text when it holds no space, because substr clamps an npos length.
std::string FirstWord(std::string_view text) { return std::string(text.substr(0, text.find(' '))); }

std::vector<std::string> SplitFacts(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> facts;
  std::size_t start = 0;
  // The <= lets the piece after the last delimiter be looked at. Each pass moves start past end,
  // so the loop ends. Pieces are trimmed and empty ones dropped: "a; ;b;" gives {"a","b"}.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = net::Trim(text.substr(start, end - start));
    if (!piece.empty()) facts.emplace_back(piece);
    start = end + 1;
  }
  return facts;
}

std::string JoinedText(const net::TNetReply& reply) {
  std::string text;
  // Each line ends in CRLF, so a search sees words on any line of a multi-line reply, as the OTP
  // and ACCOUNT checks need.
  for (const std::string& line : reply.Text()) text += line + "\r\n";
  return text;
}

// Runs `step` after a failure already on its way, keeping that first failure.
template <typename Step>
void KeepFirstFailure(std::exception_ptr& failure, Step step) {
  try {
    step();
  } catch (...) {
    // A later failure is swallowed when one is already stored.
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace

// -------------------------------------------------------------------------------------------
// TNetExplicitTLSClient

void TNetExplicitTLSClient::SetUseTLS(TNetUseTLS value) {
  // Any TLS mode raises before the field is set, so use_tls_ keeps its former value.
  if (value != utNoTLSSupport) throw ENetTLSClientSSLIOHandlerRequred();
  use_tls_ = value;
}

// -------------------------------------------------------------------------------------------
// TNetFTPClientIdentifier

void TNetFTPClientIdentifier::SetClientName(const std::string& value) {
  // Only the first word of the trimmed text is kept: " my client " becomes "my".
  client_name_ = FirstWord(net::Trim(value));
}

void TNetFTPClientIdentifier::SetClientVersion(const std::string& value) {
  client_version_ = FirstWord(net::Trim(value));
}

std::string TNetFTPClientIdentifier::ClientIdentifier() const {
  // An empty name gives an empty identifier, which RequestFeatures takes as no CLNT to send. The
  // platform description is added only after a version.
  if (client_name_.empty()) return {};
  std::string text = client_name_;
  if (!client_version_.empty()) {
    text += " " + client_version_;
    if (!platform_description_.empty()) text += " " + platform_description_;
  }
  return text;
}

// -------------------------------------------------------------------------------------------
// TNetFTP: settings

TNetFTP::TNetFTP(net::TComponent* owner)
    : TNetExplicitTLSClient(owner), login_reply_(net::TNetReplyFTP::Class().create(nullptr)) {
  SetPort(kDefaultPort);
  SetReadTimeout(kDefaultReadTimeout);
}

TNetFTP::~TNetFTP() {
  // Drops the removal notice set up by SetCompressor, then releases any data connection under the
  // transfer lock.
  if (compressor_ != nullptr) RemoveFreeNotification(compressor_);
  ReleaseDataChannel();
}

void TNetFTP::SetIPVersion(net::TNetIPVersion value) {
  TNetExplicitTLSClient::SetIPVersion(value);
  // PASV replies carry only a four-number IPv4 host, so IPv6 needs EPSV.
  if (value == net::Net_IPv6) SetUseExtensionDataPort(true);
}

void TNetFTP::SetTransferType(TNetFTPTransferType value) {
  if (value == transfer_type_) return;
  // Ignored while a data channel exists, so a running transfer's TYPE cannot change. When
  // connected, the new TYPE is sent at once.
  if (data_channel_ != nullptr) return;
  transfer_type_ = value;
  if (IsConnected()) SendTransferTypeCommand();
}

void TNetFTP::SetUseExtensionDataPort(bool value) {
  // Only switching extended ports off is checked; switching them on is always accepted.
  if (!value) {
    if (IPVersion() == net::Net_IPv6) throw ENetFTPMustUseExtWithIPv6();
    if (try_nat_fast_track_) throw ENetFTPMustUseExtWithNATFastTrack();
  }
  use_extension_data_port_ = value;
}

void TNetFTP::SetTryNATFastTrack(bool value) {
  try_nat_fast_track_ = value;
  // Writes the fields directly; the setters' checks only guard switching these off.
  if (value) {
    passive_ = true;
    use_extension_data_port_ = true;
  }
}

void TNetFTP::SetPassive(bool value) {
  if (!value && try_nat_fast_track_) throw ENetFTPPassiveMustBeTrueWithNATFT();
  passive_ = value;
}

void TNetFTP::SetCompressor(TNetZLibCompressorBase* compressor) {
  // Assigning the same compressor does nothing. Otherwise the old removal notice is dropped and
  // one is asked of the new compressor, so Notification can clear compressor_ when it is
  // destroyed.
  if (compressor == compressor_) return;
  if (compressor_ != nullptr) RemoveFreeNotification(compressor_);
  compressor_ = compressor;
  if (compressor_ != nullptr) FreeNotification(compressor_);
}

void TNetFTP::SetUseTLS(TNetUseTLS value) { TNetExplicitTLSClient::SetUseTLS(value); }

void TNetFTP::SetDataPortProtection(TNetFTPDataPortSecurity value) {
  // Setting the current value is accepted even without TLS.
  if (value == data_port_protection_) return;
  if (UseTLS() == utNoTLSSupport) throw ENetFTPNoDataPortProtectionWOEncryption();
  data_port_protection_ = value;
}

void TNetFTP::SetIOHandler(net::TNetIOHandler* handler) {
  TNetExplicitTLSClient::SetIOHandler(handler);
  // A null handler clears it. Any other handler must be a socket handler, and an IPv6 one switches
  // extended ports on without going through SetUseExtensionDataPort.
  if (handler == nullptr) return;
  auto* socket_handler = dynamic_cast<net::TNetIOHandlerSocket*>(handler);
  if (socket_handler == nullptr) throw ENetFTPWrongIOHandler();
  if (socket_handler->IPVersion() == net::Net_IPv6) use_extension_data_port_ = true;
}

void TNetFTP::Notification(net::TComponent* component, net::TOperation operation) {
  TNetExplicitTLSClient::Notification(component, operation);
  if (operation != net::TOperation::opRemove || component == nullptr) return;
  if (component == compressor_) {
    compressor_ = nullptr;
    try {
      // Back to MODE S, so the server sends no further transfer deflated that nothing here could
      // inflate.
      if (IsConnected()) SwitchTransferMode(dmStream);
    } catch (...) {
      // The compressor is going away in its destructor; a failing MODE S has nobody to tell,
      // and the next OpenSession starts in stream mode anyway.
    }
  }
}

// -------------------------------------------------------------------------------------------
// TNetFTP: commands

std::int16_t TNetFTP::Command(const std::string& text, const TNetReplyCodes& allowed) {
  return SendCommand(text, allowed, weASCII);
}

void TNetFTP::PrepareCommand(std::string& command) {
  // The view's explicit length 3 puts the NUL in the search set; a plain literal would end before
  // it.
  std::size_t bad = command.find_first_of(std::string_view("\r\n\0", 3));
  if (bad == std::string::npos) return;
  // The verb alone is named: the rest may be a password.
  std::string verb = command.substr(
      0, std::min(command.find_first_of(std::string_view(" \r\n\0", 4)), std::size_t{16}));
  const char* what = command[bad] == '\r' ? "a CR" : command[bad] == '\n' ? "an LF" : "a NUL";
  throw ENetFTPCommandRefused("FTP command " + verb + " refused before sending: its text holds " +
                              what + " character at byte " + std::to_string(bad + 1) + " of " +
                              std::to_string(command.size()) +
                              ", which would end the command early and start another");
}

// -------------------------------------------------------------------------------------------
// TNetFTP: session

void TNetFTP::ConnectToServer() { OpenSession(); }

void TNetFTP::OpenSession() {
  // Passed to CloseConnection on failure; set only once the 220 greeting has passed its check.
  bool quit_on_error = false;
  // Facts from an earlier session are cleared before connecting, so they cannot steer this one.
  feature_lines_.clear();
  language_facts_.clear();
  current_transfer_mode_ = dmStream;
  // Extended ports are tried afresh each session; a FEAT without EPRT and EPSV, or a failed EPSV,
  // turns them off again.
  if (use_extension_data_port_) extended_data_port_in_use_ = true;
  tz_info_.GMTOffsetAvailable = false;
  try {
    const std::string host = Host();
    const std::uint16_t port = Port();
    // A transparent proxy needs no redirection, and a proxy without a host is not used.
    const bool via_proxy = proxy_settings_.ProxyType != fpcmNone &&
                           proxy_settings_.ProxyType != fpcmTransparent &&
                           !proxy_settings_.Host.empty();
    if (via_proxy) {
      SetHost(proxy_settings_.Host);
      SetPort(proxy_settings_.Port);
    }
    try {
      TNetExplicitTLSClient::ConnectToServer();
    } catch (...) {
      // Host and port are restored on failure as on success, so the settings keep naming the real
      // server, which Site() gives to the proxy during login.
      SetHost(host);
      SetPort(port);
      throw;
    }
    SetHost(host);
    SetPort(port);
    // Stays 8-bit until FEAT lists UTF8 and the server accepts OPTS.
    IOHandler()->SetDefaultByteEncoding(net::we8Bit);

    std::int16_t code = ReadResponse({}, weASCII);
    // One preliminary line before the greeting is shown as a warning; a second 1xx fails the 220
    // check.
    if (code / 100 == 1) {
      if (OnBannerWarning) OnBannerWarning(this, LastReply().RenderedText());
      code = ReadResponse({}, weASCII);
    }
    CheckResponseCode(code, 220);
    quit_on_error = true;
    GreetingReply().Assign(LastReply());
    if (OnBannerBeforeLogin) OnBannerBeforeLogin(this, GreetingReply().RenderedText());

    if (auto_login_) {
      PerformLogin();
      if (OnAfterClientLogin) OnAfterClientLogin(this);
      if (try_nat_fast_track_ && HasFeature("EPSV")) {
        if (Command("EPSV ALL") == 229) Command("ABOR");
      }
      // SITE ZONE comes after login, where FEAT has already run, because SupportsSiteZone and
      // machine_listing_in_use_ read the feature lines.
      QuerySystem();
      QuerySiteZone();
      SendTransferTypeCommand();
      ReportStatus(net::ftpReady, "Connection established");
    } else {
      QuerySystem();
      // Without auto-login, FEAT is asked of a server that has no login yet.
      if (auto_request_features_) RequestFeatures();
    }
  } catch (...) {
    try {
      CloseConnection(quit_on_error);
    } catch (...) {
      // The session's own failure is the one the caller needs.
    }
    throw;
  }
}

void TNetFTP::QuerySystem() {
  // 500 marks SYST as unknown. Any other reply's first line becomes the description, or empty text
  // when the reply has no lines.
  if (Command("SYST") == 500) {
    system_description_ = "Unknown";
  } else {
    const auto& text = LastReply().Text();
    system_description_ = text.empty() ? std::string() : text.front();
  }
}

void TNetFTP::QuerySiteZone() {
  // Skipped when machine listings are in use, since MLSD and MLST give times in UTC.
  if (!SupportsSiteZone() || machine_listing_in_use_) return;
  if (Command("SITE ZONE") != 210 || LastReply().Text().empty()) return;
  std::string rest = LastReply().Text().front();
  // Three leading characters are dropped before parsing: "xyz-300" gives -300.
  rest.erase(0, std::min<std::size_t>(3, rest.size()));
  const std::int64_t minutes = StrToInt(net::Trim(rest));
  const std::int64_t magnitude = std::llabs(minutes);
  // A magnitude of 1440 minutes or more raises. Example: -300 gives 300/1440 ≈ 0.208 days, stored
  // as +0.208; 120 gives -0.083.
  if (magnitude / 60 >= 24) throw EConvertError("Invalid argument to time encode");
  const TDateTime offset = static_cast<double>(magnitude) / (24.0 * 60.0);
  // The server gives minutes to add to its local time for UTC; the offset is the other way.
  tz_info_.GMTOffset = minutes <= 0 ? offset : -offset;
  tz_info_.GMTOffsetAvailable = true;
}

std::string TNetFTP::Site() const {
  // The port is added only when it differs from the default: host "h" on 2121 gives "h:2121".
  return Port() == kDefaultPort ? Host() : Host() + ":" + std::to_string(Port());
}

std::string TNetFTP::ComputeLoginPassword() {
  const std::string text = JoinedText(LastReply());
  // An OTP challenge anywhere in the reply to USER gets the computed one-time response in place of
  // the stored password.
  if (TNetOTPCalculator::IsChallenge(text)) {
    return TNetOTPCalculator::ComputeResponse(text, password_).response;
  }
  return password_;
}

bool TNetFTP::AccountRequired() {
  // 332 asks for an account outright. Otherwise the word ACCOUNT, matched case-sensitively, counts
  // only when an account is already set.
  if (LastReply().CodeValue() == 332) return true;
  return JoinedText(LastReply()).find("ACCOUNT") != std::string::npos && !account_.empty();
}

bool TNetFTP::ObtainAccount() {
  // The handler is asked only when no account is set; it may fill account_ in place.
  if (account_.empty() && OnNeedAccount) OnNeedAccount(this, account_);
  return !account_.empty();
}

void TNetFTP::AccountStep() {
  if (!AccountRequired()) return;
  if (ObtainAccount()) {
    Command("ACCT " + account_, {202, 230, 500});
  } else {
    // Without an account, the login stops through RaiseForLastReply on the reply that asked for
    // one.
    RaiseForLastReply();
  }
}

void TNetFTP::ProxyLogin(const std::string& password, const TNetReplyCodes& pass_codes,
                         bool account_step) {
  // No proxy user means no proxy login. A 230 (logged in without a password) skips PASS and the
  // account step.
  if (proxy_settings_.UserName.empty()) return;
  if (Command("USER " + proxy_settings_.UserName, {230, 331}) != 331) return;
  Command("PASS " + password, pass_codes);
  if (account_step) AccountStep();
}

void TNetFTP::LoginDialogue() {
  const TNetFtpProxySettings& proxy = proxy_settings_;
  switch (proxy.ProxyType) {
    case fpcmNone:
      if (Command("USER " + username_, {230, 232, 331}) == 331) {
        Command("PASS " + ComputeLoginPassword(), {230, 332});
        AccountStep();
      }
      break;
    case fpcmUserSite:
      ProxyLogin(proxy.Password, {230}, true);
      // After the proxy login, the server is named in USER as user@site.
      if (Command("USER " + username_ + "@" + Site(), {230, 232, 331}) == 331) {
        Command("PASS " + ComputeLoginPassword(), {230, 331});
        AccountStep();
      }
      break;
    case fpcmSite:
      ProxyLogin(proxy.Password, {230}, false);
      Command("SITE " + Site());
      if (Command("USER " + username_, {230, 232, 331}) == 331) {
        Command("PASS " + ComputeLoginPassword(), {230, 332});
        AccountStep();
      }
      break;
    case fpcmOpen:
      // The proxy's PASS here carries the server password from ComputeLoginPassword, not
      // proxy.Password.
      if (!proxy.UserName.empty() && Command("USER " + proxy.UserName, {230, 331}) == 331) {
        Command("PASS " + ComputeLoginPassword(), {230, 332});
        AccountStep();
      }
      Command("OPEN " + Site());
      if (Command("USER " + username_, {230, 232, 331}) == 331) {
        Command("PASS " + ComputeLoginPassword(), {230, 332});
        AccountStep();
      }
      break;
    case fpcmUserPass:
      // One USER carries user, proxy user and site, and PASS carries both passwords: "u@p@h", then
      // "pw@ppw".
      if (Command("USER " + username_ + "@" + proxy.UserName + "@" + Site(), {230, 232, 331}) ==
          331) {
        std::string pass = ComputeLoginPassword();
        if (!proxy.Password.empty()) pass += "@" + proxy.Password;
        Command("PASS " + pass, {230, 332});
        AccountStep();
      }
      break;
    case fpcmTransparent:
      ProxyLogin(proxy.Password, {230, 332}, false);
      if (Command("USER " + username_, {230, 232, 331}) == 331) {
        Command("PASS " + ComputeLoginPassword(), {230, 332});
        AccountStep();
      }
      break;
    case fpcmUserHostFireWallID:
      // The trim removes the trailing space when the proxy user is empty: "u@h " becomes "u@h". A
      // 332 after PASS sends proxy.Password as ACCT.
      if (Command("USER " + std::string(net::Trim(username_ + "@" + Site() + " " + proxy.UserName)),
                  {230, 331}) == 331) {
        if (Command("PASS " + ComputeLoginPassword(), {230, 232, 202, 332}) == 332) {
          Command("ACCT " + proxy.Password, {230, 232, 332});
          AccountStep();
        }
      }
      break;
    case fpcmNovellBorder:
      // The fields are joined with '$': proxy user, user, site. PASS is prefixed the same way.
      if (Command("USER " + std::string(net::Trim(proxy.UserName + "$" + username_ + "$" + Site())),
                  {230, 331}) == 331) {
        if (Command("PASS " + proxy.UserName + "$" + ComputeLoginPassword(),
                    {230, 232, 202, 332}) == 332) {
          AccountStep();
        }
      }
      break;
    case fpcmHttpProxyWithFtp:
      throw ENetSocksServerCommandError();
    case fpcmCustomProxy:
      // The handler runs the whole login itself.
      if (!OnCustomFTPProxy) throw ENetFTPOnCustomFTPProxyRequired();
      OnCustomFTPProxy(this);
      break;
  }
}

void TNetFTP::PerformLogin() {
  // No TLS-capable handler exists, so TLS is never negotiated; a handler that insists on it
  // ends the session here.
  bool go_on = true;
  // The handler may set go_on to false to refuse a session without TLS.
  if (OnTLSNotAvailable) OnTLSNotAvailable(this, go_on);
  if (!go_on) {
    CloseConnection(true);
    throw ENetTLSClientTLSNotAvailable();
  }
  LoginDialogue();
  // The last reply of the dialogue is kept as the post-login banner.
  login_reply_->Assign(LastReply());
  if (OnBannerAfterLogin) OnBannerAfterLogin(this, login_reply_->RenderedText());
  if (auto_request_features_) RequestFeatures();
  SendTransferTypeCommand();
}

void TNetFTP::RequestFeatures() {
  const std::int16_t code = Command("FEAT");
  feature_lines_.clear();
  // Only 211 and 221 count as a feature list. Any other code leaves it empty, which makes every
  // HasFeature false and so switches extended ports off below.
  if (code == 211 || code == 221) {
    feature_lines_ = LastReply().Text();
    // Without the heading line and the closing line.
    if (!feature_lines_.empty()) feature_lines_.erase(feature_lines_.begin());
    if (!feature_lines_.empty()) feature_lines_.pop_back();
  }
  if (extended_data_port_in_use_) {
    extended_data_port_in_use_ = HasFeature("EPRT") && HasFeature("EPSV");
  }
  machine_listing_in_use_ = use_mlis_ && (HasFeature("MLSD") || HasFeature("MLST"));
  ListFeatureFacts("LANG", language_facts_);
  const std::string identifier = client_info_.ClientIdentifier();
  // CLNT is sent only when an identifier exists and the server lists CLNT.
  if (!identifier.empty() && HasFeature("CLNT")) Command("CLNT " + identifier);
  if (HasFeature("UTF8")) {
    bool accepted = Command("OPTS UTF8 ON") == 200;
    // A fallback form of the same request; a 200 to either switches the control connection's
    // default encoding to UTF-8.
    if (!accepted) accepted = Command("OPTS UTF-8 NLST") == 200;
    if (accepted) IOHandler()->SetDefaultByteEncoding(net::weUTF8);
  }
}

bool TNetFTP::HasFeature(const std::string& name) const {
  return std::any_of(feature_lines_.begin(), feature_lines_.end(), [&](const std::string& line) {
    // Case-insensitive match on a line's first word, so "MLST size*;modify*;" matches MLST.
    return net::EqualsNoCase(FirstWord(net::TrimLeft(line)), name);
  });
}

void TNetFTP::ListFeatureFacts(const std::string& name, std::vector<std::string>& facts) const {
  facts.clear();
  for (const std::string& line : feature_lines_) {
    std::size_t space = line.find(' ');
    // Only the first line whose leading word is `name` is used, and its rest is split at ';':
    // "LANG EN*;FR" gives {"EN*","FR"}. A line with the name alone gives no facts.
    if (!net::EqualsNoCase(std::string_view(line).substr(0, space), name)) continue;
    if (space != std::string::npos) {
      facts = SplitFacts(net::Trim(std::string_view(line).substr(space + 1)), ";");
    }
    return;
  }
}

bool TNetFTP::SupportsSiteZone() {
  const auto& greeting = GreetingReply().Text();
  // A server recognised by the start of its greeting's first line counts as supporting SITE ZONE
  // without listing it. Otherwise a SITE feature line must list ZONE.
  if (!greeting.empty()) {
    for (const char* prefix :
         {"Serv-U ", "BPFTP Server ", "TitanFTP server ", "Titan FTP Server "}) {
      if (net::StartsWithNoCase(greeting.front(), prefix)) return true;
    }
  }
  std::vector<std::string> facts;
  ListFeatureFacts("SITE", facts);
  return std::any_of(facts.begin(), facts.end(),
                     [](const std::string& fact) { return net::EqualsNoCase(fact, "ZONE"); });
}

bool TNetFTP::SupportsTLS() {
  std::vector<std::string> facts;
  ListFeatureFacts("AUTH", facts);
  for (const std::string& fact : facts) {
    // Each AUTH fact is split again at spaces, so "TLS SSL" inside one fact still matches.
    for (const std::string& word : SplitFacts(fact, " ")) {
      for (const char* known : {"TLS", "SSL", "TLS-C", "TLS-P"}) {
        if (net::EqualsNoCase(word, known)) return true;
      }
    }
  }
  return false;
}

void TNetFTP::SendTransferTypeCommand() {
  // 200 is the only reply accepted.
  Command(transfer_type_ == ftASCII ? "TYPE A" : "TYPE I", 200);
}

void TNetFTP::SendQuit() {
  net::TNetIOHandler* handler = IOHandler();
  if (handler == nullptr) return;
  if (handler->IsConnected()) handler->WriteTextLine("QUIT", weDefault);
  // The QUIT reply is read only if input is already buffered or arrives within 10 ms, so closing
  // never waits a full read time-out on a silent server.
  if (handler->IsConnected() && (!handler->InputIsEmpty() || handler->PollForData(10))) {
    ReadResponse({}, weASCII);
  }
}

// -------------------------------------------------------------------------------------------
// TNetFTP: retrieval

void TNetFTP::RetrieveFile(const std::string& remote_name, const std::string& local_path,
                           bool can_overwrite, bool resume) {
  // A name that cannot be sent is refused before the local file is touched.
  std::string command = "RETR " + remote_name;
  PrepareCommand(command);
  // Asks the server, so REST support decides how the local file is opened.
  const bool effective_resume = resume && ProbeResumeSupport();
  std::unique_ptr<TNetStream> destination;
  // Overwriting without resume deletes and recreates the file, and resuming without overwrite
  // appends. Every other case, including overwrite with resume, requires that no file exists.
  if (can_overwrite && !effective_resume) {
    platform::DeleteFile(local_path);
    destination = std::make_unique<net::TNetFileCreateStream>(local_path);
  } else if (!can_overwrite && effective_resume) {
    destination = std::make_unique<net::TNetAppendFileStream>(local_path);
  } else {
    if (platform::FileExists(local_path)) throw ENetFTPFileAlreadyExists();
    destination = std::make_unique<net::TNetFileCreateStream>(local_path);
  }
  // Passing effective_resume on costs no second probe, since the result is cached.
  RetrieveToStream(remote_name, *destination, effective_resume);
}

void TNetFTP::RetrieveToStream(const std::string& remote_name, TNetStream& destination,
                               bool resume) {
  std::string command = "RETR " + remote_name;
  // Checked here as well because callers may use RetrieveToStream directly.
  PrepareCommand(command);
  const bool effective_resume = resume && ProbeResumeSupport();
  DoBeforeGet();
  RunTransferCommand(command, destination, effective_resume);
  DoAfterGet(destination);
}

void TNetFTP::DoAfterGet(TNetStream& stream) {
  if (OnAfterGet) OnAfterGet(this, stream);
}

bool TNetFTP::ProbeResumeSupport() {
  if (!resume_probed_) {
    // A 350 to REST 1 shows restart support; REST 0 then resets the marker so the next transfer
    // starts at byte 0. OpenSession does not clear resume_probed_, so the answer outlives a
    // reconnect.
    resume_supported_ = Command("REST 1") == 350;
    Command("REST 0");
    resume_probed_ = true;
  }
  return resume_supported_;
}

bool TNetFTP::AbortRequested() {
  // abort_requested_ is written by AbortTransfer on another thread.
  std::lock_guard guard(transfer_lock_);
  return abort_requested_;
}

void TNetFTP::SendPreTransferHint(const std::string& command) {
  // Sent before PASV or EPSV, so the server knows the coming transfer when it picks the data port.
  if (HasFeature("PRET")) Command("PRET " + command);
}

TNetFTP::PassiveAddress TNetFTP::RequestPassiveAddress() {
  Command("PASV", 227);
  const auto& text = LastReply().Text();
  return ParsePassiveReply(text.empty() ? std::string() : text.front());
}

TNetFTP::PassiveAddress TNetFTP::ParsePassiveReply(const std::string& text) {
  // The address comes from between the parentheses, or else from after the last space. Either way
  // it has the form "h1,h2,h3,h4,p1,p2".
  std::string s(net::Trim(text));
  const std::size_t open = s.find('(');
  const std::size_t close = s.find(')');
  if (open != std::string::npos && close != std::string::npos) {
    // A ')' before '(' leaves nothing, and the empty port fields then fail below.
    s = close > open ? s.substr(open + 1, close - open - 1) : std::string();
  } else if (std::size_t space = s.rfind(' '); space != std::string::npos) {
    s.erase(0, space + 1);
  }
  std::string fields[6];
  // Missing fields come back empty, so a short reply gives a host like "a.b.." and fails at
  // StrToInt("").
  for (std::string& field : fields) field = Fetch(s, ',');
  PassiveAddress address;
  address.host = fields[0] + "." + fields[1] + "." + fields[2] + "." + fields[3];
  int high;
  int low;
  try {
    // Only the low byte is kept: 257 is read as 1.
    high = StrToInt(fields[4]) & 0xFF;
    low = StrToInt(fields[5]) & 0xFF;
  } catch (const EConvertError& e) {
    // The server's reply is at fault, not the caller: a network error like the others.
    throw ENetFTPUnreadablePassiveReply(e.what());
  }
  // Example: 4,1 gives 4*256+1 = 1025.
  address.port = static_cast<std::uint16_t>(high * 256 + low);
  // Port 0 cannot be connected to; saying so beats the connect's empty "port required".
  if (address.port == 0) throw ENetFTPServerSentInvalidPort(fields[4] + "," + fields[5]);
  return address;
}

TNetFTP::PassiveAddress TNetFTP::ParseExtendedPassiveReply(const std::string& text) const {
  const std::string trimmed(net::Trim(text));
  const std::size_t open = trimmed.find('(');
  const std::size_t close = trimmed.find(')');
  // At least one character, the delimiter, must stand between the parentheses.
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) {
    throw ENetFTPUnreadablePassiveReply(
        "Extended passive reply without an address in parentheses: \"" + trimmed + "\"");
  }
  std::string rest = trimmed.substr(open + 1, close - open - 1);
  const char delimiter = rest.front();
  // Drops the empty text before the first delimiter. Example: "|||1025|" gives an empty protocol,
  // an empty host and port 1025.
  Fetch(rest, delimiter);
  Fetch(rest, delimiter);  // the network protocol, which the connect does not need
  PassiveAddress address;
  address.host = Fetch(rest, delimiter);
  // An empty host means the configured server host, which OpenSession restored after any proxy
  // connect.
  if (address.host.empty()) address.host = Host();
  const std::string port_text(net::Trim(Fetch(rest, delimiter)));
  const auto port = net::ParseDecimal(port_text);
  if (!port || *port < 1 || *port > 65535) throw ENetFTPServerSentInvalidPort(port_text);
  address.port = static_cast<std::uint16_t>(*port);
  return address;
}

TNetFTP::PassiveAddress TNetFTP::RequestExtendedPassivePort() {
  std::int16_t code;
  if (proxy_settings_.ProxyType != fpcmNone) {
    // Through a proxy, EPSV names the address family (1 for IPv4, 2 for IPv6), with plain EPSV as
    // fallback.
    code = Command(IPVersion() == net::Net_IPv6 ? "EPSV 2" : "EPSV 1");
    if (code != 229) code = Command("EPSV");
  } else {
    code = Command("EPSV");
  }
  if (code == 229) {
    const auto& text = LastReply().Text();
    try {
      return ParseExtendedPassiveReply(text.empty() ? std::string() : text.front());
    } catch (...) {
      try {
        // Tells the server that no transfer will use the port it opened.
        Command("ABOR");
      } catch (...) {
        // The unusable reply is the failure to report.
      }
      throw;
    }
  }
  PassiveAddress address = RequestPassiveAddress();
  // Any code other than 229 falls back to PASV and turns extended ports off until the next
  // OpenSession.
  extended_data_port_in_use_ = false;
  return address;
}

void TNetFTP::PrepareDataConnection() {
  const net::TNetIOHandlerClass& kind = net::DefaultIOHandlerClass();
  // Made and set up here, then handed over under the transfer lock: an abort from another
  // thread reads data_handler_ under that lock.
  std::unique_ptr<net::TNetIOHandler> made(
      kind.create != nullptr ? kind.create(this) : net::MakeIOHandlerOfKind(kind, this));
  net::TNetIOHandler& handler = *made;
  handler.SetConnectTimeout(ConnectTimeout());
  // The data connection's read time-out is the transfer time-out, not the control one.
  handler.SetReadTimeout(transfer_timeout_);
  if (net::TNetIOHandler* control = IOHandler()) {
    handler.SetRecvBufferSize(control->RecvBufferSize());
    handler.SetSendBufferSize(control->SendBufferSize());
  }
  handler.SetInt64Sizes(true);
  net::TNetIPVersion version = IPVersion();
  auto* data_socket = dynamic_cast<net::TNetIOHandlerSocket*>(&handler);
  // The data socket follows the control socket's transparent proxy and IP version, so both
  // connections reach the server the same way.
  if (net::TNetIOHandlerSocket* control_socket = SocketIOHandler();
      data_socket != nullptr && control_socket != nullptr) {
    if (control_socket->HasTransparentProxy()) {
      data_socket->SetTransparentProxy(control_socket->TransparentProxy());
    }
    version = control_socket->IPVersion();
    data_socket->SetIPVersion(version);
  }
  std::lock_guard guard(transfer_lock_);
  data_handler_ = std::move(made);
  // Requires data_channel_, which RunTransferCommand creates before calling here.
  net::TNetTCPClient& channel = *data_channel_;
  channel.SetWorkForwardTo(this);
  channel.SetIPVersion(version);
  channel.SetConnectTimeout(ConnectTimeout());
  channel.SetReadTimeout(transfer_timeout_);
  // The channel gets a raw pointer; data_handler_ owns the handler, and ReleaseDataChannel drops
  // both together.
  channel.SetIOHandler(&handler);
}

void TNetFTP::RunTransferCommand(const std::string& command_text, TNetStream& destination,
                                 bool resume) {
  std::string command = command_text;
  PrepareCommand(command);
  // Refused before anything reaches the server.
  if (!passive_) throw ENetFTPActiveModeUnsupported();
  {
    std::lock_guard guard(transfer_lock_);
    // Reset first, so an abort left from an earlier transfer cannot cancel this one.
    abort_requested_ = false;
  }
  transfer_command_sent_ = false;
  ReportStatus(net::ftpTransfer, "Starting FTP transfer");
  SendPreTransferHint(command);
  const PassiveAddress address =
      extended_data_port_in_use_ ? RequestExtendedPassivePort() : RequestPassiveAddress();
  {
    std::lock_guard guard(transfer_lock_);
    // Created under the lock, because AbortTransfer reads data_channel_ from another thread.
    data_channel_ = std::make_unique<net::TNetTCPClient>();
  }
  std::exception_ptr failure;
  bool refused = false;
  try {
    PrepareDataConnection();
    std::string host = address.host;
    net::TNetIOHandlerSocket* control = SocketIOHandler();
    if (passive_use_control_host_ && control != nullptr && control->Binding() != nullptr &&
        !control->Binding()->RemoteIP().empty()) {
      // The reply's host gives way to the control connection's remote IP when that is known.
      host = control->Binding()->RemoteIP();
    }
    data_channel_->SetHost(host);
    data_channel_->SetPort(address.port);
    if (OnDataChannelCreate) OnDataChannelCreate(this, data_channel_.get());
    data_channel_->ConnectToServer();
    try {
      // Starts at the destination's position: appending to a 1000-byte file asks for REST 1000,
      // and only 350 is accepted.
      if (resume) Command("REST " + std::to_string(destination.Position()), 350);
      {
        // An abort on another thread writes ABOR under the same lock, so the two lines cannot
        // interleave. After an abort (while the data connection was set up, say) the command
        // is not sent at all: the server has nothing to answer but the ABOR.
        std::lock_guard guard(transfer_lock_);
        if (!abort_requested_) {
          IOHandler()->WriteTextLine(command, weDefault);
          transfer_command_sent_ = true;
        }
      }
      if (!transfer_command_sent_) {
        // FinishTransfer reads the ABOR's answer.
      } else if (ReadResponse({125, 150, 154, 450}, weASCII) == 450) {
        // 450 is accepted here so it can be raised after FinishTransfer has cleaned up.
        refused = true;
      } else {
        try {
          // Inflated only when MODE Z was accepted and a ready compressor is set; otherwise the
          // bytes are copied as they are.
          if (current_transfer_mode_ == dmDeflate && compressor_ != nullptr &&
              compressor_->ReadyToUse()) {
            compressor_->DecompressFromDataConnection(*data_handler_, destination,
                                                      kDeflateWindowBits);
          } else {
            data_handler_->ReadToStream(destination, -1, true);
          }
        } catch (...) {
          // After an abort the data connection was ended on purpose (a server may reset it in
          // answer): the server's abort replies tell how the transfer ended, not this error.
          if (!AbortRequested()) throw;
        }
      }
    } catch (...) {
      // Holds the first error. The close below adds its own only when there was none.
      failure = std::current_exception();
    }
    KeepFirstFailure(failure, [&] { data_channel_->CloseConnection(); });
  } catch (...) {
    // Failures of setup or connect land here.
    if (!failure) failure = std::current_exception();
  }
  // A failure of FinishTransfer (the server's final word) replaces one already on its way.
  try {
    // Runs on every path, so the data channel is always released and the server's final reply
    // read.
    FinishTransfer();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  // 450 (file busy, say) means no file came; going on as if it had would leave the caller with
  // an empty file it takes for the download.
  if (refused) RaiseForLastReply();
}

void TNetFTP::ReleaseDataChannel() {
  std::lock_guard guard(transfer_lock_);
  // Both are dropped under the lock, so AbortTransfer sees either both or neither.
  data_handler_.reset();
  data_channel_.reset();
}

void TNetFTP::FinishTransfer() {
  if (OnDataChannelDestroy && data_channel_ != nullptr) {
    std::exception_ptr failure;
    // A throwing handler is held until the channel is released, so it cannot leave it open.
    KeepFirstFailure(failure, [&] { OnDataChannelDestroy(this, data_channel_.get()); });
    ReleaseDataChannel();
    if (failure) std::rethrow_exception(failure);
  } else {
    ReleaseDataChannel();
  }
  if (!transfer_command_sent_) {
    // The command never went out (no data connection, REST refused): no final reply is coming,
    // except the answer to an ABOR sent meanwhile.
    ReportStatus(net::ftpAborted, "Transfer aborted");
    // There is an answer to read only when an ABOR was written meanwhile and the control
    // connection is up.
    if (AbortRequested() && IsConnected()) ReadResponse({}, weASCII);
    return;
  }
  // A 4xx or 5xx last reply, such as the 450 above, means no final transfer reply will come.
  if (LastReply().CodeValue() / 100 > 2) {
    ReportStatus(net::ftpAborted, "Transfer aborted");
    return;
  }
  ReportStatus(net::ftpReady, "Transfer complete");
  if (!AbortRequested()) {
    ReadResponse({226, 225, 250}, weASCII);
  } else {
    ReadAbortReplies();
    ReportStatus(net::ftpAborted, "Transfer aborted");
  }
}

std::int16_t TNetFTP::ReadFinalResponse(const TNetReplyCodes& allowed) {
  for (int skipped = 0;; ++skipped) {
    const std::int16_t code = ReadResponse({}, weASCII);
    // Up to kMaxSkippedPreliminaryReplies 1xx replies are skipped. The next one is checked against
    // `allowed` even if it is preliminary, so endless 1xx lines cannot hold the loop.
    if (code / 100 != 1 || skipped == kMaxSkippedPreliminaryReplies) {
      return CheckResponseCode(code, allowed);
    }
  }
}

bool TNetFTP::ReplyArrivesWithin(int milliseconds) {
  net::TNetIOHandler* handler = IOHandler();
  // Buffered input counts as arrived without polling.
  return handler != nullptr && (!handler->InputIsEmpty() || handler->PollForData(milliseconds));
}

void TNetFTP::ReadAbortReplies() {
  // Preliminary replies are skipped: they answer neither the transfer nor the ABOR (pure-ftpd,
  // cut off mid-transfer, reports its statistics under the 150 of the transfer).
  const std::int16_t code = ReadFinalResponse({225, 226, 250, 426, 450, 451, 425, 550, 552});
  if (TNetReplyCodes{426, 450, 451, 425, 550}.Contains(code)) {
    // The transfer's failure; the ABOR's own answer follows.
    ReadFinalResponse({226, 225});
  } else if (code == 226 && ReplyArrivesWithin(kAbortAnswerGrace)) {
    // Either the transfer completed before the ABOR, whose answer then follows at once, or the
    // ABOR itself was answered: waiting a full read time-out for a second reply would turn
    // the second case into a failure.
    ReadFinalResponse({226, 225});
    // A third reply that follows within 10 ms is consumed, so the next command does not take it as
    // its own answer.
    if (ReplyArrivesWithin(10)) ReadFinalResponse({226, 426, 450, 451, 425, 550});
  }
}

void TNetFTP::AbortTransfer() {
  bool answer_pending = false;
  {
    std::lock_guard guard(transfer_lock_);
    // Only the socket's state is asked: a connected test would read from the control
    // connection, which the retrieving thread may be reading at this moment.
    net::TNetIOHandler* handler = IOHandler();
    // transfer_lock_ is the lock RunTransferCommand holds while writing its command, so ABOR and
    // that command never interleave.
    const bool connected = handler != nullptr && handler->IsOpen() && handler->PeerAvailable();
    if (connected) handler->WriteTextLine("ABOR", weDefault);
    const bool had_data_channel = data_channel_ != nullptr;
    // DropDataChannel takes transfer_lock_ again while it is held here, so the lock must allow
    // re-entry by the same thread.
    DropDataChannel();
    if (had_data_channel) {
      // The retrieving thread reads the answers in FinishTransfer and ReadAbortReplies.
      abort_requested_ = true;
    } else {
      answer_pending = connected;
    }
  }
  // With no transfer running, nobody else reads the answer, so it is read here after the lock is
  // released.
  if (answer_pending) ReadResponse({}, weASCII);
}

void TNetFTP::DropDataChannel() {
  std::lock_guard guard(transfer_lock_);
  if (data_handler_ == nullptr) return;
  // The retrieving thread may be blocked reading this socket: it is shut down, which wakes
  // that read as an end of data, and closed by the retrieving thread itself. The close resets
  // the connection: a server blocked sending into a window that no longer opens would
  // otherwise never get to read the ABOR.
  if (auto* socket = dynamic_cast<net::TNetIOHandlerSocket*>(data_handler_.get());
      socket != nullptr && socket->Binding() != nullptr) {
    socket->Binding()->InterruptAndReset();
  }
}

// -------------------------------------------------------------------------------------------
// TNetFTP: compression

void TNetFTP::SwitchTransferMode(TNetFTPDataMode mode) {
  std::string letter = "S";
  if (mode == dmDeflate) {
    // MODE Z needs a compressor and a feature line that is exactly "MODE Z" after trimming;
    // otherwise nothing is sent and the mode stays.
    if (compressor_ == nullptr) return;
    const bool offered =
        std::any_of(feature_lines_.begin(), feature_lines_.end(),
                    [](const std::string& line) { return net::Trim(line) == "MODE Z"; });
    if (!offered) return;
    letter = "Z";
  }
  // The recorded mode changes only on a 200.
  if (Command("MODE " + letter) == 200) current_transfer_mode_ = mode;
}

}  // namespace atualiza::ftp

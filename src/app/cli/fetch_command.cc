// atualiza-cli fetch: one download the way the updater makes them: a session (connect, login,
// features, system, binary type), one passive retrieval into a new local file, QUIT.
//
// The password comes, first found first used, from the URL, from ATUALIZA_FTP_PASSWORD (when the
// URL names a user but no password), from ~/.netrc, or is the anonymous default. The URL is
// visible to every local user in the process list; the other two are not.
#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/cli/amounts.h"
#include "app/cli/command.h"
#include "app/cli/one_line.h"
#include "ftp/compressor.h"
#include "ftp/ftp.h"
#include "net/exceptions.h"
#include "platform/files.h"

namespace atualiza::cli {
namespace {

struct FtpUrl {
  std::string user = "anonymous";
  std::string password = "anonymous@";
  bool has_user = false;      // the URL names a user
  bool has_password = false;  // the URL names a password (possibly empty)
  std::string host;
  std::uint16_t port = 21;
  bool ipv6 = false;
  std::string path;
};

// Answers -1 for any character that is not a hex digit; PercentDecode turns that into a
// UsageError.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each %XX escape into one byte and copies every other character as it is, so "a%2Fb"
// becomes "a/b". `what` names the URL part in the error message, and the position reported is
// 1-based.
std::string PercentDecode(const std::string& text, const char* what) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text. For "ab%4", i is 2 and i + 2 is 4, which is not below
    // the size 4, so the escape is rejected.
    int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      throw UsageError(std::string("bad percent escape in the URL's ") + what + " at character " +
                       std::to_string(i + 1));
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

FtpUrl ParseUrl(const std::string& url) {
  const std::string scheme = "ftp://";
  if (url.compare(0, scheme.size(), scheme) != 0) {
    throw UsageError("the URL must start with ftp://: " + url);
  }
  FtpUrl parsed;
  std::string rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string::npos || slash + 1 >= rest.size()) {
    throw UsageError("the URL names no file: " + url);
  }
  std::string authority = rest.substr(0, slash);
  parsed.path = PercentDecode(rest.substr(slash + 1), "path");
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    authority.erase(0, at + 1);
    // The first colon splits the user from the password, so any later colons stay in the password.
    // Without a colon, has_password stays false and the password is empty.
    std::size_t colon = userinfo.find(':');
    parsed.user = PercentDecode(userinfo.substr(0, colon), "user name");
    parsed.has_user = true;
    parsed.has_password = colon != std::string::npos;
    parsed.password =
        colon == std::string::npos ? "" : PercentDecode(userinfo.substr(colon + 1), "password");
  }
  std::string port_text;
  // For a bracketed literal, the host is the text between the brackets, and only ":PORT" may
  // follow the closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) throw UsageError("unclosed [ in the URL's host: " + url);
    parsed.host = authority.substr(1, close - 1);
    parsed.ipv6 = true;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw UsageError("bad text after the host: " + url);
      port_text = authority.substr(close + 2);
    }
  } else {
    // Otherwise the first colon ends the host. An unbracketed IPv6 address such as "::1" leaves
    // the host empty and is rejected below.
    std::size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) throw UsageError("the URL names no host: " + url);
  // An empty port text, whether there is no colon or nothing after it, keeps port 21.
  if (!port_text.empty()) {
    char* end = nullptr;
    // The end pointer must reach the end of the text, so "21x" is refused along with anything
    // outside 1-65535.
    long port = std::strtol(port_text.c_str(), &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) {
      throw UsageError("the URL's port must be 1-65535, not " + port_text);
    }
    parsed.port = static_cast<std::uint16_t>(port);
  }
  return parsed;
}

// The whitespace-separated tokens of a .netrc; a token in double quotes may hold blanks, with
// backslash escaping the next character. The lines of a `macdef` (up to the next empty line) are
// skipped.
std::vector<std::string> NetrcTokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string token;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // A backslash is dropped and the next character is taken literally, so \" puts a quote
        // inside a quoted token.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        token += text[i];
      }
      // A quote that is never closed makes the token run to the end of the text.
      ++i;  // the closing quote
    } else {
      while (i < text.size() && !blank(text[i])) token += text[i++];
    }
    // The macdef keyword, its name and its body are all dropped up to the first "\n\n" after it,
    // or to the end of the text. None of them becomes a token.
    if (token == "macdef") {
      std::size_t end = text.find("\n\n", i);
      i = end == std::string::npos ? text.size() : end + 2;
      continue;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// An unset field means the file did not give that keyword, which differs from a given empty value.
struct NetrcEntry {
  std::optional<std::string> login;
  std::optional<std::string> password;
};

// Compares case-insensitively for ASCII letters only; all other bytes must match exactly.
bool SameHost(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The entries of a .netrc that apply to `host`, in file order: each `machine HOST`, then the
// `default` entry.
std::vector<NetrcEntry> NetrcEntriesFor(const std::string& text, const std::string& host) {
  std::vector<NetrcEntry> machines;
  std::optional<NetrcEntry> fallback;
  std::vector<std::string> tokens = NetrcTokens(text);
  // `current` is the entry that the next login and password fill. `ignored` absorbs the values of
  // other machines and of any repeated default. Before the first machine or default keyword,
  // `current` is null and the values are dropped.
  NetrcEntry* current = nullptr;
  NetrcEntry ignored;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    // A keyword that is the last token has no value, so it is not read as a pair.
    bool has_value = i + 1 < tokens.size();
    if (token == "machine" && has_value) {
      if (SameHost(tokens[++i], host)) {
        machines.emplace_back();
        // Re-pointed after each emplace_back, so a reallocation of `machines` never leaves it
        // stale.
        current = &machines.back();
      } else {
        current = &ignored;
      }
    } else if (token == "default") {
      if (!fallback) {
        fallback.emplace();
        current = &*fallback;
      } else {
        current = &ignored;
      }
    } else if (token == "login" && has_value) {
      if (current != nullptr) current->login = tokens[i + 1];
      // The value is skipped even when it is dropped, so a value such as "machine" is never read
      // as a keyword.
      ++i;
    } else if (token == "password" && has_value) {
      if (current != nullptr) current->password = tokens[i + 1];
      ++i;
    } else if (token == "account" && has_value) {
      ++i;
    }
  }
  // The default entry goes last wherever it stood in the file, so any matching machine entry comes
  // before it in FillCredentials' loop.
  if (fallback) machines.push_back(*fallback);
  return machines;
}

// Fills in the password (and, when the URL names no user, the user) from ATUALIZA_FTP_PASSWORD
// or ~/.netrc; leaves the URL's own password, or the anonymous default, alone.
void FillCredentials(FtpUrl& url) {
  // A password given in the URL, even an empty one, is kept as it is.
  if (url.has_password) return;
  if (url.has_user) {
    const char* variable = std::getenv("ATUALIZA_FTP_PASSWORD");
    // An empty variable counts as unset.
    if (variable != nullptr && *variable != '\0') {
      url.password = variable;
      return;
    }
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return;
  std::optional<std::string> text = platform::ReadPrivateFile(std::string(home) + "/.netrc");
  if (!text) return;
  // The first usable entry ends the search. When none fits, a URL without a user keeps the
  // anonymous pair, and a URL with a user keeps the empty password set by ParseUrl.
  for (const NetrcEntry& entry : NetrcEntriesFor(*text, url.host)) {
    if (url.has_user) {
      // The URL's user picks the entry: one with that login, or one without a login.
      if (entry.login && *entry.login != url.user) continue;
      // An entry that matches the login but has no password is skipped, and the search goes on.
      if (!entry.password) continue;
      url.password = *entry.password;
      return;
    }
    // Without a user in the URL, the first entry that has a login supplies both the user and the
    // password, which is empty when the entry has none.
    if (!entry.login) continue;
    url.user = *entry.login;
    url.password = entry.password.value_or("");
    return;
  }
}

// The class name of an exception without its namespaces ("ENetReplyRFCError").
std::string ClassNameOf(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // When demangling fails, the mangled name is used. The text up to the last "::" is then cut off,
  // so "atualiza::net::ENetSocketError" becomes "ENetSocketError".
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  std::size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

// Received bytes and speed on one line of standard error, redrawn a few times a second on a
// terminal; elsewhere only the summary at the end.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps a reference to the context, which must outlive the line.
  explicit ProgressLine(CommandContext& context) : context_(context) {}

  // Restarts the clock and the count for each read that begins.
  void Begin() {
    start_ = Clock::now();
    last_draw_ = start_;
    count_ = 0;
  }
  void Update(std::int64_t count) {
    // The count is stored even when nothing is drawn, so End still reports the final total off a
    // terminal.
    count_ = count;
    if (!context_.err_is_terminal) return;
    auto now = Clock::now();
    // Redraws at most once every 100 ms.
    if (now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    // "\r" returns to the start of the line, and the trailing blanks cover what is left of a
    // longer earlier line.
    context_.err << "\r" << Line(now) << "   " << std::flush;
  }
  void End() {
    context_.err << (context_.err_is_terminal ? "\r" : "") << Line(Clock::now()) << "   \n"
                 << std::flush;
  }

 private:
  // The rate is left out when no time has passed, which avoids dividing by zero. For example,
  // 52428800 bytes in 2.00 s gives "received 50.0 MiB in 2.00 s, 25.0 MiB/s".
  std::string Line(Clock::time_point now) const {
    double seconds = std::chrono::duration<double>(now - start_).count();
    char rate[48] = "";
    if (seconds > 0) {
      std::snprintf(rate, sizeof rate, " in %.2f s, %.1f MiB/s", seconds,
                    static_cast<double>(count_) / (1024 * 1024) / seconds);
    }
    return "received " + Amount(count_) + rate;
  }

  CommandContext& context_;
  Clock::time_point start_{};
  Clock::time_point last_draw_{};
  std::int64_t count_ = 0;
};

int RunFetch(const std::vector<std::string>& arguments, CommandContext& context) {
  // Works on a copy because TakeTimeoutOption erases the option and its value from the vector it
  // is given.
  std::vector<std::string> args = arguments;
  const int timeout = TakeTimeoutOption(args);
  bool mode_z = false;
  bool control_host = true;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--mode-z") {
      mode_z = true;
    } else if (arg == "--no-control-host") {
      control_host = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) throw UsageError("give one ftp:// URL and one local file");
  FtpUrl url = ParseUrl(positional[0]);
  FillCredentials(url);
  const std::string& local_path = positional[1];

  ftp::TNetFTP client;
  ftp::TNetCompressorZLib compressor;
  ProgressLine progress(context);
  try {
    client.SetCompressor(&compressor);
    client.SetHost(url.host);
    client.SetPort(url.port);
    if (url.ipv6) client.SetIPVersion(net::Net_IPv6);
    client.SetUsername(url.user);
    client.SetPassword(url.password);
    client.SetPassive(true);
    client.SetPassiveUseControlHost(control_host);
    client.SetTransferType(ftp::ftBinary);
    // -1 means no --timeout was given, and the client keeps its own timeouts.
    if (timeout > 0) {
      client.SetReadTimeout(timeout);
      client.SetTransferTimeout(timeout);
      client.SetConnectTimeout(timeout);
    }
    // The handlers react only to wmRead, so other work modes never touch the progress line.
    client.OnWorkBegin = [&](net::TComponent*, net::TWorkMode mode, std::int64_t) {
      if (mode == net::wmRead) progress.Begin();
    };
    client.OnWork = [&](net::TComponent*, net::TWorkMode mode, std::int64_t count) {
      if (mode == net::wmRead) progress.Update(count);
    };
    client.OnWorkEnd = [&](net::TComponent*, net::TWorkMode mode) {
      if (mode == net::wmRead) progress.End();
    };
    client.OpenSession();
    if (mode_z) {
      client.SwitchTransferMode(ftp::dmDeflate);
      // A server without MODE Z is only warned about; the transfer goes ahead uncompressed.
      if (client.CurrentTransferMode() != ftp::dmDeflate) {
        context.err << "atualiza-cli fetch: the server does not offer MODE Z; "
                       "transferring uncompressed\n";
      }
    }
    client.RetrieveFile(url.path, local_path, false, false);
    client.CloseConnection();
    return 0;
  } catch (const std::exception& e) {
    std::string code;
    // Reply errors add their reply code and socket errors their last error number, giving a line
    // such as "ENetReplyRFCError (N): message".
    if (const auto* reply = dynamic_cast<const net::ENetReplyRFCError*>(&e)) {
      code = " (" + std::to_string(reply->ReplyCode()) + ")";
    } else if (const auto* socket = dynamic_cast<const net::ENetSocketError*>(&e)) {
      code = " (" + std::to_string(socket->LastError()) + ")";
    }
    context.err << ClassNameOf(e) << code << ": " << OneLineTrimmed(e.what()) << "\n";
    // Closing after a failure may throw again; that second error is swallowed.
    try {
      client.CloseConnection();
    } catch (...) {
      // The first failure is the one reported.
    }
    // Returns 1 itself rather than rethrowing, so Main prints no second error line.
    return 1;
  }
}

// The "\n      " breaks in the summary match the six-space indent that PrintUsage puts before a
// summary.
const CommandRegistrar kRegistrar(
    {"fetch",
     "fetch [--mode-z] [--no-control-host] [--timeout MS] "
     "ftp://[USER[:PASSWORD]@]HOST[:PORT]/PATH LOCALFILE",
     "download one file over FTP (passive, binary) into a new local file; without a password in\n"
     "      the URL, the password comes from ATUALIZA_FTP_PASSWORD (when the URL names a user) or\n"
     "      from ~/.netrc (machine HOST login USER password PASS, or default), which must not be\n"
     "      readable by group or others; otherwise the login is anonymous",
     &RunFetch});

}  // namespace
}  // namespace atualiza::cli

// Where the updater logs in: the maker's update server. The values are constants compiled into
// the program (CMake cache variables ATUALIZA_FTP_HOST, ATUALIZA_FTP_USER, ATUALIZA_FTP_PASSWORD;
// the port is always 21). For staging servers, tests and the demo, the environment variables of
// the same names (and ATUALIZA_FTP_PORT) override them; nothing else is read and nothing is kept
// between runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace atualiza::app {

struct ConnectionSettings {
  std::string host;
  std::uint16_t port = 21;
  std::string username;
  std::string password;
};

// The compiled-in constants, without overrides.
ConnectionSettings BuiltInConnectionSettings();

// Looks up one environment variable; empty optional when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The constants with the overrides of `environment` (the process environment by default)
// applied. An override that is set but empty is ignored; a port that is not a number from 1 to
// 65535 raises std::invalid_argument naming the variable.
ConnectionSettings EffectiveConnectionSettings(const EnvironmentLookup& environment = nullptr);

}  // namespace atualiza::app

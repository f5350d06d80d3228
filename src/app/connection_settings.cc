/*
 * Builds the updater's server settings: the compiled-in constants, with each environment override
 * that is set and non-empty laid over them. Host, user and password are taken as given; only the
 * port is checked.
 */
#include "app/connection_settings.h"

#include <cstdlib>
#include <stdexcept>

#include "app/connection_constants.h"

namespace atualiza::app {

ConnectionSettings BuiltInConnectionSettings() {
  return ConnectionSettings{ATUALIZA_FTP_HOST, 21, ATUALIZA_FTP_USER, ATUALIZA_FTP_PASSWORD};
}

ConnectionSettings EffectiveConnectionSettings(const EnvironmentLookup& environment) {
  EnvironmentLookup lookup = environment;
  // A null lookup means the process environment, read through getenv.
  if (!lookup) {
    lookup = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
  ConnectionSettings settings = BuiltInConnectionSettings();
  auto apply = [&](const char* name, std::string& target) {
    std::optional<std::string> value = lookup(name);
    // An unset variable and an empty one both leave the constant in place.
    if (value && !value->empty()) target = *value;
  };
  apply("ATUALIZA_FTP_HOST", settings.host);
  apply("ATUALIZA_FTP_USER", settings.username);
  apply("ATUALIZA_FTP_PASSWORD", settings.password);
  std::optional<std::string> port = lookup("ATUALIZA_FTP_PORT");
  if (port && !port->empty()) {
    // At most five digits and nothing else, so strtol cannot overflow and a sign or blank is
    // refused: "8080" gives 8080, while "0", "70000" and " 21" all throw.
    const bool digits =
        port->size() <= 5 && port->find_first_not_of("0123456789") == std::string::npos;
    const long value = digits ? std::strtol(port->c_str(), nullptr, 10) : 0;
    if (value < 1 || value > 65535) {
      throw std::invalid_argument("ATUALIZA_FTP_PORT must be a port number from 1 to 65535, not '" +
                                  *port + "'");
    }
    settings.port = static_cast<std::uint16_t>(value);
  }
  return settings;
}

}  // namespace atualiza::app

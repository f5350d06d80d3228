// Byte counts as the progress displays of atualiza-cli print them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace atualiza::cli {

// "512 B", "1.5 KiB", "37.2 MiB".
inline std::string Amount(std::int64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

}  // namespace atualiza::cli

// The transport's basic vocabulary: the socket value, the IP versions, the reserved time-out
// values, the socket error numbers the layers above test for, and the transport's critical
// section. Everything here is the same on every platform.
#pragma once

#include <cstdint>
#include <mutex>

namespace atualiza::net {

using TNetSocket = int;
inline constexpr TNetSocket kInvalidSocket = -1;

enum TNetIPVersion { Net_IPv4 = 0, Net_IPv6 = 1 };

// Time-outs are milliseconds; these two values are reserved throughout the transport.
inline constexpr int kTimeoutDefault = -1;   // use the configured default
inline constexpr int kTimeoutInfinite = -2;  // wait forever

// Socket error numbers the layers above test for.
inline constexpr std::int32_t kSocketErrorWouldBlock = 10035;
inline constexpr std::int32_t kSocketErrorNotASocket = 10038;
inline constexpr std::int32_t kSocketErrorBadFile = 10009;
inline constexpr std::int32_t kSocketErrorInvalidArgument = 10022;
inline constexpr std::int32_t kSocketErrorMessageTooLong = 10040;
inline constexpr std::int32_t kSocketErrorTimedOut = 10060;
inline constexpr std::int32_t kSocketErrorConnectionRefused = 10061;
inline constexpr std::int32_t kSocketErrorHostNotFound = 11001;

// The transport's critical section: recursive, like the platform's.
class TNetCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace atualiza::net

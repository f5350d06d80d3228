// The conversation between a Windows test program under Wine (real_ftp_server_win32.cc) and
// atualiza-ftp-server-agent (ftp_server_agent_main.cc), over one TCP connection on 127.0.0.1.
//
// Every message is a word, a space, the length of its payload in decimal and a line feed, then
// the payload's bytes. The payload's fields are separated by NUL bytes.
//
//   agent -> test   HELLO token                 first, so that the test knows its own agent
//   agent -> test   OK fields...                an answer; or:
//                   UNAVAILABLE text            FtpServerUnavailable (the tests skip)
//                   INVALID text                std::invalid_argument
//                   ERROR text                  std::runtime_error
//   test -> agent   PUT path bytes              PutFile           -> OK full path
//                   PATTERN path size seed      PutPatternFile    -> OK full path
//                   KILL                        Kill              -> OK session count
//                   RUNNING                     Running           -> OK "1" or "0"
//                   LOG                         Log               -> OK text
//                   STOP                        stops the server  -> OK, and the agent ends
//
// The end of the connection stops the server and ends the agent as STOP does, so a test program
// that dies leaves no server behind.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::ftp::test_support::agent {

inline constexpr std::string_view kHello = "HELLO";
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kUnavailable = "UNAVAILABLE";
inline constexpr std::string_view kInvalid = "INVALID";
inline constexpr std::string_view kError = "ERROR";
inline constexpr std::string_view kPut = "PUT";
inline constexpr std::string_view kPattern = "PATTERN";
inline constexpr std::string_view kKill = "KILL";
inline constexpr std::string_view kRunning = "RUNNING";
inline constexpr std::string_view kLog = "LOG";
inline constexpr std::string_view kStop = "STOP";

// The longest header line ("WORD LENGTH"); anything longer is not this protocol.
inline constexpr std::size_t kMaxHeader = 64;

struct Message {
  std::string word;
  std::string payload;
};

inline std::string JoinFields(const std::vector<std::string>& fields) {
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) joined += '\0';
    joined += fields[i];
  }
  return joined;
}

inline std::vector<std::string> SplitFields(std::string_view payload) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = payload.find('\0', start);
    fields.emplace_back(payload.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

inline std::string Frame(std::string_view word, std::string_view payload = {}) {
  std::string frame(word);
  frame += ' ';
  frame += std::to_string(payload.size());
  frame += '\n';
  frame += payload;
  return frame;
}

// Takes one whole message off the front of `pending` into `message`; false while `pending` does
// not hold one yet. Throws std::runtime_error for bytes that are not a message.
inline bool TakeMessage(std::string& pending, Message& message) {
  const std::size_t line_end = pending.find('\n');
  if (line_end == std::string::npos) {
    if (pending.size() > kMaxHeader) throw std::runtime_error("agent protocol: header too long");
    return false;
  }
  const std::size_t space = pending.find(' ');
  if (space == std::string::npos || space > line_end || space + 1 == line_end ||
      line_end > kMaxHeader) {
    throw std::runtime_error("agent protocol: bad header \"" + pending.substr(0, line_end) + "\"");
  }
  std::size_t length = 0;
  for (std::size_t i = space + 1; i < line_end; ++i) {
    const char c = pending[i];
    // Nine digits at most: a payload is far below a GiB.
    if (c < '0' || c > '9' || i - space > 9) {
      throw std::runtime_error("agent protocol: bad length in \"" + pending.substr(0, line_end) +
                               "\"");
    }
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  if (pending.size() - line_end - 1 < length) return false;
  message.word = pending.substr(0, space);
  message.payload = pending.substr(line_end + 1, length);
  pending.erase(0, line_end + 1 + length);
  return true;
}

}  // namespace atualiza::ftp::test_support::agent

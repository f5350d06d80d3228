/*
 * Accepts clients one after another on a background thread and reads framed records from each. A
 * record is a 16-byte head of four little-endian 32-bit words (a length covering kind, a, b and
 * text, then kind, a, b), followed by the zero-terminated text. Each record is appended under the
 * mutex that Lines() copies under, then answered with a 32-bit reply picked by its kind.
 */
#include "diagnostics_viewer.h"

#include "archive/diagnostics.h"

namespace atualiza::archive::testing {

Viewer::Viewer(const std::string& path, std::int32_t greeting_reply, std::int32_t line_reply)
    : endpoint_(path), greeting_reply_(greeting_reply), line_reply_(line_reply) {
  thread_ = std::thread([this] { Serve(); });
}

Viewer::~Viewer() {
  // Stop must come before join: it ends the Accept or ReceiveAll the serving thread may be blocked
  // in, so join can return.
  endpoint_.Stop();
  thread_.join();
}

std::vector<Viewer::Line> Viewer::Lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Viewer::Serve() {
  while (endpoint_.Accept()) {
    for (;;) {
      unsigned char head[16];
      if (!endpoint_.ReceiveAll(head, sizeof head)) break;
      auto u32 = [&head](int at) {
        return head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
               static_cast<std::uint32_t>(head[at + 3]) << 24;
      };
      Line line{u32(4), u32(8), u32(12), {}};
      // The length counts the 12 bytes of kind, a and b already read, so e.g. a length of 15
      // leaves 3 bytes: "hi" plus its zero.
      const std::size_t rest = u32(0) - 12;
      line.text.resize(rest);
      if (rest != 0 && !endpoint_.ReceiveAll(line.text.data(), rest)) break;
      if (!line.text.empty()) line.text.pop_back();  // the terminating zero
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      const std::int32_t reply = line.kind == kDiagnosticsGreeting ? greeting_reply_ : line_reply_;
      endpoint_.Send(&reply, sizeof reply);
    }
    endpoint_.Disconnect();
  }
}

}  // namespace atualiza::archive::testing

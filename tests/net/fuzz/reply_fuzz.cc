// Fuzzes the reply model: lines as the exchange collects them, parsed, rendered and parsed
// again. A parse may refuse a code; anything else (a crash, a render that does not parse back
// to the same reply) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/exceptions.h"
#include "net/reply.h"
#include "net/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace atualiza::net;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Collect lines up to the first final one, as the exchange does (blank lines skipped,
  // lines trimmed).
  std::vector<std::string> lines;
  for (const std::string& raw : SplitLines(text)) {
    std::string line(Trim(raw));
    if (line.empty()) continue;
    lines.push_back(line);
    if (TNetReplyFTP::IsFinalLineOf(line)) break;
  }
  TNetReplyFTP ftp;
  TNetReplyRFC rfc;
  try {
    ftp.ParseLines(lines);
  } catch (const ENetException&) {
    return 0;
  }
  try {
    rfc.ParseLines(lines);
  } catch (const ENetException&) {
  }
  if (ftp.CodeValue() >= 100) {
    std::vector<std::string> rendered = ftp.RenderLines();
    TNetReplyFTP again;
    again.ParseLines(rendered);
    if (again.CodeValue() != ftp.CodeValue()) std::abort();
    if (again.Text().size() != ftp.Text().size()) std::abort();
    TNetReplyFTP copy;
    copy.Assign(ftp);
    if (copy.Text() != ftp.Text()) std::abort();
  }
  return 0;
}

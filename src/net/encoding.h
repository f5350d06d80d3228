// The byte encodings text is carried in on the wire. Text inside the program is UTF-8; each
// encoding says how that text becomes bytes for a peer and how received bytes become text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::net {

using TNetBytes = std::vector<std::uint8_t>;

enum TNetWireEncoding {
  weDefault = 0,  // the caller's default (a handler's DefaultByteEncoding, a buffer's TextEncoding)
  weASCII = 1,    // 7-bit US-ASCII; anything else becomes '?'
  weUTF8 = 2,
  we8Bit = 3,  // one byte per UTF-16 code unit (its low 8 bits); each byte back as U+0000..U+00FF
};

// Raises ENetNoEncodingSpecified for weDefault: by the time text is converted, the caller must
// have replaced weDefault with its own default.
TNetBytes TextToBytes(std::string_view text, TNetWireEncoding encoding);
std::string BytesToText(const std::uint8_t* data, std::size_t size, TNetWireEncoding encoding);
inline std::string BytesToText(const TNetBytes& bytes, TNetWireEncoding encoding) {
  return BytesToText(bytes.data(), bytes.size(), encoding);
}

// UTF-8 helpers shared by the transport: the code points of a UTF-8 text (invalid sequences
// become U+FFFD, one per offending byte) and the UTF-8 form of one code point.
std::vector<char32_t> DecodeUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace atualiza::net

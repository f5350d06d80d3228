// atualiza_msgtable: builds a language block for the archive component's message table.
//
//   atualiza_msgtable [options] LIST OUTPUT
//     --language-id N   the block's language id (default 1033)
//     --code TEXT       its language code, up to four ASCII letters or digits (default "US")
//     --symbol NAME     emit C++ defining `NAME` and `NAME`Size in namespace atualiza::archive
//                       (default: write the raw block bytes)
//     --utf16           store the texts as UTF-16 even when they are plain ASCII
//
// LIST holds one entry a line: a message id (1-511) and the text as a C string literal
// (escapes \r \n \t \" \\). Blank lines and lines starting with '#' are skipped.
//
// The block: a 12-byte header (language id, byte count after the first 8 bytes, language code,
// CRC-32 of the table) followed by the table, raw-deflated. The table, as 16-bit little-endian
// words: three unused words, the text width (0 = 8-bit, 1 = UTF-16), range descriptors (last id,
// first id, index base) closed by one with last id 0xFFFF, index words (0 = no text, else the
// text's position from the table's start, in bytes for 8-bit texts and in words for UTF-16),
// then the zero-terminated texts.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "atualiza_msgtable: " << message << "\n";
  std::exit(1);
}

// Parses `"text"` with C escapes starting at `pos`; `where` names the line for errors.
std::string ParseLiteral(const std::string& line, std::size_t pos, const std::string& where) {
  if (pos >= line.size() || line[pos] != '"') Fail(where + ": text must be a quoted literal");
  std::string text;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      if (line.find_first_not_of(" \t\r", pos + 1) != std::string::npos) {
        Fail(where + ": text after the closing quote");
      }
      return text;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++pos >= line.size()) break;
    switch (line[pos]) {
      case 'r':
        text += '\r';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case '"':
        text += '"';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        Fail(where + ": unknown escape \\" + std::string(1, line[pos]));
    }
  }
  Fail(where + ": missing closing quote");
}

std::map<int, std::string> ReadList(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::map<int, std::string> texts;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string where = path + ":" + std::to_string(number);
    std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t end = line.find_first_not_of("0123456789", start);
    if (end == start || end == std::string::npos) Fail(where + ": expected an id and a text");
    int id = std::atoi(line.substr(start, end - start).c_str());
    if (id < 1 || id > 511) Fail(where + ": id " + std::to_string(id) + " outside 1..511");
    if (texts.count(id)) Fail(where + ": id " + std::to_string(id) + " listed twice");
    std::string text = ParseLiteral(line, line.find_first_not_of(" \t", end), where);
    if (text.empty()) Fail(where + ": empty text");
    if (text.find('\0') != std::string::npos) Fail(where + ": text holds a zero character");
    texts[id] = text;
  }
  if (texts.empty()) Fail(path + ": no entries");
  return texts;
}

// UTF-8 to UTF-16; the list is our own source, so malformed text is an error.
std::u16string ToUtf16(const std::string& s, int id) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0 || i + extra >= s.size()) {
      Fail("text of id " + std::to_string(id) + " is not valid UTF-8");
    }
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) Fail("text of id " + std::to_string(id) + " is not valid UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::vector<std::uint8_t> BuildTable(const std::map<int, std::string>& texts, bool force_utf16) {
  bool utf16 = force_utf16;
  for (const auto& [id, text] : texts) {
    for (char c : text) utf16 |= static_cast<unsigned char>(c) >= 0x80;
  }
  // Consecutive ids share one range.
  struct Range {
    int first, last;
  };
  std::vector<Range> ranges;
  for (const auto& [id, text] : texts) {
    if (!ranges.empty() && ranges.back().last + 1 == id) {
      ranges.back().last = id;
    } else {
      ranges.push_back({id, id});
    }
  }
  std::vector<std::uint16_t> words = {0, 0, 0, static_cast<std::uint16_t>(utf16 ? 1 : 0)};
  std::size_t index_pos = 4 + 3 * (ranges.size() + 1);
  std::vector<std::size_t> bases;
  for (const Range& r : ranges) {
    bases.push_back(index_pos);
    words.push_back(static_cast<std::uint16_t>(r.last));
    words.push_back(static_cast<std::uint16_t>(r.first));
    words.push_back(static_cast<std::uint16_t>(index_pos));
    index_pos += r.last - r.first + 1;
  }
  words.insert(words.end(), {0xFFFF, 0, 0});
  words.resize(index_pos, 0);

  std::vector<std::uint8_t> table(words.size() * 2);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    table[at] = static_cast<std::uint8_t>(v & 0xFF);
    table[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  for (std::size_t i = 0; i < words.size(); ++i) put16(i * 2, words[i]);
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    for (int id = ranges[r].first; id <= ranges[r].last; ++id) {
      const std::string& text = texts.at(id);
      std::size_t position = utf16 ? table.size() / 2 : table.size();
      if (position > 0xFFFF) Fail("the table is too large for 16-bit text positions");
      put16((bases[r] + (id - ranges[r].first)) * 2, static_cast<std::uint16_t>(position));
      if (utf16) {
        for (char16_t unit : ToUtf16(text, id)) {
          table.push_back(static_cast<std::uint8_t>(unit & 0xFF));
          table.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        table.insert(table.end(), {0, 0});
      } else {
        table.insert(table.end(), text.begin(), text.end());
        table.push_back(0);
      }
    }
  }
  return table;
}

std::vector<std::uint8_t> RawDeflate(const std::vector<std::uint8_t>& input) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail("deflateInit2 failed");
  }
  std::vector<std::uint8_t> out(deflateBound(&z, input.size()));
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("deflate failed");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned language_id = 1033;
  std::string code = "US";
  std::string symbol;
  bool force_utf16 = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--language-id") {
      language_id = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 0));
    } else if (arg == "--code") {
      code = value();
    } else if (arg == "--symbol") {
      symbol = value();
    } else if (arg == "--utf16") {
      force_utf16 = true;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) Fail("usage: atualiza_msgtable [options] LIST OUTPUT");
  if (language_id > 0xFFFF) Fail("language id above 0xFFFF");
  if (code.size() > 4) Fail("language code longer than four characters");

  std::vector<std::uint8_t> table = BuildTable(ReadList(files[0]), force_utf16);
  if (table.size() >= 20000) Fail("the table must stay below 20000 bytes");
  std::vector<std::uint8_t> packed = RawDeflate(table);
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), table.data(), static_cast<uInt>(table.size())));
  std::size_t n = packed.size() + 4;
  if (n > 0xFFFF) Fail("compressed table too large");

  std::vector<std::uint8_t> block = {
      static_cast<std::uint8_t>(language_id & 0xFF), static_cast<std::uint8_t>(language_id >> 8),
      static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
  for (std::size_t i = 0; i < 4; ++i) {
    block.push_back(i < code.size() ? static_cast<std::uint8_t>(code[i]) : 0);
  }
  for (int shift = 0; shift < 32; shift += 8) block.push_back((crc >> shift) & 0xFF);
  block.insert(block.end(), packed.begin(), packed.end());

  std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot write " + files[1]);
  if (symbol.empty()) {
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
  } else {
    out << "// Generated by atualiza_msgtable from " << files[0] << "; do not edit.\n"
        << "// Table: " << table.size() << " bytes, CRC-32 0x" << std::hex << crc << std::dec
        << "; block: " << block.size() << " bytes.\n"
        << "#include <cstddef>\n\nnamespace atualiza::archive {\n\n"
        << "extern const unsigned char " << symbol << "[];\n"
        << "extern const std::size_t " << symbol << "Size;\n"
        << "const unsigned char " << symbol << "[] = {";
    for (std::size_t i = 0; i < block.size(); ++i) {
      out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(block[i]) << ",";
    }
    out << "\n};\nconst std::size_t " << symbol << "Size = sizeof(" << symbol << ");\n\n"
        << "}  // namespace atualiza::archive\n";
  }
  if (!out.flush()) Fail("cannot write " + files[1]);
  return 0;
}

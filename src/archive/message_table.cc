/*
 * Looks up, formats and localizes the archive component's message texts. Every lookup goes through
 * LoadZipStr, which tries the selected language block, then the built-in table (inflated once on
 * first use), then the OnLoadStr handler, then a fixed fallback. Language blocks are raw-deflate
 * tables checked by CRC-32, read from the data resource and installed by the two Select functions,
 * which never run at the same time. All shared state lives in one function-local SharedState. Its
 * mutex guards the current block, the handler and the resource set, and readers take a shared_ptr
 * copy so a block stays alive while another thread switches language.
 */
#include "archive/message_table.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/codepage.h"
#include "platform/resources.h"
#include "platform/user_language.h"

namespace atualiza::archive {

// The compressed built-in table, generated at build time from messages.txt.
extern const unsigned char kBuiltinLanguageBlock[];
extern const std::size_t kBuiltinLanguageBlockSize;

namespace {

// A decoded table must be shorter than kMaxTableSize bytes, and one shorter than kMinTableSize is
// treated as holding no texts. Each block starts with an 8-byte header: language id word, payload
// length word, then up to four code characters.
constexpr std::size_t kMaxTableSize = 20000;
constexpr std::size_t kMinTableSize = 50;
constexpr std::size_t kBlockHeaderSize = 8;

// Little-endian 16-bit read at a byte offset; the caller keeps byte_offset + 1 inside data.
std::uint16_t Word(std::string_view data, std::size_t byte_offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[byte_offset]) |
                                    static_cast<unsigned char>(data[byte_offset + 1]) << 8);
}

std::uint32_t Dword(std::string_view data, std::size_t byte_offset) {
  return Word(data, byte_offset) | static_cast<std::uint32_t>(Word(data, byte_offset + 2)) << 16;
}

struct SharedState {
  std::once_flag builtin_once;
  std::string builtin_table;
  std::mutex mutex;  // guards the members below
  std::shared_ptr<const LanguageBlock> current;
  TZALoadStrEvent on_load_str;
  const platform::ResourceSet* resources = nullptr;
  // Set while a language selection runs; read and written atomically, outside the mutex.
  std::atomic<bool> selecting{false};
};

SharedState& State() {
  static SharedState state;
  return state;
}

const std::string& BuiltinTable() {
  SharedState& state = State();
  // If the built-in block fails to decode, builtin_table stays empty and every lookup in it finds
  // nothing, since LookUpTable rejects tables under kMinTableSize bytes.
  std::call_once(state.builtin_once, [&state] {
    auto block = DecodeLanguageBlock(std::string_view(
        reinterpret_cast<const char*>(kBuiltinLanguageBlock), kBuiltinLanguageBlockSize));
    if (block) state.builtin_table = std::move(block->table);
  });
  return state.builtin_table;
}

// Returns a copy of the pointer taken under the lock, so the caller's block stays valid even if
// another thread installs or drops a language meanwhile.
std::shared_ptr<const LanguageBlock> CurrentBlock() {
  std::lock_guard lock(State().mutex);
  return State().current;
}

void SetCurrentBlock(std::shared_ptr<const LanguageBlock> block) {
  std::lock_guard lock(State().mutex);
  State().current = std::move(block);
}

// The data of the "ZEResStr191" resource: a sequence of language blocks (empty when none).
std::string_view LanguageResourceData() {
  const platform::ResourceSet* set;
  {
    // Only the pointer is read under the lock; the search itself runs unlocked, which is why the
    // set must outlive its use.
    std::lock_guard lock(State().mutex);
    set = State().resources;
  }
  if (set == nullptr) set = &platform::ProgramResources();
  const platform::Resource* resource =
      set->Find(platform::kResourceTypeRcData, kLanguageResourceName);
  return resource ? resource->data : std::string_view();
}

// Calls `visit(block_bytes, id, code)` for each block of the resource until it returns true.
template <typename Visit>
void ForEachBlock(std::string_view data, Visit visit) {
  std::size_t pos = 0;
  // Each block occupies the 8-byte header plus the length word at offset 2. The visitor sees a
  // block before that length is checked against the remaining data, and the walk stops at a block
  // running past the end or when fewer than 8 bytes remain.
  while (data.size() - pos >= kBlockHeaderSize) {
    std::string_view block = data.substr(pos);
    std::size_t length = kBlockHeaderSize + Word(block, 2);
    std::string code;
    for (std::size_t i = 4; i < 8 && block[i] != '\0'; ++i) code += block[i];
    if (visit(block, Word(block, 0), code)) return;
    if (length > data.size() - pos) return;
    pos += length;
  }
}

// Runs `select` unless a selection is already running.
template <typename Select>
void Exclusive(Select select) {
  std::atomic<bool>& selecting = State().selecting;
  // exchange returns the previous value, so a caller arriving while another selection runs returns
  // at once; Reset's destructor clears the flag even when select throws.
  if (selecting.exchange(true)) return;
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag = false; }
  } reset{selecting};
  select();
}

void Install(std::string_view block_bytes) {
  // A block that fails to decode installs nothing, leaving the current block as the caller left
  // it.
  if (auto block = DecodeLanguageBlock(block_bytes)) {
    SetCurrentBlock(std::make_shared<const LanguageBlock>(std::move(*block)));
  }
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string Digits(std::uint64_t value, int base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // A do-while so that zero yields "0"; digits are prepended, least significant first.
  do {
    out.insert(out.begin(), digits[value % static_cast<unsigned>(base)]);
    value /= static_cast<unsigned>(base);
  } while (value != 0);
  return out;
}

// Integers formatted as unsigned show their 32-bit pattern when they fit 32 bits, as the
// component's 32-bit values do.
std::uint64_t UnsignedPattern(std::int64_t v) {
  // Example: -1 becomes 4294967295, while a value below INT32_MIN keeps its 64-bit
  // two's-complement pattern.
  if (v < 0 && v >= INT32_MIN) return static_cast<std::uint32_t>(v);
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// The message text is formatted at construction; full_code_ stores the absolute value, so -123 and
// 123 give the same code.
EZAException::EZAException(int code, std::initializer_list<ZipArg> args, bool show)
    : std::runtime_error(ZipFmtLoadStr(code, args)),
      full_code_(code < 0 ? -code : code),
      show_(show) {}

EZAException::EZAException(int code, const std::string& text, bool show)
    : std::runtime_error(text), full_code_(code < 0 ? -code : code), show_(show) {}

std::string FailureDescription(const std::exception& e) {
  // Out of memory, or a size too large to allocate: the library's texts for these name its own
  // classes and functions ("std::bad_alloc", "vector::_M_default_append").
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
      dynamic_cast<const std::length_error*>(&e) != nullptr) {
    return "not enough memory";
  }
  // Other texts are kept when they read as words, not as a class or function name.
  const std::string_view what = e.what();
  // Example: "vector::_M_default_append" contains "::", so it yields an empty description, while
  // "file not found" has spaces and no "::" and is kept.
  const bool names_code =
      what.find("::") != std::string_view::npos ||
      (what.find(' ') == std::string_view::npos && what.find('_') != std::string_view::npos);
  return names_code ? std::string() : std::string(what);
}

std::string UnknownErrorText(const std::exception& e) {
  const std::string description = FailureDescription(e);
  // An empty description falls back to the bare unknown-error text rather than leaving a trailing
  // ": ".
  return description.empty() ? UnknownErrorText()
                             : LoadZipStr(kMsgUnknownError) + ": " + description;
}

std::string UnknownErrorText() { return LoadZipStr(kMsgUnknownError); }

std::optional<LanguageBlock> DecodeLanguageBlock(std::string_view data) {
  // Layout: bytes 0-1 language id, 2-3 payload length n, 4-7 code padded with NULs, 8-11 CRC-32 of
  // the decoded table, then n - 4 compressed bytes, so 12 bytes is the least a block can have.
  if (data.size() < 12) return std::nullopt;
  std::size_t n = Word(data, 2);
  // The header's count covers the CRC-32 and the compressed bytes, all of which must be there.
  if (n < 4 || data.size() < kBlockHeaderSize + n) return std::nullopt;
  LanguageBlock block;
  block.language_id = Word(data, 0);
  for (std::size_t i = 4; i < 8 && data[i] != '\0'; ++i) block.code += data[i];
  std::uint32_t expected_crc = Dword(data, 8);

  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or trailer; the block carries its
  // own CRC.
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out(kMaxTableSize, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + 12));
  z.avail_in = static_cast<uInt>(n - 4);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&z, Z_FINISH);
  std::size_t produced = z.total_out;
  inflateEnd(&z);
  // One inflate call into a fixed buffer: the stream must end within it, and output filling the
  // whole buffer is refused, so any accepted table is below kMaxTableSize bytes.
  if (status != Z_STREAM_END || produced >= kMaxTableSize) return std::nullopt;
  out.resize(produced);
  auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                              reinterpret_cast<const Bytef*>(out.data()),
                                              static_cast<uInt>(out.size())));
  if (crc != expected_crc) return std::nullopt;
  block.table = std::move(out);
  return block;
}

std::optional<std::string> LookUpTable(std::string_view table, int id) {
  // Layout in 16-bit words: word 3 nonzero marks UTF-16 texts. From word 4 on come descriptors of
  // three words (last id, first id, base index) sorted by last id and ended by last id 0xFFFF.
  // Example: descriptor (30, 20, 100) and id 25 read word 105 for the text position.
  if (table.size() < kMinTableSize) return std::nullopt;
  const std::size_t words = table.size() / 2;
  const bool utf16 = Word(table, 6) != 0;
  // The first descriptor whose last id reaches id decides; an id below its first id has no text,
  // since lower ranges were already passed.
  for (std::size_t d = 4; d + 3 <= words; d += 3) {
    std::uint16_t last = Word(table, d * 2);
    if (last < id) continue;
    std::uint16_t first = Word(table, d * 2 + 2);
    if (last == 0xFFFF || id < first) return std::nullopt;
    std::size_t index = Word(table, d * 2 + 4) + static_cast<std::size_t>(id - first);
    if (index >= words) return std::nullopt;
    // Position 0 means no text. In UTF-16 tables it counts words; in single-byte tables it is a
    // byte offset, with the text running to its NUL in the ANSI code page.
    std::size_t position = Word(table, index * 2);
    if (position == 0) return std::nullopt;
    std::string text;
    if (utf16) {
      std::u16string units;
      for (std::size_t w = position; w < words; ++w) {
        char16_t unit = Word(table, w * 2);
        if (unit == 0) break;
        units += unit;
      }
      text = platform::Utf16ToUtf8(units);
    } else {
      if (position >= table.size()) return std::nullopt;
      std::string_view rest = table.substr(position);
      text = platform::ToUtf8(rest.substr(0, rest.find('\0')), platform::CodePage::kAnsi);
    }
    // An empty text counts as missing, so the caller tries the next source.
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::string LoadZipStr(int id_or_code) {
  const int id = MessageIdOf(id_or_code);
  std::string text;
  if (auto block = CurrentBlock()) {
    if (auto found = LookUpTable(block->table, id)) text = std::move(*found);
  }
  if (text.empty()) {
    if (auto found = LookUpTable(BuiltinTable(), id)) text = std::move(*found);
  }
  // The handler sees the text found so far and may replace it; an empty reply keeps that text.
  if (TZALoadStrEvent handler = OnLoadStr()) {
    std::string def_str = text;
    handler(id, def_str);
    if (!def_str.empty()) text = std::move(def_str);
  }
  // The fallback names the argument as passed, not the masked id.
  if (text.empty()) text = "Resource missing for " + std::to_string(id_or_code);
  return text;
}

std::string ZipFmtLoadStr(int id_or_code, std::initializer_list<ZipArg> args) {
  std::string text = LoadZipStr(id_or_code);
  // With no arguments the text is returned unformatted, so a literal % survives.
  if (args.size() == 0) return text;
  return FormatZipText(text, std::span<const ZipArg>(args.begin(), args.size()));
}

std::string FormatZipText(std::string_view format, std::span<const ZipArg> args) {
  std::string out;
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // %[-][width][.precision]type
    std::size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    bool left = false;
    if (j < format.size() && format[j] == '-') {
      left = true;
      ++j;
    }
    std::size_t width = 0, precision = 0;
    bool has_precision = false;
    // Width and precision stop taking digits once they reach 1000. For example, "%99999d" reads
    // width 9999 and then sees '9' as the type, which is no placeholder, so the '%' and everything
    // after it are copied literally.
    while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 1000) {
      width = width * 10 + static_cast<std::size_t>(format[j++] - '0');
    }
    if (j < format.size() && format[j] == '.') {
      has_precision = true;
      ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && precision < 1000) {
        precision = precision * 10 + static_cast<std::size_t>(format[j++] - '0');
      }
    }
    char type = j < format.size() ? AsciiUpper(format[j]) : '\0';
    if (type != 'S' && type != 'D' && type != 'U' && type != 'X' && type != 'P') {
      // Only the '%' is emitted and i is not advanced, so the characters after it are copied by
      // the following iterations.
      out += c;  // not a placeholder: keep the text as it is
      continue;
    }
    std::string piece;
    // A missing argument leaves piece empty, but width padding still applies and the argument
    // counter still advances.
    if (next_arg < args.size()) {
      const ZipArg& arg = args[next_arg];
      if (const auto* text = std::get_if<std::string>(&arg)) {
        piece = *text;
        // Precision truncates only %s strings; a string given for %d, %u, %x or %p is shown whole.
        if (type == 'S' && has_precision && piece.size() > precision) piece.resize(precision);
      } else {
        std::int64_t v = std::get<std::int64_t>(arg);
        switch (type) {
          case 'D':
          case 'S':
            // The magnitude is taken via 0 - unsigned, so INT64_MIN negates without overflow. With
            // %.3d, 7 gives "007" and -7 gives "-007", because the sign is added after zero
            // padding.
            piece =
                Digits(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v),
                       10, true);
            if (type == 'D' && has_precision && piece.size() < precision) {
              piece.insert(0, precision - piece.size(), '0');
            }
            if (v < 0) piece.insert(0, 1, '-');
            break;
          case 'U':
            piece = Digits(UnsignedPattern(v), 10, true);
            break;
          case 'X':
            piece = Digits(UnsignedPattern(v), 16, true);
            if (has_precision && piece.size() < precision) {
              piece.insert(0, precision - piece.size(), '0');
            }
            break;
          case 'P':
            // Zero-pads to two hex digits per pointer byte (16 on a 64-bit build); negative values
            // show their full 64-bit pattern.
            piece = Digits(static_cast<std::uint64_t>(v), 16, true);
            if (piece.size() < 2 * sizeof(void*))
              piece.insert(0, 2 * sizeof(void*) - piece.size(), '0');
            break;
        }
      }
    }
    ++next_arg;
    if (piece.size() < width) {
      // Spaces pad to width, on the right when '-' was given.
      piece.insert(left ? piece.size() : 0, width - piece.size(), ' ');
    }
    out += piece;
    i = j;
  }
  return out;
}

std::string ExpandInfoPrefix(std::string text, bool* is_info) {
  bool info = !text.empty() && (text[0] == '!' || text[0] == '#');
  if (info) text = LoadZipStr(text[0] == '!' ? kMsgInfo : kMsgTrace) + text.substr(1);
  if (is_info) *is_info = info;
  return text;
}

void SetOnLoadStr(TZALoadStrEvent handler) {
  std::lock_guard lock(State().mutex);
  State().on_load_str = std::move(handler);
}

TZALoadStrEvent OnLoadStr() {
  std::lock_guard lock(State().mutex);
  return State().on_load_str;
}

void SelectLanguageById(unsigned n) {
  Exclusive([n] {
    SetCurrentBlock(nullptr);
    // The current table is already dropped, so asking for the built-in id or an id beyond 16 bits
    // leaves the built-in texts in force.
    if (n == kBuiltinLanguageId || n > 0xFFFF) return;
    std::string_view data = LanguageResourceData();
    std::string_view chosen;
    ForEachBlock(data, [&](std::string_view block, unsigned id, const std::string&) {
      // First pass takes the exact id or, when n fits in 10 bits, any block whose low 10 bits
      // equal n. The second pass, only on failure, takes the first block sharing n's low 10 bits;
      // for example, 2070 falls back to a block whose id & 0x3FF is 22.
      if (id == n || (n < 1024 && (id & 0x3FF) == n)) {
        chosen = block;
        return true;
      }
      return false;
    });
    if (chosen.empty()) {
      // Failing an exact match, the first block of the same primary language.
      ForEachBlock(data, [&](std::string_view block, unsigned id, const std::string&) {
        if ((id & 0x3FF) == (n & 0x3FF)) {
          chosen = block;
          return true;
        }
        return false;
      });
    }
    if (!chosen.empty()) Install(chosen);
  });
}

void SelectLanguageByCode(std::string_view value) {
  if (value == "*") {
    SelectLanguageById(UserDefaultLanguageId());
    return;
  }
  std::string code;
  // Only the leading run of ASCII letters and digits is kept, upper-cased and later cut to four
  // characters.
  for (char c : value) {
    if (!IsAsciiAlnum(c)) break;
    code += AsciiUpper(c);
  }
  // These early returns leave the current language untouched, unlike a selection that gets as far
  // as dropping it.
  if (code.size() < 2 || code == "US") return;
  if (code.size() > 4) code.resize(4);
  if (!IsAsciiLetter(code[0]) || !IsAsciiLetter(code[1])) return;
  Exclusive([&code] {
    SetCurrentBlock(nullptr);
    std::string_view data = LanguageResourceData();
    std::string_view exact, best;
    // Starting at 1 means a partial match needs at least two shared leading characters, and ties
    // keep the earlier block. Example: code ABCD prefers block ABCX (3 shared) over ABXY (2); an
    // exact match ends the walk.
    std::size_t best_length = 1;
    ForEachBlock(data, [&](std::string_view block, unsigned, const std::string& block_code) {
      std::string upper;
      for (char c : block_code) upper += AsciiUpper(c);
      if (upper == code) {
        exact = block;
        return true;
      }
      std::size_t common = 0;
      while (common < upper.size() && common < code.size() && upper[common] == code[common]) {
        ++common;
      }
      if (common > best_length) {
        best_length = common;
        best = block;
      }
      return false;
    });
    std::string_view chosen = exact.empty() ? best : exact;
    if (!chosen.empty()) Install(chosen);
  });
}

unsigned CurrentLanguageId() {
  auto block = CurrentBlock();
  return block ? block->language_id : kBuiltinLanguageId;
}

std::string CurrentLanguage() {
  auto block = CurrentBlock();
  return block ? block->code : LoadZipStr(kMsgDefaultLanguage);
}

void ResetLanguage() { SetCurrentBlock(nullptr); }

void SetLanguageResources(const platform::ResourceSet* resources) {
  std::lock_guard lock(State().mutex);
  State().resources = resources;
}

unsigned UserDefaultLanguageId() { return platform::UserLanguageId(); }

}  // namespace atualiza::archive

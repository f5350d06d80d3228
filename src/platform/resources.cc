#include "platform/resources.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

#ifdef _WIN32
// A Windows executable's own resources are in its resource section, which the system reads.
#include "platform/win32/program_resources.h"
#else
// Weak: a program linked without embedded resources leaves them null.
extern "C" {
extern const unsigned char atualiza_resources_begin[] __attribute__((weak));
extern const unsigned char atualiza_resources_end[] __attribute__((weak));
}
#endif

namespace atualiza::platform {
namespace {

// Limits that keep hostile files cheap: no real program carries more resources than this, and the
// data kept never exceeds the size of the file it came from.
constexpr std::size_t kMaxResources = 8192;
constexpr std::uint32_t kMaxDirectoryEntries = 4096;

// Bounded random access to an image held in memory or in a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `n` bytes at `offset`; false when they are not all inside the source.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t n) const = 0;

  bool U16(std::uint64_t offset, std::uint16_t& value) const {
    unsigned char b[2];
    if (!Read(offset, b, 2)) return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t& value) const {
    unsigned char b[4];
    if (!Read(offset, b, 4)) return false;
    value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool U64(std::uint64_t offset, std::uint64_t& value) const {
    std::uint32_t low, high;
    if (!U32(offset, low) || !U32(offset + 4, high)) return false;
    value = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
  }
  bool Contains(std::uint64_t offset, std::uint64_t n) const {
    return offset <= size() && n <= size() - offset;
  }
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (!Contains(offset, n)) return false;
    if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(File& file) : file_(file), size_(static_cast<std::uint64_t>(file.Size())) {}
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (!Contains(offset, n)) return false;
    try {
      file_.ReadAt(static_cast<std::int64_t>(offset), out, n);
      return true;
    } catch (const PlatformError&) {
      return false;
    }
  }

 private:
  File& file_;
  std::uint64_t size_;
};

// Where one resource's data lies in its source.
struct Located {
  ResourceId type;
  ResourceId name;
  std::uint16_t language;
  std::uint64_t offset;
  std::uint32_t size;
};

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Reads a type or name field of a ".res" header: 0xFFFF followed by a number, or a
// zero-terminated UTF-16 text. Advances `offset` past it.
bool ReadResId(const ByteSource& src, std::uint64_t& offset, std::uint64_t end, ResourceId& id) {
  std::uint16_t first;
  if (offset + 2 > end || !src.U16(offset, first)) return false;
  if (first == 0xFFFF) {
    std::uint16_t number;
    if (offset + 4 > end || !src.U16(offset + 2, number)) return false;
    id = ResourceId(number);
    offset += 4;
    return true;
  }
  std::u16string text;
  for (;;) {
    std::uint16_t c;
    if (offset + 2 > end || !src.U16(offset, c)) return false;
    offset += 2;
    if (c == 0) break;
    text += static_cast<char16_t>(c);
  }
  id = ResourceId(std::u16string_view(text));
  return true;
}

// A ".res" stream in [begin, end) of the source: entries of header size, data size, type, name,
// then language and other fields, data, each part aligned to 4 bytes.
std::vector<Located> IndexRes(const ByteSource& src, std::uint64_t begin, std::uint64_t end) {
  std::vector<Located> found;
  std::uint64_t pos = begin;
  while (end - pos >= 32 && found.size() < kMaxResources) {
    std::uint32_t data_size, header_size;
    if (!src.U32(pos, data_size) || !src.U32(pos + 4, header_size)) break;
    if (header_size < 16 || header_size > end - pos) break;
    std::uint64_t header_end = pos + header_size;
    std::uint64_t field = pos + 8;
    ResourceId type(std::uint16_t{0}), name(std::uint16_t{0});
    if (!ReadResId(src, field, header_end, type) || !ReadResId(src, field, header_end, name)) break;
    field = (field + 3) & ~std::uint64_t{3};
    std::uint16_t language;
    // Data version (4 bytes) and memory flags (2 bytes) come before the language.
    if (field + 8 > header_end || !src.U16(field + 6, language)) break;
    std::uint64_t data = header_end;
    if (data_size > end - data) break;
    // The stream starts with an empty entry that only marks the format.
    if (!(data_size == 0 && type.is_number() && type.number() == 0)) {
      found.push_back({type, name, language, data, data_size});
    }
    pos = (data + data_size + 3) & ~std::uint64_t{3};
    if (pos > end) break;
  }
  return found;
}

// Resources of an ELF file: the ".res" data in the section named kElfResourceSection.
std::vector<Located> IndexElf(const ByteSource& src) {
  unsigned char ident[16];
  if (!src.Read(0, ident, sizeof ident) || std::memcmp(ident,
                                                       "\x7f"
                                                       "ELF",
                                                       4) != 0)
    return {};
  bool is64 = ident[4] == 2;
  if ((ident[4] != 1 && !is64) || ident[5] != 1) return {};  // little-endian only
  std::uint64_t shoff;
  std::uint16_t shentsize, shnum, shstrndx;
  if (is64) {
    if (!src.U64(0x28, shoff) || !src.U16(0x3A, shentsize) || !src.U16(0x3C, shnum) ||
        !src.U16(0x3E, shstrndx))
      return {};
  } else {
    std::uint32_t off32;
    if (!src.U32(0x20, off32) || !src.U16(0x2E, shentsize) || !src.U16(0x30, shnum) ||
        !src.U16(0x32, shstrndx))
      return {};
    shoff = off32;
  }
  if (shentsize < (is64 ? 64 : 40) || shstrndx >= shnum ||
      !src.Contains(shoff, std::uint64_t{shnum} * shentsize))
    return {};
  struct Section {
    std::uint32_t name;
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t size;
  };
  auto section = [&](std::uint16_t index, Section& s) {
    std::uint64_t at = shoff + std::uint64_t{index} * shentsize;
    if (is64) {
      return src.U32(at, s.name) && src.U32(at + 4, s.type) && src.U64(at + 0x18, s.offset) &&
             src.U64(at + 0x20, s.size);
    }
    std::uint32_t offset = 0, size = 0;
    bool ok = src.U32(at, s.name) && src.U32(at + 4, s.type) && src.U32(at + 0x10, offset) &&
              src.U32(at + 0x14, size);
    s.offset = offset;
    s.size = size;
    return ok;
  };
  Section strings;
  if (!section(shstrndx, strings) || !src.Contains(strings.offset, strings.size)) return {};
  const std::string_view wanted(kElfResourceSection);
  for (std::uint16_t i = 0; i < shnum; ++i) {
    Section s;
    if (!section(i, s) || s.type == 8 /* no bits in the file */) continue;
    if (s.name >= strings.size || strings.size - s.name < wanted.size() + 1) continue;
    char name[32];
    if (!src.Read(strings.offset + s.name, name, wanted.size() + 1)) continue;
    if (std::string_view(name, wanted.size()) != wanted || name[wanted.size()] != '\0') continue;
    if (!src.Contains(s.offset, s.size)) return {};
    return IndexRes(src, s.offset, s.offset + s.size);
  }
  return {};
}

// Resources of a PE image (PE32 or PE32+): the resource directory, a tree of type, name and
// language levels, whose leaves give the data's address relative to the image base.
class PeIndexer {
 public:
  explicit PeIndexer(const ByteSource& src) : src_(src) {}

  std::vector<Located> Run() {
    std::uint16_t mz;
    std::uint32_t pe_offset, signature;
    if (!src_.U16(0, mz) || mz != 0x5A4D || !src_.U32(0x3C, pe_offset) ||
        !src_.U32(pe_offset, signature) || signature != 0x00004550)
      return {};
    std::uint64_t coff = std::uint64_t{pe_offset} + 4;
    std::uint16_t section_count, optional_size, magic;
    if (!src_.U16(coff + 2, section_count) || !src_.U16(coff + 16, optional_size)) return {};
    std::uint64_t optional = coff + 20;
    if (!src_.U16(optional, magic)) return {};
    std::uint64_t directories_at;
    std::uint32_t directory_count;
    if (magic == 0x10B) {
      directories_at = optional + 96;
      if (!src_.U32(optional + 92, directory_count)) return {};
    } else if (magic == 0x20B) {
      directories_at = optional + 112;
      if (!src_.U32(optional + 108, directory_count)) return {};
    } else {
      return {};
    }
    // The resource directory is data directory 2.
    if (directory_count < 3 || directories_at + 24 > optional + optional_size) return {};
    std::uint32_t resource_rva, resource_size;
    if (!src_.U32(directories_at + 16, resource_rva) ||
        !src_.U32(directories_at + 20, resource_size) || resource_rva == 0)
      return {};
    sections_at_ = optional + optional_size;
    section_count_ = section_count;
    if (!RvaToOffset(resource_rva, root_)) return {};
    Walk(root_, 0, ResourceId(std::uint16_t{0}), ResourceId(std::uint16_t{0}));
    return std::move(found_);
  }

 private:
  // Maps an address relative to the image base to a file offset through the section table.
  bool RvaToOffset(std::uint32_t rva, std::uint64_t& offset) const {
    for (std::uint16_t i = 0; i < section_count_; ++i) {
      std::uint64_t at = sections_at_ + std::uint64_t{i} * 40;
      std::uint32_t virtual_size, virtual_address, raw_size, raw_pointer;
      if (!src_.U32(at + 8, virtual_size) || !src_.U32(at + 12, virtual_address) ||
          !src_.U32(at + 16, raw_size) || !src_.U32(at + 20, raw_pointer))
        return false;
      std::uint32_t extent = std::max(virtual_size, raw_size);
      if (rva >= virtual_address && rva - virtual_address < extent) {
        std::uint32_t delta = rva - virtual_address;
        if (delta >= raw_size) return false;  // not backed by file data
        offset = std::uint64_t{raw_pointer} + delta;
        return src_.Contains(offset, 0);
      }
    }
    return false;
  }

  bool ReadName(std::uint32_t relative, ResourceId& id) const {
    std::uint16_t length;
    std::uint64_t at = root_ + relative;
    if (!src_.U16(at, length) || !src_.Contains(at + 2, std::uint64_t{length} * 2)) return false;
    std::u16string text(length, u'\0');
    for (std::uint16_t i = 0; i < length; ++i) {
      std::uint16_t c;
      if (!src_.U16(at + 2 + 2u * i, c)) return false;
      text[i] = static_cast<char16_t>(c);
    }
    id = ResourceId(std::u16string_view(text));
    return true;
  }

  // Depth is bounded by the three levels of the tree, so a directory that points back at an
  // ancestor cannot make the walk loop; the entry budget bounds directories shared many times.
  void Walk(std::uint64_t directory, int level, const ResourceId& type, const ResourceId& name) {
    std::uint16_t named, numbered;
    if (!src_.U16(directory + 12, named) || !src_.U16(directory + 14, numbered)) return;
    std::uint32_t count = std::uint32_t{named} + numbered;
    if (count > kMaxDirectoryEntries) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (found_.size() >= kMaxResources || ++visited_ > kMaxResources * 4) return;
      std::uint64_t entry = directory + 16 + std::uint64_t{i} * 8;
      std::uint32_t id_field, target;
      if (!src_.U32(entry, id_field) || !src_.U32(entry + 4, target)) return;
      ResourceId id(static_cast<std::uint16_t>(id_field & 0xFFFF));
      if ((id_field & 0x80000000u) && !ReadName(id_field & 0x7FFFFFFFu, id)) continue;
      bool is_directory = (target & 0x80000000u) != 0;
      std::uint64_t child = root_ + (target & 0x7FFFFFFFu);
      if (level < 2) {
        if (!is_directory) continue;
        Walk(child, level + 1, level == 0 ? id : type, level == 0 ? name : id);
      } else {
        if (is_directory) continue;
        std::uint32_t data_rva, data_size;
        std::uint64_t data_offset;
        if (!src_.U32(child, data_rva) || !src_.U32(child + 4, data_size) ||
            !RvaToOffset(data_rva, data_offset) || !src_.Contains(data_offset, data_size))
          continue;
        found_.push_back(
            {type, name, id.is_number() ? id.number() : std::uint16_t{0}, data_offset, data_size});
      }
    }
  }

  const ByteSource& src_;
  std::uint64_t sections_at_ = 0;
  std::uint16_t section_count_ = 0;
  std::uint64_t root_ = 0;
  std::vector<Located> found_;
  std::size_t visited_ = 0;
};

std::vector<Located> IndexImage(const ByteSource& src) {
  std::vector<Located> found = PeIndexer(src).Run();
  if (found.empty()) found = IndexElf(src);
  return found;
}

}  // namespace

// Copies the located data out of its source into one block owned by the set. Data beyond the
// size of the source is not kept: only overlapping, hostile entries could ask for more.
class ResourceSetBuilder {
 public:
  static ResourceSet Build(const ByteSource& src, const std::vector<Located>& located) {
    ResourceSet set;
    auto storage = std::make_shared<std::string>();
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Located& l : located) {
      if (l.size > src.size() - std::min<std::uint64_t>(storage->size(), src.size())) break;
      std::size_t at = storage->size();
      storage->resize(at + l.size);
      if (!src.Read(l.offset, storage->data() + at, l.size)) {
        storage->resize(at);
        break;
      }
      spans.emplace_back(at, l.size);
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const Located& l = located[i];
      set.resources_.push_back(
          {l.type, l.name, l.language,
           std::string_view(storage->data() + spans[i].first, spans[i].second)});
    }
    set.storage_ = std::move(storage);
    return set;
  }

#ifdef _WIN32
  // Resources whose data lives as long as the program, as the system found them.
  static ResourceSet BuildStatic(std::vector<Resource> resources) {
    ResourceSet set;
    set.resources_ = std::move(resources);
    return set;
  }
#else
  // Views straight into memory that lives as long as the program.
  static ResourceSet BuildStatic(std::string_view bytes) {
    ResourceSet set;
    MemorySource src(bytes);
    for (const Located& l : IndexRes(src, 0, bytes.size())) {
      set.resources_.push_back({l.type, l.name, l.language, bytes.substr(l.offset, l.size)});
    }
    return set;
  }
#endif
};

ResourceId::ResourceId(std::u16string_view text) : is_text_(true), text_(UpperAscii(text)) {}

ResourceId::ResourceId(const char* ascii_text) : is_text_(true) {
  for (const char* p = ascii_text; *p; ++p) text_ += static_cast<char16_t>(*p);
  text_ = UpperAscii(text_);
}

bool ResourceId::operator==(const ResourceId& other) const {
  if (is_text_ != other.is_text_) return false;
  return is_text_ ? text_ == other.text_ : number_ == other.number_;
}

ResourceSet ResourceSet::FromResData(std::string_view res) {
  MemorySource src(res);
  return ResourceSetBuilder::Build(src, IndexRes(src, 0, res.size()));
}

ResourceSet ResourceSet::FromImage(std::string_view image) {
  MemorySource src(image);
  return ResourceSetBuilder::Build(src, IndexImage(src));
}

ResourceSet ResourceSet::FromFile(const std::string& path) {
  try {
    File file(path, File::Mode::kRead);
    FileSource src(file);
    return ResourceSetBuilder::Build(src, IndexImage(src));
  } catch (const PlatformError&) {
    return {};
  }
}

const Resource* ResourceSet::Find(const ResourceId& type, const ResourceId& name) const {
  for (const Resource& r : resources_) {
    if (r.type == type && r.name == name) return &r;
  }
  return nullptr;
}

const Resource* ResourceSet::FindFirst(const ResourceId& type) const {
  for (const Resource& r : resources_) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

#ifdef _WIN32
const ResourceSet& ProgramResources() {
  static const ResourceSet set = ResourceSetBuilder::BuildStatic(win32::ProgramModuleResources());
  return set;
}
#else
const ResourceSet& ProgramResources() {
  static const ResourceSet set = [] {
    if (!atualiza_resources_begin || !atualiza_resources_end) return ResourceSet();
    auto begin = reinterpret_cast<const char*>(atualiza_resources_begin);
    auto end = reinterpret_cast<const char*>(atualiza_resources_end);
    return ResourceSetBuilder::BuildStatic(std::string_view(begin, end - begin));
  }();
  return set;
}
#endif

}  // namespace atualiza::platform

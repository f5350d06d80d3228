// Embedded resources: typed, named blobs a program carries (its version resource, its icon, the
// extraction-engine images). They are described in a resource script and compiled into the
// Windows ".res" format; a Windows executable holds them in its resource section, our ELF
// executables hold the ".res" data in a section of their own named kElfResourceSection.
//
// One reader serves the resources of any file on disk, Windows PE (PE32 and PE32+) or ELF, and
// the running program's own ELF section; a Windows program's own are read by the system. Input is
// untrusted: every offset and size is checked, the resource
// tree is walked to a fixed depth, and a malformed file yields an empty set, never a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atualiza::platform {

inline constexpr const char* kElfResourceSection = ".winres";

// Resource types used by the program (Windows' numbering).
inline constexpr std::uint16_t kResourceTypeIcon = 3;
inline constexpr std::uint16_t kResourceTypeRcData = 10;
inline constexpr std::uint16_t kResourceTypeGroupIcon = 14;
inline constexpr std::uint16_t kResourceTypeVersion = 16;

// A resource type or name: a 16-bit number or a text, compared without regard to ASCII case (as
// the resource compiler stores names upper-cased).
class ResourceId {
 public:
  ResourceId(std::uint16_t number) : number_(number) {}  // NOLINT: implicit by design
  ResourceId(std::u16string_view text);                  // NOLINT
  ResourceId(const char* ascii_text);                    // NOLINT

  bool is_number() const { return !is_text_; }
  std::uint16_t number() const { return number_; }
  const std::u16string& text() const { return text_; }
  bool operator==(const ResourceId& other) const;

 private:
  bool is_text_ = false;
  std::uint16_t number_ = 0;
  std::u16string text_;  // upper-cased
};

struct Resource {
  ResourceId type;
  ResourceId name;
  std::uint16_t language = 0;
  std::string_view data;  // valid while the ResourceSet that holds it lives
};

class ResourceSet {
 public:
  // Parses ".res" data (a sequence of resource headers and data). Malformed data ends the
  // parse; what was read before it stays.
  static ResourceSet FromResData(std::string_view res);
  // Reads the resources of a PE or ELF image held in memory; an empty set when it has none or is
  // not a valid image.
  static ResourceSet FromImage(std::string_view image);
  // Reads a file's resources; empty when the file cannot be read or holds none. Only the
  // resource data is kept in memory, never the whole file.
  static ResourceSet FromFile(const std::string& path);

  // The first resource of that type and name, in whatever language comes first.
  const Resource* Find(const ResourceId& type, const ResourceId& name) const;
  // The first resource of that type, whatever its name.
  const Resource* FindFirst(const ResourceId& type) const;
  const std::vector<Resource>& all() const { return resources_; }
  bool empty() const { return resources_.empty(); }

 private:
  friend class ResourceSetBuilder;
  std::vector<Resource> resources_;
  std::shared_ptr<const std::string> storage_;  // the bytes the data views point into
};

// The running program's own resources (empty for a program linked without any): on Windows the
// executable's resource section as the system reads it, elsewhere the ELF section.
const ResourceSet& ProgramResources();

}  // namespace atualiza::platform

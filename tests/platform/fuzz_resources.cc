// Fuzzes the resource reader and the version-block query with arbitrary images.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/resources.h"
#include "platform/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using atualiza::platform::ResourceSet;
  for (const ResourceSet& set : {ResourceSet::FromImage(bytes), ResourceSet::FromResData(bytes)}) {
    std::size_t total = 0;
    for (const auto& resource : set.all()) total += resource.data.size();
    // Whatever the input claims, the reader keeps no more than the input holds.
    if (total > size) __builtin_trap();
    if (const auto* version = set.FindFirst(atualiza::platform::kResourceTypeVersion)) {
      (void)atualiza::platform::QueryRootBlock(version->data);
    }
  }
  (void)atualiza::platform::QueryRootBlock(bytes);
  return 0;
}

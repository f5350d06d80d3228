// The extraction engine's library files beside the executable. The program carries both builds
// of the engine as resources of type "DLLFILE" and writes them out at start when they are
// missing: "ZipEng190DLL" (the 32-bit x86 build) as ZipEng190.so and "ZipEng64DLL" (the x86-64
// build) as ZipEng64.so. A file that is already there is never compared, replaced or updated.
#pragma once

#include <string>
#include <vector>

namespace atualiza::platform {
class ResourceSet;
}

namespace atualiza::app {

inline constexpr const char* kEngineResourceType = "DLLFILE";

struct EngineLibrary {
  const char* resource_name;
  std::string file_name;  // with the platform's shared-library extension
};

// The two rows, in the order they are written.
std::vector<EngineLibrary> EngineLibraries();

// Writes each engine library that has no file of its name in the executable's folder (a folder
// of that name does not count as a file) with the bytes of its resource, unchanged. Raises
// platform::PlatformError when a file cannot be written and std::runtime_error when the program
// lacks a resource; the files written before stay.
void ExtractEngineLibraries();
// The same for `folder` (with or without its trailing separator) from `resources`.
void ExtractEngineLibraries(const std::string& folder, const platform::ResourceSet& resources);

}  // namespace atualiza::app

/*
 * Writes the engine libraries the program carries as resources into a folder, one file per row of
 * EngineLibraries in that order, skipping any file already there. Errors name the target path; a
 * failure stops the loop but leaves the files already written.
 */
#include "app/engine_libraries.h"

#include <stdexcept>
#include <string_view>

#include "platform/files.h"
#include "platform/library.h"
#include "platform/resources.h"

namespace atualiza::app {
namespace {

// Writes `bytes` as the new file `target`, whole or not at all (a truncated engine, never being
// replaced, would stay broken); a file another process put there in the meantime stays.
void WriteNewFile(const std::string& target, std::string_view bytes) {
  try {
    platform::WriteNewFile(target, bytes, platform::NewFileKind::kProgram);
  } catch (const platform::PlatformError& e) {
    // Rethrown with the target's name and the OS error text, keeping the same OS code for callers.
    throw platform::PlatformError(
        "Cannot write engine library \"" + target + "\": " + platform::OsErrorText(e.os_code()),
        e.os_code());
  }
}

}  // namespace

std::vector<EngineLibrary> EngineLibraries() {
  const std::string extension = platform::kSharedLibraryExtension;
  // The resource names are fixed; only the extension follows the platform's shared-library
  // extension.
  return {{"ZipEng190DLL", "ZipEng190" + extension}, {"ZipEng64DLL", "ZipEng64" + extension}};
}

void ExtractEngineLibraries() {
  ExtractEngineLibraries(platform::ExecutableFolder(), platform::ProgramResources());
}

void ExtractEngineLibraries(const std::string& folder, const platform::ResourceSet& resources) {
  std::string prefix = folder;
  // The separator is added only when missing, so "dir" and "dir/" give the same target; an empty
  // folder leaves bare file names.
  if (!prefix.empty() && prefix.back() != platform::kPathSeparator) {
    prefix += platform::kPathSeparator;
  }
  for (const EngineLibrary& library : EngineLibraries()) {
    const std::string target = prefix + library.file_name;
    if (platform::FileExists(target)) continue;
    const platform::Resource* resource = resources.Find(kEngineResourceType, library.resource_name);
    // A missing resource stops the loop with the libraries earlier in the order already written.
    if (resource == nullptr) {
      throw std::runtime_error(std::string("The program carries no resource ") +
                               kEngineResourceType + " \"" + library.resource_name +
                               "\" to write \"" + target + "\" from");
    }
    WriteNewFile(target, resource->data);
  }
}

}  // namespace atualiza::app

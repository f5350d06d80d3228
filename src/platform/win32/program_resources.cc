// The program's own resources on Windows, read through the system's resource calls (see
// program_resources.h). Other files' resources are read by the portable reader in resources.cc.
#include "platform/win32/program_resources.h"

#include <string>

#include "platform/win32/text.h"

namespace atualiza::platform::win32 {
namespace {

// A type or name as the enumeration hands it over: a number in the low word of the pointer
// (IS_INTRESOURCE) or a zero-terminated text that lives only during the callback.
ResourceId IdOf(LPCWSTR id) {
  if (IS_INTRESOURCE(id)) return ResourceId(static_cast<std::uint16_t>(LOWORD(id)));
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return ResourceId(std::u16string_view(reinterpret_cast<const char16_t*>(id)));
}

struct Walk {
  HMODULE module;
  std::vector<Resource> found;
};

BOOL CALLBACK OnLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                         LONG_PTR param) {
  Walk& walk = *reinterpret_cast<Walk*>(param);
  HRSRC info = ::FindResourceExW(module, type, name, language);
  if (info == nullptr) return TRUE;
  HGLOBAL loaded = ::LoadResource(module, info);
  const DWORD size = ::SizeofResource(module, info);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr && size != 0) return TRUE;
  walk.found.push_back(
      {IdOf(type), IdOf(name), language, std::string_view(static_cast<const char*>(data), size)});
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  ::EnumResourceLanguagesW(module, type, name, OnLanguage, param);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR param) {
  ::EnumResourceNamesW(module, type, OnName, param);
  return TRUE;
}

}  // namespace

std::vector<Resource> ProgramModuleResources() {
  Walk walk{::GetModuleHandleW(nullptr), {}};
  // Fails with ERROR_RESOURCE_DATA_NOT_FOUND for an executable without resources: none found.
  ::EnumResourceTypesW(walk.module, OnType, reinterpret_cast<LONG_PTR>(&walk));
  return std::move(walk.found);
}

}  // namespace atualiza::platform::win32

// The version reader (version_info.h, through resources.h) against the system's own version
// queries on the same files: GetFileVersionInfoSizeW and GetFileVersionInfoW for the block,
// VerQueryValueW for its root block (the fixed file information the version label is made from).
#include <windows.h>
// windows.h's macros CreateFile and DeleteFile would rename the platform layer's functions.
#undef CreateFile
#undef DeleteFile

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/resources.h"
#include "platform/version_info.h"
#include "platform/win32/text.h"

namespace atualiza::platform {
namespace {

const std::string kFixtures = ATUALIZA_PE_FIXTURES;
const std::string kHandMade = ATUALIZA_TEST_DATA_DIR "/pe/";
const std::string kSystem = "C:/windows/system32/";

// A version block as the system reads it, and its root block when that is whole fixed file
// information (VerQueryValueW answers whatever stands there, signature or not).
struct SystemVersion {
  // The block's own length (its first field): the system leaves room of its own after it.
  std::string block;
  std::optional<VS_FIXEDFILEINFO> fixed;
};

std::optional<SystemVersion> ReadWithTheSystem(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  if (size > (DWORD{1} << 24)) {
    ADD_FAILURE() << path << ": the system asks for " << size << " bytes";
    return std::nullopt;
  }
  std::vector<DWORD> buffer((size + 3) / 4);  // aligned for the system's structures
  if (!::GetFileVersionInfoW(wide.c_str(), 0, size, buffer.data())) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t length = std::min<std::size_t>(bytes[0] | (bytes[1] << 8), size);
  SystemVersion version{std::string(reinterpret_cast<const char*>(bytes), length), std::nullopt};

  void* root = nullptr;
  UINT root_size = 0;
  if (::VerQueryValueW(buffer.data(), L"\\", &root, &root_size) &&
      root_size >= sizeof(VS_FIXEDFILEINFO) &&
      static_cast<const VS_FIXEDFILEINFO*>(root)->dwSignature == 0xFEEF04BD) {
    version.fixed = *static_cast<const VS_FIXEDFILEINFO*>(root);
  }
  // The empty sub-block is the root block too (the updater's own query passes it).
  void* empty = nullptr;
  UINT empty_size = 0;
  const BOOL empty_found = ::VerQueryValueW(buffer.data(), L"", &empty, &empty_size);
  EXPECT_EQ(empty_found != FALSE, root != nullptr) << path;
  EXPECT_EQ(empty, root) << path;
  return version;
}

void ExpectSameFixedInformation(const VS_FIXEDFILEINFO& system, const FixedFileInfo& ours,
                                const std::string& path) {
  const struct {
    const char* name;
    DWORD system;
    std::uint32_t ours;
  } fields[] = {
      {"struct version", system.dwStrucVersion, ours.struct_version},
      {"file version (high)", system.dwFileVersionMS, ours.file_version_ms},
      {"file version (low)", system.dwFileVersionLS, ours.file_version_ls},
      {"product version (high)", system.dwProductVersionMS, ours.product_version_ms},
      {"product version (low)", system.dwProductVersionLS, ours.product_version_ls},
      {"flags mask", system.dwFileFlagsMask, ours.file_flags_mask},
      {"flags", system.dwFileFlags, ours.file_flags},
      {"OS", system.dwFileOS, ours.file_os},
      {"type", system.dwFileType, ours.file_type},
      {"subtype", system.dwFileSubtype, ours.file_subtype},
      {"date (high)", system.dwFileDateMS, ours.file_date_ms},
      {"date (low)", system.dwFileDateLS, ours.file_date_ls},
  };
  for (const auto& field : fields)
    EXPECT_EQ(field.system, field.ours) << path << ": " << field.name;
}

// Every file: whether it holds a version block, whether that block starts with whole fixed file
// information, and whether all of its version resources (one per language) carry the same
// numbers. A file with several languages is read by the system in the user's language, by our
// reader in the first one listed; kernel32.dll lists 36, Arabic first, all with the same numbers.
// The hand-made size_past_end.exe is left out: Wine asks for almost 4 GiB for it.
struct Case {
  std::string path;
  bool block;
  bool fixed;
  bool same_numbers_in_every_language;
};

const Case kCases[] = {
    {kFixtures + "/prog32.exe", true, true, true},
    {kFixtures + "/prog64.exe", true, true, true},
    {kFixtures + "/lib32.dll", true, true, true},
    {kFixtures + "/lib64.dll", true, true, true},
    {kFixtures + "/twelve.exe", true, true, true},
    {kFixtures + "/ten.exe", true, true, true},
    {kFixtures + "/zero.exe", true, true, true},
    {kFixtures + "/twolang.exe", true, true, false},
    {kFixtures + "/noversion32.exe", false, false, true},
    {kFixtures + "/noversion64.exe", false, false, true},
    {kHandMade + "valid.exe", true, true, true},
    {kHandMade + "valid64.exe", true, true, true},
    {kHandMade + "bad_signature.exe", true, false, true},
    {kHandMade + "value_too_short.exe", true, false, true},
    {kHandMade + "loop_to_root.exe", false, false, true},
    {kHandMade + "self_loop.exe", false, false, true},
    {kHandMade + "fan_out.exe", false, false, true},
    {kHandMade + "rva_past_end.exe", false, false, true},
    {kHandMade + "entry_count_huge.exe", false, false, true},
    {kHandMade + "truncated.exe", false, false, true},
    {kSystem + "kernel32.dll", true, true, true},
    {kSystem + "user32.dll", true, true, true},
    {kSystem + "comctl32.dll", true, true, true},
};

TEST(WindowsVersionInfo, TheSystemReadsTheSameBlocksAndNumbers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(FileExists(c.path));
    const std::optional<SystemVersion> system = ReadWithTheSystem(c.path);
    const std::optional<std::string> ours = ReadVersionInfo(c.path);
    ASSERT_EQ(system.has_value(), c.block);
    ASSERT_EQ(ours.has_value(), c.block);
    if (!c.block) continue;

    // The system's block is, byte for byte, the version resource of one of the file's languages
    // as our reader finds it.
    std::vector<const Resource*> languages;
    const ResourceSet resources = ResourceSet::FromFile(c.path);
    for (const Resource& r : resources.all()) {
      if (r.type == ResourceId(kResourceTypeVersion)) languages.push_back(&r);
    }
    ASSERT_FALSE(languages.empty());
    EXPECT_EQ(*ours, languages.front()->data);  // the first language listed
    const Resource* same = nullptr;
    for (const Resource* r : languages) {
      if (r->data.substr(0, system->block.size()) == system->block) same = r;
    }
    ASSERT_NE(same, nullptr) << "the system's block is none of the file's version resources";

    // Its fixed information, field by field.
    const std::optional<FixedFileInfo> fixed = QueryRootBlock(same->data);
    ASSERT_EQ(system->fixed.has_value(), c.fixed);
    ASSERT_EQ(fixed.has_value(), c.fixed);
    if (!c.fixed) continue;
    ExpectSameFixedInformation(*system->fixed, *fixed, c.path);

    // The numbers of the version label: the same whichever language is read, unless the file's
    // languages carry different ones.
    bool same_numbers = true;
    for (const Resource* r : languages) {
      const std::optional<FixedFileInfo> other = QueryRootBlock(r->data);
      same_numbers = same_numbers && other && other->file_version_ms == fixed->file_version_ms &&
                     other->file_version_ls == fixed->file_version_ls;
    }
    EXPECT_EQ(same_numbers, c.same_numbers_in_every_language);
    if (same_numbers) {
      const std::optional<FixedFileInfo> label = QueryRootBlock(*ours);
      ASSERT_TRUE(label.has_value());
      EXPECT_EQ(label->file_version_ms, system->fixed->dwFileVersionMS);
      EXPECT_EQ(label->file_version_ls, system->fixed->dwFileVersionLS);
    }
  }
}

}  // namespace
}  // namespace atualiza::platform

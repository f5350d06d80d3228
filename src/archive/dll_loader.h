// TZADLLLoader: the process's one holder of the extraction engine library. Components register
// as holders with a use count; the first acquire loads the engine (from DLLDirectory, beside the
// executable or through the system's library search), checks that it speaks interface 190 with
// a private version of at least 1900111, and the last release unloads it. DLL_Load keeps one
// count for as long as it is set, so the library stays loaded between extractions; an
// extraction takes one more for its whole run and another around ZE_Exec itself.
//
// One lock guards the holder list, the module and its entry points. It is not held while
// ZE_Exec runs: the use counts keep the module loaded, and the engine's callbacks may reach the
// loader again (a handler that sets DLL_Load of another component).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "platform/library.h"
#include "zipeng/zipeng.h"

namespace atualiza::archive {

// The engine's file name for a program of this word size: ZipEng64 for 64-bit programs,
// ZipEng190 for 32-bit ones, with the platform's shared-library extension.
std::string DefaultEngineName();

class TZADLLLoader final : public TZAEngineHolder {
 public:
  // The embedded-image versions: not looked up yet, and none.
  static constexpr int kEmbeddedUnknown = -99;
  static constexpr int kEmbeddedNone = -1;
  // The data resource that may carry a compressed engine image, and its size limits.
  static constexpr const char* kEmbeddedResourceName = "ZEResDll191";
  static constexpr std::size_t kEmbeddedMinSize = 50000;
  static constexpr std::size_t kEmbeddedMaxSize = 600000;

  TZADLLLoader() = default;
  ~TZADLLLoader() override;
  TZADLLLoader(const TZADLLLoader&) = delete;
  TZADLLLoader& operator=(const TZADLLLoader&) = delete;

  // The process's loader.
  static TZADLLLoader& Instance();

  // TZAEngineHolder.
  int Acquire(TCustomZipArchiver& component) override;
  void Release(TCustomZipArchiver& component) override;
  void Forget(TCustomZipArchiver& component) override;
  bool Holds(const TCustomZipArchiver& component) const override;
  std::int32_t Exec(TCustomZipArchiver& component, const ZE_CmdRec& command) override;
  void Abort(std::int32_t token) override;

  // What is loaded and why.
  bool IsLoaded() const;
  int UseCount(const TCustomZipArchiver& component) const;
  int HolderCount() const;
  std::int32_t Version() const;
  std::int32_t PrivateVersion() const;
  std::string EngineName() const;
  std::string Banner() const;
  std::string LastPath() const;
  int LastOsError() const;

  // The resources searched for an embedded engine image (the program's own unless a test hands
  // in a set; nullptr restores them). The set must outlive its use.
  void SetEmbeddedResources(const platform::ResourceSet* resources);

 private:
  struct Holder {
    const TCustomZipArchiver* component = nullptr;
    int count = 0;
  };

  Holder* FindHolder(const TCustomZipArchiver& component);
  const Holder* FindHolder(const TCustomZipArchiver& component) const;
  Holder& SlotFor(const TCustomZipArchiver& component);
  bool AnyHolds() const;

  // Loading: raise EZipArchiver 18 or 19 on failure.
  void Load(TCustomZipArchiver& component);
  bool LoadFile(const std::string& path);
  void Accept(TCustomZipArchiver& component);
  [[noreturn]] void RaiseLoadFailure(TCustomZipArchiver& component);
  bool LoadEmbedded(TCustomZipArchiver& component);
  int EmbeddedVersion();
  void Unload();
  void ClearEntryPoints();

  mutable std::recursive_mutex lock_;
  std::vector<Holder> holders_;
  int loads_in_progress_ = 0;
  platform::SharedLibrary module_;
  ZE_ExecFunc exec_ = nullptr;
  ZE_VersionFunc version_fn_ = nullptr;
  ZE_VersionFunc priv_version_fn_ = nullptr;
  ZE_AbortFunc abort_ = nullptr;
  ZE_NameFunc name_fn_ = nullptr;
  ZE_BannerFunc banner_fn_ = nullptr;
  ZE_NameFunc path_fn_ = nullptr;
  std::int32_t version_ = 0;
  std::int32_t private_version_ = 0;
  std::string name_ = DefaultEngineName();
  std::string banner_;
  std::string last_path_;
  int last_os_error_ = 0;
  std::string last_os_text_;
  int embedded_version_ = kEmbeddedUnknown;
  std::string embedded_temp_path_;  // the temporary engine file made from the embedded image
  const platform::ResourceSet* embedded_resources_ = nullptr;
};

}  // namespace atualiza::archive

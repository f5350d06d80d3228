/*
 * Loads the compression engine's shared library on demand and keeps it loaded while any component
 * holds it. Each component has a holder slot with a use count. Acquire raises the count and loads
 * the library when none is loaded and no load runs; Release lowers it and unloads once no slot
 * holds a count; Exec wraps one engine call in that pair. Load finds the library through
 * DLLDirectory, beside the executable, through the system search, or from a deflated copy in the
 * program's resources. One mutex guards all state, and reports run after it is released.
 */
#include "archive/dll_loader.h"

#include <zlib.h>

#include <exception>
#include <memory>
#include <utility>

#include "archive/message_table.h"
#include "common/zip_records.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace atualiza::archive {
namespace {

constexpr int kZAUnit = kUnitLoader;
// Holder slots grow by this many at a time, so the vector goes 0, 4, 8 rather than by the
// library's own growth.
constexpr int kHolderGrowth = 4;
// An engine image inflated from the program's resources never needs more than this.
constexpr std::size_t kMaxEmbeddedImage = std::size_t{64} << 20;

bool Diagnostics(const TCustomZipArchiver& component) {
  return component.Verbose() || component.Trace();
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = text[text.size() - suffix.size() + i];
    char b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Inflates raw deflate data into `out`, at most `limit` bytes; bytes after the end of the
// stream are ignored. False for damaged data or data that would pass the limit.
bool InflateRaw(std::string_view in, std::size_t limit, std::string& out) {
  z_stream zs{};
  // A window of -15 asks zlib for raw deflate data, with no zlib header or checksum.
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char chunk[1 << 15];
  int status = Z_OK;
  while (status == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    status = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = sizeof chunk - zs.avail_out;
    // Output that would pass the limit counts as damaged data, so a 64 MiB limit rejects an image
    // as soon as its size goes over that.
    if (out.size() + got > limit) {
      status = Z_DATA_ERROR;
      break;
    }
    out.append(chunk, got);
    if (status == Z_BUF_ERROR && zs.avail_in == 0) break;  // the data end before the stream
  }
  inflateEnd(&zs);
  // Only a stream that reached its end marker succeeds; truncated input stops with Z_BUF_ERROR and
  // returns false.
  return status == Z_STREAM_END;
}

}  // namespace

std::string DefaultEngineName() {
  // 64-bit builds look for "ZipEng64" and others look for "ZipEng190", each followed by the
  // platform's library extension.
  return std::string(sizeof(void*) == 8 ? "ZipEng64" : "ZipEng190") +
         platform::kSharedLibraryExtension;
}

TZADLLLoader& TZADLLLoader::Instance() {
  // This function-local static gives one loader per process, shared by every component.
  static TZADLLLoader loader;
  return loader;
}

TZADLLLoader::~TZADLLLoader() {
  std::lock_guard lock(lock_);
  Unload();
}

// --- Holders ---

TZADLLLoader::Holder* TZADLLLoader::FindHolder(const TCustomZipArchiver& component) {
  for (Holder& h : holders_) {
    if (h.component == &component) return &h;
  }
  return nullptr;
}

const TZADLLLoader::Holder* TZADLLLoader::FindHolder(const TCustomZipArchiver& component) const {
  for (const Holder& h : holders_) {
    if (h.component == &component) return &h;
  }
  return nullptr;
}

// Returns the component's existing slot; otherwise it reuses a slot emptied by a reset, and only
// then appends a new one.
TZADLLLoader::Holder& TZADLLLoader::SlotFor(const TCustomZipArchiver& component) {
  if (Holder* found = FindHolder(component)) return *found;
  for (Holder& h : holders_) {
    if (h.component == nullptr) {
      h = {&component, 0};
      return h;
    }
  }
  // Appending can move the holders, so a reference from SlotFor is valid only until the next slot
  // is added.
  if (holders_.size() == holders_.capacity()) holders_.reserve(holders_.size() + kHolderGrowth);
  holders_.push_back({&component, 0});
  return holders_.back();
}

bool TZADLLLoader::AnyHolds() const {
  for (const Holder& h : holders_) {
    if (h.component != nullptr && h.count > 0) return true;
  }
  return false;
}

// Returns the engine's interface version, or -1 when the library is not loaded, in which case the
// hold just taken is removed again.
int TZADLLLoader::Acquire(TCustomZipArchiver& component) {
  std::exception_ptr failure;
  bool loaded_now = false;
  std::string name;
  int result;
  {
    std::lock_guard lock(lock_);
    ++SlotFor(component).count;
    // A load starts only when nothing is loaded and no load is running; the counter keeps Release
    // and Forget from unloading during a load.
    if (!module_.is_loaded() && loads_in_progress_ == 0) {
      ++loads_in_progress_;
      try {
        Load(component);
        loaded_now = true;
      } catch (...) {
        failure = std::current_exception();
      }
      --loads_in_progress_;
    }
    if (failure || !module_.is_loaded()) {
      // Not loaded: either the load failed, or a handler reached here while another load of
      // this thread is still running. Either way this hold does not exist.
      if (Holder* h = FindHolder(component)) *h = {};
      result = -1;
    } else {
      result = version_;
    }
    name = name_;
  }
  // Reported outside the lock: the report runs the application's handlers and dialogs.
  if (failure) {
    // EZAException keeps its own code and show flag; any other exception is reported as
    // kMsgUnknownError and always shown.
    try {
      std::rethrow_exception(failure);
    } catch (const EZAException& e) {
      component.ReportError(e.what(), e.full_code(), e.show());
    } catch (const std::exception& e) {
      component.ReportError(UnknownErrorText(e), kMsgUnknownError, true);
    } catch (...) {
      component.ReportError(UnknownErrorText(), kMsgUnknownError, true);
    }
  } else if (loaded_now && Diagnostics(component)) {
    component.ReportInfo("#" + ZipFmtLoadStr(kMsgLoaded, {name}));
  }
  return result;
}

void TZADLLLoader::Release(TCustomZipArchiver& component) {
  bool unloaded = false;
  std::string name;
  {
    std::lock_guard lock(lock_);
    Holder* h = FindHolder(component);
    // A component with no slot or no count is ignored, so an extra Release does nothing.
    if (h == nullptr || h->count <= 0) return;
    if (--h->count == 0) *h = {};
    // The library is unloaded only when no load is running and no slot holds a count; the name is
    // copied so the report can run after the lock is released.
    if (loads_in_progress_ == 0 && !AnyHolds() && module_.is_loaded()) {
      name = name_;
      Unload();
      unloaded = true;
    }
  }
  if (unloaded && Diagnostics(component)) {
    try {
      component.ReportInfo("#" + ZipFmtLoadStr(kMsgUnloaded, {name}));
    } catch (const std::exception&) {
      // Releasing happens in cleanup, where a failing handler must not stop the rest.
    }
  }
}

void TZADLLLoader::Forget(TCustomZipArchiver& component) {
  std::lock_guard lock(lock_);
  Holder* h = FindHolder(component);
  if (h == nullptr) return;
  // This is read before the slot is reset, because the reset sets the count to zero.
  const bool held = h->count > 0;
  *h = {};
  // A component destroyed while still counted must not keep the library loaded for nobody.
  if (held && loads_in_progress_ == 0 && !AnyHolds()) Unload();
}

bool TZADLLLoader::Holds(const TCustomZipArchiver& component) const {
  return UseCount(component) > 0;
}

int TZADLLLoader::UseCount(const TCustomZipArchiver& component) const {
  std::lock_guard lock(lock_);
  const Holder* h = FindHolder(component);
  return h == nullptr ? 0 : h->count;
}

int TZADLLLoader::HolderCount() const {
  std::lock_guard lock(lock_);
  int n = 0;
  // Only slots in use with a positive count are counted; slots that were reset are skipped.
  for (const Holder& h : holders_) n += h.component != nullptr && h.count > 0;
  return n;
}

std::int32_t TZADLLLoader::Exec(TCustomZipArchiver& component, const ZE_CmdRec& command) {
  // A result of 0 or less means no usable engine, so the call fails without touching the library.
  if (Acquire(component) <= 0) return ZE_RESULT_FATAL;
  ZE_ExecFunc exec;
  {
    std::lock_guard lock(lock_);
    exec = exec_;
  }
  std::int32_t result;
  try {
    result = exec != nullptr ? exec(&command) : ZE_RESULT_FATAL;
  } catch (...) {
    result = ZE_RESULT_FATAL;
  }
  Release(component);
  return result;
}

void TZADLLLoader::Abort(std::int32_t token) {
  ZE_AbortFunc abort;
  {
    std::lock_guard lock(lock_);
    abort = abort_;
  }
  // The call happens outside the lock, like in Exec, so it does not wait on a running Exec.
  if (abort != nullptr) abort(token);
}

// --- State ---

bool TZADLLLoader::IsLoaded() const {
  std::lock_guard lock(lock_);
  return module_.is_loaded();
}

std::int32_t TZADLLLoader::Version() const {
  std::lock_guard lock(lock_);
  return version_;
}

std::int32_t TZADLLLoader::PrivateVersion() const {
  std::lock_guard lock(lock_);
  return private_version_;
}

std::string TZADLLLoader::EngineName() const {
  std::lock_guard lock(lock_);
  return name_;
}

std::string TZADLLLoader::Banner() const {
  std::lock_guard lock(lock_);
  return banner_;
}

std::string TZADLLLoader::LastPath() const {
  std::lock_guard lock(lock_);
  return last_path_;
}

int TZADLLLoader::LastOsError() const {
  std::lock_guard lock(lock_);
  return last_os_error_;
}

void TZADLLLoader::SetEmbeddedResources(const platform::ResourceSet* resources) {
  std::lock_guard lock(lock_);
  embedded_resources_ = resources;
  // A new resource set may hold a different engine, so the cached version is read again on next
  // use.
  embedded_version_ = kEmbeddedUnknown;
}

// --- Loading ---

void TZADLLLoader::Load(TCustomZipArchiver& component) {
  // Trailing separators are removed, so "dir/" and "dir" are treated the same.
  std::string dir = component.DLLDirectory();
  while (!dir.empty() && dir.back() == platform::kPathSeparator) dir.pop_back();

  // "><" means only the embedded engine is used, with no file search and no fallback.
  if (dir == "><") {
    // Only the engine carried inside the program.
    if (!LoadEmbedded(component)) {
      throw EZipArchiver(ZA_CODE(kMsgEngineLoadFailed), {ZipArg(DefaultEngineName())});
    }
    Accept(component);
    return;
  }
  if (!dir.empty()) {
    // A leading '.' is joined to the executable's folder by plain concatenation.
    if (dir[0] == '.') dir = platform::ExecutableFolder() + dir;
    if (EndsWithIgnoringCase(dir, platform::kSharedLibraryExtension)) {
      // It names the engine file itself.
      if (!LoadFile(dir)) RaiseLoadFailure(component);
      Accept(component);
      return;
    }
    // A folder inside a folder that does not exist counts as not given.
    if (!platform::FolderExists(platform::FolderPart(dir))) dir.clear();
  }

  std::string path;
  if (dir.empty()) {
    // The system's own search, which on the original platform starts at the executable's
    // folder; here that folder is tried first explicitly, since the dynamic linker skips it.
    const std::string beside = platform::ExecutableFolder() + DefaultEngineName();
    // When no copy is beside the executable, the bare name is passed to the system's search.
    path = platform::FileExists(beside) ? beside : DefaultEngineName();
  } else {
    // For example, "/opt/za" on a 64-bit build gives "/opt/za/ZipEng64" followed by the library
    // extension.
    path = dir + platform::kPathSeparator + DefaultEngineName();
  }
  if (!LoadFile(path)) {
    // LoadEmbedded calls LoadFile, which overwrites these fields, so the failure of the engine
    // file is saved here first.
    const int os_error = last_os_error_;
    const std::string os_text = last_os_text_;
    const std::string tried = last_path_;
    // The embedded copy is a fallback only when no DLLDirectory was given and its stored version
    // is at least ZE_MIN_PRIVATE_VERSION.
    if (component.DLLDirectory().empty() && EmbeddedVersion() >= ZE_MIN_PRIVATE_VERSION &&
        LoadEmbedded(component)) {
      Accept(component);
      return;
    }
    // The failure worth reporting is the engine file's, not the fallback's.
    last_os_error_ = os_error;
    last_os_text_ = os_text;
    last_path_ = tried;
    RaiseLoadFailure(component);
  }
  Accept(component);
}

bool TZADLLLoader::LoadFile(const std::string& path) {
  // Unload clears every entry point, so a symbol missing below leaves it and all later ones null.
  Unload();
  last_path_ = path;
  if (!module_.Load(path)) {
    last_os_error_ = module_.error_code();
    last_os_text_ = module_.error_text();
    return false;
  }
  last_os_error_ = 0;
  last_os_text_.clear();
  // Each entry point is looked up only when the ones before it exist.
  exec_ = reinterpret_cast<ZE_ExecFunc>(module_.Symbol("ZE_Exec"));
  if (exec_) version_fn_ = reinterpret_cast<ZE_VersionFunc>(module_.Symbol("ZE_Version"));
  if (version_fn_) {
    priv_version_fn_ = reinterpret_cast<ZE_VersionFunc>(module_.Symbol("ZE_PrivVersion"));
  }
  if (priv_version_fn_) abort_ = reinterpret_cast<ZE_AbortFunc>(module_.Symbol("ZE_Abort"));
  if (abort_) name_fn_ = reinterpret_cast<ZE_NameFunc>(module_.Symbol("ZE_Name"));
  if (name_fn_) banner_fn_ = reinterpret_cast<ZE_BannerFunc>(module_.Symbol("ZE_Banner"));
  if (banner_fn_) path_fn_ = reinterpret_cast<ZE_NameFunc>(module_.Symbol("ZE_Path"));
  // The versions, name and banner are read only when every entry point through ZE_Banner exists;
  // otherwise version_ stays 0 and Accept rejects the library.
  if (banner_fn_) {
    private_version_ = priv_version_fn_();
    version_ = version_fn_();
    // The engine fills at most ZE_NAME_CAPACITY UTF-16 units; the extra slot is zeroed so the name
    // always ends.
    char16_t name[ZE_NAME_CAPACITY + 1] = {};
    name_fn_(name, ZE_NAME_CAPACITY, 1);
    name[ZE_NAME_CAPACITY] = 0;
    // An empty name keeps whatever name_ held before.
    if (name[0] != 0) name_ = platform::Utf16ToUtf8(name);
    const char* banner = banner_fn_();
    banner_ = banner != nullptr ? banner : "";
  }
  return true;
}

void TZADLLLoader::Accept(TCustomZipArchiver& component) {
  // The library is kept only when the interface version matches exactly and the private version
  // reaches the minimum; otherwise it is unloaded and kMsgEngineOld is raised.
  if (version_ == ZE_INTERFACE_VERSION && private_version_ >= ZE_MIN_PRIVATE_VERSION) return;
  const std::string name = name_;
  Unload();
  if (Diagnostics(component)) component.ReportInfo("#" + ZipFmtLoadStr(kMsgEngineOld, {name}));
  throw EZipArchiver(ZA_CODE(kMsgEngineOld), {ZipArg(name)});
}

void TZADLLLoader::RaiseLoadFailure(TCustomZipArchiver& component) {
  // The diagnostic line gives the OS error code, text and path; the exception carries the
  // formatted path plus the OS text on its own line.
  if (Diagnostics(component)) {
    component.ReportInfo("#" + ZipFmtLoadStr(kMsgLoadError, {std::int64_t{last_os_error_},
                                                             last_os_text_, last_path_}));
  }
  throw EZipArchiver(ZA_CODE(kMsgEngineLoadFailed),
                     ZipFmtLoadStr(kMsgEngineLoadFailed, {last_path_}) + "\n" + last_os_text_);
}

int TZADLLLoader::EmbeddedVersion() {
  // The answer is cached until SetEmbeddedResources resets it; a resource missing or sized outside
  // the min and max bounds counts as kEmbeddedNone.
  if (embedded_version_ == kEmbeddedUnknown) {
    const platform::ResourceSet& set =
        embedded_resources_ != nullptr ? *embedded_resources_ : platform::ProgramResources();
    const platform::Resource* found =
        set.Find(platform::kResourceTypeRcData, kEmbeddedResourceName);
    if (found != nullptr && found->data.size() >= kEmbeddedMinSize &&
        found->data.size() < kEmbeddedMaxSize) {
      // The resource's first four bytes, read little-endian, are its version; the rest is the
      // deflated image.
      embedded_version_ = static_cast<int>(zip::Le32(found->data.data()));
    } else {
      embedded_version_ = kEmbeddedNone;
    }
  }
  return embedded_version_;
}

bool TZADLLLoader::LoadEmbedded(TCustomZipArchiver& component) {
  if (EmbeddedVersion() == kEmbeddedNone) return false;
  const platform::ResourceSet& set =
      embedded_resources_ != nullptr ? *embedded_resources_ : platform::ProgramResources();
  const platform::Resource* found = set.Find(platform::kResourceTypeRcData, kEmbeddedResourceName);
  if (found == nullptr) return false;
  std::string image;
  // The four version bytes are skipped; inflating fails on damaged data or an image over
  // kMaxEmbeddedImage.
  if (!InflateRaw(found->data.substr(4), kMaxEmbeddedImage, image)) return false;

  const std::string folder =
      component.TempDir().empty() ? platform::TempFolder() : component.TempDir();
  std::string path;
  try {
    platform::File file = platform::File::CreateTemporary(folder, "ZE_");
    path = file.path();
    file.Write(image);
    file.Close();
  } catch (const std::exception&) {
    // The partial file is deleted only if CreateTemporary had already given it a path.
    if (!path.empty()) platform::DeleteFile(path);
    return false;
  }
  if (!LoadFile(path)) {
    platform::DeleteFile(path);
    return false;
  }
  // The path is kept so that Unload deletes this temporary copy.
  embedded_temp_path_ = path;
  return true;
}

void TZADLLLoader::ClearEntryPoints() {
  exec_ = nullptr;
  version_fn_ = nullptr;
  priv_version_fn_ = nullptr;
  abort_ = nullptr;
  name_fn_ = nullptr;
  banner_fn_ = nullptr;
  path_fn_ = nullptr;
  // The versions are reset to 0 along with the pointers, so a later Acquire or Accept never sees
  // an old engine's version.
  version_ = 0;
  private_version_ = 0;
}

void TZADLLLoader::Unload() {
  // The library is released before its temporary file is deleted, so the file is no longer mapped
  // when it is removed.
  module_.Release();
  ClearEntryPoints();
  if (!embedded_temp_path_.empty()) {
    platform::DeleteFile(embedded_temp_path_);
    embedded_temp_path_.clear();
  }
}

}  // namespace atualiza::archive

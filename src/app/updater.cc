#include "app/updater.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "app/engine_libraries.h"
#include "app/error_text.h"
#include "app/list_records.h"
#include "app/unit_global.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "ui/progress_bar.h"

namespace atualiza::app {
namespace {

std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || folder.back() != platform::kPathSeparator) {
    folder += platform::kPathSeparator;
  }
  return folder;
}

// A name from the update list becomes a file name in the updater's folder. One that would lead
// out of it (a separator of either platform, a parent reference) is refused, so a hostile list
// cannot make the updater write or delete files elsewhere.
void CheckProgramName(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == ".." ||
      name.find('\0') != std::string::npos) {
    throw std::runtime_error("program name '" + name + "' names a path, not a file");
  }
}

}  // namespace

Updater::Updater(UpdaterHost& host, std::vector<std::string> arguments, std::string folder)
    : host_(host),
      arguments_(std::move(arguments)),
      folder_(folder.empty() ? platform::ExecutableFolder() : WithTrailingSeparator(folder)),
      custom_folder_(!folder.empty()),
      settings_(BuiltInConnectionSettings()) {
  archive::SetArchiveUserInterface(host_.ArchiveHooks());
  ApplyStoredDesign();
}

Updater::~Updater() = default;

const std::string& Updater::Argument(int index) const {
  static const std::string kMissing;
  return index >= 1 && static_cast<std::size_t>(index) <= arguments_.size() ? arguments_[index - 1]
                                                                            : kMissing;
}

void Updater::ApplyStoredDesign() {
  net_ftp_.SetIPVersion(net::Net_IPv4);
  net_ftp_.SetAutoLogin(true);
  net_ftp_.SetCompressor(&net_compressor_);
  net_ftp_.SetTransferType(ftp::ftBinary);
  net_ftp_.ProxySettings().ProxyType = ftp::fpcmNone;
  net_ftp_.ProxySettings().Port = 0;
  // A server that stops sending in the middle of a download must not freeze the updater for
  // ever: data connections give up after as long as the control connection waits for a reply.
  net_ftp_.SetTransferTimeout(ftp::TNetFTP::kDefaultReadTimeout);
  net_ftp_.OnWorkBegin = [this](net::TComponent*, net::TWorkMode, std::int64_t count_max) {
    NetFTP1WorkBegin(count_max);
  };
  net_ftp_.OnWork = [this](net::TComponent*, net::TWorkMode, std::int64_t) { NetFTP1Work(); };
  net_ftp_.OnWorkEnd = [this](net::TComponent*, net::TWorkMode) { NetFTP1WorkEnd(); };

  archive::TZipArchiver& zip = zip_archiver_;
  zip.BeginLoading();
  zip.SetName("ZipArchiver1");
  zip.SetOwnerName("fp");
  zip.SetAddOptions(0);
  using archive::TZAAddStoreExt;
  zip.SetAddStoreSuffixes(
      {archive::assGIF,  archive::assPNG, archive::assZ,   archive::assZIP,  archive::assZOO,
       archive::assARC,  archive::assLZH, archive::assARJ, archive::assTAZ,  archive::assTGZ,
       archive::assLHA,  archive::assRAR, archive::assACE, archive::assCAB,  archive::assGZ,
       archive::assGZIP, archive::assJAR, archive::assJPG, archive::assJPEG, archive::ass7Z,
       archive::assMP3,  archive::assWMV, archive::assWMA, archive::assDVR,  archive::assAVI});
  zip.SetConfirmErase(false);
  zip.SetDLL_Load(false);
  zip.SetExtrOptions({});
  zip.SetHowToDelete(archive::htdFinal);
  zip.SetKeepFreeOnAllDisks(0);
  zip.SetKeepFreeOnDisk1(0);
  zip.SetLanguageID(0);
  zip.SetMaxVolumeSizeKb(0);
  zip.SetNoReadAux(false);
  zip.SetSFXOptions(0);
  zip.SetSFXOverwriteMode(archive::ovrAlways);
  zip.SetSpanOptions({});
  zip.SetTrace(false);
  zip.SetUnattended(false);
  zip.SetVerbose(false);
  zip.SetWriteOptions({});
  // With the updater's folder given explicitly, the engine files live there too.
  if (custom_folder_) zip.SetDLLDirectory(folder_);
  zip.OnProgress = [this](archive::TCustomZipArchiver*, archive::TZAProgressDetails& details) {
    ZipArchiver1Progress(details);
  };
  zip.Loaded();
}

// --- Handlers --------------------------------------------------------------------------------

void Updater::Guarded(const std::function<void()>& handler) {
  ++handler_depth_;
  try {
    handler();
  } catch (const std::exception& error) {
    ShowError(error);
  } catch (...) {
    host_.ShowError(WithFullStop("Unknown error"));
  }
  --handler_depth_;
  if (handler_depth_ == 0 && terminate_pending_) {
    terminate_pending_ = false;
    host_.Terminate();
  }
}

void Updater::ShowError(const std::exception& error) {
  if (IsSilentAbort(error)) return;
  try {
    host_.ShowError(ErrorBoxText(error));
  } catch (...) {
    // A box that cannot be shown must not take the program down with it.
  }
}

void Updater::RequestTerminate() {
  if (handler_depth_ > 0) {
    terminate_pending_ = true;
  } else {
    host_.Terminate();
  }
}

void Updater::FormShow() {
  Guarded([this] {
    if (custom_folder_) {
      ExtractEngineLibraries(folder_, platform::ProgramResources());
    } else {
      ExtractEngineLibraries();
    }
    zip_archiver_.SetDLL_Load(true);
    host_.ShowVersionLabel(FileVersionLabel(platform::ExecutablePath()));
  });
}

void Updater::BitBtn1Click() {
  Guarded([this] {
    run_active_ = true;
    try {
      RunUpdate();
    } catch (...) {
      run_active_ = false;
      throw;
    }
    run_active_ = false;
  });
}

void Updater::Sistemas1Click() {
  Guarded([this] { RunInventory(); });
}

// --- The update run --------------------------------------------------------------------------

RunEnd Updater::RunUpdate() {
  // The program to start again goes through the ANSI code page, as the platform's start call
  // takes it: a character the code page lacks makes the file not found.
  const std::string restart_path =
      platform::FromUtf8(folder_ + Argument(1), platform::CodePage::kAnsi);

  host_.ClearLog();
  host_.SetButtonEnabled(false);
  net_ftp_.SetHost(settings_.host);
  net_ftp_.SetPort(settings_.port);
  net_ftp_.SetUsername(settings_.username);
  net_ftp_.SetPassword(settings_.password);
  net_ftp_.SetPassive(true);
  net_ftp_.CloseConnection();
  try {
    net_ftp_.OpenSession();
  } catch (const std::exception&) {
    host_.ShowMessage(kConnectionFailedText);
    host_.SetButtonEnabled(true);
    return RunEnd::kConnectionFailed;
  }

  // The list. Errors here are not caught: they end the run with the button disabled.
  const std::string list_path = folder_ + Argument(2);
  if (platform::FileExists(list_path)) platform::DeleteFile(list_path);
  const std::string list_name = platform::NamePart(list_path);
  net_ftp_.RetrieveFile(list_name, folder_ + list_name, false, false);
  std::vector<std::string> lines = ReadUpdateListFile(list_path);

  for (const std::string& line : lines) {
    if (!UpdateProgram(line)) return RunEnd::kPackageWithoutEntries;
  }

  net_ftp_.CloseConnection();
  lines.clear();
  host_.AddLogLine(kFinishedText);
  host_.SetButtonEnabled(true);
  StartRestartProgram(restart_path);
  RequestTerminate();
  return RunEnd::kComplete;
}

bool Updater::UpdateProgram(const std::string& line) {
  const UpdateListRecord record = ParseUpdateListRecord(line);
  const std::string base = folder_ + record.name;
  const std::string label = FileVersionLabel(base + ".exe");
  try {
    if (platform::FileExists(base + ".exe") && label != kNoVersionLabel &&
        label == record.version) {
      return true;
    }
    CheckProgramName(record.name);
    const std::string package = base + ".zip";
    if (platform::FileExists(package)) platform::DeleteFile(package);
    host_.AddLogLine(kDownloadingText + package);
    net_ftp_.RetrieveFile(record.name + ".zip", package, false, false);

    zip_archiver_.SetZipFileName(package);
    if (zip_archiver_.EntryCount() == 0) {
      host_.AddLogLine(kUnpackFailedText + package);
      return false;
    }
    zip_archiver_.SetExtrBaseDir(platform::CurrentDirectory());
    archive::TZAExtrOpts options = zip_archiver_.ExtrOptions();
    options.Include(archive::ExtrOverWrite);
    zip_archiver_.SetExtrOptions(options);
    // The program's own executable goes last: its version label is what tells the next run
    // that the program is current, so it changes only once every other entry is in place. A
    // package that fails half-way leaves the old label and is tried again in full.
    const std::string program = record.name + ".exe";
    Extract({"*.*"}, {program}, package);
    if (zip_archiver_.FindEntry(program) >= 0) Extract({program}, {}, package);
    platform::DeleteFile(zip_archiver_.ZipFileName());
  } catch (const std::exception&) {
    host_.AddLogLine(kDownloadFailedText + record.name);
  }
  return true;
}

void Updater::Extract(const std::vector<std::string>& masks,
                      const std::vector<std::string>& excluded, const std::string& package) {
  zip_archiver_.FSpecArgs() = masks;
  zip_archiver_.FSpecArgsExcl() = excluded;
  const int result = zip_archiver_.ExtractEntries();
  zip_archiver_.FSpecArgs().clear();
  zip_archiver_.FSpecArgsExcl().clear();
  // The component reports a failed extraction (a damaged entry, a full disk) by its result,
  // not by raising: such a package is a failure of its line and stays for the next run.
  if (result != 0) {
    throw std::runtime_error("extracting " + package + ": " + zip_archiver_.ErrorMessage());
  }
}

void Updater::StartRestartProgram(const std::string& ansi_restart_path) {
  const std::string path = platform::ToUtf8(ansi_restart_path, platform::CodePage::kAnsi);
  if (platform::FileExists(path)) platform::StartProcess(path);
}

// --- The inventory ---------------------------------------------------------------------------

std::string Updater::RunInventory() {
  host_.ClearLog();
  for (const std::string& path : ListFiles(folder_ + "*.exe")) {
    std::string label;
    try {
      label = FileVersionLabel(path);
    } catch (const std::exception&) {
      label = kNoVersionLabel;
    }
    host_.AddLogLine(InventoryLine(platform::NamePart(path), label));
  }
  std::string folder = host_.ChooseFolder(folder_);
  const std::string path = WithTrailingSeparator(folder) + kInventoryFileName;
  WriteInventoryFile(path, host_.LogLines());
  return path;
}

// --- Progress handlers -----------------------------------------------------------------------

void Updater::NetFTP1WorkBegin(std::int64_t work_count_max) {
  // The bar's range is a 32-bit integer: the count's low 32 bits, taken as signed.
  host_.ProgressBar().SetMaxValue(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(work_count_max)));
}

void Updater::NetFTP1Work() {
  host_.ProcessMessages();
  host_.ProgressBar().StepForward();
}

void Updater::NetFTP1WorkEnd() { host_.ProgressBar().SetPosition(0); }

void Updater::ZipArchiver1Progress(archive::TZAProgressDetails& details) {
  ui::TPxProgressBar& bar = host_.ProgressBar();
  switch (details.Kind()) {
    case archive::pkProgress:
      bar.SetPosition(details.TotalPercent());
      break;
    case archive::pkEndBatch:
      bar.SetPosition(0);
      break;
    case archive::pkTotalSize:
      bar.SetMaxValue(100);
      bar.SetPosition(1);
      bar.SetStep(1);
      break;
    default:
      break;
  }
  host_.ProcessMessages();
}

}  // namespace atualiza::app

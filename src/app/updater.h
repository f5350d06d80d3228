// The updater's logic without a window: the components it owns, the work done when the window is
// first shown, the update run behind the button "Atualiza", the executable inventory behind
// "Lista de executaveis", "Encerra", and the progress handlers that move the progress bar and keep
// the window alive during blocking work. A UpdaterHost supplies the window; the window program
// and atualiza-cli each supply their own.
//
// Everything runs on one thread. The progress handlers pump the host's messages, so menu
// commands and the close button can run in the middle of an update run; a request to end the
// program made while any handler is running takes effect only when the outermost one returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/connection_settings.h"
#include "app/updater_host.h"
#include "archive/progress_details.h"
#include "archive/zip_archiver.h"
#include "ftp/compressor.h"
#include "ftp/ftp.h"

namespace atualiza::app {

// How an update run ended (a run that an error stopped raises instead).
enum class RunEnd {
  kComplete,               // went through the whole list; the program was asked to end
  kConnectionFailed,       // connect or login failed; the button is enabled again
  kPackageWithoutEntries,  // a package could not be opened or was empty; the run stopped there
};

// The updater's own texts.
inline constexpr const char* kConnectionFailedText = "Erro ao tentar conexão com FTP";
inline constexpr const char* kDownloadingText = "Baixando: ";
inline constexpr const char* kUnpackFailedText = "Erro ao descompactar: ";
inline constexpr const char* kDownloadFailedText = "Falha ao baixar o arquivo: ";
inline constexpr const char* kFinishedText = "Terminado";
inline constexpr const char* kInventoryFileName = "update.txt";

class Updater {
 public:
  // `arguments` are the program's command-line arguments after its own name: the program to
  // start again after a complete run and the update list's file name (missing ones read as
  // empty). `folder` is the updater's folder with its trailing separator; by default the folder
  // of the running executable. With another folder the archive component also looks for the
  // engine there.
  Updater(UpdaterHost& host, std::vector<std::string> arguments, std::string folder = {});
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The server the update run logs in to (the compiled-in constants until set).
  void SetConnectionSettings(ConnectionSettings settings) { settings_ = std::move(settings); }
  const ConnectionSettings& Settings() const { return settings_; }

  const std::string& Folder() const { return folder_; }
  const std::string& Argument(int index) const;

  // --- The window's handlers. Each runs guarded: an error that leaves it goes to the host's
  // error box and never further. ---
  // First show: writes the engine files beside the updater, loads the engine, shows the label.
  void FormShow();
  // The update run.
  void BitBtn1Click();
  // The executable inventory.
  void Sistemas1Click();
  // "Encerra".
  void Encerra1Click() { RequestTerminate(); }

  // Asks the program to end: at once when no handler is running, else when the outermost one
  // returns (the close button goes through here too).
  void RequestTerminate();
  // Whether a handler is running (perhaps suspended in a message pump).
  bool Busy() const { return handler_depth_ > 0; }
  bool UpdateRunning() const { return run_active_; }

  // --- The work itself, unguarded: errors escape to the caller. ---
  // One update run. Raises what the run does not catch (errors while getting the list and in the
  // final disconnect); the button then stays disabled.
  RunEnd RunUpdate();
  // The inventory: lists the executables in the log and saves "update.txt" in a chosen folder.
  // Returns the path of the saved file.
  std::string RunInventory();

  // --- Progress handlers, wired to the components. ---
  void NetFTP1WorkBegin(std::int64_t work_count_max);
  void NetFTP1Work();
  void NetFTP1WorkEnd();
  void ZipArchiver1Progress(archive::TZAProgressDetails& details);

  // --- The components, owned for the updater's whole life. Declared in creation order, so they
  // are destroyed in reverse: the archive component first (it releases the engine), then the
  // compressor (an FTP session still open switches back to stream mode), then the FTP client
  // (closing a connection still open without QUIT). ---
  ftp::TNetFTP& NetFTP1() { return net_ftp_; }
  ftp::TNetCompressorZLib& NetCompressorZLib1() { return net_compressor_; }
  archive::TZipArchiver& ZipArchiver1() { return zip_archiver_; }

 private:
  // Runs `handler` with the handler count held; an escaping error reaches the error box.
  void Guarded(const std::function<void()>& handler);
  void ShowError(const std::exception& error);
  void ApplyStoredDesign();
  // Step 7: one line of the list. False when the run must stop (a package without entries).
  bool UpdateProgram(const std::string& line);
  // Extracts the package's entries matching `masks` but not `excluded` into the current
  // directory; raises when the component reports a failure.
  void Extract(const std::vector<std::string>& masks, const std::vector<std::string>& excluded,
               const std::string& package);
  void StartRestartProgram(const std::string& ansi_restart_path);

  UpdaterHost& host_;
  std::vector<std::string> arguments_;
  std::string folder_;
  bool custom_folder_ = false;
  ConnectionSettings settings_;

  ftp::TNetFTP net_ftp_;
  ftp::TNetCompressorZLib net_compressor_;
  archive::TZipArchiver zip_archiver_;

  int handler_depth_ = 0;
  bool run_active_ = false;
  bool terminate_pending_ = false;
};

}  // namespace atualiza::app

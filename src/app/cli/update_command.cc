// atualiza-cli update [--quiet] [--timeout MS] RESTART LIST: the updater's update run without a
// window. Log lines go to standard output as the window would add them, message-box texts to
// standard error; the archive component's questions are answered as an unattended run would (no
// prompt ever blocks). The server is the compiled-in one unless ATUALIZA_FTP_HOST,
// ATUALIZA_FTP_PORT, ATUALIZA_FTP_USER or ATUALIZA_FTP_PASSWORD say otherwise. --timeout sets how
// long connecting, waiting for a reply and waiting for data may each take (a minute otherwise).
//
// Exit status: 0 complete, 3 connection failed, 4 package without entries, 1 an error stopped
// the run (its text on standard error), 2 bad usage.
//
// When standard error is a terminal, each download and extraction shows one line of progress
// (bytes so far, the total when known, the rate), redrawn in place; --quiet turns it off.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli/amounts.h"
#include "app/cli/command.h"
#include "app/engine_libraries.h"
#include "app/error_text.h"
#include "app/headless_host.h"
#include "app/updater.h"

namespace atualiza::cli {
namespace {

// One line on standard error for the running download or extraction, redrawn at most ten times a
// second and closed with a line break when the step ends.
class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressDisplay(std::ostream& out) : out_(out) {}

  void Begin(std::string what) {
    what_ = std::move(what);
    start_ = Clock::now();
    last_draw_ = Clock::time_point{};
    done_ = 0;
    total_ = 0;
    open_ = true;
  }
  void Update(std::int64_t done, std::int64_t total) {
    if (!open_) return;
    done_ = done;
    total_ = total;
    auto now = Clock::now();
    if (now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    Draw(now);
  }
  void End() {
    if (!open_) return;
    Draw(Clock::now());
    out_ << '\n' << std::flush;
    open_ = false;
  }

 private:
  void Draw(Clock::time_point now) {
    std::string line = what_ + " " + Amount(done_);
    if (total_ > 0) line += " of " + Amount(total_);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (seconds > 0.05) {
      char rate[32];
      std::snprintf(rate, sizeof rate, ", %.1f MiB/s",
                    static_cast<double>(done_) / (1024 * 1024) / seconds);
      line += rate;
    }
    out_ << '\r' << line << "\x1b[K" << std::flush;
  }

  std::ostream& out_;
  std::string what_;
  Clock::time_point start_{};
  Clock::time_point last_draw_{};
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  bool open_ = false;
};

// Chains the progress display behind the updater's own progress handlers.
void AttachProgressDisplay(app::Updater& updater, ProgressDisplay& display) {
  ftp::TNetFTP& ftp = updater.NetFTP1();
  auto begin = ftp.OnWorkBegin;
  ftp.OnWorkBegin = [begin, &display](net::TComponent* sender, net::TWorkMode mode,
                                      std::int64_t count_max) {
    begin(sender, mode, count_max);
    if (mode == net::wmRead) display.Begin("download");
  };
  auto work = ftp.OnWork;
  ftp.OnWork = [work, &display](net::TComponent* sender, net::TWorkMode mode, std::int64_t count) {
    work(sender, mode, count);
    if (mode == net::wmRead) display.Update(count, 0);
  };
  auto end = ftp.OnWorkEnd;
  ftp.OnWorkEnd = [end, &display](net::TComponent* sender, net::TWorkMode mode) {
    end(sender, mode);
    if (mode == net::wmRead) display.End();
  };
  archive::TZipArchiver& zip = updater.ZipArchiver1();
  auto progress = zip.OnProgress;
  zip.OnProgress = [progress, &display](archive::TCustomZipArchiver* sender,
                                        archive::TZAProgressDetails& details) {
    progress(sender, details);
    switch (details.Kind()) {
      case archive::pkTotalSize:
        display.Begin("extract");
        display.Update(0, details.TotalSize());
        break;
      case archive::pkProgress:
        display.Update(details.TotalPosition(), details.TotalSize());
        break;
      case archive::pkEndBatch:
        display.End();
        break;
      default:
        break;
    }
  };
}

int RunUpdate(const std::vector<std::string>& arguments, CommandContext& context) {
  std::vector<std::string> args = arguments;
  const int timeout = TakeTimeoutOption(args);
  bool quiet = false;
  const std::vector<std::string> operands = OperandsAndSwitch(args, {"--quiet", "-q"}, quiet);
  if (operands.size() != 2) throw UsageError("expected the program to restart and the list");

  app::ConnectionSettings settings;
  try {
    settings = app::EffectiveConnectionSettings();
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }

  app::HeadlessHost host(&context.out, &context.err);
  app::Updater updater(host, operands);
  updater.SetConnectionSettings(settings);
  if (timeout > 0) {
    updater.NetFTP1().SetConnectTimeout(timeout);
    updater.NetFTP1().SetReadTimeout(timeout);
    updater.NetFTP1().SetTransferTimeout(timeout);
  }
  ProgressDisplay display(context.err);
  if (context.err_is_terminal && !quiet) AttachProgressDisplay(updater, display);

  // As when the window is first shown: the engine files beside the program, the engine loaded.
  // A failure there is reported and the run goes on (an extraction then reports its own).
  updater.FormShow();

  try {
    switch (updater.RunUpdate()) {
      case app::RunEnd::kComplete:
        return 0;
      case app::RunEnd::kConnectionFailed:
        return 3;
      case app::RunEnd::kPackageWithoutEntries:
        return 4;
    }
  } catch (const std::exception& e) {
    display.End();
    context.err << app::ErrorBoxText(e) << "\n";
    return 1;
  }
  return 1;
}

const CommandRegistrar kRegistrar({
    "update",
    "update [--quiet] [--timeout MS] RESTART LIST",
    "run the update run without a window: download LIST from the update server, update the "
    "programs it names, then start RESTART",
    RunUpdate,
});

}  // namespace
}  // namespace atualiza::cli

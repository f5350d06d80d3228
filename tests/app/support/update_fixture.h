// What the update-run tests share: an updater's folder with sample programs in it, a real FTP
// server from Debian serving an update list and packages made by Info-ZIP's zip, and a few
// readers for what the run leaves behind.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/connection_settings.h"
#include "app/support/program_run.h"
#include "ftp/support/real_ftp_server.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace atualiza::app::test_support {

using ftp::test_support::RealFtpServer;

// The sample programs the build makes (tools/sample_program), Windows executables on Windows.
inline std::string SampleProgram(const std::string& name) {
#ifdef _WIN32
  return std::string(ATUALIZA_SAMPLE_PROGRAMS) + "/" + name + ".exe";
#else
  return std::string(ATUALIZA_SAMPLE_PROGRAMS) + "/" + name;
#endif
}
inline const std::string kVersion10 = "sample_program_1_0";    // 1.0.0.0
inline const std::string kVersion11 = "sample_program_1_1";    // 1.1.0.0
inline const std::string kVersion215 = "sample_program_2_15";  // 2.15.3.120
inline const std::string kUnversioned = "sample_program_unversioned";

// Names as the system gives them: programs end in ".exe" on Windows, the engine's libraries are
// ".dll" files there and ".so" files elsewhere.
#ifdef _WIN32
inline const std::string kCliFile = "atualiza-cli.exe";
inline const std::string kEngine64File = "ZipEng64.dll";
#else
inline const std::string kCliFile = "atualiza-cli";
inline const std::string kEngine64File = "ZipEng64.so";
#endif

// A path as the system itself writes it (a program's current folder, say): "\" between the
// names on Windows, where the tests' own paths use "/".
inline std::string SystemPath(std::string path) {
#ifdef _WIN32
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

// Sets a variable of this process's environment, which the programs it starts inherit.
inline void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// One update-list line: the name in columns 1-50, the version from column 51.
inline std::string ListLine(const std::string& name, const std::string& version) {
  std::string line = name;
  if (line.size() < 50) line.append(50 - line.size(), ' ');
  return line + version;
}

// A file's bytes; empty when it is missing.
inline std::string ReadText(const std::string& path) { return atualiza::testing::ReadBytes(path); }

// The record a started sample program writes (<program>.ran), once it holds a whole line: the
// program creates the file before it writes the line, so the file alone says too little. Waits a
// bounded time; what the file holds then, empty when it never appeared.
inline std::string StartRecord(const std::string& path) {
  std::string text;
  atualiza::testing::WaitFor([&] {
    text = ReadText(path);
    return !text.empty() && text.back() == '\n';
  });
  return text;
}

// Bytes that do not compress: a package holding them is as large on the wire as on disk.
inline std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Runs the test with `folder` as the process's current directory, until it goes away.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentDirectory() { std::filesystem::current_path(previous_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

inline void CopyExecutable(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
}

// A package's entries: a name and where its bytes come from (a file to copy, or text).
struct PackageEntry {
  std::string name;
  std::string source_file;  // copied when set
  std::string text;         // else these bytes
};

enum class Compression { kDeflated, kStored };

// Makes `archive` from `entries` with Info-ZIP's zip (executable bits kept), staging them in
// `scratch` (emptied first). A Windows test program has Wine run the Linux zip.
inline void MakeZip(const std::string& archive, const std::vector<PackageEntry>& entries,
                    const std::string& scratch, Compression compression = Compression::kDeflated) {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X"};
  if (compression == Compression::kStored) argv.push_back("-0");
  const std::size_t archive_argument = argv.size();
  argv.push_back(archive);
  for (const PackageEntry& entry : entries) {
    const std::string path = scratch + "/" + entry.name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (!entry.source_file.empty()) {
      CopyExecutable(entry.source_file, path);
    } else {
      platform::WriteFileBytes(path, entry.text);
    }
    argv.push_back(entry.name);
  }
  std::filesystem::remove(archive);
  const ProgramRun result = RunLinuxTool(argv, scratch, {archive_argument});
  if (result.exit_code != 0) throw std::runtime_error("zip failed: " + result.out);
}

// A real server with the list and packages of one test.
class UpdateServer {
 public:
  explicit UpdateServer(RealFtpServer::Kind kind) : server_(RealFtpServer::Start(kind)) {}

  RealFtpServer& server() { return *server_; }
  // Where an updater finds the server, with its account.
  ConnectionSettings Settings() const {
    return {server_->host(), static_cast<std::uint16_t>(server_->port()), server_->user(),
            server_->password()};
  }

  void PutList(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    server_->PutFile(name, text);
  }
  void PutPackage(const std::string& name, const std::vector<PackageEntry>& entries) {
    const std::string archive = scratch_.path() + "/" + name + ".zip";
    MakeZip(archive, entries, scratch_.path() + "/staging");
    server_->PutFile(name + ".zip", ReadText(archive));
  }
  void PutRaw(const std::string& name, const std::string& bytes) { server_->PutFile(name, bytes); }

 private:
  std::unique_ptr<RealFtpServer> server_;
  atualiza::testing::Sandbox scratch_;
};

}  // namespace atualiza::app::test_support

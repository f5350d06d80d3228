// Writing entries into the destination folder safely: folders are opened one component at a
// time without following symbolic links, each entry goes to a temporary file beside its target,
// and only a checked file is renamed over the target (a rename replaces a symbolic link at the
// target instead of writing through it). A temporary file that is not committed is removed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/file_handle.h"
#include "platform/folder_handle.h"

namespace atualiza::engine {

// What is at a target name now.
struct TargetState {
  enum Kind { kNone, kFile, kFolder } kind = kNone;  // kFile: anything but a folder
  std::time_t mtime = 0;
};
TargetState InspectTarget(const platform::FolderHandle& folder, const std::string& base);

// Opens (with `create`, creating) the folder part of `relative` below `root`, refusing symbolic
// links and non-folders on the way. On success returns the folder and sets `base` to the last
// component; on failure returns a folder that is not open and sets `why`.
platform::FolderHandle OpenParent(const platform::FolderHandle& root, const std::string& relative,
                                  bool create, std::string* base, std::string* why);

class OutputFile {
 public:
  // `display` names the target in messages; `folder` must outlive the object.
  OutputFile(const platform::FolderHandle& folder, std::string base, std::string display);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file. Throws EntryError.
  void Create();
  void Write(const void* data, std::size_t size);
  // The permission bits the temporary file has; false when they cannot be read.
  bool Permissions(std::uint32_t* permissions) const;
  // Sets mode and modification time and renames the file over the target. Throws EntryError.
  void Commit(std::uint32_t mode, bool set_mode, std::time_t mtime);
  // Removes the temporary file (also done by the destructor when not committed).
  void Discard();

 private:
  const platform::FolderHandle& folder_;
  std::string base_;
  std::string display_;
  std::string temp_name_;
  platform::FileHandle file_;
  bool committed_ = false;
};

}  // namespace atualiza::engine

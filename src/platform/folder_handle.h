// An open folder, for writing into a folder tree that someone else may also write to: every name
// given to a FolderHandle is one component resolved inside that folder, and none of its calls
// follows a symbolic link at that name. Walking a path one OpenFolder at a time therefore never
// leaves the tree through a link planted in it, and a file is created only where no entry of its
// name (a link included) exists yet.
//
// Like FileHandle, the calls cost the system call only and report failure as the OS error number
// (0 for success, <cerrno> numbering; see file_handle.h).
#pragma once

#include <string>

#include "platform/file_handle.h"

namespace atualiza::platform {

class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : native_(other.native_) { other.native_ = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Opens the folder at `path` (symbolic links followed, as for any path). ENOTDIR when it is
  // no folder.
  int Open(const std::string& path);
  bool is_open() const { return native_ >= 0; }
  void Close();
  // A second handle of the same folder, open independently of this one.
  int Duplicate(FolderHandle* copy) const;

  // Opens the folder `name` in this folder into `folder`. ENOTDIR when `name` is a symbolic link
  // (to a folder or not) or no folder; ENOENT when there is nothing of that name.
  int OpenFolder(const std::string& name, FolderHandle* folder) const;
  // Creates the folder `name` (all permissions less the creation mask). EEXIST when an entry of
  // that name exists, whatever it is.
  int CreateFolder(const std::string& name) const;
  // What is at `name`, a symbolic link itself rather than what it leads to. ENOENT when nothing.
  int Inspect(const std::string& name, EntryStatus* status) const;
  // Creates the new, empty file `name` for reading and writing (read and write permissions for
  // all, less the creation mask) into `file`. EEXIST when an entry of that name exists, a
  // symbolic link included (whether or not it leads anywhere): nothing is opened then.
  int CreateFile(const std::string& name, FileHandle* file) const;
  // Creates a new file as CreateFile does, named `prefix` followed by a text unique to the
  // process, the call and the moment ("<process>-<sequence>-<time>"), and sets `name` to the name
  // it got. A name already taken (a link planted there included) is never opened: the next one is
  // tried, and EEXIST comes back when 100 in a row were taken.
  int CreateUniqueFile(const std::string& prefix, FileHandle* file, std::string* name) const;
  // Renames `from` to `to`, both in this folder, replacing a file (or a symbolic link) at `to`.
  int Rename(const std::string& from, const std::string& to) const;
  // Removes the file (or symbolic link) `name`.
  int Remove(const std::string& name) const;

 private:
  int native_ = -1;
};

}  // namespace atualiza::platform

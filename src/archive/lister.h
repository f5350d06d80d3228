// The directory a component shows: a TZALister (one per assigned ZipFileName) owns a TZACenDir,
// which owns the TZAZipFile holding the records and keeps the visible list - the records in
// order, without directory-only entries unless UseDirOnlyEntries is set. EntryCount is the
// visible list's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/central.h"
#include "archive/work.h"

namespace atualiza::archive {

// One visible entry: the record it shows and the directory generation it belongs to.
struct TZACentralEntry {
  int record_index;
  std::uint32_t generation;
};

class TZALister;

class TZACenDir final : public TZACentralObserver {
 public:
  explicit TZACenDir(TZALister& lister) : lister_(lister) {}
  ~TZACenDir() override;

  // The archive object (created on first request).
  TZAZipFile& ZipFile();
  TZAZipFile* CurrentZipFile() const { return zip_file_.get(); }

  int Count() const { return static_cast<int>(entries_.size()); }
  int HiddenCount() const { return hidden_; }
  const TZACentralEntry& Entry(int index) const {
    return entries_[static_cast<std::size_t>(index)];
  }

  bool UseDirOnlyEntries() const { return use_dir_only_entries_; }
  void SetUseDirOnlyEntries(bool value) { use_dir_only_entries_ = value; }

  // Empties the visible list (fires OnDirUpdate).
  void Clear();
  // Builds the visible list again from the records (fires OnDirUpdate).
  void Rebuild();

  void CentralChanged(TZACentralChange change, std::int64_t value) override;

 private:
  void Consider(int record_index);

  TZALister& lister_;
  std::unique_ptr<TZAZipFile> zip_file_;
  std::vector<TZACentralEntry> entries_;
  int hidden_ = 0;
  bool use_dir_only_entries_ = false;
};

class TZALister final : public TZAWorkBase {
 public:
  enum State : std::uint8_t { kIdle = 0, kLoaded = 2 };

  explicit TZALister(TCustomZipArchiver& owner);

  // Empties the list and, for a non-empty name, opens the archive and reads its directory. A
  // missing file becomes the component's last error (123) without a dialog; other open errors
  // are reported with one. Errors while reading records raise EZipArchiver. Unless `quiet`,
  // OnDirUpdate fires at the end.
  void LoadDirectory(const std::string& archive_name, bool quiet);

  State LoadState() const { return state_; }
  TZACenDir& CenDir() { return cen_dir_; }

  int Count() const { return cen_dir_.Count(); }
  // Visible entry `index`; raises EZipArchiver 199 when outside the list.
  const TZAZRec& Entry(int index);
  std::string_view EntryName(int index);
  // Index in the visible list of the entry of that name (case ignored), or -1.
  int Find(std::string_view name);

  void SetUseDirOnlyEntries(bool value);
  void DropNameCaches();

  void Started() override;
  void Finished(bool good) override;
  void Cancel() override;

 private:
  int RecordIndexOf(int visible_index);

  TZACenDir cen_dir_;
  State state_ = kIdle;
};

}  // namespace atualiza::archive

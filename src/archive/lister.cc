/*
 * Keeps the visible entry list of a loaded archive. TZALister::LoadDirectory reads the central
 * directory through a TZAZipFile that TZACenDir creates on demand and observes. TZACenDir filters
 * each reported record into entries_, skipping dropped records and, unless they are enabled,
 * directory-only ones, and fires the owner's OnNewName and OnDirUpdate events. Visible indexes map
 * to record indexes through those entries.
 */
#include "archive/lister.h"

#include "archive/zip_archiver.h"

namespace atualiza::archive {
namespace {

constexpr int kZAUnit = kUnitLister;

}  // namespace

TZACenDir::~TZACenDir() {
  if (zip_file_) zip_file_->SetObserver(nullptr);
}

TZAZipFile& TZACenDir::ZipFile() {
  // Created on first use and kept for later loads; the observer link is set only here.
  if (!zip_file_) {
    zip_file_ = std::make_unique<TZAZipFile>(lister_.Owner());
    zip_file_->SetObserver(this);
  }
  return *zip_file_;
}

void TZACenDir::Clear() {
  entries_.clear();
  hidden_ = 0;
  TCustomZipArchiver& owner = lister_.Owner();
  if (owner.OnDirUpdate) owner.OnDirUpdate(&owner);
}

void TZACenDir::Consider(int record_index) {
  const TZAZRec& rec = zip_file_->Records()[static_cast<std::size_t>(record_index)];
  // A record that is both marked and dropped is left out entirely, not even counted in hidden_.
  if ((rec.status & (kStatusEditMark | kStatusEditDrop)) == (kStatusEditMark | kStatusEditDrop)) {
    return;
  }
  if (!use_dir_only_entries_ && rec.IsDirOnly()) {
    ++hidden_;
    return;
  }
  // Each entry keeps the zip file's generation at the time it was added.
  entries_.push_back({record_index, zip_file_->Generation()});
  TCustomZipArchiver& owner = lister_.Owner();
  // The new entry's visible index is the last one.
  if (owner.OnNewName) owner.OnNewName(&owner, Count() - 1);
}

void TZACenDir::Rebuild() {
  entries_.clear();
  hidden_ = 0;
  if (zip_file_) {
    entries_.reserve(static_cast<std::size_t>(zip_file_->Count()));
    for (int i = 0; i < zip_file_->Count(); ++i) Consider(i);
  }
  TCustomZipArchiver& owner = lister_.Owner();
  if (owner.OnDirUpdate) owner.OnDirUpdate(&owner);
}

void TZACenDir::CentralChanged(TZACentralChange change, std::int64_t value) {
  switch (change) {
    case TZACentralChange::kCleared:
      Clear();
      break;
    case TZACentralChange::kCapacity:
      entries_.reserve(static_cast<std::size_t>(value));
      break;
    case TZACentralChange::kAdded:
      Consider(static_cast<int>(value));
      break;
    case TZACentralChange::kDone:
      // Nothing to announce here: the lister fires OnDirUpdate once the directory is loaded,
      // and not at all for a quiet load.
      break;
  }
}

TZALister::TZALister(TCustomZipArchiver& owner) : TZAWorkBase(owner), cen_dir_(*this) {
  cen_dir_.SetUseDirOnlyEntries(owner.UseDirOnlyEntries());
}

void TZALister::LoadDirectory(const std::string& archive_name, bool quiet) {
  // Clearing fires OnDirUpdate even for a quiet load, and state_ stays idle unless the open
  // succeeds.
  cen_dir_.Clear();
  state_ = kIdle;
  if (!archive_name.empty()) {
    TZAZipFile& zip = cen_dir_.ZipFile();
    zip.SetFileName(archive_name);
    int result;
    try {
      result = zip.OpenArchive();
    } catch (...) {
      zip.Close();
      zip.SetFileName({});
      throw;
    }
    zip.Close();
    TCustomZipArchiver& owner = Owner();
    if (result >= 0) {
      owner.Options().zip_comment = zip.Comment();
      state_ = kLoaded;
    } else if (MessageIdOf(result) == kMsgInputMissing) {
      owner.SetLastError(LoadZipStr(result), result);
    } else {
      owner.ReportError(LoadZipStr(result), result, true);
    }
  }
  if (!quiet && Owner().OnDirUpdate) Owner().OnDirUpdate(&Owner());
}

int TZALister::RecordIndexOf(int visible_index) {
  if (visible_index < 0 || visible_index >= Count()) {
    // The message gets the bad index and the highest valid one.
    throw EZipArchiver(ZA_CODE(kMsgIndexRange),
                       {std::int64_t{visible_index}, std::int64_t{Count() - 1}});
  }
  return cen_dir_.Entry(visible_index).record_index;
}

const TZAZRec& TZALister::Entry(int index) {
  int record = RecordIndexOf(index);
  return cen_dir_.CurrentZipFile()->Records()[static_cast<std::size_t>(record)];
}

std::string_view TZALister::EntryName(int index) {
  int record = RecordIndexOf(index);
  return cen_dir_.CurrentZipFile()->DecodedName(record);
}

int TZALister::Find(std::string_view name) {
  TZAZipFile* zip = cen_dir_.CurrentZipFile();
  if (zip == nullptr) return -1;
  // Looks up the record by name, then scans the visible entries for it; a hidden or dropped record
  // gives -1.
  int record = zip->FindName(name);
  if (record < 0) return -1;
  for (int i = 0; i < Count(); ++i) {
    if (cen_dir_.Entry(i).record_index == record) return i;
  }
  return -1;
}

void TZALister::SetUseDirOnlyEntries(bool value) {
  cen_dir_.SetUseDirOnlyEntries(value);
  // The list is rebuilt at once from the records already read.
  cen_dir_.Rebuild();
}

void TZALister::DropNameCaches() {
  if (TZAZipFile* zip = cen_dir_.CurrentZipFile()) zip->DropNameCaches();
}

void TZALister::Started() {
  SetAbortCode(0);
  if (TZAZipFile* zip = cen_dir_.CurrentZipFile()) zip->SetAbortCode(0);
}

void TZALister::Finished(bool good) {
  (void)good;
  // The disk-span option follows the archive only after a successful load, and not when auxiliary
  // reading is off.
  if (state_ != kLoaded) return;
  TZAOptions& options = Options();
  if (options.no_read_aux) return;
  // Auxiliary details the archive dictates: whether it spans several parts.
  TZAZipFile* zip = cen_dir_.CurrentZipFile();
  if (zip != nullptr && zip->IsMultiPart()) {
    options.write_options.Include(zwoDiskSpan);
  } else {
    options.write_options.Exclude(zwoDiskSpan);
  }
}

void TZALister::Cancel() {
  TZAWorkBase::Cancel();
  if (TZAZipFile* zip = cen_dir_.CurrentZipFile()) zip->Cancel();
}

}  // namespace atualiza::archive

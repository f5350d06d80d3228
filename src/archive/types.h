// Sets, enumerations and event types of the archive component's published surface.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "archive/entry_names.h"
#include "archive/progress_details.h"

namespace atualiza::archive {

class TCustomZipArchiver;

// A set of enumeration values stored as bits (bit n = value n).
template <typename E, typename Bits = std::uint32_t>
class ZipSet {
 public:
  constexpr ZipSet() = default;
  constexpr ZipSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  static constexpr ZipSet FromBits(Bits bits) {
    ZipSet set;
    set.bits_ = bits;
    return set;
  }
  constexpr Bits bits() const { return bits_; }
  constexpr bool Contains(E e) const { return (bits_ >> static_cast<int>(e)) & 1; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr ZipSet& Include(E e) {
    bits_ = static_cast<Bits>(bits_ | (Bits{1} << static_cast<int>(e)));
    return *this;
  }
  constexpr ZipSet& Exclude(E e) {
    bits_ = static_cast<Bits>(bits_ & ~(Bits{1} << static_cast<int>(e)));
    return *this;
  }
  constexpr bool operator==(const ZipSet&) const = default;

 private:
  Bits bits_ = 0;
};

enum TZAExtrOpt : std::uint8_t {
  ExtrDirNames,
  ExtrOverWrite,
  ExtrFreshen,
  ExtrUpdate,
  ExtrTest,
  ExtrForceDirs,
  ExtrNTFS,
};
using TZAExtrOpts = ZipSet<TZAExtrOpt, std::uint8_t>;

// Why the engine skipped an entry (19 kinds).
enum TZASkipType : std::uint8_t {
  stOnFreshen,
  stNoOverwrite,
  stFileExists,
  stBadPassword,
  stBadName,
  stCompressionUnknown,
  stUnknownZipHost,
  stZipFileFormatWrong,
  stGeneralExtractError,
  stUser,
  stCannotDo,
  stNotFound,
  stNoShare,
  stNoAccess,
  stNoOpen,
  stDupName,
  stReadError,
  stSizeChange,
  stNothingToDo,
};
using TZASkipTypes = ZipSet<TZASkipType>;

enum TZASpanOpt : std::uint8_t {
  spNoVolumeName,
  spCompatName,
  spWipeFiles,
  spTryFormat,
  spAnyTime,
  spExactName,
};
using TZASpanOpts = ZipSet<TZASpanOpt, std::uint8_t>;

enum TZAWriteOpt : std::uint8_t {
  zwoDiskSpan,
  zwoZipTime,
  zwoForceDest,
};
using TZAWriteOpts = ZipSet<TZAWriteOpt, std::uint8_t>;

// File name suffixes that adding stores without compressing (27 kinds). assEXT stands for the
// extra suffixes listed in `ExtAddStoreSuffixes`.
enum TZAAddStoreExt : std::uint8_t {
  assGIF,
  assPNG,
  assZ,
  assZIP,
  assZOO,
  assARC,
  assLZH,
  assARJ,
  assTAZ,
  assTGZ,
  assLHA,
  assRAR,
  assACE,
  assCAB,
  assGZ,
  assGZIP,
  assJAR,
  assEXE,
  assEXT,
  assJPG,
  assJPEG,
  ass7Z,
  assMP3,
  assWMV,
  assWMA,
  assDVR,
  assAVI,
};
using TZAAddStoreExts = ZipSet<TZAAddStoreExt>;
// The suffix text of each TZAAddStoreExt ("" for assEXT).
const char* AddStoreSuffixText(TZAAddStoreExt ext);

enum TZADeleteOpts : std::uint8_t { htdFinal, htdAllowUndo };
enum TZASFXOverwriteMode : std::uint8_t { ovrConfirm, ovrAlways, ovrNever };

// Buttons of the component's dialogs, in the order their captions (messages 83-92) are listed.
enum TMsgDlgBtn : std::uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,  // captioned "CancelAll"
  mbNoToAll,
  mbYesToAll,
};
using TMsgDlgButtons = ZipSet<TMsgDlgBtn, std::uint16_t>;

// A stream handed to the engine in place of a file: bytes in memory with a position, the
// attributes and the MS-DOS date and time the engine asks for.
struct TZAPipe {
  std::string data;
  std::int64_t position = 0;
  std::uint32_t attributes = 0;
  std::uint32_t date_time = 0;
};

// Stream operations of the stream callback.
enum TZAStreamOp : std::uint8_t {
  zsoQuery = 0,  // size (into position), attributes, date and time
  zsoOpen = 1,   // the stream itself (into stream)
  zsoClose = 2,  // the engine is done with it
  zsoSeek = 3,   // position = offset, count = origin (0 begin, 1 current, 2 end)
  zsoRead = 4,   // count bytes into buffer
  zsoWrite = 5,  // count bytes from buffer
};

// Published event types. Sender is always the component.
using TNotifyEvent = std::function<void(TCustomZipArchiver* sender)>;
using TZAMessageEvent =
    std::function<void(TCustomZipArchiver* sender, int err_code, const std::string& err_msg)>;
using TZACheckTerminateEvent = std::function<void(TCustomZipArchiver* sender, bool& abort)>;
using TZADialogEvent = std::function<void(TCustomZipArchiver* sender, const std::string& title,
                                          std::string& msg, int& result, TMsgDlgButtons btns)>;
using TZAProgressEvent =
    std::function<void(TCustomZipArchiver* sender, TZAProgressDetails& details)>;
using TZANewNameEvent = std::function<void(TCustomZipArchiver* sender, int seq_no)>;
using TZABadNameEvent =
    std::function<void(TCustomZipArchiver* sender, const std::string& for_file, int error)>;
using TZACopyZippedOverwriteEvent = std::function<void(
    TCustomZipArchiver* sender, const std::string& for_file, bool& do_overwrite)>;
using TZACRC32ErrorEvent =
    std::function<void(TCustomZipArchiver* sender, const std::string& for_file,
                       std::uint32_t found_crc, std::uint32_t expected_crc, bool& do_extract)>;
using TZAExtractOverwriteEvent =
    std::function<void(TCustomZipArchiver* sender, const std::string& for_file, bool is_older,
                       bool& do_overwrite, int dir_index)>;
using TZAFileCommentEvent =
    std::function<void(TCustomZipArchiver* sender, const std::string& for_file,
                       std::string& file_comment, bool& is_changed)>;
using TZAFileExtraEvent = std::function<void(
    TCustomZipArchiver* sender, const std::string& for_file, std::string& data, bool& is_changed)>;
using TZAGetNextDiskEvent = std::function<void(TCustomZipArchiver* sender, int disk_seq_no,
                                               int disk_total, std::string& drive, bool& abort)>;
using TZAPasswordErrorEvent = std::function<void(
    TCustomZipArchiver* sender, bool is_zip_action, std::string& new_password,
    const std::string& for_file, std::uint32_t& repeat_count, TMsgDlgBtn& action)>;
using TZASetAddNameEvent = std::function<void(TCustomZipArchiver* sender, std::string& file_name,
                                              const std::string& ext_name, bool& is_changed)>;
using TZASetCompLevelEvent = std::function<void(
    TCustomZipArchiver* sender, const std::string& for_file, int& comp_level, bool& is_changed)>;
using TZASetExtNameEvent = std::function<void(TCustomZipArchiver* sender, std::string& file_name,
                                              const std::string& base_dir, bool& is_changed)>;
using TZASkippedEvent = std::function<void(TCustomZipArchiver* sender, const std::string& for_file,
                                           TZASkipType skip_type, int& ext_error)>;
using TZAStatusDiskEvent = std::function<void(TCustomZipArchiver* sender, int previous_disk,
                                              const std::string& volume_name, std::uint32_t status,
                                              std::uint32_t& answer)>;
using TZAStreamEvent = std::function<void(TCustomZipArchiver* sender, int operation, int number,
                                          std::string& data, bool& handled)>;
// The unpublished state-change event: the new state; setting `no_cursor` keeps the cursor.
using TZAStateChangeEvent =
    std::function<void(TCustomZipArchiver* sender, int new_state, bool& no_cursor)>;

}  // namespace atualiza::archive

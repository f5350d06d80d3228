/* The extraction engine's binary interface: the records the archive component and the engine
 * exchange, the engine's entry points, and the numbers that travel in them.
 *
 * The engine is a separately loaded shared library (ZipEng190.so for 32-bit x86 programs,
 * ZipEng64.so for x86-64 ones). The component fills a command record and calls ZE_Exec; while
 * that call runs the engine calls back through the main callback with a callback record for
 * progress, messages, questions and string requests, and the callback's 32-bit result is the
 * reply. Every callback comes on the calling thread (the engine may check and write a large
 * entry's content on a thread of its own, which never calls back and ends before ZE_Exec
 * returns).
 *
 * Plain C, usable from C and C++. All integers are little-endian. The calling convention is the
 * platform's C convention (cdecl on i386, the System V convention on x86-64).
 *
 * Layouts. On a 32-bit build every field is 4 bytes wide except the 64-bit sizes, and the offsets
 * are the fixed ones below (checked at compile time). On a 64-bit build the address fields
 * (owner window, caller token, callback addresses, stream descriptor, text addresses, stream
 * object and buffer) are 8 bytes wide and every field sits at its natural alignment:
 *
 *   ZE_CmdRec (32-bit: 76 bytes; 64-bit: 104 bytes)
 *     field              32-bit  64-bit
 *     owner_window          0       0   address
 *     caller                4       8   address
 *     interface_version     8      16
 *     callback             12      24   address
 *     stream_callback      16      32   address
 *     verbosity            20      40
 *     encoding             24      44
 *     streams              28      48   address
 *     code_page            32      56
 *     options              36      60
 *     password_req_count   40      64
 *     add_fields[7]        44      68   (adding operations only; 0 for extraction)
 *     check                72      96
 *
 *   ZE_CallbackRec (32-bit: 60 bytes; 64-bit: 72 bytes)
 *     field              32-bit  64-bit
 *     caller                0       0   address
 *     reserved              4       8
 *     is_add                8      12
 *     action               12      16
 *     wide                 16      20
 *     text1                20      24   address
 *     text2                24      32   address
 *     size                 28      40   64-bit
 *     written              36      48   64-bit
 *     arg1                 44      56
 *     arg2                 48      60
 *     arg3                 52      64
 *     check                56      68
 *
 *   ZE_StreamRec (32-bit: 48 bytes; 64-bit: 64 bytes)
 *     field              32-bit  64-bit
 *     caller                0       0   address
 *     reserved              4       8
 *     stream                8      16   address
 *     number               12      24
 *     operation            16      28   one byte
 *     buffer               20      32   address
 *     position             24      40   64-bit
 *     count                32      48
 *     attributes           36      52
 *     date_time            40      56
 *     check                44      60
 */
/* A run, as the host sees it (callbacks in order; [] = only when it applies):
 *   18 abort token (arg1)
 *   19 string requests: 0 archive, 5 and 6 the file-mask lists (index in arg3, until the
 *      reply 0), 3 destination folder (not when testing); 1 password at the first encrypted
 *      entry
 *   [8 message, then ZE_Exec returns a negative result: the archive cannot be read]
 *   4 total count (arg1 = size = entries selected), 5 total size (size = their bytes)
 *   per selected entry:
 *     1 new item (text1 = entry name, size = its size)
 *     [16 output name: text1 relative name, text2 destination; reply 1 with a new name]
 *     [12 overwrite question, when the file exists and ZE_OPT_OVERWRITE is not set]
 *     [10 password question, until a password fits or the repeat count runs out]
 *     2 progress (size = bytes since the last one), any number of times
 *     [11 CRC error] [8 message] [13 skipped: the entry was not written]
 *     1 with size -1 (the item ended)
 *   3 end of batch
 * Folder entries (with ZE_OPT_DIR_NAMES their folders are created) get no item callbacks.
 * An entry that fails is never half-written: its temporary file is removed and an existing file
 * of that name stays as it was. */

#ifndef ZIPENG_ZIPENG_H_
#define ZIPENG_ZIPENG_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version the command record carries and ZE_Version reports. */
#define ZE_INTERFACE_VERSION 190
/* The lowest private version the component accepts from ZE_PrivVersion. */
#define ZE_MIN_PRIVATE_VERSION 1900111
/* Check values: last field of each record. */
#define ZE_CMD_CHECK 0x03070505u
#define ZE_CALLBACK_CHECK 0x707
#define ZE_STREAM_CHECK 0x70B
/* ZE_Name's buffer holds this many UTF-16 units plus the terminating zero. */
#define ZE_NAME_CAPACITY 260

/* ---- Command record: what ZE_Exec is asked to do. --------------------------------------- */

/* Option flags (ZE_CmdRec.options). */
#define ZE_OPT_ALWAYS 0x20u     /* always set by the component */
#define ZE_OPT_EXTRACT 0x04u    /* extract the selected entries */
#define ZE_OPT_TEST 0x08u       /* check the selected entries, write nothing */
#define ZE_OPT_UPDATE 0x80u     /* only entries newer than the file, or missing files */
#define ZE_OPT_FRESHEN 0x100u   /* only entries newer than an existing file */
#define ZE_OPT_DIR_NAMES 0x200u /* keep the stored folders (else names lose them) */
#define ZE_OPT_OVERWRITE 0x400u /* replace existing files without asking */
#define ZE_OPT_NTFS 0x8000000u  /* NTFS times (no effect on this platform) */

/* Name encodings (ZE_CmdRec.encoding): how entry names are read. ZE_ENC_AUTO decides per entry:
 * the UTF-8 mark (flag bit 11), else a valid Unicode Path field, else the OEM code page for
 * names made on DOS hosts, else UTF-8 when the bytes are valid UTF-8 (Unix archivers), else
 * ANSI. */
#define ZE_ENC_AUTO 0
#define ZE_ENC_ANSI 1 /* Windows-1252 */
#define ZE_ENC_OEM 2  /* code page 850 */
#define ZE_ENC_UTF8 3
#define ZE_ENC_UPATH 4 /* the Unicode Path extra field when valid */

struct ZE_CallbackRec;
struct ZE_StreamRec;

/* The main callback and the stream callback: one argument, the record; the result is the
 * reply. */
typedef int32_t (*ZE_Callback)(struct ZE_CallbackRec* record);
typedef int32_t (*ZE_StreamCallback)(struct ZE_StreamRec* record);

/* The records' 32-bit layout keeps 64-bit fields on 4-byte boundaries, as the i386 System V
 * rules place them; 32-bit Windows compilers would align them to 8, so 32-bit builds pack the
 * records to 4 explicitly (64-bit builds keep natural alignment). The layout checks at the end
 * hold every build to the contract. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#pragma pack(push, 4)
#endif

typedef struct ZE_CmdRec {
  void* owner_window;        /* for the engine's own windows (unused here) */
  void* caller;              /* returned in every callback and stream record */
  int32_t interface_version; /* ZE_INTERFACE_VERSION */
  ZE_Callback callback;      /* main callback */
  ZE_StreamCallback stream_callback;
  int32_t verbosity;          /* -1 trace, 1 verbose, 0 quiet */
  int32_t encoding;           /* ZE_ENC_* */
  void* streams;              /* stream descriptor; NULL when working on files */
  int32_t code_page;          /* code page of the names, 0 = ANSI */
  uint32_t options;           /* ZE_OPT_* */
  int32_t password_req_count; /* how often a password is asked per entry (1..15) */
  int32_t add_fields[7];      /* adding operations only; 0 for extraction */
  uint32_t check;             /* ZE_CMD_CHECK */
} ZE_CmdRec;

/* ---- Callback record: one callback from the engine. -------------------------------------- */

/* Actions (ZE_CallbackRec.action). */
#define ZE_ACT_NEW_ITEM 1       /* text1 = entry, size = its size; size -1 = the item ended */
#define ZE_ACT_PROGRESS 2       /* size = bytes done since the last progress */
#define ZE_ACT_END_BATCH 3      /* the batch ended */
#define ZE_ACT_TOTAL_COUNT 4    /* arg1 = number of entries the batch will handle */
#define ZE_ACT_TOTAL_SIZE 5     /* size = bytes the batch will handle; a batch begins */
#define ZE_ACT_NEW_EXTRA 6      /* secondary task: arg1 = message id, size = its size */
#define ZE_ACT_EXTRA_PROGRESS 7 /* secondary task advanced by size */
#define ZE_ACT_MESSAGE 8        /* text1 = text, arg1 = ZE_MSG_* code (0 = information) */
#define ZE_ACT_SET_ADD_NAME 9   /* adding only */
#define ZE_ACT_PASSWORD 10      /* text1 = entry, arg1 = repeat count (in and out) */
#define ZE_ACT_CRC_ERROR 11     /* text1 = entry, arg1 = found CRC, arg2 = expected CRC */
#define ZE_ACT_OVERWRITE                                                                     \
  12                           /* text1 = file, arg1 = engine's default, arg2 = entry index, \
                                  arg3 = 2 when the existing file is not older, else 1 */
#define ZE_ACT_SKIPPED 13      /* text1 = entry, arg1 = ZE_MSG_* code, arg2 = ZE_SKIP_* + 1 */
#define ZE_ACT_SET_COMMENT 14  /* adding only */
#define ZE_ACT_SET_EXTRA 15    /* adding only */
#define ZE_ACT_EXTRACT_NAME 16 /* text1 = entry's output name, text2 = destination folder */
#define ZE_ACT_ABORT_TOKEN 18  /* arg1 = the token for ZE_Abort while ZE_Exec runs */
#define ZE_ACT_STRING 19       /* string request: arg1 = ZE_STR_*, arg3 = list index */

/* String request selectors (arg1 of ZE_ACT_STRING). */
#define ZE_STR_ARCHIVE 0 /* the archive's file name */
#define ZE_STR_PASSWORD 1
#define ZE_STR_ROOT_DIR 2
#define ZE_STR_EXTRACT_DIR 3 /* destination folder */
#define ZE_STR_COMMENT 4     /* archive comment, 8-bit, length in arg1 */
#define ZE_STR_FSPEC 5       /* file specification [arg3] */
#define ZE_STR_FSPEC_EXCL 6  /* excluded file specification [arg3] */
#define ZE_STR_STORE_SUFFIXES 7
#define ZE_STR_TEMP_DIR 8

/* Replies. For ZE_ACT_STRING: 1 = text1 holds the text (wide = 1: UTF-16, wide = 0: 8-bit
 * UTF-8); 0 = no such entry (lists; arg3 then holds the list's count); -5 = bad request.
 * For ZE_ACT_PASSWORD: 1 = text1 holds a password to try; 2 = none for this entry (skip it);
 * 3 = none for any entry (skip every encrypted entry from now on without asking).
 * For ZE_ACT_CRC_ERROR: 0 (nobody asked) or 3 = discard; 1 = "extract anyway", which this engine
 * does not do: a file that fails its check never replaces anything.
 * For ZE_ACT_OVERWRITE: 0 = follow the option flags, 1 = overwrite, 2 = keep the file.
 * For ZE_ACT_SKIPPED: 1 = stop the whole run, 0 = go on with the next entry.
 * For ZE_ACT_EXTRACT_NAME: 1 = text1 holds a new output name (relative to the destination).
 * Any action: -2 = abort the run (result ZE_RESULT_ABORTED); -4 = the answering side failed
 * (result ZE_RESULT_CALLBACK_FAILED); another negative value also ends the run (-2). */
#define ZE_REPLY_OK 0
#define ZE_REPLY_ABORT (-2)
#define ZE_REPLY_HANDLER_EXCEPTION (-4)
#define ZE_REPLY_BAD_RECORD (-5)

typedef struct ZE_CallbackRec {
  void* caller; /* ZE_CmdRec.caller */
  int32_t reserved;
  int32_t is_add;    /* 0: extraction */
  int32_t action;    /* ZE_ACT_* (the component reads the low 6 bits) */
  int32_t wide;      /* texts: non-zero = UTF-16 (uint16_t units), 0 = 8-bit (UTF-8) */
  const void* text1; /* zero-terminated, or NULL */
  const void* text2;
  int64_t size;
  int64_t written; /* bytes written so far in this batch */
  int32_t arg1;
  int32_t arg2;
  int32_t arg3;
  int32_t check; /* ZE_CALLBACK_CHECK */
} ZE_CallbackRec;

/* ---- Stream record: the stream callback (in-memory streams; the engine here works on files
 * and never calls it, the layout is fixed for the component's side). ----------------------- */
typedef struct ZE_StreamRec {
  void* caller;
  int32_t reserved;
  void* stream;
  int32_t number;
  uint8_t operation; /* 0 size/date/attributes, 1 get, 2 return, 3 seek, 4 read, 5 write */
  void* buffer;
  int64_t position; /* position, seek offset or size */
  int32_t count;    /* byte count; for a seek the origin (16-bit) */
  int32_t attributes;
  int32_t date_time;
  int32_t check; /* ZE_STREAM_CHECK */
} ZE_StreamRec;

#if UINTPTR_MAX == 0xFFFFFFFFu
#pragma pack(pop)
#endif

/* ---- Message codes (arg1 of ZE_ACT_MESSAGE and ZE_ACT_SKIPPED). --------------------------
 * The low 6 bits select the error; the component shows it as message 231 + that number
 * ("Good", "Cancelled", ... "Duplicate internal name"). Bits 8-10 give the class of the line
 * (ZE_MSGCLASS_*). This engine never sets bit 11 (which asks the component to put the error's
 * own text in front): its texts are complete sentences naming the entry and the numbers. */
#define ZE_MSG_GOOD 0
#define ZE_MSG_CANCELLED 1
#define ZE_MSG_ABORTED 2
#define ZE_MSG_CALLBACK_FAILED 3
#define ZE_MSG_NO_MEMORY 4
#define ZE_MSG_INVALID_STRUCTURE 5 /* entry data contradict the directory (CRC, sizes) */
#define ZE_MSG_FATAL 6
#define ZE_MSG_PASSWORD_FAILED 7
#define ZE_MSG_PASSWORD_CANCELLED 8
#define ZE_MSG_INVALID_ZIP 9 /* directory records unreadable or inconsistent */
#define ZE_MSG_NO_CENTRAL 10
#define ZE_MSG_UNEXPECTED_END 11 /* archive ends inside a record or entry */
#define ZE_MSG_PREMATURE_END 12  /* compressed data end before the declared size */
#define ZE_MSG_OPEN_ZIP 13
#define ZE_MSG_MULTI_PART 14
#define ZE_MSG_NOT_FOUND 15
#define ZE_MSG_INTERNAL 16
#define ZE_MSG_NOTHING_TO_DO 17
#define ZE_MSG_BAD_OPTIONS 18
#define ZE_MSG_TEMP_FILE 19
#define ZE_MSG_NO_PERMISSION 20
#define ZE_MSG_READ 21
#define ZE_MSG_CREATE 22
#define ZE_MSG_WRITE 23
#define ZE_MSG_SEEK 24
#define ZE_MSG_EMPTY_ZIP 25
#define ZE_MSG_BAD_NAME 26
#define ZE_MSG_ERROR 27
#define ZE_MSG_NOTHING_FOUND 28
#define ZE_MSG_WARNING 29
#define ZE_MSG_DELETE 30
#define ZE_MSG_IMPORT 31
#define ZE_MSG_SKIPPING 32 /* unsupported method or encryption */
#define ZE_MSG_LOCKED 33
#define ZE_MSG_ACCESS_DENIED 34
#define ZE_MSG_DUPLICATE 35
#define ZE_MSG_NUMBER_MASK 0x3F
#define ZE_MSGCLASS_INFO 0x000
#define ZE_MSGCLASS_WARNING 0x100
#define ZE_MSGCLASS_ERROR 0x200

/* Skip types (arg2 of ZE_ACT_SKIPPED is the type plus 1), in the component's order. */
#define ZE_SKIP_ON_FRESHEN 0   /* not newer than the existing file (freshen/update) */
#define ZE_SKIP_NO_OVERWRITE 1 /* an existing file was kept */
#define ZE_SKIP_FILE_EXISTS 2  /* a folder or other non-file is in the way */
#define ZE_SKIP_BAD_PASSWORD 3 /* no password given, or none fitted */
#define ZE_SKIP_BAD_NAME 4     /* the name would leave the destination, or is empty */
#define ZE_SKIP_COMPRESSION_UNKNOWN 5
#define ZE_SKIP_UNKNOWN_ZIP_HOST 6
#define ZE_SKIP_FORMAT_WRONG 7  /* headers or sizes contradict each other */
#define ZE_SKIP_GENERAL_ERROR 8 /* data failed their check (CRC) */
#define ZE_SKIP_USER 9
#define ZE_SKIP_CANNOT_DO 10 /* an encryption this engine does not know */
#define ZE_SKIP_NOT_FOUND 11
#define ZE_SKIP_NO_SHARE 12
#define ZE_SKIP_NO_ACCESS 13 /* the file or folder cannot be written */
#define ZE_SKIP_NO_OPEN 14
#define ZE_SKIP_DUP_NAME 15   /* the archive holds the name twice */
#define ZE_SKIP_READ_ERROR 16 /* the archive cannot be read at this entry */
#define ZE_SKIP_SIZE_CHANGE 17
#define ZE_SKIP_NOTHING_TO_DO 18

/* ---- Results of ZE_Exec. ------------------------------------------------------------------
 * Zero or more: the number of entries processed (files written, or checked with ZE_OPT_TEST).
 * Negative: the run ended early; -n names ZE_MSG_n (the component shows message 231 + n). */
#define ZE_RESULT_CANCELLED (-1)       /* ZE_Abort */
#define ZE_RESULT_ABORTED (-2)         /* a callback replied -2 or asked to stop */
#define ZE_RESULT_CALLBACK_FAILED (-3) /* a callback replied -4 */
#define ZE_RESULT_NO_MEMORY (-4)
#define ZE_RESULT_BAD_RECORD (-5) /* the command record is not one this engine reads */
#define ZE_RESULT_FATAL (-6)
#define ZE_RESULT_INVALID_ZIP (-9)
#define ZE_RESULT_NO_CENTRAL (-10)
#define ZE_RESULT_UNEXPECTED_END (-11)
#define ZE_RESULT_OPEN_ZIP (-13)
#define ZE_RESULT_MULTI_PART (-14)
#define ZE_RESULT_BAD_OPTIONS (-18)
#define ZE_RESULT_EMPTY_ZIP (-25)
#define ZE_RESULT_NOTHING_FOUND (-28)

/* ---- Entry points. ----------------------------------------------------------------------- */

/* The engine's build marks its definitions for export (from an ELF shared object, or a DLL);
 * users see plain declarations. */
#if defined(ZIPENG_BUILDING_ENGINE) && defined(_WIN32)
#define ZE_EXPORT __declspec(dllexport)
#elif defined(ZIPENG_BUILDING_ENGINE) && defined(__GNUC__)
#define ZE_EXPORT __attribute__((visibility("default")))
#else
#define ZE_EXPORT
#endif

/* Runs the command. Returns the number of entries processed or a ZE_RESULT_* value. */
ZE_EXPORT int32_t ZE_Exec(const ZE_CmdRec* command);
/* Asks the run that announced `token` (ZE_ACT_ABORT_TOKEN) to stop; it ends soon with
 * ZE_RESULT_CANCELLED. Safe from any thread; an unknown or finished token is ignored. The
 * result means nothing. */
ZE_EXPORT int32_t ZE_Abort(int32_t token);
/* ZE_INTERFACE_VERSION. */
ZE_EXPORT int32_t ZE_Version(void);
/* This build's private version (at least ZE_MIN_PRIVATE_VERSION). */
ZE_EXPORT int32_t ZE_PrivVersion(void);
/* Writes the engine's name into `buffer` (at most `capacity` units and a terminating zero):
 * UTF-16 when `wide` is non-zero (buffer of uint16_t), else 8-bit. Returns its length. */
ZE_EXPORT int32_t ZE_Name(void* buffer, int32_t capacity, int32_t wide);
/* A zero-terminated 8-bit banner, valid while the library is loaded. */
ZE_EXPORT const char* ZE_Banner(void);
/* Writes the full path of the engine's file, like ZE_Name. */
ZE_EXPORT int32_t ZE_Path(void* buffer, int32_t capacity, int32_t wide);

typedef int32_t (*ZE_ExecFunc)(const ZE_CmdRec*);
typedef int32_t (*ZE_AbortFunc)(int32_t);
typedef int32_t (*ZE_VersionFunc)(void);
typedef int32_t (*ZE_NameFunc)(void*, int32_t, int32_t);
typedef const char* (*ZE_BannerFunc)(void);

/* ---- Layout checks. ---------------------------------------------------------------------- */
#ifdef __cplusplus
#define ZE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
ZE_STATIC_ASSERT(sizeof(ZE_CmdRec) == 76, "command record is 76 bytes");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, caller) == 4, "caller at 4");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, interface_version) == 8, "version at 8");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, callback) == 12, "callback at 12");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, stream_callback) == 16, "stream callback at 16");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, verbosity) == 20, "verbosity at 20");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, encoding) == 24, "encoding at 24");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, streams) == 28, "streams at 28");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, code_page) == 32, "code page at 32");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, options) == 36, "options at 36");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, password_req_count) == 40, "password count at 40");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, add_fields) == 44, "adding fields at 44");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, check) == 72, "check at 72");
ZE_STATIC_ASSERT(sizeof(ZE_CallbackRec) == 60, "callback record is 60 bytes");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, is_add) == 8, "is_add at 8");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, action) == 12, "action at 12");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, wide) == 16, "wide at 16");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, text1) == 20, "text1 at 20");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, text2) == 24, "text2 at 24");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, size) == 28, "size at 28");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, written) == 36, "written at 36");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, arg1) == 44, "arg1 at 44");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, arg2) == 48, "arg2 at 48");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, arg3) == 52, "arg3 at 52");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, check) == 56, "check at 56");
ZE_STATIC_ASSERT(sizeof(ZE_StreamRec) == 48, "stream record is 48 bytes");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, stream) == 8, "stream at 8");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, number) == 12, "number at 12");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, operation) == 16, "operation at 16");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, buffer) == 20, "buffer at 20");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, position) == 24, "position at 24");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, count) == 32, "count at 32");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, attributes) == 36, "attributes at 36");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, date_time) == 40, "date-time at 40");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, check) == 44, "check at 44");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ZE_STATIC_ASSERT(sizeof(ZE_CmdRec) == 104, "64-bit command record is 104 bytes");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, callback) == 24, "callback at 24");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, streams) == 48, "streams at 48");
ZE_STATIC_ASSERT(offsetof(ZE_CmdRec, check) == 96, "check at 96");
ZE_STATIC_ASSERT(sizeof(ZE_CallbackRec) == 72, "64-bit callback record is 72 bytes");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, text1) == 24, "text1 at 24");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, size) == 40, "size at 40");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, arg1) == 56, "arg1 at 56");
ZE_STATIC_ASSERT(offsetof(ZE_CallbackRec, check) == 68, "check at 68");
ZE_STATIC_ASSERT(sizeof(ZE_StreamRec) == 64, "64-bit stream record is 64 bytes");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, operation) == 28, "operation at 28");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, position) == 40, "position at 40");
ZE_STATIC_ASSERT(offsetof(ZE_StreamRec, check) == 60, "check at 60");
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZIPENG_ZIPENG_H_ */

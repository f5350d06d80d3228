// Joining a split archive ("name.z01", "name.z02", ..., "name.zip") into one file before the
// engine sees it: the engine reads single-file archives only. The parts' bytes are copied in
// order (without the split marker at the start of the first part) and a new central directory
// follows them, with every entry's offset made relative to the joined file and its part number
// 0, and new end records (ZIP64 ones when the counts or offsets need them).
#pragma once

#include <string>

namespace atualiza::archive {

class TZAZipFile;

// Writes the joined archive for `zip`, whose directory has been read, into a new temporary file
// in `folder` and returns its path. Raises EZipArchiver naming the part or the entry that stops
// it; no file is left behind then.
std::string JoinArchiveParts(const TZAZipFile& zip, const std::string& folder);

}  // namespace atualiza::archive

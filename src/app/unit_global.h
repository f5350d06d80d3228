// The updater's shared text and file routines: version labels, wildcard listings and the two
// text helpers the list formats are built with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace atualiza::app {

// The label that stands for a missing or unreadable version.
inline constexpr const char* kNoVersionLabel = "0.0.0.0";

// The version label of a file: the four numbers of its fixed file version, each cut to its first
// two digits, joined with "." (2.15.3.120 gives "2.15.3.12"). Never fails: a missing file, a
// file without a version resource or an unreadable one gives "0.0.0.0".
std::string FileVersionLabel(const std::string& path);

// One component of a label: the number's decimal digits, cut to the first two.
std::string VersionComponent(unsigned number);

// Full paths of the entries matching a path with wildcards ("/opt/app/*.exe"), in the order the
// platform enumerates them; hidden entries and folders are left out. Empty when the folder does
// not exist.
std::vector<std::string> ListFiles(const std::string& mask);

// The text before the first "."; empty when there is no "." or the text starts with one.
std::string NameBeforeDot(std::string_view text);

// Removes leading and trailing characters whose code is 32 or less.
std::string TrimControls(std::string_view text);

// The trimmed text filled with `fill` towards `width` UTF-16 code units. Mode 0 fills on the
// left (right-aligned), mode 1 on the right (left-aligned), mode 2 puts half the fill on the left
// only. A longer text comes back whole; any other mode returns the trimmed text.
std::string PadText(std::string_view text, char16_t fill, int width, int mode);

}  // namespace atualiza::app

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zorvaku {

// Paths are bytes, their parts separated by '/'. No multi-byte encoding in
// use on Linux puts a '/' byte inside a character, so a byte-wise scan finds
// separators only.

// The part of path after its last '/'; the whole path when it holds none.
// The bytes are kept as they are, valid text or not.
std::string BaseName(const std::string& path);

// path cut after its last '/': the directory part with that '/' ("" when
// path holds none) and the name after it, as views into path.
std::pair<std::string_view, std::string_view> DirectoryAndName(std::string_view path);

// The directory the running program lies in, with its last '/'; "" when
// the system does not tell (no /proc).
std::string ProgramDirectory();

// The file list's full file name: directory, one '/' unless the directory
// already ends in one, then the name.
std::string FullFileName(const std::string& directory, const std::string& name);

// The name of piece number `piece` of a split: the number in plain decimal,
// directly followed by the source's base name. It has no directory part.
std::string PieceName(std::int64_t piece, const std::string& baseName);

}  // namespace zorvaku

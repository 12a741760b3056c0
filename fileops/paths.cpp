/*
 * Takes path strings apart and builds them by the separator character a convention names, and
 * names a split's pieces.
 */
#include "fileops/paths.h"

namespace zorvaku {

const PathConvention PosixPaths{'/'};

std::string BaseName(const std::string& path, const PathConvention& convention)
{
    const std::size_t last = path.rfind(convention.separator);
    // With no separator the whole path is the name; a path ending in one gives "".
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string FullFileName(const std::string& directory, const std::string& name, const PathConvention& convention)
{
    const bool endsInSeparator = !directory.empty() && directory.back() == convention.separator;
    // "a/" or "a" with "b" gives "a/b"; an empty directory gives "/b".
    return endsInSeparator ? directory + name : directory + convention.separator + name;
}

std::string PieceName(std::int64_t piece, const std::string& baseName)
{
    // Piece 3 of "x.bin" is "3x.bin".
    return std::to_string(piece) + baseName;
}

}  // namespace zorvaku

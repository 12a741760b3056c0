/*
 * Takes paths apart and puts names together by their bytes alone, searching for '/', and reads the
 * program's own location from /proc/self/exe.
 */
#include "fileops/system/paths.h"

#include <climits>

#include <unistd.h>

namespace zorvaku {

std::string BaseName(const std::string& path)
{
    const std::size_t last = path.rfind('/');
    // A path that ends in '/' gives an empty name.
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::pair<std::string_view, std::string_view> DirectoryAndName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string ProgramDirectory()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string directory(self, static_cast<std::size_t>(length));
    // Cut after the last '/', keeping it, so /usr/bin/prog gives /usr/bin/. A target with no '/'
    // gives npos + 1, which wraps to 0 and leaves "".
    return directory.erase(directory.rfind('/') + 1);
}

std::string FullFileName(const std::string& directory, const std::string& name)
{
    const bool endsInSeparator = !directory.empty() && directory.back() == '/';
    return endsInSeparator ? directory + name : directory + '/' + name;
}

std::string PieceName(std::int64_t piece, const std::string& baseName)
{
    // Piece 12 of movie.mkv is 12movie.mkv, with no padding on the number.
    return std::to_string(piece) + baseName;
}

}  // namespace zorvaku

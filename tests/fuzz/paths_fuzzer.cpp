// Fuzzes the path rules: base name, full file name and piece name. Besides
// running clean under the sanitizers, each result must have the shape its
// rule promises.
//
// Input: one byte giving the piece number's low bits, then the directory, a
// NUL byte, and the name.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fileops/system/paths.h"

using namespace zorvaku;

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool HasSeparator(const std::string& text)
{
    return text.find('/') != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = rest.find('\0');
    const std::string directory = rest.substr(0, cut);
    const std::string name = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    // The base name is a tail of the path with no separator in it.
    const std::string base = BaseName(directory);
    Check(EndsWith(directory, base));
    Check(!HasSeparator(base));
    Check(BaseName(base) == base);

    // The full file name is the directory, one separator unless it ends in
    // one already, and the name.
    const std::string full = FullFileName(directory, name);
    Check(full.compare(0, directory.size(), directory) == 0 && EndsWith(full, name));
    const bool added = full.size() > directory.size() + name.size();
    Check(full.size() == directory.size() + name.size() + (added ? 1 : 0));
    Check(added == (directory.empty() || directory.back() != '/'));
    if (added)
        Check(full[directory.size()] == '/');
    // A name with no separator comes back as the base name of the full file name.
    if (!HasSeparator(name))
        Check(BaseName(full) == name);

    // A piece name is the plain decimal number before the base name.
    const std::int64_t piece = std::int64_t{data[0]} * 7919;
    Check(PieceName(piece, base) == std::to_string(piece) + base);
    return 0;
}

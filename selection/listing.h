#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "selection/namelist.h"

namespace zorvaku {

// Orders names as a person orders numbered files: runs of digits compare by
// their value (2name before 10name), other bytes without regard to the case of
// ASCII letters; names equal in that sense fall back to plain byte order, so
// the order is total. Names are bytes; no encoding is assumed.
bool NaturalLess(std::string_view a, std::string_view b);

// The order of ListSubdirectories: without regard to the case of ASCII
// letters, then plain byte order, so that the order is total.
bool SubdirectoryLess(std::string_view a, std::string_view b);

// Where a list view stands in its rows: the row selected (-1: none) and the
// row first on screen.
struct ViewPlace {
    int selected = -1;
    int top = 0;
    bool operator==(const ViewPlace&) const = default;
};

// Where a view that stood at place in before stands once its rows are
// after, the same directory listed again, both in the order of less (a
// strict total order): the selected row is the row of the same name, or
// none when that name has gone; the first row on screen is the row of the
// same name, or where that name would stand (the first name after it), the
// last row at most. A name added or removed above them so moves neither the
// selection nor the rows a person was looking at. Binary searches: a
// hundred thousand names cost some forty comparisons.
ViewPlace PlaceAfterRelisting(const NameList& before, const NameList& after, ViewPlace place,
    bool (*less)(std::string_view, std::string_view));

// The names of the plain files in directory, in natural order: regular files
// and symbolic links to them, leaving out names that start with "." (hidden),
// directories, devices, FIFOs and sockets. A directory that cannot be read
// gives no names, and no error: the lists show what they can.
NameList ListPlainFiles(const std::string& directory);

// The names of the subdirectories of directory (and of links to directories),
// leaving out hidden ones, in name order without regard to letter case. A
// directory that cannot be read gives none.
NameList ListSubdirectories(const std::string& directory);

// What one reading of directory finds: its plain files as ListPlainFiles
// gives them, and its subdirectories as ListSubdirectories gives them. A
// directory of a hundred thousand entries is read once for both lists.
//
// When a reading ahead of directory waits (see ReadDirectoryAhead), it is
// taken instead: ListDirectory waits for it to end and gives what it found,
// provided the directory is still the one it read (same device and inode)
// and still has the modification time it had when that reading began, so
// that no entry was added, removed or renamed since. Otherwise directory is
// read now.
struct DirectoryListing {
    NameList files;
    NameList subdirectories;
};
DirectoryListing ListDirectory(const std::string& directory);

// Starts reading directory, as ListDirectory reads it, on a thread of its
// own, for the next ListDirectory of directory to take. The program reads
// its start directory so while its window is being built: with a hundred
// thousand entries that reading takes as long as building the window. One
// reading ahead waits at a time: starting another waits for the one before
// to end and drops it. A reading never taken is dropped when the program ends.
void ReadDirectoryAhead(const std::string& directory);

// The levels of an absolute path from the root down: "/home/u" gives "/",
// "/home" and "/home/u".
std::vector<std::string> DirectoryLevels(const std::string& directory);

}  // namespace zorvaku

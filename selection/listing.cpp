#include "selection/listing.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

unsigned char Folded(char c)
{
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// <0, 0 or >0 as a is before, level with or after b byte by byte, ASCII
// letters without regard to case.
int FoldedCompare(std::string_view a, std::string_view b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (Folded(a[i]) != Folded(b[i]))
            return Folded(a[i]) < Folded(b[i]) ? -1 : 1;
    }
    return (a.size() > b.size()) - (a.size() < b.size());
}

// <0, 0 or >0 as a is before, level with or after b in natural order, before
// the byte-order tie-break.
int NaturalCompare(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the runs' values: without leading zeros, the longer run
            // is the larger number; equally long runs compare digit by digit.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            std::size_t endA = i, endB = j;
            while (endA < a.size() && IsDigit(a[endA]))
                ++endA;
            while (endB < b.size() && IsDigit(b[endB]))
                ++endB;
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            if (const int order = a.substr(i, endA - i).compare(b.substr(j, endB - j)))
                return order;
            i = endA;
            j = endB;
            continue;
        }
        if (Folded(a[i]) != Folded(b[j]))
            return Folded(a[i]) < Folded(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    return (i < a.size()) - (j < b.size());
}

// The names in directory that are not hidden, of plain files (regular files
// and links to them) into files, of subdirectories (and links to them) into
// subdirectories, either of which may be null; one reading of the directory.
// When opened is not null, it gets the directory's status as it was opened,
// before any entry was read; false when it could not be opened.
bool ListEntries(const std::string& directory, NameList* files, NameList* subdirectories, struct stat* opened = nullptr)
{
    const Descriptor opening(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opening.IsOpen())
        return false;
    const int dirFd = opening.Get();
    if (opened && ::fstat(dirFd, opened) != 0)
        return false;
    // Entries come 256 KiB at a time: a big directory reads markedly faster
    // in such requests than in readdir's of 32 KiB. The buffer is left
    // uninitialised, so that a small directory touches little of it.
    constexpr std::size_t BufferSize = 256 * 1024;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
    ssize_t filled = 0;
    while ((filled = ::getdents64(dirFd, buffer.get(), BufferSize)) > 0) {
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            if (entry->d_name[0] == '.')
                continue;
            mode_t type = entry->d_type == DT_REG ? S_IFREG : entry->d_type == DT_DIR ? S_IFDIR : 0;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat status;
                if (::fstatat(dirFd, entry->d_name, &status, 0) == 0)
                    type = status.st_mode & S_IFMT;  // a link is followed to what it names
            }
            if (type == S_IFREG && files)
                files->Add(entry->d_name);
            else if (type == S_IFDIR && subdirectories)
                subdirectories->Add(entry->d_name);
        }
    }
    return true;
}

// Collects the first eight bytes put, as a big-endian number; zeros after
// fewer. A name's bytes are compared from the first, so the number of the
// first eight compares as they do, and a name that ends first compares low.
class KeyBytes {
public:
    bool Full() const { return count_ == 8; }
    void Put(unsigned char byte)
    {
        if (!Full()) {
            key_ = key_ << 8 | byte;
            ++count_;
        }
    }
    std::uint64_t Key()
    {
        while (!Full())
            Put(0);
        return key_;
    }

private:
    std::uint64_t key_ = 0;
    int count_ = 0;
};

// A sort key for NaturalLess (see NameList::Sort): the first eight bytes of
// a form of the name whose bytes compare as NaturalCompare compares names.
// Bytes other than digits are folded as there. A run of digits becomes '0',
// the number of its digits after leading zeros, and those digits: against
// another byte it then compares as any digit does, since no other byte lies
// between '0' and '9'; against another run, by the number of digits and then
// digit by digit, which is how NaturalCompare compares values. A run of 255
// digits or more (a file name has 255 bytes at most) ends the key, so that
// such runs tie and NaturalLess decides.
std::uint64_t NaturalKey(std::string_view name)
{
    KeyBytes key;
    for (std::size_t i = 0; i < name.size() && !key.Full();) {
        if (!IsDigit(name[i])) {
            key.Put(Folded(name[i++]));
            continue;
        }
        while (i < name.size() && name[i] == '0')
            ++i;
        std::size_t end = i;
        while (end < name.size() && IsDigit(name[end]))
            ++end;
        key.Put('0');
        if (end - i >= 255) {
            key.Put(255);
            break;
        }
        key.Put(static_cast<unsigned char>(end - i));
        for (; i < end; ++i)
            key.Put(static_cast<unsigned char>(name[i]));
    }
    return key.Key();
}

// A sort key for the subdirectories' order: the first eight bytes folded.
std::uint64_t FoldedKey(std::string_view name)
{
    KeyBytes key;
    for (std::size_t i = 0; i < name.size() && !key.Full(); ++i)
        key.Put(Folded(name[i]));
    return key.Key();
}


void SortFiles(NameList& names)
{
    names.Sort(NaturalKey, NaturalLess);
}

void SortSubdirectories(NameList& names)
{
    names.Sort(FoldedKey, SubdirectoryLess);
}

// One reading of a directory for ListDirectory, with the directory's status
// when the reading began; current is false when it could not be taken.
struct Reading {
    DirectoryListing listing;
    struct stat status {};
    bool current = false;
};

Reading Read(const std::string& directory)
{
    Reading reading;
    reading.current = ListEntries(directory, &reading.listing.files, &reading.listing.subdirectories, &reading.status);
    SortFiles(reading.listing.files);
    SortSubdirectories(reading.listing.subdirectories);
    return reading;
}

// True when status, taken now, shows directory as it was when reading began:
// the same directory, with no entry added, removed or renamed since.
bool Unchanged(const Reading& reading, const struct stat& status)
{
    return reading.current && status.st_dev == reading.status.st_dev && status.st_ino == reading.status.st_ino
        && status.st_mtim.tv_sec == reading.status.st_mtim.tv_sec
        && status.st_mtim.tv_nsec == reading.status.st_mtim.tv_nsec;
}

// The reading ahead (see ReadDirectoryAhead), if one waits. A static object:
// when the program ends, the future's destructor waits for the thread.
struct ReadingAhead {
    std::string directory;
    std::future<Reading> reading;
};
std::mutex AheadMutex;
std::optional<ReadingAhead> Ahead;

// The reading ahead of directory, ended, when there is one; it is taken.
std::optional<Reading> TakeReadingAhead(const std::string& directory)
{
    std::optional<ReadingAhead> taken;
    {
        const std::lock_guard lock(AheadMutex);
        if (!Ahead || Ahead->directory != directory)
            return std::nullopt;
        taken.swap(Ahead);
    }
    return taken->reading.get();
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b)
{
    const int order = NaturalCompare(a, b);
    return order != 0 ? order < 0 : a < b;
}

bool SubdirectoryLess(std::string_view a, std::string_view b)
{
    const int order = FoldedCompare(a, b);
    return order != 0 ? order < 0 : a < b;
}

namespace {

// The first row of names, in the order of less, that is not before name.
std::size_t FirstNotBefore(const NameList& names, std::string_view name,
    bool (*less)(std::string_view, std::string_view))
{
    std::size_t low = 0, high = names.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (less(names[middle], name))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

}  // namespace

ViewPlace PlaceAfterRelisting(const NameList& before, const NameList& after, ViewPlace place,
    bool (*less)(std::string_view, std::string_view))
{
    ViewPlace moved;
    const auto inBefore = [&](int row) { return row >= 0 && static_cast<std::size_t>(row) < before.size(); };
    if (inBefore(place.selected)) {
        const std::string_view name = before[static_cast<std::size_t>(place.selected)];
        const std::size_t row = FirstNotBefore(after, name, less);
        if (row < after.size() && after[row] == name)
            moved.selected = static_cast<int>(row);
    }
    if (inBefore(place.top) && !after.empty()) {
        const std::size_t row = FirstNotBefore(after, before[static_cast<std::size_t>(place.top)], less);
        moved.top = static_cast<int>(std::min(row, after.size() - 1));
    }
    return moved;
}

NameList ListPlainFiles(const std::string& directory)
{
    NameList names;
    ListEntries(directory, &names, nullptr);
    SortFiles(names);
    return names;
}

NameList ListSubdirectories(const std::string& directory)
{
    NameList names;
    ListEntries(directory, nullptr, &names);
    SortSubdirectories(names);
    return names;
}

DirectoryListing ListDirectory(const std::string& directory)
{
    if (std::optional<Reading> ahead = TakeReadingAhead(directory)) {
        struct stat now;
        if (::stat(directory.c_str(), &now) == 0 && Unchanged(*ahead, now))
            return std::move(ahead->listing);
    }
    return Read(directory).listing;
}

void ReadDirectoryAhead(const std::string& directory)
{
    std::optional<ReadingAhead> before;
    const std::lock_guard lock(AheadMutex);
    before.swap(Ahead);
    try {
        Ahead = ReadingAhead{directory, std::async(std::launch::async, Read, directory)};
    } catch (const std::system_error&) {
        // No thread to spare: ListDirectory reads the directory itself.
    }
}

std::vector<std::string> DirectoryLevels(const std::string& directory)
{
    std::vector<std::string> levels{"/"};
    for (std::size_t end = 1; end <= directory.size(); ++end) {
        if ((end == directory.size() || directory[end] == '/') && directory[end - 1] != '/')
            levels.push_back(directory.substr(0, end));
    }
    return levels;
}

}  // namespace zorvaku

/*
 * Tests that turn directories into ordered name lists and watch them for changes, each checked
 * against what the test itself builds on disk in a temporary directory. The order of file names
 * (NaturalLess) and of subdirectory names (against the local CaseBlindLess) is checked pair by
 * pair and over a large set of edge-case names. ListDirectory must give exactly what
 * ListPlainFiles and ListSubdirectories give alone, even when ReadDirectoryAhead ran first and the
 * directory changed afterwards. Age pushes a directory's modification time into the past so that
 * any later change gives it a new one. PlaceAfterRelisting and DirectoryWatch are driven through
 * tables of rows, with a fresh directory and watch for each row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testsupport.h"
#include "selection/directorywatch.h"
#include "selection/listing.h"

using namespace zorvaku;
using namespace zorvaku::test;
using Names = std::vector<std::string>;

namespace {

// The list is in the expected order, so each name must be less than exactly those after it:
// "2big.dat" comes before "10big.dat" because 2 < 10 by value, "A1" sits between "a" and "a2", and
// the non-ASCII name comes last.
TEST(NaturalOrder, NumbersByValueLettersWithoutCase)
{
    const Names ordered{"0big.dat", "1big.dat", "2big.dat", "10big.dat", "11big.dat", "100big.dat",  // split pieces
        "a", "A1", "a2", "a10", "B", "b.txt", "file", "file1", "file1a", "file02", "file2b", "file10", "z", "\xe3\x81\x82"};
    // Every ordered pair is checked, including i == j, so NaturalLess must also be irreflexive and
    // asymmetric over the whole list.
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        for (std::size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(NaturalLess(ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
    }
}

// Names that compare equal by value and without case still need a strict order: the upper-case
// name goes first, and so does the run with more leading zeros.
TEST(NaturalOrder, NamesEqualButForCaseOrZerosStillHaveAnOrder)
{
    EXPECT_TRUE(NaturalLess("A", "a"));
    EXPECT_FALSE(NaturalLess("a", "A"));
    EXPECT_TRUE(NaturalLess("007", "7"));
    EXPECT_FALSE(NaturalLess("7", "007"));
    EXPECT_FALSE(NaturalLess("x", "x"));
    // These runs have 23 digits, more than a 64-bit integer can hold, so digit runs must be
    // compared without being turned into a number.
    EXPECT_TRUE(NaturalLess("99999999999999999999998", "99999999999999999999999")) << "no overflow";
}

TEST(ListPlainFiles, ListsRegularFilesAndLinksToThemOnly)
{
    TempDir dir;
    for (const char* name : {"10.bin", "2.bin", "Readme", "\xff\xfe-not-utf8", ".hidden"})
        WriteFile(dir / name, "x");
    ::mkdir((dir / "subdir").c_str(), 0755);
    ::mkfifo((dir / "fifo").c_str(), 0644);
    ::symlink("2.bin", (dir / "link-to-file").c_str());
    ::symlink("subdir", (dir / "link-to-dir").c_str());
    ::symlink("missing", (dir / "dangling").c_str());

    // Only regular files and the link to one remain, so the directory, fifo, link to a directory,
    // dangling link and hidden file all drop out. The name that is not UTF-8 is kept byte for byte
    // and sorts last.
    EXPECT_EQ(ListPlainFiles(dir.path()), (NameList{"2.bin", "10.bin", "link-to-file", "Readme", "\xff\xfe-not-utf8"}));
}

TEST(ListPlainFiles, AnUnreadableOrMissingDirectoryGivesNothing)
{
    TempDir dir;
    EXPECT_TRUE(ListPlainFiles(dir / "missing").empty());
    // An empty directory also gives an empty list.
    EXPECT_TRUE(ListPlainFiles(dir.path()).empty());
    // root reads directories regardless of their mode, so the unreadable case only means something
    // for another user.
    if (::geteuid() != 0) {
        // Mode 0311 leaves the owner write and search but no read, so the directory holds a file
        // and cannot be listed; the result is empty, not a failure.
        WriteFile(dir / "f", "x");
        ::chmod(dir.path().c_str(), 0311);
        EXPECT_TRUE(ListPlainFiles(dir.path()).empty());
    }
}

}  // namespace

namespace {

TEST(ListSubdirectories, NamesInOrderWithoutCaseLeavingOutHiddenAndFiles)
{
    TempDir dir;
    for (const char* name : {"beta", "Alpha", "alpha", "Gamma", ".hidden"})
        ::mkdir((dir / name).c_str(), 0755);
    WriteFile(dir / "file", "x");
    ::symlink("beta", (dir / "link-to-dir").c_str());
    // "Alpha" goes before "alpha": equal once case is folded, the tie falls to bytes. The link to
    // a directory counts; the hidden directory and the plain file do not.
    EXPECT_EQ(ListSubdirectories(dir.path()), (NameList{"Alpha", "alpha", "beta", "Gamma", "link-to-dir"}));
    EXPECT_TRUE(ListSubdirectories(dir / "missing").empty());
}

TEST(ListDirectory, OneReadingGivesBothListsAsEachAlone)
{
    TempDir dir;
    for (const char* name : {"beta", "Alpha", ".hidden-dir"})
        ::mkdir((dir / name).c_str(), 0755);
    for (const char* name : {"10b", "2b", "B", ".hidden"})
        WriteFile(dir / name, "x");
    ::symlink("beta", (dir / "link-to-dir").c_str());
    ::symlink("2b", (dir / "link-to-file").c_str());
    ::symlink("missing", (dir / "dangling").c_str());
    // One call returns both lists; they must match the separate functions exactly, including
    // leaving out the hidden entries and the dangling link.
    const DirectoryListing listing = ListDirectory(dir.path());
    EXPECT_EQ(listing.files, ListPlainFiles(dir.path()));
    EXPECT_EQ(listing.subdirectories, ListSubdirectories(dir.path()));
    EXPECT_EQ(listing.files, (NameList{"2b", "10b", "B", "link-to-file"}));
    EXPECT_EQ(listing.subdirectories, (NameList{"Alpha", "beta", "link-to-dir"}));
}

// The subdirectories' order as the listing promises it: bytes compared
// with ASCII letters folded to lower case, then plain bytes.
bool CaseBlindLess(std::string_view a, std::string_view b)
{
    // Only ASCII A–Z are folded, so bytes that lie between the cases move: "_" (0x5F) sorts before
    // "Z" once Z becomes z (0x7A), though by plain bytes Z comes first.
    const auto fold = [](char c) {
        // Returning unsigned char makes bytes from 0x80 up compare above every ASCII byte instead
        // of below, as a signed char would.
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    const auto folded = [&](char x, char y) { return fold(x) < fold(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded))
        return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded))
        return false;
    // Names equal once folded fall back to plain bytes, so "Alpha" < "alpha" because 'A' is 0x41
    // and 'a' 0x61.
    return a < b;
}

// File names that try the orders' edges: runs of digits up to the longest a
// name can hold, with and without leading zeros, against the bytes around
// the digits; letters of either case against the bytes between the cases;
// names alike in their first eight bytes; bytes past ASCII. Then random
// names over such bytes, fixed by seed. (A name that starts with a literal
// is appended to it: on a literal + a temporary string, GCC 12 at -O2 warns
// wrongly of overlapping copies.)
std::set<std::string> HardNames()
{
    // The 255-byte names reach the usual limit on a name's length; runs like 255 ones and 1
    // followed by 254 zeros have equal length and must be told apart digit by digit.
    std::set<std::string> names{"1", "01", "001", "0", "00", "x", "x0", "x00", "x000a", "x0a", "x1", "x01a",
        std::string(255, '1'), std::string(254, '9'), std::string(255, '0'), std::string("1").append(254, '0'),
        std::string(10, '0') + std::string(245, '7'), std::string("a").append(254, '5'), std::string("a").append(253, '6'),
        "abcdefgh", "ABCDEFGH1", "abcdefgh2", "abcdefg", "AbCdEfGhI", "a ", "a:", "a@", "a~", "a[", "a_", "a`",
        "A", "_", "Z", "z", "[", "\x80", "\xff", "a\xe3\x81\x82", "12345piece.dat", "2345piece.dat", "2piece.dat"};
    static const std::string Alphabet{"0019aAzZ _:@[~.-\x80\xff"};
    std::mt19937 random(7);
    // Random names of 1 to 18 bytes are added until there are 1500; the set drops repeats, and
    // names starting with '.' are skipped because hidden names are never listed.
    while (names.size() < 1500) {
        std::string name(1 + random() % 18, ' ');
        for (char& byte : name)
            byte = Alphabet[random() % Alphabet.size()];
        if (name[0] != '.')
            names.insert(name);
    }
    return names;
}

TEST(ListingOrder, HoldsForNamesAtTheOrdersEdges)
{
    const std::set<std::string> names = HardNames();
    TempDir files, subdirectories;
    for (const std::string& name : names) {
        WriteFile(files / name, "");
        // Each name becomes both a file and a directory, in separate directories; the assertion
        // stops the test if any name cannot be made.
        ASSERT_EQ(::mkdir((subdirectories / name).c_str(), 0755), 0) << name;
    }
    std::vector<std::string> natural(names.begin(), names.end()), caseBlind = natural;
    // The expected orders come from sorting with the comparators themselves, so the listings must
    // agree with NaturalLess and the local reference exactly.
    std::sort(natural.begin(), natural.end(), NaturalLess);
    std::sort(caseBlind.begin(), caseBlind.end(), CaseBlindLess);
    EXPECT_EQ(ListPlainFiles(files.path()), NameList(natural));
    EXPECT_EQ(ListSubdirectories(subdirectories.path()), NameList(caseBlind));
    const DirectoryListing listing = ListDirectory(files.path());
    EXPECT_EQ(listing.files, NameList(natural));
}

// Sets directory's modification time well into the past, so that any change
// from now on gives it another.
void Age(const std::string& directory)
{
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, directory.c_str(), past, 0), 0);
}

TEST(ReadDirectoryAhead, ListDirectoryGivesWhatAFreshReadingGives)
{
    TempDir dir;
    for (const char* name : {"10b", "2b", "B"})
        WriteFile(dir / name, "x");
    for (const char* name : {"beta", "Alpha"})
        ::mkdir((dir / name).c_str(), 0755);
    Age(dir.path());
    TempDir other;
    WriteFile(other / "elsewhere", "x");

    ReadDirectoryAhead(dir.path());
    // A reading ahead of one directory must not answer for another.
    EXPECT_EQ(ListDirectory(other.path()).files, NameList{"elsewhere"}) << "another directory is read itself";
    const DirectoryListing listing = ListDirectory(dir.path());
    EXPECT_EQ(listing.files, (NameList{"2b", "10b", "B"}));
    EXPECT_EQ(listing.subdirectories, (NameList{"Alpha", "beta"}));
    // A second listing still gives the same names, so taking the ahead reading does not leave the
    // next call with nothing.
    EXPECT_EQ(ListDirectory(dir.path()).files, listing.files) << "once taken, it is read anew";
}

// Whatever the reading ahead found, a change to the directory made after it
// began shows in the listing taken after the change.
TEST(ReadDirectoryAhead, AChangeAfterTheReadingShows)
{
    struct Change {
        const char* what;
        std::function<void(const std::string& dir)> make;
    };
    const Change changes[] = {
        {"a file added", [](const std::string& dir) { WriteFile(dir + "/new", "x"); }},
        {"a file removed", [](const std::string& dir) { ::unlink((dir + "/1b").c_str()); }},
        {"a file renamed", [](const std::string& dir) { std::rename((dir + "/1b").c_str(), (dir + "/3b").c_str()); }},
        {"a subdirectory added", [](const std::string& dir) { ::mkdir((dir + "/sub2").c_str(), 0755); }},
        {"the directory replaced",
            [](const std::string& dir) {
                // The replaced case moves the read directory aside and ages a new one at the same
                // path, so both carry the same old modification time; the listing must still show
                // the replacement.
                std::rename(dir.c_str(), (dir + ".old").c_str());
                ::mkdir(dir.c_str(), 0755);
                WriteFile(dir + "/replacement", "x");
                Age(dir);
            }},
    };
    for (const Change& change : changes) {
        TempDir parent;
        const std::string dir = parent / "dir";
        ::mkdir(dir.c_str(), 0755);
        WriteFile(dir + "/1b", "x");
        ::mkdir((dir + "/sub").c_str(), 0755);
        // Aged before the reading ahead, so the change made next gives the directory a new
        // modification time.
        Age(dir);

        ReadDirectoryAhead(dir);
        change.make(dir);
        const DirectoryListing listing = ListDirectory(dir);
        EXPECT_EQ(listing.files, ListPlainFiles(dir)) << change.what;
        EXPECT_EQ(listing.subdirectories, ListSubdirectories(dir)) << change.what;
        // Only the replaced case leaves a ".old" directory; for the other cases remove_all finds
        // nothing and removes nothing.
        std::filesystem::remove_all(dir + ".old");
    }
}

TEST(DirectoryLevels, FromTheRootDown)
{
    // Each level is a prefix of the path, from "/" down; the root alone gives one level.
    EXPECT_EQ(DirectoryLevels("/"), (Names{"/"}));
    EXPECT_EQ(DirectoryLevels("/home"), (Names{"/", "/home"}));
    EXPECT_EQ(DirectoryLevels("/home/u/\xff dir"), (Names{"/", "/home", "/home/u", "/home/u/\xff dir"}));
}

// A list listed again keeps its selection and the rows on screen by name,
// in the list's own order, whatever was added or removed around them.
TEST(PlaceAfterRelisting, KeepsTheSelectedNameAndTheTopRowByName)
{
    struct Row {
        const char* what;
        NameList before, after;
        // A place is the selected row, -1 for none, and the top row on screen.
        ViewPlace place, kept;
        bool (*less)(std::string_view, std::string_view) = NaturalLess;
    };
    const NameList abcde{"a", "b", "c", "d", "e"};
    // For "a name added above", the selected "c" moves from 2 to 3 and the top "b" from 1 to 2.
    const Row rows[] = {
        {"nothing changed", abcde, abcde, {2, 1}, {2, 1}},
        {"a name added above", abcde, {"0", "a", "b", "c", "d", "e"}, {2, 1}, {3, 2}},
        {"a name removed above", abcde, {"b", "c", "d", "e"}, {2, 1}, {1, 0}},
        {"names added below", abcde, {"a", "b", "c", "ca", "d", "e", "f"}, {2, 1}, {2, 1}},
        {"the selected name gone", abcde, {"a", "b", "d", "e"}, {2, 1}, {-1, 1}},
        {"the top name gone: the name after it", abcde, {"a", "c", "d", "e"}, {2, 1}, {1, 1}},
        {"the last rows gone under the top", abcde, {"a", "b"}, {-1, 3}, {-1, 1}},
        {"all gone", abcde, {}, {4, 2}, {-1, 0}},
        {"none selected", abcde, {"0", "a", "b", "c", "d", "e"}, {-1, 0}, {-1, 1}},
        {"from an empty list", {}, {"a"}, {-1, 0}, {-1, 0}},
        // 3x sorts between 2x and 10x as the file list shows it; in byte order it would not.
        {"natural order", {"1x", "2x", "10x"}, {"1x", "2x", "3x", "10x"}, {2, 2}, {3, 3}},
        {"the subdirectories' order", {"Apple", "banana", "Cherry"}, {"apple2", "Apple", "banana", "Cherry"}, {2, 1},
            {3, 2}, SubdirectoryLess},
    };
    for (const Row& row : rows) {
        // Each row passes its own comparator: NaturalLess by default, SubdirectoryLess for the
        // subdirectory list.
        const ViewPlace kept = PlaceAfterRelisting(row.before, row.after, row.place, row.less);
        EXPECT_EQ(kept.selected, row.kept.selected) << row.what;
        EXPECT_EQ(kept.top, row.kept.top) << row.what;
    }
}

// The watch tells a change to the names in its directory, made by any
// program, and nothing else.
TEST(DirectoryWatch, TellsChangesToTheNamesThereAlone)
{
    struct Row {
        const char* what;
        std::function<void(const std::string& dir, const std::string& elsewhere)> make;
        bool told;
    };
    const Row rows[] = {
        {"nothing", [](const std::string&, const std::string&) {}, false},
        {"a file made", [](const std::string& dir, const std::string&) { WriteFile(dir + "/new", "x"); }, true},
        {"a file removed", [](const std::string& dir, const std::string&) { ::unlink((dir + "/f").c_str()); }, true},
        {"a file renamed",
            [](const std::string& dir, const std::string&) { std::rename((dir + "/f").c_str(), (dir + "/g").c_str()); },
            true},
        {"a file moved in",
            [](const std::string& dir, const std::string& elsewhere) {
                WriteFile(elsewhere + "/in", "x");
                std::rename((elsewhere + "/in").c_str(), (dir + "/in").c_str());
            },
            true},
        {"a file moved away",
            [](const std::string& dir, const std::string& elsewhere) {
                std::rename((dir + "/f").c_str(), (elsewhere + "/f").c_str());
            },
            true},
        {"a subdirectory made", [](const std::string& dir, const std::string&) { ::mkdir((dir + "/sub").c_str(), 0755); },
            true},
        {"bytes appended to a file", [](const std::string& dir, const std::string&) { AppendFile(dir + "/f", "more"); },
            false},
        {"a change elsewhere", [](const std::string&, const std::string& elsewhere) { WriteFile(elsewhere + "/e", "x"); },
            false},
        {"the directory removed",
            [](const std::string& dir, const std::string&) {
                ::unlink((dir + "/f").c_str());
                ::rmdir(dir.c_str());
            },
            true},
    };
    for (const Row& row : rows) {
        TempDir parent, elsewhere;
        const std::string dir = parent / "watched";
        ::mkdir(dir.c_str(), 0755);
        WriteFile(dir + "/f", "x");
        DirectoryWatch watch;
        // The watch must have a descriptor before any directory is watched.
        ASSERT_GE(watch.Descriptor(), 0);
        ASSERT_TRUE(watch.Watch(dir));
        // The change is made between Watch and TakeChanges, so each row sees only what its own
        // change caused.
        row.make(dir, elsewhere.path());
        // Appending bytes leaves the names as they were and must not be told; removing the
        // directory itself must be.
        EXPECT_EQ(watch.TakeChanges(), row.told) << row.what;
        // Taking the changes clears them: a second take with nothing new gives false.
        EXPECT_FALSE(watch.TakeChanges()) << row.what << ": told once";
    }
}

// Moved to another directory, the watch tells nothing more of the one
// before, not even what it told before the move and was not yet taken.
TEST(DirectoryWatch, MovedTellsNothingOfTheDirectoryBefore)
{
    TempDir first, second;
    DirectoryWatch watch;
    ASSERT_TRUE(watch.Watch(first.path()));
    WriteFile(first / "a", "x");
    // Watching another directory drops the earlier one, including the change to it not yet taken.
    ASSERT_TRUE(watch.Watch(second.path()));
    WriteFile(first / "b", "x");
    EXPECT_FALSE(watch.TakeChanges());
    WriteFile(second / "c", "x");
    EXPECT_TRUE(watch.TakeChanges());
    // Directory() gives the directory now watched.
    EXPECT_EQ(watch.Directory(), second.path());
}

}  // namespace

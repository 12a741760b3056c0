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
#include "selection/listing.h"

using namespace zorvaku;
using namespace zorvaku::test;
using Names = std::vector<std::string>;

namespace {

TEST(NaturalOrder, NumbersByValueLettersWithoutCase)
{
    const Names ordered{"0big.dat", "1big.dat", "2big.dat", "10big.dat", "11big.dat", "100big.dat",  // split pieces
        "a", "A1", "a2", "a10", "B", "b.txt", "file", "file1", "file1a", "file02", "file2b", "file10", "z", "\xe3\x81\x82"};
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        for (std::size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(NaturalLess(ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
    }
}

TEST(NaturalOrder, NamesEqualButForCaseOrZerosStillHaveAnOrder)
{
    EXPECT_TRUE(NaturalLess("A", "a"));
    EXPECT_FALSE(NaturalLess("a", "A"));
    EXPECT_TRUE(NaturalLess("007", "7"));
    EXPECT_FALSE(NaturalLess("7", "007"));
    EXPECT_FALSE(NaturalLess("x", "x"));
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

    EXPECT_EQ(ListPlainFiles(dir.path()), (NameList{"2.bin", "10.bin", "link-to-file", "Readme", "\xff\xfe-not-utf8"}));
}

TEST(ListPlainFiles, AnUnreadableOrMissingDirectoryGivesNothing)
{
    TempDir dir;
    EXPECT_TRUE(ListPlainFiles(dir / "missing").empty());
    EXPECT_TRUE(ListPlainFiles(dir.path()).empty());
    if (::geteuid() != 0) {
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
    const auto fold = [](char c) {
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    const auto folded = [&](char x, char y) { return fold(x) < fold(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded))
        return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded))
        return false;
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
    std::set<std::string> names{"1", "01", "001", "0", "00", "x", "x0", "x00", "x000a", "x0a", "x1", "x01a",
        std::string(255, '1'), std::string(254, '9'), std::string(255, '0'), std::string("1").append(254, '0'),
        std::string(10, '0') + std::string(245, '7'), std::string("a").append(254, '5'), std::string("a").append(253, '6'),
        "abcdefgh", "ABCDEFGH1", "abcdefgh2", "abcdefg", "AbCdEfGhI", "a ", "a:", "a@", "a~", "a[", "a_", "a`",
        "A", "_", "Z", "z", "[", "\x80", "\xff", "a\xe3\x81\x82", "12345piece.dat", "2345piece.dat", "2piece.dat"};
    static const std::string Alphabet{"0019aAzZ _:@[~.-\x80\xff"};
    std::mt19937 random(7);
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
        ASSERT_EQ(::mkdir((subdirectories / name).c_str(), 0755), 0) << name;
    }
    std::vector<std::string> natural(names.begin(), names.end()), caseBlind = natural;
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
    EXPECT_EQ(ListDirectory(other.path()).files, NameList{"elsewhere"}) << "another directory is read itself";
    const DirectoryListing listing = ListDirectory(dir.path());
    EXPECT_EQ(listing.files, (NameList{"2b", "10b", "B"}));
    EXPECT_EQ(listing.subdirectories, (NameList{"Alpha", "beta"}));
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
        Age(dir);

        ReadDirectoryAhead(dir);
        change.make(dir);
        const DirectoryListing listing = ListDirectory(dir);
        EXPECT_EQ(listing.files, ListPlainFiles(dir)) << change.what;
        EXPECT_EQ(listing.subdirectories, ListSubdirectories(dir)) << change.what;
        std::filesystem::remove_all(dir + ".old");
    }
}

TEST(DirectoryLevels, FromTheRootDown)
{
    EXPECT_EQ(DirectoryLevels("/"), (Names{"/"}));
    EXPECT_EQ(DirectoryLevels("/home"), (Names{"/", "/home"}));
    EXPECT_EQ(DirectoryLevels("/home/u/\xff dir"), (Names{"/", "/home", "/home/u", "/home/u/\xff dir"}));
}

}  // namespace

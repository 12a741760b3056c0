/*
 * Tests the path helpers: BaseName takes what follows the last '/', FullFileName joins a directory
 * and a name with exactly one '/', and PieceName puts a plain decimal number in front of a base
 * name.
 */
#include <gtest/gtest.h>

#include "fileops/system/paths.h"

using namespace zorvaku;

namespace {

struct PathCase {
    const char* title;
    std::string path;
    std::string expected;

    friend void PrintTo(const PathCase& row, std::ostream* out) { *out << row.title; }
};

class BaseNameTest : public testing::TestWithParam<PathCase> {};

TEST_P(BaseNameTest, TakesThePartAfterTheLastSeparator)
{
    const PathCase& c = GetParam();
    EXPECT_EQ(BaseName(c.path), c.expected);
}

// Only '/' separates. A trailing '/' leaves an empty name, while backslashes and bytes that are
// not UTF-8 stay in the name.
INSTANTIATE_TEST_SUITE_P(Paths, BaseNameTest,
    testing::Values(
        PathCase{"nested", "/home/u/data.bin", "data.bin"},
        PathCase{"root", "/data.bin", "data.bin"},
        PathCase{"no_separator", "data.bin", "data.bin"},
        PathCase{"trailing_separator", "/home/u/", ""},
        PathCase{"backslash_is_a_name_byte", "/d/a\\b", "a\\b"},
        PathCase{"non_utf8_bytes", "/d/\xff\x95\x5c.bin", "\xff\x95\x5c.bin"},
        PathCase{"empty", "", ""}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.title; });

struct FullNameCase {
    const char* title;
    std::string directory;
    std::string name;
    std::string expected;

    friend void PrintTo(const FullNameCase& row, std::ostream* out) { *out << row.title; }
};

class FullFileNameTest : public testing::TestWithParam<FullNameCase> {};

TEST_P(FullFileNameTest, PutsExactlyOneSeparatorBetweenDirectoryAndName)
{
    const FullNameCase& c = GetParam();
    EXPECT_EQ(FullFileName(c.directory, c.name), c.expected);
}

// A directory that already ends in '/', the root among them, gets no second separator.
INSTANTIATE_TEST_SUITE_P(Paths, FullFileNameTest,
    testing::Values(
        FullNameCase{"directory", "/home/u", "a.bin", "/home/u/a.bin"},
        FullNameCase{"root", "/", "a.bin", "/a.bin"},
        FullNameCase{"directory_ending_in_separator", "/home/u/", "a", "/home/u/a"},
        FullNameCase{"name_bytes_kept", "/d", "\xff\xfe", "/d/\xff\xfe"}),
    [](const testing::TestParamInfo<FullNameCase>& info) { return info.param.title; });

TEST(PieceNameTest, PutsThePlainDecimalNumberBeforeTheBaseName)
{
    // No padding: piece 10 is written "10", not "010".
    EXPECT_EQ(PieceName(0, "data.bin"), "0data.bin");
    EXPECT_EQ(PieceName(10, "data.bin"), "10data.bin");
    // This number needs more than 32 bits, so PieceName must take a wider type.
    EXPECT_EQ(PieceName(12345678901, "x"), "12345678901x");
    // An empty base name leaves only the digits.
    EXPECT_EQ(PieceName(3, ""), "3");
}

}  // namespace

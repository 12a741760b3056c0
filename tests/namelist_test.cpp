/*
 * Tests NameList: names go in through Add or a vector and come back byte for byte, embedded NUL
 * and high bytes included; they survive growth, copying and moving; and Sort by a key and an order
 * gives the same sequence as sorting by the order alone. Strings turns a list into a vector
 * through its iterators so that whole lists compare with EXPECT_EQ, and RandomNames makes inputs
 * that a seed reproduces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "selection/namelist.h"

using namespace zorvaku;

namespace {

std::vector<std::string> Strings(const NameList& list)
{
    return {list.begin(), list.end()};
}

// count names of 0 to 20 bytes from a small alphabet, so that many share
// beginnings and some are equal; fixed by seed.
std::vector<std::string> RandomNames(std::size_t count, unsigned seed)
{
    static const std::string Alphabet{"aAbB09._ \xff\x01"};
    std::mt19937 random(seed);
    std::vector<std::string> names(count);
    for (std::string& name : names) {
        // Lengths run from 0 to 20, so empty names occur too.
        name.resize(random() % 21);
        for (char& byte : name)
            byte = Alphabet[random() % Alphabet.size()];
    }
    return names;
}

TEST(NameList, HoldsTheNamesAddedByteForByte)
{
    const std::vector<std::string> names{"a", "", std::string("nul\0inside", 10), "\xff\xfe", "last"};
    NameList list;
    EXPECT_TRUE(list.empty());
    for (const std::string& name : names)
        list.Add(name);
    EXPECT_EQ(list.size(), names.size());
    EXPECT_EQ(Strings(list), names);
    EXPECT_EQ(list[2].size(), 10u);
    // Built from a vector, a list equals one built by adding the same names in turn.
    EXPECT_EQ(list, NameList(names));
    // The "nul" literal stops at its NUL, giving a three-byte name where the list holds ten bytes,
    // so the lists differ.
    EXPECT_FALSE(list == NameList({"a", "", "nul", "\xff\xfe", "last"}));
}

TEST(NameList, ManyNamesSurviveGrowingCopyingAndMoving)
{
    const std::vector<std::string> names = RandomNames(40000, 1);
    NameList list;
    for (const std::string& name : names)
        list.Add(name);
    NameList copy = list;
    // Adding to the copy must not reach the list it came from, which the check on moved below
    // shows.
    copy.Add("one more");
    NameList moved = std::move(list);
    EXPECT_EQ(Strings(moved), names);
    EXPECT_EQ(copy.size(), names.size() + 1);
    EXPECT_EQ(copy[names.size()], "one more");
    moved = copy;
    EXPECT_EQ(moved, copy);
}

// Sorting by key and order gives what sorting by the order alone gives,
// whether the keys tell every pair apart or leave many to the order.
TEST(NameList, SortsAsTheOrderDoesWhateverTheKeysLeaveTied)
{
    const auto bytewise = [](std::string_view a, std::string_view b) { return a < b; };
    const auto firstByte = [](std::string_view name) -> std::uint64_t {
        // Empty names get 0 and the rest their unsigned first byte plus 1, so a smaller key always
        // means an earlier name bytewise, and equal keys leave the rest to the order.
        return name.empty() ? 0 : static_cast<unsigned char>(name[0]) + 1;
    };
    // Every pair ties, so the order decides everything.
    const auto none = [](std::string_view) -> std::uint64_t { return 7; };
    // Shorter names get smaller keys, which agrees with shorterFirst.
    const auto length = [](std::string_view name) -> std::uint64_t { return name.size(); };
    const auto shorterFirst = [](std::string_view a, std::string_view b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::vector<std::string> names = RandomNames(5000, seed);
        NameList byFirstByte(names), byNothing(names), byLength(names);
        byFirstByte.Sort(firstByte, bytewise);
        byNothing.Sort(none, bytewise);
        byLength.Sort(length, shorterFirst);
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Strings(byFirstByte), expected);
        EXPECT_EQ(Strings(byNothing), expected);
        std::sort(expected.begin(), expected.end(), shorterFirst);
        EXPECT_EQ(Strings(byLength), expected);
    }
    NameList empty;
    // Sorting an empty list must leave it empty and not fail.
    empty.Sort(none, bytewise);
    EXPECT_TRUE(empty.empty());
}

}  // namespace

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include "fileops/checks/pieces.h"
#include "fileops/split.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;
using Names = std::vector<std::string>;

namespace {

// Names given from outside, in the order given, and the order they are
// listed in: piece order only for exactly the pieces 0 to N of one split.
struct OrderCase {
    const char* title;
    Names given;    // under /d/ unless they hold a '/'
    Names listed;   // the same, in the order listed
    friend void PrintTo(const OrderCase& row, std::ostream* out) { *out << row.title; }
};

class PiecesFromOutside : public testing::TestWithParam<OrderCase> {};

TEST_P(PiecesFromOutside, AreListedInPieceOrderAndNothingElseIs)
{
    const auto under = [](Names names) {
        for (std::string& name : names)
            name = name.find('/') == std::string::npos ? "/d/" + name : name;
        return names;
    };
    std::vector<std::string> paths = under(GetParam().given);
    const bool changed = PutInPieceOrder(paths);
    EXPECT_EQ(paths, under(GetParam().listed));
    EXPECT_EQ(changed, GetParam().given != GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Names, PiecesFromOutside,
    testing::Values(
        // What a shell's * makes of twelve pieces.
        OrderCase{"a_shell_s_star", {"0x", "10x", "11x", "1x", "2x", "3x", "4x", "5x", "6x", "7x", "8x", "9x"},
            {"0x", "1x", "2x", "3x", "4x", "5x", "6x", "7x", "8x", "9x", "10x", "11x"}},
        OrderCase{"in_order_already", {"0x", "1x", "2x"}, {"0x", "1x", "2x"}},
        OrderCase{"backwards", {"2x", "1x", "0x"}, {"0x", "1x", "2x"}},
        // A base name that starts with digits or is a piece's name itself.
        OrderCase{"a_base_of_digits", {"10.5", "00.5", "20.5"}, {"00.5", "10.5", "20.5"}},
        OrderCase{"a_base_that_is_a_piece_name", {"10x", "00x"}, {"00x", "10x"}},
        // Pieces missing or given twice: in order all the same, so that the
        // strip names the first one missing.
        OrderCase{"one_missing", {"0x", "3x", "1x"}, {"0x", "1x", "3x"}},
        OrderCase{"a_shell_s_star_less_one", {"0x", "10x", "11x", "1x", "2x", "3x", "4x", "5x", "7x", "8x", "9x"},
            {"0x", "1x", "2x", "3x", "4x", "5x", "7x", "8x", "9x", "10x", "11x"}},
        OrderCase{"no_piece_0", {"2x", "1x"}, {"1x", "2x"}},
        OrderCase{"one_twice", {"1x", "0x", "1x"}, {"0x", "1x", "1x"}},
        // The original among its pieces (a shell's * over x matches x):
        // last, where End and Delete take it away.
        OrderCase{"the_original_among_them", {"0x", "10x", "1x", "x", "2x"}, {"0x", "1x", "2x", "10x", "x"}},
        OrderCase{"the_original_first", {"x", "1x", "0x"}, {"0x", "1x", "x"}},
        // A file and one piece of its name may only look alike.
        OrderCase{"the_original_and_one_piece", {"x", "2x"}, {"x", "2x"}},
        // Anything else: as given.
        OrderCase{"another_file_among_them", {"1x", "0x", "notes"}, {"1x", "0x", "notes"}},
        OrderCase{"two_bases", {"1x", "0x", "1y", "0y"}, {"1x", "0x", "1y", "0y"}},
        OrderCase{"a_leading_zero", {"01x", "0x"}, {"01x", "0x"}},
        OrderCase{"another_directory", {"1x", "/e/0x"}, {"1x", "/e/0x"}},
        OrderCase{"one_file", {"0x"}, {"0x"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.title); });

// A list about to be joined, looked at as the restore of one split: the
// pieces made with the sizes given (-1: none made), the ones listed in
// their order, and what is told first.
struct RestoreCase {
    const char* title;
    std::vector<std::int64_t> sizes;  // of 0x, 1x, 2x …
    Names listed;
    RestoreCheck::Kind kind;
    const char* says;  // the start of the text told
    friend void PrintTo(const RestoreCase& row, std::ostream* out) { *out << row.title; }
};

class ARestore : public testing::TestWithParam<RestoreCase> {};

TEST_P(ARestore, IsToldWholeOrWhatIsWrongFirst)
{
    const RestoreCase& row = GetParam();
    TempDir dir;
    for (std::size_t piece = 0; piece < row.sizes.size(); ++piece) {
        if (row.sizes[piece] >= 0)
            WriteFile(dir / (std::to_string(piece) + "x"), Pattern(static_cast<std::uint64_t>(row.sizes[piece]), 5));
    }
    WriteFile(dir / "notes", "n");
    WriteFile(dir / "x", "the original");
    std::vector<std::string> listed;
    for (const std::string& name : row.listed)
        listed.push_back(name.find('/') == std::string::npos ? dir / name : dir.path() + name);
    const RestoreCheck check = CheckRestore(listed);
    EXPECT_EQ(check.kind, row.kind);
    EXPECT_TRUE(RestoreText(check).starts_with(row.says)) << RestoreText(check);
}

constexpr auto Full = static_cast<std::int64_t>(PieceSize);
using Kind = RestoreCheck::Kind;

INSTANTIATE_TEST_SUITE_P(Lists, ARestore,
    testing::Values(
        RestoreCase{"whole", {Full, Full, 5}, {"0x", "1x", "2x"}, Kind::Whole,
            "「0x」～「2x」: 分割ファイル 3 個、2,000,005 バイト。番号順にそろっています"},
        // The split ends with an empty piece after a full one, and after
        // one of 49 blocks and a half (see PiecesOf).
        RestoreCase{"an_empty_last_piece", {Full, Full, 0}, {"0x", "1x", "2x"}, Kind::Whole, "「0x」～「2x」: 分割ファイル 3 個、2,000,000 バイト"},
        RestoreCase{"an_empty_piece_after_a_short_one", {990000, 0}, {"0x", "1x"}, Kind::Whole, "「0x」～「1x」"},
        // The empty last piece left unlisted costs no byte.
        RestoreCase{"its_empty_last_piece_unlisted", {Full, Full, 0}, {"0x", "1x"}, Kind::Whole, "「0x」～「1x」"},
        RestoreCase{"a_piece_missing", {Full, Full, Full, 7}, {"0x", "1x", "3x"}, Kind::Missing, "「2x」がありません"},
        // The first piece missing is told before the original among them.
        RestoreCase{"a_piece_missing_and_the_original", {Full, -1, Full, 7}, {"0x", "2x", "3x", "x"}, Kind::Missing,
            "「1x」がありません"},
        RestoreCase{"piece_0_missing", {-1, Full, 7}, {"1x", "2x"}, Kind::Missing, "「0x」がありません"},
        RestoreCase{"a_piece_cut_short", {Full, 999424, Full, 7}, {"0x", "1x", "2x", "3x"}, Kind::WrongSize,
            "「1x」は 999,424 バイトです"},
        RestoreCase{"a_last_piece_too_long", {Full, Full + 1}, {"0x", "1x"}, Kind::WrongSize, "「1x」は 1,000,001 バイトです"},
        // Shift and a click from the last piece up to the first.
        RestoreCase{"backwards", {Full, Full, 7}, {"2x", "1x", "0x"}, Kind::OutOfOrder, "「2x」が「1x」より前に並んでいます"},
        RestoreCase{"one_out_of_place", {Full, Full, 7}, {"0x", "2x", "1x"}, Kind::OutOfOrder, "「2x」が「1x」より前"},
        RestoreCase{"one_twice", {Full, Full, 7}, {"0x", "1x", "1x", "2x"}, Kind::Twice, "「1x」が二度並んでいます"},
        // The click that should have reached the last piece stopped short.
        RestoreCase{"the_last_piece_unlisted", {Full, Full, 7}, {"0x", "1x"}, Kind::MoreAfter,
            "「2x」もありますが、リストに入っていません"},
        // Listed, then moved away in a shell before the file list showed it gone.
        RestoreCase{"a_piece_gone_since", {Full, -1}, {"0x", "1x"}, Kind::Missing, "「1x」がありません"},
        // A shell's * over x matches x too, the file the pieces were cut
        // from, listed last or, where it sorts first, first.
        RestoreCase{"the_original_last", {Full, 7}, {"0x", "1x", "x"}, Kind::Original,
            "「x」は分割ファイルではなく、分割する前のファイルです"},
        RestoreCase{"the_original_first", {Full, 7}, {"x", "0x", "1x"}, Kind::Original, "「x」は分割ファイルではなく"},
        RestoreCase{"another_file_among_them", {Full, 7}, {"0x", "1x", "notes"}, Kind::Stranger,
            "「notes」は「x」の分割ファイルではありません"},
        // Empty files past those a split of these bytes makes.
        RestoreCase{"empty_pieces_past_the_end", {0, 0, 0}, {"0x", "1x", "2x"}, Kind::Extra,
            "「1x」から先は、分割では作られない空のファイルです"},
        // Nothing to tell of other lists.
        RestoreCase{"one_piece", {Full, 7}, {"0x"}, Kind::NotPieces, ""},
        RestoreCase{"no_pieces", {Full, 7}, {"notes", "x"}, Kind::NotPieces, ""}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.title); });

// The file the pieces were cut from, listed among them and then moved away,
// is missing, not the original: its name alone tells nothing any more.
TEST(ARestore, NamesAListedFileGoneSinceAsMissingWhateverItsName)
{
    TempDir dir;
    WriteFile(dir / "0x", Pattern(PieceSize, 5));
    WriteFile(dir / "1x", "7");
    WriteFile(dir / "x", "the original");
    const std::vector<std::string> listed{dir / "0x", dir / "1x", dir / "x"};
    ASSERT_EQ(CheckRestore(listed).kind, RestoreCheck::Kind::Original);
    ::unlink((dir / "x").c_str());
    const RestoreCheck check = CheckRestore(listed);
    EXPECT_EQ(check.kind, RestoreCheck::Kind::Missing);
    EXPECT_EQ(RestoreText(check), "「x」がありません。このまま結合すると元のファイルに戻りません");
}

// Where names read two ways, the pieces that lie there decide: 10x and
// 20x are pieces 10 and 20 of x, not 1 and 2 of 0x, as 0x lies beside them.
TEST(ARestore, TellsTheBaseNameByThePiecesThere)
{
    TempDir dir;
    for (int piece = 0; piece <= 20; ++piece)
        WriteFile(dir / (std::to_string(piece) + "x"), Pattern(piece == 20 ? 3 : PieceSize));
    const RestoreCheck check = CheckRestore(std::vector<std::string>{dir / "10x", dir / "20x"});
    EXPECT_EQ(check.kind, RestoreCheck::Kind::Missing);
    EXPECT_EQ(check.name, "0x");
}

// Lists among other files: pieces in two folders in a shell's order; a
// piece that is the output under another name, which the join passes over;
// a join onto the first piece killed, whose record lies beside it; a
// restore onto a file that is there already.
TEST(ARestore, IsToldWhatItMeetsBesideThePieces)
{
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    for (const char* piece : {"0x", "1x", "sub/2x"})
        WriteFile(dir / piece, Pattern(PieceSize));
    WriteFile(dir / "sub/3x", "end");
    WriteFile(dir / "out", "already");
    ::symlink("0x", (dir / "sub/link").c_str());
    const auto said = [&](std::vector<std::string> names, const std::string& output) {
        for (std::string& name : names)
            name = dir / name;
        return RestoreText(CheckRestore(names, output.empty() ? output : dir / output));
    };
    EXPECT_TRUE(said({"sub/2x", "sub/3x", "0x", "1x"}, "").starts_with("「3x」が「0x」より前に並んでいます"));
    EXPECT_EQ(said({"0x", "1x", "sub/2x", "sub/3x"}, "out"),
        "「0x」～「3x」: 分割ファイル 4 個、3,000,003 バイト。番号順にそろっています。「" + dir / "out"
            + "」（7 バイト）は既にあるので、その末尾に追加します");
    EXPECT_TRUE(said({"0x", "1x", "sub/2x", "sub/3x"}, "").ends_with("番号順にそろっています"));
    ::rename((dir / "sub/2x").c_str(), (dir / "sub/2x.away").c_str());
    ::symlink("../0x", (dir / "sub/2x").c_str());
    EXPECT_TRUE(said({"0x", "1x", "sub/2x", "sub/3x"}, "0x").starts_with("「2x」は結合後のファイルそのものなので、結合されません"));
    ::unlink((dir / "sub/2x").c_str());
    ::rename((dir / "sub/2x.away").c_str(), (dir / "sub/2x").c_str());
    WriteFile(dir / ".0x.zorvaku-join", "a record");
    EXPECT_TRUE(said({"0x", "1x", "sub/2x", "sub/3x"}, "").starts_with("「0x」への結合が中断されたままです"));
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>

#include "command/commandline.h"
#include "fileops/words/notice.h"
#include "fileops/words/operationerror.h"
#include "selection/joinlist.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;
using Rows = std::vector<std::string>;

namespace {

JoinList Listed(std::initializer_list<std::string> paths)
{
    JoinList list;
    for (const auto& path : paths)
        AddFile(list, path);
    return list;
}

TEST(JoinListAdd, NumbersRowsByTheSlotTheyFill)
{
    JoinList list = Listed({"/d/a", "/d/b", "/d/a"});
    EXPECT_EQ(list.FileCount, 3);
    EXPECT_EQ(list.Rows, (Rows{"0: /d/a", "1: /d/b", "2: /d/a"}));
    EXPECT_EQ(list.FileSlots[2], "/d/a");
}

TEST(JoinListAdd, EmptyNameAddsNothing)
{
    JoinList list = Listed({"/d/a"});
    AddFile(list, "");
    EXPECT_EQ(list.FileCount, 1);
    EXPECT_EQ(list.Rows, (Rows{"0: /d/a"}));
}

TEST(JoinListAdd, AfterAJoinGoesBehindTheEmptiedSlots)
{
    JoinList list = Listed({"/d/a", "/d/b", "/d/c"});
    list.FileSlots[1].clear();  // as a join onto /d/a leaves them
    list.FileSlots[2].clear();
    AddFile(list, "/d/e");
    EXPECT_EQ(list.FileSlots[3], "/d/e");
    EXPECT_EQ(list.Rows.back(), "3: /d/e");
}

// The list holds as many files as are listed: ten thousand pieces of a
// split are listed, numbered and taken off like three.
TEST(JoinListAdd, TakesAsManyFilesAsAreListed)
{
    JoinList list;
    for (int i = 0; i < 10000; ++i)
        AddFile(list, "/d/" + std::to_string(i) + "x");
    EXPECT_EQ(list.FileCount, 10000);
    EXPECT_EQ(list.FileSlots.size(), 10000u);
    EXPECT_EQ(list.Rows.back(), "9999: /d/9999x");

    EXPECT_TRUE(RemoveSelectedRow(list, 9999));
    EXPECT_TRUE(RemoveSelectedRow(list, 0));
    EXPECT_EQ(list.FileCount, 9998);
    EXPECT_EQ(list.Rows.front(), "0: /d/1x");
    EXPECT_EQ(list.Rows.back(), "9997: /d/9998x");
    EXPECT_EQ(Slot(list, 9998), "");
}

// A double-click takes away the row clicked. The rows are written as a
// person meets them: "A" a file's row (the next slot), "-" the row of a
// slot a join emptied, "+A" the bare name a split added, which shows no slot.
struct RemoveCase {
    const char* title;
    std::vector<std::string> rows;
    int row;
    std::vector<std::string> expectedSlots;  // slots 0..FileCount (inclusive: the one after must read empty)
    Rows expectedRows;

    friend void PrintTo(const RemoveCase& row, std::ostream* out) { *out << row.title; }
};

class JoinListRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(JoinListRemove, TakesAwayTheRowClicked)
{
    const RemoveCase& c = GetParam();
    JoinList list;
    for (const std::string& row : c.rows) {
        if (row.starts_with('+')) {
            list.Rows.push_back(row.substr(1));
            list.RowSlots.push_back(NoSlot);
        } else {
            AddFile(list, row == "-" ? "(joined)" : row);
            if (row == "-")
                list.FileSlots.back().clear();
        }
    }
    const std::uint64_t rebuilt = list.RowsRebuilt;

    const bool done = c.row >= 0 && c.row < static_cast<int>(list.Rows.size());
    EXPECT_EQ(RemoveSelectedRow(list, c.row), done) << "whether anything was done";
    EXPECT_EQ(list.RowsRebuilt, rebuilt + (done ? 1 : 0)) << "a view must show the rows afresh";

    ASSERT_EQ(list.FileCount + 1, static_cast<int>(c.expectedSlots.size()));
    for (int i = 0; i <= list.FileCount; ++i)
        EXPECT_EQ(Slot(list, i), c.expectedSlots[i]) << "slot " << i;
    EXPECT_EQ(list.Rows, c.expectedRows);
    ASSERT_EQ(list.RowSlots.size(), list.Rows.size());
    for (std::size_t i = 0; i < list.Rows.size(); ++i) {
        const int slot = SlotOfRow(list, static_cast<int>(i));
        EXPECT_EQ(list.Rows[i], slot == NoSlot ? list.Rows[i] : DisplayRow(slot, Slot(list, slot))) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinListRemove,
    testing::Values(
        RemoveCase{"middle_row", {"A", "B", "C"}, 1, {"A", "C", ""}, {"0: A", "1: C"}},
        RemoveCase{"first_row", {"A", "B", "C"}, 0, {"B", "C", ""}, {"0: B", "1: C"}},
        RemoveCase{"only_row", {"A"}, 0, {""}, {}},
        RemoveCase{"split_row_goes_alone", {"A", "+A"}, 1, {"A", ""}, {"0: A"}},
        // A file picked after a split: its slot is 1, its row 2. The split's
        // row, row 1, takes no file with it.
        RemoveCase{"split_row_before_a_pick", {"clip", "+clip", "1clip"}, 1, {"clip", "1clip", ""}, {"0: clip", "1: 1clip"}},
        RemoveCase{"file_row_after_a_split_row", {"clip", "+clip", "1clip"}, 2, {"clip", ""}, {"0: clip"}},
        RemoveCase{"one_of_two_split_rows", {"A", "+A", "+A", "B"}, 2, {"A", "B", ""}, {"0: A", "A", "1: B"}},
        RemoveCase{"first_file_after_two_split_rows", {"A", "+A", "+A", "B"}, 0, {"B", ""}, {"0: B"}},
        RemoveCase{"after_join_onto_first", {"A", "-", "-"}, 2, {"A", ""}, {"0: A"}},
        RemoveCase{"after_join_onto_other", {"-", "-", "-"}, 0, {""}, {}},
        RemoveCase{"none_selected", {"A", "B"}, -1, {"A", "B", ""}, {"0: A", "1: B"}},
        // No such row on show: nothing, not even the split's row goes.
        RemoveCase{"past_the_rows", {"A", "+A"}, 2, {"A", ""}, {"0: A", "A"}},
        RemoveCase{"far_past_the_rows", {"A", "+A"}, 1 << 30, {"A", ""}, {"0: A", "A"}}),
    [](const testing::TestParamInfo<RemoveCase>& info) { return info.param.title; });

// The command line once Qt has taken its options: what is asked for and
// which files, in order.
struct LineCase {
    const char* title;
    std::vector<std::string> arguments;
    CommandLine::Want want;
    std::vector<std::string> files;
    std::string option;

    friend void PrintTo(const LineCase& row, std::ostream* out) { *out << row.title; }
};

class CommandLines : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, AreReadAsFilesOrOneOption)
{
    const CommandLine line = ReadCommandLine(GetParam().arguments);
    EXPECT_EQ(line.want, GetParam().want);
    EXPECT_EQ(line.files, GetParam().files);
    EXPECT_EQ(line.option, GetParam().option);
}

using Want = CommandLine::Want;
INSTANTIATE_TEST_SUITE_P(Lines, CommandLines,
    testing::Values(LineCase{"none", {}, Want::Window, {}, ""},
        LineCase{"files_in_order", {"b", "/d/a", "b"}, Want::Window, {"b", "/d/a", "b"}, ""},
        LineCase{"help", {"a", "--help"}, Want::Help, {}, "--help"},
        LineCase{"short_help", {"-h"}, Want::Help, {}, "-h"},
        LineCase{"version", {"--version", "a"}, Want::Version, {}, "--version"},
        LineCase{"unknown", {"a", "--frobnicate", "b"}, Want::Unknown, {}, "--frobnicate"},
        LineCase{"single_dash_unknown", {"-x"}, Want::Unknown, {}, "-x"},
        // A lone "-" is a name; after "--" every argument is one.
        LineCase{"lone_dash", {"-"}, Want::Window, {"-"}, ""},
        LineCase{"after_double_dash", {"a", "--", "-x", "--help", "--"}, Want::Window, {"a", "-x", "--help", "--"}, ""},
        LineCase{"bytes_kept", {"\x82\xa0\xff.bin"}, Want::Window, {"\x82\xa0\xff.bin"}, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.title; });

TEST(CommandLinesBeforeTheDisplay, AnswerHelpAndVersionAmongQtsOptions)
{
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(WantedBeforeDisplay(Arguments{"-style", "fusion", "--help"}), Want::Help);
    EXPECT_EQ(WantedBeforeDisplay(Arguments{"-platform", "offscreen", "--version"}), Want::Version);
    EXPECT_EQ(WantedBeforeDisplay(Arguments{"-style", "fusion", "a"}), Want::Window);
    EXPECT_EQ(WantedBeforeDisplay(Arguments{"--", "--help"}), Want::Window);
}

// Files from outside (the command line, a drop) are listed as if picked;
// what is not a regular file is named, and the rest stay listed.
TEST(JoinListFromOutside, ListsRegularFilesAndNamesTheRest)
{
    TempDir dir;
    WriteFile(dir / "a", "a");
    WriteFile(dir / "b", "b");
    ::mkdir((dir / "sub").c_str(), 0755);
    ::symlink("a", (dir / "link").c_str());
    InDirectory inDir(dir.path());
    JoinList list;
    try {
        const std::vector<std::string> paths{"b", dir / "missing", dir / "sub", "/dev/null", "link", dir / "a"};
        AddFilesFromOutside(list, paths);
        ADD_FAILURE() << "nothing refused";
    } catch (const FilesRefused& refused) {
        std::vector<std::pair<std::string, Fault>> named;
        for (const OperationError& error : refused.refused())
            named.emplace_back(error.file(), error.fault());
        EXPECT_EQ(named, (std::vector<std::pair<std::string, Fault>>{
                             {dir / "missing", Fault::System}, {dir / "sub", Fault::System}, {"/dev/null", Fault::NotRegular}}));
        EXPECT_EQ(refused.refused()[1].err(), EISDIR);
    }
    EXPECT_EQ(list.Rows, (Rows{"0: " + dir / "b", "1: " + dir / "link", "2: " + dir / "a"}));
}

// A thousand files named at once (a shell's *), most of them gone: every
// one there is listed, and the box names the first few refused and counts
// the rest, so that it fits on the screen.
TEST(JoinListFromOutside, ManyRefusedAreCountedNotAllNamed)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) {
        paths.push_back(dir / std::to_string(i));
        if (i < 100)
            WriteFile(paths.back(), "x");
    }
    JoinList list;
    try {
        AddFilesFromOutside(list, paths);
        ADD_FAILURE() << "nothing refused";
    } catch (const FilesRefused& refused) {
        EXPECT_EQ(refused.refused().size(), 900u);
        const std::string text = RefusedText(refused.refused());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
        EXPECT_NE(text.find("「" + dir / "100」"), std::string::npos);
        EXPECT_EQ(text.find("「" + dir / "110」"), std::string::npos);
        EXPECT_TRUE(text.ends_with("\nほかに 890 個のファイルも結合リストに入れられません")) << text;
    }
    EXPECT_EQ(list.FileCount, 100);
}


// The join from the list: once it ends well, what it joined into what; when
// it fails part way, the files it joined before (which have left the list)
// and the one it stopped at, in the error's text too.
TEST(JoinListJoin, SaysWhatWasJoinedOrWhereItStopped)
{
    TempDir dir;
    WriteFile(dir / "a", "head");
    WriteFile(dir / "b", "bbb");
    WriteFile(dir / "c", "cc");
    JoinList list = Listed({dir / "a", dir / "b", dir / "c"});
    // What it tells on its way, then its outcome.
    std::vector<Notice> told;
    const auto join = [&] {
        told.clear();
        const Outcome outcome = JoinListed(list, dir / "a", {}, [&](const Notice& notice) { told.push_back(notice); });
        told.insert(told.end(), outcome.begin(), outcome.end());
    };
    join();
    ASSERT_EQ(told.size(), 2u);
    // What it is to do is said first, before any byte moves.
    EXPECT_EQ(NoticeText(told[0]), "2 個のファイル（5 バイト）を「" + dir / "a" + "」に結合しています…");
    EXPECT_EQ(told[1].kind, Notice::Kind::Joined);
    EXPECT_EQ(told[1].count, 2u);  // files
    EXPECT_EQ(told[1].bytes, 5u);
    EXPECT_EQ(NoticeText(told[1]), "2 個のファイル（5 バイト）を「" + dir / "a" + "」に結合しました");

    // OK once more: every slot is joined or the output's, and that is said,
    // not a join of nothing told as a success.
    join();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].count, 0u);
    EXPECT_EQ(told[1].kind, Notice::Kind::NothingJoined);
    EXPECT_TRUE(NoticeText(told[1]).starts_with("結合するファイルが残っていません")) << NoticeText(told[1]);
    EXPECT_EQ(ReadFile(dir / "a"), "headbbbcc");

    // A listed file that is the output under another name is passed over,
    // and the notice says so.
    ::symlink((dir / "a").c_str(), (dir / "link").c_str());
    list = Listed({dir / "a", dir / "link", dir / "b"});
    join();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].count, 1u);
    EXPECT_EQ(told[1].passedOver, 1u);
    EXPECT_TRUE(NoticeText(told[1]).ends_with("に結合しました（結合後のファイルそのものである 1 個は結合していません）"))
        << NoticeText(told[1]);
    EXPECT_EQ(ReadFile(dir / "a"), "headbbbccbbb");

    list = Listed({dir / "a", dir / "b", dir / "gone", dir / "c"});
    try {
        JoinListed(list, dir / "a");
        ADD_FAILURE() << "joined a missing file";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.joined(), std::vector<std::string>{dir / "b"});
        EXPECT_EQ(error.stoppedAt(), dir / "gone");
        EXPECT_NE(ErrorText(error).find("結合済みでリストから外れたファイル: 「" + dir / "b" + "」。「" + dir / "gone"
                      + "」で止まりました"),
            std::string::npos)
            << ErrorText(error);
    }
    EXPECT_EQ(ReadFile(dir / "a"), "headbbbccbbbbbb");
}

}  // namespace

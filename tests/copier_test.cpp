#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "fileops/copy/copier.h"
#include "fileops/copy/progress.h"
#include "fileops/words/operationerror.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

class CopierTest : public testing::Test {
protected:
    // The sizes of the chunks source hands out until the end, with the
    // bytes they hold.
    std::vector<std::size_t> ReadAll(const std::string& path, std::string& bytes)
    {
        std::vector<std::size_t> sizes;
        source.Open(path, Operation::Join);
        for (std::span<const char> chunk; !(chunk = source.Next()).empty();) {
            sizes.push_back(chunk.size());
            bytes.append(chunk.data(), chunk.size());
        }
        EXPECT_TRUE(source.Next().empty()) << "a read after the end must give nothing again";
        source.Close();
        return sizes;
    }

    // Copies the file from to the file to through the streams, as the join does.
    void Copy(const std::string& from, const std::string& to)
    {
        source.Open(from, Operation::Join);
        target.Open(to, Operation::Join);
        for (std::span<const char> chunk; !(chunk = source.Next()).empty();)
            target.Write(chunk);
        source.Close();
        target.Close();
    }

    // Expects body to throw an OperationError of action for file, of the
    // system's errno err, or of the core's fault when err is 0.
    static void ExpectFailure(const std::function<void()>& body, Action action, const std::string& file, int err,
        Fault fault = Fault::System)
    {
        const auto error = FailureOf(body);
        ASSERT_TRUE(error) << "no error for " << file;
        EXPECT_EQ(error->action(), action) << ErrorText(*error);
        EXPECT_EQ(error->file(), file);
        EXPECT_EQ(error->err(), err) << ErrorText(*error);
        EXPECT_EQ(error->fault(), err != 0 ? Fault::System : fault) << ErrorText(*error);
    }

    TempDir dir;
    ReadStream source;
    AppendStream target;
};

// Every byte once and in order, then nothing at every call after, in
// chunks no larger than the copy buffer that Next promises (a stop is seen
// within one): for small sizes, sizes about a copy buffer, and longer
// than all the buffers together, which the reader fills again as the caller
// gives them back.
TEST_F(CopierTest, HandsOutTheWholeFileInOrderThenNothing)
{
    const std::uint64_t buffer = CopyBufferSize;
    for (std::uint64_t size : std::initializer_list<std::uint64_t>{0, 1, 19999, 20000, 20001, 45000, buffer - 1, buffer, buffer + 1, 3 * buffer + 12345, (CopyBuffers + 5) * buffer}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size, static_cast<unsigned>(size));
        WriteFile(dir / "in", data);
        std::string bytes;
        const auto sizes = ReadAll(dir / "in", bytes);
        EXPECT_TRUE(bytes == data);
        for (std::size_t chunk : sizes)
            EXPECT_LE(chunk, CopyBufferSize);
    }
}

// Closing while the reader is ahead stops it; the next file is read whole.
TEST_F(CopierTest, ClosingInTheMiddleStopsTheReaderAndTheNextFileReadsWhole)
{
    WriteFile(dir / "long", Pattern((CopyBuffers + 3) * CopyBufferSize, 1));
    source.Open(dir / "long", Operation::Join);
    EXPECT_FALSE(source.Next().empty());
    source.Close();

    const std::string data = Pattern(2 * CopyBufferSize + 7, 2);
    WriteFile(dir / "next", data);
    std::string bytes;
    ReadAll(dir / "next", bytes);
    EXPECT_TRUE(bytes == data);
}

// Each stream reads into buffers of its own: two read at once, turn about,
// each give their own file's bytes.
TEST_F(CopierTest, TwoStreamsReadAtOnceEachGiveTheirOwnBytes)
{
    const std::string a = Pattern((CopyBuffers + 2) * CopyBufferSize + 3, 1), b = Pattern(3 * CopyBufferSize, 2);
    WriteFile(dir / "a", a);
    WriteFile(dir / "b", b);
    ReadStream other;
    source.Open(dir / "a", Operation::Join);
    other.Open(dir / "b", Operation::Join);
    std::string readA, readB;
    for (bool endA = false, endB = false; !endA || !endB;) {
        const std::span<const char> chunkA = source.Next(), chunkB = other.Next();
        endA = chunkA.empty();
        endB = chunkB.empty();
        readA.append(chunkA.data(), chunkA.size());
        readB.append(chunkB.data(), chunkB.size());
    }
    EXPECT_TRUE(readA == a);
    EXPECT_TRUE(readB == b);
}

// A list of files is read in turn by one reader, which opens and reads the
// next while the caller still takes the one before: each gives exactly its
// bytes, and a file that cannot be opened fails only at its turn, after
// every byte of the files before it.
TEST_F(CopierTest, AListOfFilesIsReadInTurnAndAFailureComesAtItsTurn)
{
    struct Case {
        const char* title;
        std::vector<std::uint64_t> sizes;  // of the files 0 … n-1
        int missing;                       // the file that is not there; -1: none
    };
    const std::uint64_t buffer = CopyBufferSize;
    const Case cases[] = {
        {"one file", {3 * buffer + 1}, -1},
        {"empty files among others", {0, 5, 0, 0, buffer, 0}, -1},
        {"more files than are opened ahead", std::vector<std::uint64_t>(3 * CopyBuffers, buffer / 3 + 1), -1},
        {"files longer than the buffers together", {(CopyBuffers + 1) * buffer, 7, (CopyBuffers + 2) * buffer}, -1},
        {"a missing file in the middle", {2 * buffer, 10, 0, 10}, 2},
        {"a missing first file", {10, 10}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> names, contents;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            names.push_back(dir / std::string("f").append(std::to_string(i)));
            contents.push_back(Pattern(c.sizes[i], static_cast<unsigned>(i + 1)));
            if (static_cast<int>(i) == c.missing)
                ::unlink(names.back().c_str());
            else
                WriteFile(names.back(), contents.back());
        }
        source.OpenEach(names, Operation::Join, std::nullopt);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (static_cast<int>(i) == c.missing) {
                ExpectFailure([&] { source.NextFile(); }, Action::Open, names[i], ENOENT);
                break;
            }
            source.NextFile();
            EXPECT_EQ(source.Name(), names[i]);
            EXPECT_EQ(source.Size(), c.sizes[i]);
            std::string bytes;
            for (std::span<const char> chunk; !(chunk = source.Next()).empty();)
                bytes.append(chunk.data(), chunk.size());
            EXPECT_TRUE(bytes == contents[i]) << names[i];
            EXPECT_TRUE(source.Next().empty());
        }
        source.Close();
    }
}

// A file of the list that is the output under another name is opened only
// to be seen: none of it is read, and the files after it are.
TEST_F(CopierTest, AListedFileThatIsTheOutputIsSeenButNotRead)
{
    WriteFile(dir / "out", "output");
    WriteFile(dir / "next", "next");
    ASSERT_EQ(::symlink((dir / "out").c_str(), (dir / "link").c_str()), 0);
    target.Open(dir / "out", Operation::Join);
    target.Lock();  // a shared lock of the listed file would be refused as Busy
    source.OpenEach({dir / "link", dir / "next"}, Operation::Join, target.Identity());
    source.NextFile();
    EXPECT_EQ(source.Identity(), target.Identity());
    EXPECT_TRUE(source.Next().empty());
    source.NextFile();
    const std::span<const char> next = source.Next();
    EXPECT_EQ(std::string(next.data(), next.size()), "next");
}

TEST_F(CopierTest, CopiesEveryByteValueUnchanged)
{
    std::string data = "line\r\nnext\n\r\x1a\x1a";
    data += std::string("\0\0\xff", 3);
    for (int byte = 0; byte < 256; ++byte)
        data += static_cast<char>(byte);
    WriteFile(dir / "in", data);
    Copy(dir / "in", dir / "out");
    EXPECT_EQ(ReadFile(dir / "out"), data);
}

TEST_F(CopierTest, AppendingCreatesAMissingFileAndKeepsAnExistingOne)
{
    target.Open(dir / "new", Operation::Join);
    target.Close();
    EXPECT_TRUE(Exists(dir / "new"));
    EXPECT_EQ(FileSize(dir / "new"), 0u);

    WriteFile(dir / "old", "kept");
    target.Open(dir / "old", Operation::Join);
    target.Write(std::string_view("+"));
    target.Close();
    EXPECT_EQ(ReadFile(dir / "old"), "kept+");
}

TEST_F(CopierTest, EveryWriteLandsAtTheEndAnotherWriterLeft)
{
    WriteFile(dir / "out", "start:");
    target.Open(dir / "out", Operation::Join);
    target.Write(std::string_view("a"));

    AppendFile(dir / "out", "OTHER");

    target.Write(std::string_view("b"));
    target.Close();
    EXPECT_EQ(ReadFile(dir / "out"), "start:aOTHERb");
}

TEST_F(CopierTest, OpenForReadingRefusesWhatIsNoReadableRegularFile)
{
    ::mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);  // opening it must not wait for a writer
    ExpectFailure([&] { source.Open(dir / "missing", Operation::Join); }, Action::Open, dir / "missing", ENOENT);
    ExpectFailure([&] { source.Open(dir / "sub", Operation::Join); }, Action::Open, dir / "sub", EISDIR);
    ExpectFailure([&] { source.Open(dir / "fifo", Operation::Join); }, Action::Open, dir / "fifo", 0,
        Fault::NotRegular);
    ExpectFailure([&] { source.Open("", Operation::Join); }, Action::Open, "", 0, Fault::EmptyName);
    ExpectFailure([&] { source.Open("/dev/zero", Operation::Split); }, Action::Open, "/dev/zero", 0,
        Fault::NotRegular);
    EXPECT_FALSE(source.IsOpen());
}

TEST_F(CopierTest, OpenForAppendingRefusesWhatCannotTakeBytes)
{
    ::mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);  // no reader: refused, not waited for
    ExpectFailure([&] { target.Open(dir / "no/such/dir", Operation::Join); }, Action::Open, dir / "no/such/dir",
        ENOENT);
    ExpectFailure([&] { target.Open(dir / "sub", Operation::Join); }, Action::Open, dir / "sub", EISDIR);
    ExpectFailure([&] { target.Open(dir / "fifo", Operation::Join); }, Action::Open, dir / "fifo", ENXIO);
    ExpectFailure([&] { target.Open("", Operation::Join); }, Action::Open, "", 0, Fault::EmptyName);
    EXPECT_FALSE(target.IsOpen());
}

TEST_F(CopierTest, AFullDiskIsReportedNotIgnored)
{
    const std::string block(CopyBufferSize, 'x');
    target.Open("/dev/full", Operation::Join);
    ExpectFailure([&] { target.Write(block); }, Action::Write, "/dev/full", ENOSPC);
}

// After a failure the stream takes back exactly what it wrote since Mark,
// and nothing when that would cost another program's bytes or cannot be done.
TEST_F(CopierTest, TakeBackRemovesOnlyWhatThisStreamWrote)
{
    struct Case {
        const char* title;
        std::string output;
        std::string otherWriter;  // appended by another program after our bytes
        std::string expected;     // the file afterwards
        bool undone;
        std::vector<NotPutBack> notPutBack;
    };
    const std::string out = dir / "out";
    const Case cases[] = {
        {"alone", out, "", "0123456789", true, {}},
        {"another program appended", out, "OTHER", "0123456789" + std::string(1200000, 'x') + "OTHER", false,
            {{out, 0}}},
        {"a device takes bytes for good", "/dev/null", "", "", false, {{"/dev/null", ESPIPE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WriteFile(out, "0123456789");
        target.Open(c.output, Operation::Join);
        target.Mark();
        target.Write(std::string(1200000, 'x'));
        if (!c.otherWriter.empty())
            AppendFile(out, c.otherWriter);
        OperationError error(Operation::Join, Action::Write, c.output, EIO);
        target.TakeBack(&error);
        target.Close();
        if (c.output == out) {
            EXPECT_TRUE(ReadFile(out) == c.expected);
        }
        EXPECT_EQ(error.undone(), c.undone);
        EXPECT_EQ(error.notPutBack(), c.notPutBack);
    }
}

TEST(OperationErrorText, SaysWhatFailedWhyAndWhatWasPutBack)
{
    OperationError split(Operation::Split, Action::Write, "1x", ENOSPC);
    split.SetUndone();
    split.AddNotPutBack("0x", EACCES);
    OperationError join(Operation::Join, Action::Write, "/d/out", EFBIG);
    join.AddNotPutBack("/d/out", 0);
    const std::pair<OperationError, std::string> cases[] = {
        {{Operation::Join, Action::Read, "/d/b.bin", EIO}, "結合できません: 「/d/b.bin」を読み込めません（入出力エラーです）"},
        {{Operation::Join, Action::Open, "", Fault::EmptyName}, "結合できません: 結合後のファイル名が空です"},
        {{Operation::Split, Action::Open, "", Fault::EmptyName}, "分割できません: 分割するファイルがありません"},
        {{Operation::Join, Action::Read, "/d/\x82\xa0.txt", EIO},  // Shift-JIS bytes, shown decoded after the marker
            "結合できません: 「/d/\\[CP932]あ.txt」を読み込めません（入出力エラーです）"},
        {split, "分割できません: 「1x」に書き込めません（ディスクに空き領域がありません）。作った分割ファイルは削除しました。"
                "さらに「0x」を元に戻せません（アクセスが拒否されました）"},
        {join, "結合できません: 「/d/out」に書き込めません（ファイルが大きすぎます）。"
               "「/d/out」には他のプログラムが書き込んだ分もあるため、そのままにしました"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(ErrorText(error), text);
    EXPECT_NE(SystemReason(EHWPOISON).find(std::to_string(EHWPOISON)), std::string::npos)
        << "an errno without a Japanese text still says which it is";
}

}  // namespace

// The meter reports each tenth of the total however fast the bytes come,
// so that the progress bar, and a screen reader through it, moves at least
// every 10 %; a stretch larger than a tenth passes more than one at once.
TEST(ProgressMeterTest, ReportsEveryTenthOfTheTotalHoweverFastTheCopy)
{
    struct Case {
        std::uint64_t total;
        std::uint64_t stretch;  // bytes counted at a time, all well within ReportInterval
        std::uint64_t step;     // the largest step in per mille allowed between reports
    } const cases[] = {
        {1000000, 1000, 101},                         // a stretch is a thousandth
        {7, 1, 143},                                  // stretches of a seventh: one tenth each
        {UINT64_C(6) << 40, UINT64_C(1) << 30, 101},  // 6 TiB: per mille past 64 bits of bytes * 1000
        {1000, 400, 400},                             // a stretch of 40 % reports once for it
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> seen;
        const ProgressFn receiver = [&seen](const Progress& p) {
            __extension__ using Wide = unsigned __int128;
            seen.push_back(static_cast<std::uint64_t>(static_cast<Wide>(p.done) * 1000 / p.total));
        };
        ProgressMeter meter(receiver, c.total);
        meter.StartFile("a");
        for (std::uint64_t done = 0; done < c.total; done += c.stretch)
            meter.Add(static_cast<std::size_t>(std::min(c.stretch, c.total - done)));
        meter.Finish();
        ASSERT_EQ(seen.front(), 0U);
        ASSERT_EQ(seen.back(), 1000U);
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_LE(seen[i] - seen[i - 1], c.step) << "total " << c.total << ", report " << i;
    }
}

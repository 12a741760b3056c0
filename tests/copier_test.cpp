#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include <sys/stat.h>

#include "fileops/copier.h"
#include "fileops/operationerror.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

class CopierTest : public testing::Test {
protected:
    void TearDown() override
    {
        SourceStream.Close();
        TargetStream.Discard();
    }

    // The sizes of the chunks SourceStream hands out until the end, with the
    // bytes they hold.
    static std::vector<std::size_t> ReadAll(const std::string& path, std::string& bytes)
    {
        std::vector<std::size_t> sizes;
        SourceStream.Open(path, Operation::Join);
        for (std::span<const char> chunk; !(chunk = SourceStream.Next()).empty();) {
            sizes.push_back(chunk.size());
            bytes.append(chunk.data(), chunk.size());
        }
        EXPECT_TRUE(SourceStream.Next().empty()) << "a read after the end must give nothing again";
        SourceStream.Close();
        return sizes;
    }

    // Copies source to target through the streams, as the join does.
    static void Copy(const std::string& source, const std::string& target)
    {
        SourceStream.Open(source, Operation::Join);
        TargetStream.Open(target, Operation::Join);
        for (std::span<const char> chunk; !(chunk = SourceStream.Next()).empty();)
            TargetStream.Write(chunk);
        SourceStream.Close();
        TargetStream.Close();
    }

    // Expects body to throw an OperationError of action for file, of the
    // system's errno err, or of the core's fault when err is 0.
    static void ExpectFailure(const std::function<void()>& body, Action action, const std::string& file, int err,
        Fault fault = Fault::System)
    {
        const auto error = FailureOf(body);
        ASSERT_TRUE(error) << "no error for " << file;
        EXPECT_EQ(error->action(), action) << error->what();
        EXPECT_EQ(error->file(), file);
        EXPECT_EQ(error->err(), err) << error->what();
        EXPECT_EQ(error->fault(), err != 0 ? Fault::System : fault) << error->what();
    }

    TempDir dir;
};

// Every byte once and in order, then nothing at every call after, in
// chunks no larger than the copy buffer that Next promises (a stop is seen
// within one): for sizes about a block, about a copy buffer, and longer
// than all the buffers together, which the reader fills again as the caller
// gives them back.
TEST_F(CopierTest, HandsOutTheWholeFileInOrderThenNothing)
{
    const std::uint64_t buffer = CopyBufferSize;
    for (std::uint64_t size : std::initializer_list<std::uint64_t>{0, 1, BlockSize - 1, BlockSize, BlockSize + 1,
             45000, buffer - 1, buffer, buffer + 1, 3 * buffer + 12345, (CopyBuffers + 5) * buffer}) {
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
    SourceStream.Open(dir / "long", Operation::Join);
    EXPECT_FALSE(SourceStream.Next().empty());
    SourceStream.Close();

    const std::string data = Pattern(2 * CopyBufferSize + 7, 2);
    WriteFile(dir / "next", data);
    std::string bytes;
    ReadAll(dir / "next", bytes);
    EXPECT_TRUE(bytes == data);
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
    TargetStream.Open(dir / "new", Operation::Join);
    TargetStream.Close();
    EXPECT_TRUE(Exists(dir / "new"));
    EXPECT_EQ(FileSize(dir / "new"), 0u);

    WriteFile(dir / "old", "kept");
    TargetStream.Open(dir / "old", Operation::Join);
    TargetStream.Write(std::string_view("+"));
    TargetStream.Close();
    EXPECT_EQ(ReadFile(dir / "old"), "kept+");
}

TEST_F(CopierTest, EveryWriteLandsAtTheEndAnotherWriterLeft)
{
    WriteFile(dir / "out", "start:");
    TargetStream.Open(dir / "out", Operation::Join);
    TargetStream.Write(std::string_view("a"));

    AppendFile(dir / "out", "OTHER");

    TargetStream.Write(std::string_view("b"));
    TargetStream.Close();
    EXPECT_EQ(ReadFile(dir / "out"), "start:aOTHERb");
}

TEST_F(CopierTest, OpenForReadingRefusesWhatIsNoReadableRegularFile)
{
    ::mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);  // opening it must not wait for a writer
    ExpectFailure([&] { SourceStream.Open(dir / "missing", Operation::Join); }, Action::Open, dir / "missing", ENOENT);
    ExpectFailure([&] { SourceStream.Open(dir / "sub", Operation::Join); }, Action::Open, dir / "sub", EISDIR);
    ExpectFailure([&] { SourceStream.Open(dir / "fifo", Operation::Join); }, Action::Open, dir / "fifo", 0,
        Fault::NotRegular);
    ExpectFailure([&] { SourceStream.Open("", Operation::Join); }, Action::Open, "", 0, Fault::EmptyName);
    ExpectFailure([&] { SourceStream.Open("/dev/zero", Operation::Split); }, Action::Open, "/dev/zero", 0,
        Fault::NotRegular);
    EXPECT_FALSE(SourceStream.IsOpen());
}

TEST_F(CopierTest, OpenForAppendingRefusesWhatCannotTakeBytes)
{
    ::mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);  // no reader: refused, not waited for
    ExpectFailure([&] { TargetStream.Open(dir / "no/such/dir", Operation::Join); }, Action::Open, dir / "no/such/dir",
        ENOENT);
    ExpectFailure([&] { TargetStream.Open(dir / "sub", Operation::Join); }, Action::Open, dir / "sub", EISDIR);
    ExpectFailure([&] { TargetStream.Open(dir / "fifo", Operation::Join); }, Action::Open, dir / "fifo", ENXIO);
    ExpectFailure([&] { TargetStream.Open("", Operation::Join); }, Action::Open, "", 0, Fault::EmptyName);
    EXPECT_FALSE(TargetStream.IsOpen());
}

TEST_F(CopierTest, AFullDiskIsReportedNotIgnored)
{
    const std::string block(CopyBufferSize, 'x');
    TargetStream.Open("/dev/full", Operation::Join);
    ExpectFailure([&] { TargetStream.Write(block); }, Action::Write, "/dev/full", ENOSPC);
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
        {"another program appended", out, "OTHER", "0123456789" + std::string(60 * BlockSize, 'x') + "OTHER", false,
            {{out, 0}}},
        {"a device takes bytes for good", "/dev/null", "", "", false, {{"/dev/null", ESPIPE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WriteFile(out, "0123456789");
        TargetStream.Open(c.output, Operation::Join);
        TargetStream.Mark();
        TargetStream.Write(std::string(60 * BlockSize, 'x'));
        if (!c.otherWriter.empty())
            AppendFile(out, c.otherWriter);
        OperationError error(Operation::Join, Action::Write, c.output, EIO);
        TargetStream.TakeBack(&error);
        TargetStream.Close();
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
    split.AddNotPutBack({"0x", EACCES});
    OperationError join(Operation::Join, Action::Write, "/d/out", EFBIG);
    join.AddNotPutBack({"/d/out", 0});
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
        EXPECT_EQ(error.what(), text);
    EXPECT_NE(SystemReason(EHWPOISON).find(std::to_string(EHWPOISON)), std::string::npos)
        << "an errno without a Japanese text still says which it is";
}

}  // namespace

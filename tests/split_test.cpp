#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileops/checks/checksum.h"
#include "fileops/copy/copier.h"
#include "fileops/copy/interruption.h"
#include "fileops/join.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"
#include "fileops/words/operationerror.h"
#include "selection/joinlist.h"
#include "tests/takenback.h"
#include "tests/testsupport.h"
#ifdef ZORVAKU_TEST_MIRROR
#include "tests/mirror.h"
#endif

using namespace zorvaku;
using namespace zorvaku::test;
using Sizes = std::vector<std::uint64_t>;

namespace {

std::string Sha256Of(const std::string& bytes)
{
    ContentHash hash(HashAlgorithm::Sha256);
    hash.Add(bytes);
    return hash.HexDigest();
}

constexpr std::uint64_t Block = BlockSize, Million = BlockSize * BlocksPerPiece;

// The split's pieces go to the working directory, here `out`, while the
// source lies elsewhere, in `src`, as when the user browsed on after picking.
class SplitTest : public testing::Test {
protected:
    // Sizes of the pieces 0name, 1name … in `out`, up to the first missing one.
    Sizes PieceSizes(const std::string& name)
    {
        Sizes sizes;
        for (int k = 0; Exists(out + "/" + PieceName(k, name)); ++k)
            sizes.push_back(FileSize(out + "/" + PieceName(k, name)));
        return sizes;
    }

    static std::string Made(const std::string& directory)
    {
        ::mkdir(directory.c_str(), 0755);
        return directory;
    }

    TempDir dir;
    const std::string src = Made(dir / "src"), out = Made(dir / "out");
    InDirectory inOut{out};
};

// The two ways a split copies: inside the kernel, where the file systems
// copy between them, and through the source stream's ring of buffers, where
// they do not: here, pieces made on the mirror file system, which takes no
// copy from another.
enum class CopyPath { Kernel, Ring };

struct SizeCase {
    std::uint64_t size;
    Sizes pieces;
};

void PrintTo(CopyPath path, std::ostream* os)
{
    *os << (path == CopyPath::Kernel ? "the kernel's copy" : "the ring");
}

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.size << " bytes";
}

class SplitSizes : public testing::TestWithParam<std::tuple<CopyPath, SizeCase, bool>> {};

// sha256sum -c's word on the checksum file name in directory, of what is
// there: whether every line of a file there matches (--ignore-missing).
bool Sha256sumPasses(const std::string& directory, const std::string& name)
{
    const std::string command = "cd '" + directory + "' && sha256sum -c --quiet --strict --ignore-missing '" + name + "'";
    return std::system(command.c_str()) == 0;
}

// Pieces of every size at the block boundaries, made by either copy, and,
// with the checksum file, its lines: one for each piece, in piece order,
// then one for the whole file, sha256sum's own.
TEST_P(SplitSizes, PiecesOfAMillionBytesThatJoinBackToTheSource)
{
    const auto& [path, c, checksumFile] = GetParam();
    TempDir dir;
    const std::string data = Pattern(c.size, static_cast<unsigned>(c.size));
    WriteFile(dir / "big.dat", data);
    std::string out = dir / "out";
    ::mkdir(out.c_str(), 0755);
#ifdef ZORVAKU_TEST_MIRROR
    MirrorMount fs(dir.path());
    if (path == CopyPath::Ring) {
        if (!fs.Mount())
            ZORVAKU_SKIP_OR_FAIL(fs.Error() + ": the ring's rows are not tried");
        out = fs.Path();
        // What the kernel copies there, to show that the ring copies the pieces.
        const Descriptor from(::open((dir / "big.dat").c_str(), O_RDONLY | O_CLOEXEC));
        const Descriptor to(::open((out + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        int err = 0;
        ASSERT_EQ(KernelCopy(from.Get(), 0, to.Get(), 1, err), 0u) << "the kernel copies onto the mirror";
        ::unlink((out + "/probe").c_str());
    }
#else
    if (path == CopyPath::Ring)
        ZORVAKU_SKIP_OR_FAIL("built without the mirror file system: the ring's rows are not tried");
#endif
    const InDirectory inOut(out);

    const SplitResult result = SplitFile(dir / "big.dat", {}, {}, SplitOptions{checksumFile});

    Sizes sizes;
    std::vector<std::string> pieces;
    std::string lines;
    for (int k = 0; Exists(PieceName(k, "big.dat")); ++k) {
        pieces.push_back(PieceName(k, "big.dat"));
        sizes.push_back(FileSize(pieces.back()));
        lines += ChecksumLine(Sha256Of(ReadFile(pieces.back())), pieces.back());
    }
    ASSERT_EQ(sizes, c.pieces);
    EXPECT_EQ(result.checksumFile, checksumFile ? "big.dat.sha256" : "");
    if (checksumFile) {
        EXPECT_TRUE(ReadFile("big.dat.sha256") == lines + ChecksumLine(Sha256Of(data), "big.dat"));
        EXPECT_TRUE(Sha256sumPasses(out, "big.dat.sha256"));
    } else {
        EXPECT_FALSE(Exists("big.dat.sha256"));
    }
    EXPECT_EQ(Listing(out).size(), pieces.size() + (checksumFile ? 1 : 0)) << "nothing else is left";
    JoinFiles(pieces, dir / "joined");
    EXPECT_TRUE(ReadFile(dir / "joined") == data);
}

INSTANTIATE_TEST_SUITE_P(BlockBoundaries, SplitSizes,
    testing::Combine(testing::Values(CopyPath::Kernel, CopyPath::Ring),
        testing::Values(
            SizeCase{0, {0}},
            SizeCase{1, {1}},
            SizeCase{Block - 1, {Block - 1}},
            SizeCase{Block, {Block}},
            SizeCase{Block + 1, {Block + 1}},
            SizeCase{49 * Block, {49 * Block}},
            SizeCase{49 * Block + 1, {49 * Block + 1}},             // the 50th read yields one byte: done
            SizeCase{49 * Block + Block / 2, {49 * Block + Block / 2, 0}},  // it yields more: one empty piece
            SizeCase{Million - 1, {Million - 1, 0}},
            SizeCase{Million, {Million, 0}},
            SizeCase{Million + 1, {Million, 1}},
            SizeCase{2 * Million + 1, {Million, Million, 1}},
            SizeCase{5 * Million / 2, {Million, Million, Million / 2}}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<CopyPath, SizeCase, bool>>& info) {
        return (std::get<0>(info.param) == CopyPath::Kernel ? "kernel_" : "ring_") +
            std::to_string(std::get<1>(info.param).size) + (std::get<2>(info.param) ? "_checksum_file" : "");
    });

TEST_F(SplitTest, ProgressEndsAtTheSourcesSize)
{
    WriteFile(src + "/x", Pattern(3 * Million / 2));
    std::uint64_t done = 0, total = 0;
    SplitFile(src + "/x", [&](const Progress& p) {
        EXPECT_EQ(p.file, src + "/x");
        done = p.done;
        total = p.total;
    });
    EXPECT_EQ(done, 3 * Million / 2);
    EXPECT_EQ(total, 3 * Million / 2);
}

TEST_F(SplitTest, AddsTheBareNameRowAndLeavesTheSlots)
{
    WriteFile(src + "/big.dat", Pattern(10));
    JoinList list;
    AddFile(list, src + "/big.dat");
    SplitFirst(list);
    EXPECT_EQ(list.Rows, (std::vector<std::string>{"0: " + src + "/big.dat", "big.dat"}));
    EXPECT_EQ(list.FileCount, 1);
    EXPECT_EQ(list.FileSlots[0], src + "/big.dat");
}

TEST_F(SplitTest, AnEmptyFirstSlotIsRefusedBeforeARowIsAdded)
{
    JoinList list;
    AddFile(list, src + "/a");
    AddFile(list, src + "/b");
    list.FileSlots[0].clear();  // as a join onto another file leaves it
    const auto rows = list.Rows;
    EXPECT_THROW(SplitFirst(list), OperationError);
    EXPECT_EQ(list.Rows, rows);
    EXPECT_FALSE(Exists("0"));
}

TEST_F(SplitTest, ARelativeSourceIsItsOwnBaseName)
{
    WriteFile("plain", "abc");
    SplitFile("plain");
    EXPECT_EQ(ReadFile("0plain"), "abc");
}

// A split only ever creates pieces: any piece it is to make that exists in
// any form stops it before it writes anything, with the first such named.
TEST_F(SplitTest, AnExistingPieceRefusesTheSplitBeforeAnythingIsWritten)
{
    const std::string data = Pattern(5 * Million / 2);  // pieces 0x, 1x and 2x
    WriteFile(src + "/x", data);
    struct Case {
        const char* title;
        std::function<void()> make;
        std::string named;
    };
    const Case cases[] = {
        {"a file of the first piece's name", [] { WriteFile("0x", "old"); }, "0x"},
        {"only the last piece's name", [] { WriteFile("2x", "old"); }, "2x"},
        {"a dangling symbolic link", [] { ASSERT_EQ(::symlink("nowhere", "1x"), 0); }, "1x"},
        {"a directory", [] { ASSERT_EQ(::mkdir("1x", 0755), 0); }, "1x"},
        {"the source itself under a piece's name", [&] { ASSERT_EQ(::link((src + "/x").c_str(), "1x"), 0); }, "1x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.make();
        const std::vector<std::string> before = Listing(out);
        const auto error = FailureOf([&] { SplitFile(src + "/x"); });
        ASSERT_TRUE(error) << "no error";
        EXPECT_EQ(error->fault(), Fault::PieceExists);
        EXPECT_EQ(error->file(), c.named);
        EXPECT_EQ(Listing(out), before) << "nothing made";
        EXPECT_FALSE(Exists(out + "/nowhere")) << "no file made through the link";
        EXPECT_TRUE(ReadFile(src + "/x") == data);
        std::filesystem::remove_all(out + "/" + c.named);
    }
}

TEST_F(SplitTest, ASecondSplitOfTheSameFileChangesNoPiece)
{
    const std::string data = Pattern(3 * Million, 5);
    WriteFile(src + "/x", data);
    SplitFile(src + "/x");
    const auto error = FailureOf([&] { SplitFile(src + "/x"); });
    ASSERT_TRUE(error) << "no error";
    EXPECT_EQ(error->file(), "0x");
    EXPECT_EQ(PieceSizes("x"), (Sizes{Million, Million, Million, 0}));
    EXPECT_TRUE(ReadFile("0x") + ReadFile("1x") + ReadFile("2x") == data);
}

TEST_F(SplitTest, ASourceThatCannotBeOpenedMakesNoPiece)
{
    ::mkdir((src + "/sub").c_str(), 0755);
    for (const std::string& source : {src + "/missing", src + "/sub", std::string()}) {
        SCOPED_TRACE(source);
        EXPECT_THROW(SplitFile(source), OperationError);
        EXPECT_FALSE(Exists("0missing"));
        EXPECT_FALSE(Exists("0sub"));
        EXPECT_FALSE(Exists("0"));
    }
}

// A piece that cannot be written removes every piece the split made, and
// only those; once the cause is gone the same split gives every piece once.
TEST_F(SplitTest, APieceThatCannotBeWrittenRemovesThePiecesMade)
{
    const std::string data = Pattern(Million, 3);
    WriteFile(src + "/x", data);
    WriteFile("other", "kept");
    {
        FileSizeLimit limit(400000);  // a real EFBIG in the middle of piece 0
        const auto error = FailureOf([&] { SplitFile(src + "/x"); });
        ASSERT_TRUE(TakenBack(error, {std::nullopt, "0x", EFBIG}));
    }
    EXPECT_EQ(Listing(out), std::vector<std::string>{"other"});

    SplitFile(src + "/x");
    EXPECT_TRUE(ReadFile("0x") == data);
    EXPECT_EQ(PieceSizes("x"), (Sizes{Million, 0}));
}

// Two threads copy the pieces, the one 1x, 3x …, the other 2x, 4x …, or,
// with the checksum file, one ring: a stop, or a failure in a piece of
// either, removes exactly the pieces the split made, leaves what others
// made, and the same split then gives every piece once.
TEST_F(SplitTest, AStopOrAFailureInEitherThreadRemovesExactlyThePiecesMade)
{
    struct Case {
        const char* title;
        std::string appears;  // made by another program as the split starts; "": none
        Fault fault;
        std::string named;    // the file the error names
    };
    const Case cases[] = {
        {"a stop in the middle", "", Fault::Stopped, src + "/x"},
        {"a piece of the first thread is there meanwhile", "3x", Fault::PieceExists, "3x"},
        {"a piece of the second thread is there meanwhile", "4x", Fault::PieceExists, "4x"},
    };
    const std::string data = Pattern(10 * Million + 5, 6);
    WriteFile(src + "/x", data);
    WriteFile("other", "kept");
    for (const auto& row : {std::pair{cases[0], false}, {cases[1], false}, {cases[2], false}, {cases[0], true},
             {cases[2], true}}) {
        const Case& c = row.first;
        const bool checksumFile = row.second;
        SCOPED_TRACE(std::string(c.title) + (checksumFile ? ", with the checksum file" : ""));
        const auto error = FailureOf([&] {
            SplitFile(src + "/x", [&](const Progress& p) {
                ::usleep(50000);  // so that the copy waits for the reports
                if (p.done == 0 && !c.appears.empty())
                    WriteFile(c.appears, "theirs");
                if (p.done >= 3 * Million && c.appears.empty())
                    RequestStop(SIGTERM);
            }, {}, SplitOptions{checksumFile});
        });
        ClearStopRequest();
        ASSERT_TRUE(error) << "no error";
        EXPECT_EQ(error->fault(), c.fault);
        EXPECT_EQ(error->file(), c.named);
        EXPECT_TRUE(error->undone());
        EXPECT_EQ(error->notPutBack(), std::vector<NotPutBack>{});
        std::vector<std::string> left{"other"};
        if (!c.appears.empty()) {
            left.insert(left.begin(), c.appears);
            EXPECT_EQ(ReadFile(c.appears), "theirs");
        }
        EXPECT_EQ(Listing(out), left) << "every piece made is gone, and the record";
        if (!c.appears.empty())
            ::unlink(c.appears.c_str());
    }
    SplitFile(src + "/x");
    EXPECT_EQ(PieceSizes("x"), (Sizes{Million, Million, Million, Million, Million, Million, Million, Million,
                                   Million, Million, 5}));
    std::string joined;
    for (int k = 0; k < 11; ++k)
        joined += ReadFile(PieceName(k, "x"));
    EXPECT_TRUE(joined == data);
}

// A piece another program wrote to while the split went on is no longer
// only the split's: after a failure it stays, with the other program's
// bytes, the error says so, and the record stays for the next split to
// prove what is the split's.
TEST_F(SplitTest, APieceAnotherProgramWroteToIsLeftAndSaidSo)
{
    const std::string data = Pattern(16 * Million, 3);  // more than the reader reads ahead
    WriteFile(src + "/x", data);
    bool appended = false;
    const auto error = FailureOf([&] {
        SplitFile(src + "/x", [&](const Progress& p) {
            ::usleep(50000);  // so that the core reports after every copy buffer
            if (p.done > Million && !std::exchange(appended, true)) {
                AppendFile("0x", "more");
                ::truncate((src + "/x").c_str(), 2 * Million);  // and the split fails in piece 1 or 2
            }
        });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fault(), Fault::Shrank);
    EXPECT_EQ(error->notPutBack(), (std::vector<NotPutBack>{{"0x", 0}}));
    EXPECT_NE(ErrorText(*error).find("「0x」には他のプログラムが書き込んだ分もあるため、そのままにしました"),
        std::string::npos)
        << ErrorText(*error);
    EXPECT_EQ(FileSize("0x"), Million + 4);
    EXPECT_FALSE(Exists("1x"));
    EXPECT_TRUE(Exists(".x.zorvaku-split"));
}

// A file of another program's put under a piece's name while the split went
// on, as long as the piece it replaced: not the split's, so a failure leaves
// it as it is, and nothing of the split's is left to say or to prove.
TEST_F(SplitTest, AFileAnotherProgramPutUnderAPiecesNameIsLeftAsItIs)
{
    const std::string data = Pattern(16 * Million, 3);  // more than the reader reads ahead
    WriteFile(src + "/x", data);
    const std::string theirs = Pattern(Million, 9);
    bool replaced = false;
    const auto error = FailureOf([&] {
        SplitFile(src + "/x", [&](const Progress& p) {
            ::usleep(50000);  // so that the core reports after every copy buffer
            if (p.done > Million && !std::exchange(replaced, true)) {
                WriteFile("theirs", theirs);
                ::rename("theirs", "0x");
                ::truncate((src + "/x").c_str(), 2 * Million);  // and the split fails in piece 1 or 2
            }
        });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fault(), Fault::Shrank);
    EXPECT_TRUE(error->undone());
    EXPECT_EQ(error->notPutBack(), std::vector<NotPutBack>{});
    EXPECT_TRUE(ReadFile("0x") == theirs) << "another program's file was removed or changed";
    EXPECT_EQ(Listing("."), (std::vector<std::string>{"0x"}));
}

// A checksum file under the name the split writes its own to, in any form,
// there before or come meanwhile, is no file the split can prove it wrote:
// it stays byte for byte, the split says so and makes its pieces without
// one. A stop that comes once every piece is made takes the checksum file
// back with the pieces.
TEST_F(SplitTest, AChecksumFileTheSplitDidNotWriteIsKeptAndSaidSo)
{
    const std::string data = Pattern(5 * Million / 2, 8);
    WriteFile(src + "/x", data);
    struct Case {
        const char* title;
        std::function<void()> before;  // before the split
        bool meanwhile;                // a file comes under the name while the split runs
    };
    const Case cases[] = {
        {"a file of the user's", [] { WriteFile("x.sha256", "the user's own\n"); }, false},
        {"a dangling link", [] { ASSERT_EQ(::symlink("nowhere", "x.sha256"), 0); }, false},
        {"a directory", [] { ASSERT_EQ(::mkdir("x.sha256", 0755), 0); }, false},
        {"a file that comes meanwhile", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.before();
        std::vector<Notice> told;
        const SplitResult result = SplitFile(src + "/x", [&](const Progress& p) {
            if (c.meanwhile && p.done > 0 && !Exists("x.sha256"))
                WriteFile("x.sha256", "the user's own\n");
        }, [&](const Notice& notice) { told.push_back(notice); });
        EXPECT_EQ(result.checksumFile, "");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, Notice::Kind::NoChecksumFile);
        EXPECT_EQ(told[0].err, EEXIST);
        struct stat status;
        ASSERT_EQ(::lstat("x.sha256", &status), 0);
        if (S_ISREG(status.st_mode)) {
            EXPECT_EQ(ReadFile("x.sha256"), "the user's own\n");
        }
        EXPECT_TRUE(ReadFile("0x") + ReadFile("1x") + ReadFile("2x") == data);
        EXPECT_EQ(Listing(out), (std::vector<std::string>{"0x", "1x", "2x", "x.sha256"}));
        for (const char* name : {"0x", "1x", "2x"})
            ::unlink(name);
        std::filesystem::remove_all("x.sha256");
    }

    const auto stopped = FailureOf([&] {
        SplitFile(src + "/x", [&](const Progress& p) {
            if (p.done == p.total)
                RequestStop(SIGTERM);
        });
    });
    ClearStopRequest();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->fault(), Fault::Stopped);
    EXPECT_TRUE(stopped->undone());
    EXPECT_EQ(Listing(out), std::vector<std::string>{}) << "a piece, the checksum file or a record is left";
}

}  // namespace

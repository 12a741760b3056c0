#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fileops/checks/checksum.h"
#include "fileops/join.h"
#include "fileops/outcome.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

// The memory running out in a thread of the work (the reader that reads a
// join's files ahead, the threads that copy and sync a split's pieces): it
// reaches the caller as a failure, and the work is taken back as after any
// other failure, never ending the program. Every allocation the work's
// threads make is made to fail in turn, one per run, until a run makes no
// more allocations than that.
namespace {

// Whether allocations are counted and made to fail; how many of the threads
// counted may still succeed before one fails; and whether every one after
// that fails too, as where the memory stays gone.
std::atomic<bool> Armed{false};
std::atomic<long> AllocationsBeforeFailure{0};
std::atomic<bool> KeepFailing{false};
// Whether the armed failure has come.
std::atomic<bool> Failed{false};
// Which threads' allocations count: the work's own threads, or the test's
// thread, which runs the work as the window does.
std::atomic<bool> CountTheTestsThread{false};
thread_local bool TestsOwnThread = false;

void* Allocate(std::size_t size)
{
    if (Armed.load() && TestsOwnThread == CountTheTestsThread.load()) {
        const long left = AllocationsBeforeFailure.fetch_sub(1);
        if (left == 0 || (left < 0 && KeepFailing.load())) {
            Failed = true;
            throw std::bad_alloc();
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

// What a join of slots' files (whose bytes are joined, in order) onto a
// file that held head leaves after a failure that is taken back: head and
// the files whose slots it emptied, which were joined before the failure.
std::string Kept(const std::string& head, const std::vector<std::string>& slots, const std::vector<std::string>& joined)
{
    std::string kept = head;
    for (std::size_t i = 0; i < slots.size(); ++i)
        kept += slots[i].empty() ? joined[i] : "";
    return kept;
}

class MemoryRunsOut : public testing::Test {
protected:
    void SetUp() override { TestsOwnThread = true; }
    void TearDown() override { Armed = false; }

public:

    // Runs work with the allocation after `before` others of the work's
    // threads (or, inCaller, of the test's thread) failing, and, forEver,
    // every one after it too. Returns whether that allocation came, and the
    // failure work threw, if any; whatever else it throws fails the test.
    static std::pair<bool, std::optional<OperationError>> RunFailing(
        long before, const std::function<void()>& work, bool inCaller = false, bool forEver = false)
    {
        Failed = false;
        CountTheTestsThread = inCaller;
        KeepFailing = forEver;
        AllocationsBeforeFailure = before;
        Armed = true;
        std::optional<OperationError> error;
        bool other = false;
        try {
            work();
        } catch (const OperationError& failure) {
            Armed = false;
            error = failure;
        } catch (...) {
            Armed = false;
            other = true;
        }
        Armed = false;
        if (other)
            ADD_FAILURE() << "the work threw what is no OperationError";
        return {Failed.load(), error};
    }
};

// Where the join or split runs, before its threads start and after: a
// failure as any other, also before anything is written. forEver: every
// allocation from the failing one on fails too, as where the memory stays
// gone, so that the take-back that follows has none.
void FailsInTheCallersThreadAndIsTakenBack(bool forEver)
{
    TempDir dir;
    const std::string head = "head", b = Pattern(3 * MiB + 5, 2), c = Pattern(MiB, 3);
    const std::string output = dir / "the-output-of-the-join", bName = dir / "the-first-file-joined-onto-it",
                      cName = dir / "the-second-file-joined-onto-it";
    WriteFile(bName, b);
    WriteFile(cName, c);
    for (long before = 0;; ++before) {
        SCOPED_TRACE("failing allocation " + std::to_string(before) + (forEver ? " and every one after it" : ""));
        WriteFile(output, head);
        std::vector<std::string> slots{bName, cName};
        const auto [came, error] = MemoryRunsOut::RunFailing(before, [&] { JoinFiles(slots, output); }, true, forEver);
        if (!came) {
            ASSERT_FALSE(error) << ErrorText(*error);
            EXPECT_TRUE(ReadFile(output) == head + b + c);
            break;
        }
        ASSERT_TRUE(error) << "a join that ran out of memory reported success";
        EXPECT_EQ(error->fault(), Fault::NoMemory) << ErrorText(*error);
        EXPECT_TRUE(ReadFile(output) == Kept(head, slots, {b, c})) << "not taken back";
        EXPECT_EQ(Listing(dir.path()).size(), 3u) << "a record is left: " << testing::PrintToString(Listing(dir.path()));
    }
    // A restore checked against its checksum file, as the window and the
    // command join.
    ::mkdir((dir / "restore").c_str(), 0755);
    const std::string piece0 = Pattern(PieceSize, 5), piece1 = Pattern(7, 6);
    WriteFile(dir / "restore/0p", piece0);
    WriteFile(dir / "restore/1p", piece1);
    std::string sums;
    for (const std::string* piece : {&piece0, &piece1}) {
        ContentHash hash(HashAlgorithm::Sha256);
        hash.Add(*piece);
        sums += hash.HexDigest() + (piece == &piece0 ? "  0p\n" : "  1p\n");
    }
    WriteFile(dir / "restore/p.sha256", sums);
    for (long before = 0;; ++before) {
        SCOPED_TRACE("failing allocation " + std::to_string(before) + " of the checked join" + (forEver ? " and every one after it" : ""));
        WriteFile(output, head);
        std::vector<std::string> slots{dir / "restore/0p", dir / "restore/1p"};
        const auto [came, error] =
            MemoryRunsOut::RunFailing(before, [&] { JoinAndTell(slots, output, Broken::Refuse); }, true, forEver);
        if (!came) {
            ASSERT_FALSE(error) << ErrorText(*error);
            EXPECT_TRUE(ReadFile(output) == head + piece0 + piece1);
            break;
        }
        ASSERT_TRUE(error) << "a checked join that ran out of memory reported success";
        EXPECT_EQ(error->fault(), Fault::NoMemory) << ErrorText(*error);
        EXPECT_TRUE(ReadFile(output) == Kept(head, slots, {piece0, piece1})) << "not taken back";
        EXPECT_EQ(Listing(dir.path()).size(), 4u) << "a record is left: " << testing::PrintToString(Listing(dir.path()));
    }
    const std::string base = "a-source-with-a-long-name.bin", x = Pattern(3 * PieceSize + 7, 4);
    ::mkdir((dir / "split").c_str(), 0755);
    WriteFile(dir / ("split/" + base), x);
    InDirectory inDir(dir / "split");
    for (long before = 0;; ++before) {
        SCOPED_TRACE("failing allocation " + std::to_string(before) + " of the split" + (forEver ? " and every one after it" : ""));
        const auto [came, error] = MemoryRunsOut::RunFailing(before, [&] { SplitFile(base); }, true, forEver);
        if (!came) {
            ASSERT_FALSE(error) << ErrorText(*error);
            break;
        }
        ASSERT_TRUE(error) << "a split that ran out of memory reported success";
        EXPECT_EQ(error->fault(), Fault::NoMemory) << ErrorText(*error);
        EXPECT_EQ(Listing(dir / "split"), std::vector<std::string>{base}) << "pieces or a record left";
    }
}

TEST_F(MemoryRunsOut, InTheCallersThreadTheWorkFailsAsAfterAnyFailure)
{
    FailsInTheCallersThreadAndIsTakenBack(false);
}

// Where the memory stays gone once it has run out, the take-back that
// follows allocates nothing it cannot do without: the work is taken back
// all the same, and the failure, with its facts, reaches the caller instead
// of ending the program.
TEST_F(MemoryRunsOut, AndStaysGoneTheWorkIsStillTakenBack)
{
    FailsInTheCallersThreadAndIsTakenBack(true);
}

TEST_F(MemoryRunsOut, InAJoinsReaderTheJoinIsTakenBack)
{
    TempDir dir;
    const std::string head = "head", b = Pattern(3 * MiB + 5, 2), c = Pattern(MiB, 3);
    WriteFile(dir / "b", b);
    WriteFile(dir / "c", c);
    // Long names, so that copying one allocates.
    const std::string output = dir / "the-output-of-the-join", bName = dir / "the-first-file-joined-onto-it",
                      cName = dir / "the-second-file-joined-onto-it";
    ::rename((dir / "b").c_str(), bName.c_str());
    ::rename((dir / "c").c_str(), cName.c_str());
    for (long before = 0;; ++before) {
        SCOPED_TRACE("failing allocation " + std::to_string(before));
        WriteFile(output, head);
        std::vector<std::string> slots{bName, cName};
        const auto [came, error] = RunFailing(before, [&] { JoinFiles(slots, output); });
        if (!came) {
            ASSERT_FALSE(error) << ErrorText(*error);
            EXPECT_TRUE(ReadFile(output) == head + b + c);
            EXPECT_GT(before, 0) << "the reader allocates nothing";
            break;
        }
        ASSERT_TRUE(error) << "a join whose reader ran out of memory reported success";
        EXPECT_EQ(error->fault(), Fault::NoMemory) << ErrorText(*error);
        // As after any failure: the files joined before it stay, their
        // slots emptied; the rest is taken back.
        EXPECT_TRUE(ReadFile(output) == Kept(head, slots, {b, c})) << "not taken back";
        EXPECT_EQ(Listing(dir.path()).size(), 3u) << "a record is left";
    }
}

// The threads that copy the pieces inside the kernel allocate their
// buffers; those that hash them for the checksum file beside the copy may
// allocate nothing, and are run here all the same.
TEST_F(MemoryRunsOut, InASplitsThreadsTheSplitIsTakenBack)
{
    TempDir dir;
    const std::string base = "a-source-with-a-long-name.bin", x = Pattern(6 * PieceSize + 7, 4);
    WriteFile(dir / base, x);
    InDirectory inDir(dir.path());
    for (const bool checksumFile : {false, true}) {
        for (long before = 0;; ++before) {
            SCOPED_TRACE("failing allocation " + std::to_string(before) + (checksumFile ? ", with the checksum file" : ""));
            const auto [came, error] = RunFailing(before, [&] { SplitFile(base, {}, {}, SplitOptions{checksumFile}); });
            if (!came) {
                ASSERT_FALSE(error) << ErrorText(*error);
                std::string joined;
                for (std::int64_t piece = 0; piece < PiecesOf(x.size()); ++piece)
                    joined += ReadFile(dir / PieceName(piece, base));
                EXPECT_TRUE(joined == x);
                EXPECT_TRUE(checksumFile || before > 0) << "the threads allocate nothing";
                break;
            }
            ASSERT_TRUE(error) << "a split whose thread ran out of memory reported success";
            EXPECT_EQ(error->fault(), Fault::NoMemory) << ErrorText(*error);
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{base}) << "pieces or a record left";
        }
        for (const std::string& name : Listing(dir.path())) {
            if (name != base)
                ::unlink((dir / name).c_str());
        }
    }
}

}  // namespace

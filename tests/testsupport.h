#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "fileops/record/recordtext.h"
#include "fileops/words/operationerror.h"

// Skips the running test, saying why, when something it needs cannot be had
// on this machine (a FUSE or tmpfs mount); where ZORVAKU_REQUIRE_ALL_TESTS is 1, as on
// CI, fails it instead, so that a machine without it cannot pass by skipping.
// Returns from the function it is in, like GTEST_SKIP and FAIL.
#define ZORVAKU_SKIP_OR_FAIL(reason)                  \
    do {                                              \
        if (::zorvaku::test::AllTestsRequired())      \
            FAIL() << (reason);                       \
        else                                          \
            GTEST_SKIP() << (reason);                 \
    } while (false)

// The same for a Qt Test function: QFAIL where all tests are required, else
// QSKIP. reason is a const char*.
#define ZORVAKU_QSKIP_OR_FAIL(reason)                 \
    do {                                              \
        if (::zorvaku::test::AllTestsRequired())      \
            QFAIL(reason);                            \
        else                                          \
            QSKIP(reason);                            \
    } while (false)

namespace zorvaku::test {

// Whether ZORVAKU_REQUIRE_ALL_TESTS is 1: no test may be skipped.
inline bool AllTestsRequired()
{
    const char* required = std::getenv("ZORVAKU_REQUIRE_ALL_TESTS");
    return required && std::strcmp(required, "1") == 0;
}

// 2^20 bytes, the unit of the tests' large files.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes directory the working directory until the object goes, then goes back.
class InDirectory {
public:
    explicit InDirectory(const std::string& directory);
    ~InDirectory();
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::string previous_;
};

// size bytes that differ from block to block and from seed to seed, so that a
// lost, doubled or misplaced block shows in a comparison.
std::string Pattern(std::uint64_t size, unsigned seed = 1);

// The language catalogues of the build tree, and the tests' pseudo-language
// "qps", whose catalogue wraps every text in ⟦ ⟧ (see po/pseudo.sh).
std::string CatalogueDirectory();
std::string PseudoCatalogueDirectory();

// Reads the catalogue of language (see UseCatalogue: "en", "qps", or ""
// for the originals) while it lives, and the originals again after.
class InLanguage {
public:
    explicit InLanguage(const std::string& language);
    ~InLanguage();
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;
};

// What of text, made in the pseudo-language, lies outside every ⟦ ⟧ (line
// breaks aside): a text that bypassed the catalogue. Names and numbers are filled in inside
// the texts that hold them, so "" for a text made wholly through it.
std::string OutsideCatalogue(const std::string& text);

// Writes bytes to path, replacing what it held. Fails the test on error.
void WriteFile(const std::string& path, const std::string& bytes);
// Appends bytes to the existing file path in one write, as another program
// writing to it does. Fails the test on error or a short write.
void AppendFile(const std::string& path, const std::string& bytes);
// The whole contents of path ("" when missing; see Exists).
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The names in directory, sorted.
std::vector<std::string> Listing(const std::string& directory);
std::uint64_t FileSize(const std::string& path);

// The checksum file a split of a file of base name base holding bytes
// writes beside its pieces: a line for each piece, then the whole.
std::string SplitsChecksumFile(const std::string& base, const std::string& bytes);

// The text of a record of facts as a run of this machine that was killed
// (a process that is gone) would have left it.
std::string KilledRunsRecord(const RecordFacts& facts);

// The lease of the run of tag in directory, renewed every 100 ms until the
// object goes, as a live run that cannot be looked up from here (another
// machine, another pid namespace) renews it; then removed.
class RenewedLease {
public:
    RenewedLease(const std::string& directory, const std::string& tag);
    ~RenewedLease();
    RenewedLease(const RenewedLease&) = delete;
    RenewedLease& operator=(const RenewedLease&) = delete;

private:
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// body with the check sum line a record ends with (see RecordText): for
// records forged by hand.
std::string Signed(const std::string& body);

// The OperationError that body throws; none when body returns normally.
std::optional<OperationError> FailureOf(const std::function<void()>& body);

// Sets the largest file this process may write, for a real write failure on a
// regular file (EFBIG) in the middle of a join or split, with SIGXFSZ ignored
// as the program ignores it; puts the limit back when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_;
};

// A program run as a child process, with its standard output read by the
// test. The child starts with default dispositions for every signal, so that
// what it ignores it ignores itself; setup runs in it before the program.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments, const std::function<void()>& setup = {});
    // Kills the child if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child writes, without its newline; "" at the end.
    std::string ReadLine();
    // Everything the child writes from here to its end.
    std::string ReadRest();
    void Signal(int signal);
    // The child's process id.
    pid_t Pid() const { return pid_; }
    // Waits for the child to end and returns its wait status.
    int Wait();
    // Reads everything the child writes to its end, then waits for it: its
    // wait status and that output.
    std::pair<int, std::string> Finish();
    // Whether the child has ended, without waiting; once it has, it is
    // reaped here and Wait gives its status.
    bool Ended();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// A setup for ChildProcess that makes directory the child's working
// directory; the child exits with status 127 when it cannot.
std::function<void()> StartIn(const std::string& directory);

// Where the test programs are built: the directory of the running test.
std::string TestProgram(const std::string& name);

}  // namespace zorvaku::test

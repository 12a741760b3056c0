/*
 * Filesystem, process and text helpers for the tests. The classes here tie a resource to an
 * object's life: TempDir, InDirectory, InLanguage, RenewedLease and FileSizeLimit make their
 * change in the constructor and undo it in the destructor, so a test holds one for as long as the
 * change must last. ChildProcess forks a program whose standard output reaches the test through a
 * pipe. The test reads that output with ReadLine or ReadRest, and Wait, Finish or Ended reap the
 * child once; the destructor kills and reaps a child that is still running.
 */
#include "tests/testsupport.h"

#include "fileops/checks/checksum.h"
#include "fileops/record/record.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "fileops/words/catalogue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvaku::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvaku-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why it is given pattern.data() and
    // path_ is copied from pattern afterwards; the directory is made with owner-only permissions.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner permissions go back on the top directory first, so a directory whose permissions a
    // test took away can still be removed; errors go into ignored so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

InDirectory::InDirectory(const std::string& directory)
    : previous_(std::filesystem::current_path().string())
{
    if (::chdir(directory.c_str()) != 0)
        throw std::runtime_error("chdir failed: " + directory);
}

InDirectory::~InDirectory()
{
    // A failure aborts, because a destructor must not throw and later tests would otherwise run in
    // the wrong directory.
    if (::chdir(previous_.c_str()) != 0)
        std::abort();
}

std::string CatalogueDirectory()
{
    return ZORVAKU_CATALOGUES;
}

std::string PseudoCatalogueDirectory()
{
    return ZORVAKU_PSEUDO_CATALOGUE;
}

InLanguage::InLanguage(const std::string& language)
{
    // Only "qps" reads from the pseudo catalogue directory; every other language, "" included, is
    // looked up in the build tree's catalogues.
    UseCatalogue(language, language == "qps" ? PseudoCatalogueDirectory() : CatalogueDirectory());
}

InLanguage::~InLanguage()
{
    UseCatalogue("", "");
}

std::string OutsideCatalogue(const std::string& text)
{
    static const std::string open = "⟦", close = "⟧";
    std::string outside;
    int depth = 0;
    // The markers are matched as UTF-8 byte sequences, and depth counts nesting, so only bytes at
    // depth zero or below are kept. Example: "a⟦b⟦c⟧d⟧e\n" gives "ae". A stray close leaves depth
    // negative, and the text after it still counts as outside.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, open.size(), open) == 0) {
            ++depth;
            i += open.size();
        } else if (text.compare(i, close.size(), close) == 0) {
            --depth;
            i += close.size();
        } else {
            if (depth <= 0 && text[i] != '\n')  // a line break is layout, not words
                outside += text[i];
            ++i;
        }
    }
    return outside;
}

std::string Pattern(std::uint64_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // The state is a 32-bit linear congruential sequence started from seed, wrapping modulo 2^32.
    // Each byte is the top eight bits of the state after a step, so the same size and seed always
    // give the same bytes.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // An ofstream that failed to open also fails its writes, so this one check covers opening,
    // writing and flushing.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

void AppendFile(const std::string& path, const std::string& bytes)
{
    // Without O_CREAT, a missing file fails here instead of being made.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    // The descriptor is closed before the check so that a throw does not leak it; a -1 result and
    // a short write both fail.
    if (written != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot append to " + path);
}

std::string ReadFile(const std::string& path)
{
    // Read into a string of the file's size, in one go: the tests read
    // files of megabytes by the hundred.
    std::string contents;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return contents;
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        contents.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    for (;;) {
        // The string is sized to the file up front; once it is full, it grows by 65536 bytes so
        // that a further read can report the end of the file. Example: a 10-byte file reads 10
        // bytes, grows to 65546, the next read returns 0, and the string is cut back to 10. A read
        // error ends the loop the same way and keeps what was read.
        if (got == contents.size())
            contents.resize(contents.size() + 65536);
        const ssize_t count = ::read(fd, contents.data() + got, contents.size() - got);
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);
    contents.resize(got);
    return contents;
}

bool Exists(const std::string& path)
{
    struct stat status;
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> Listing(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t FileSize(const std::string& path)
{
    struct stat status;
    // stat follows links; a missing file gives 0, the same as an empty one.
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::string SplitsChecksumFile(const std::string& base, const std::string& bytes)
{
    const auto sha256 = [](std::string_view of) {
        ContentHash hash(HashAlgorithm::Sha256);
        hash.Add(of);
        return hash.HexDigest();
    };
    std::string text;
    for (std::int64_t piece = 0; piece < PiecesOf(bytes.size()); ++piece) {
        const std::uint64_t from = static_cast<std::uint64_t>(piece) * PieceSize;
        // substr throws std::out_of_range for a start past the end, so such a piece is hashed as
        // no bytes; substr also clips the last piece to the bytes that are left.
        const std::string_view of = from >= bytes.size() ? std::string_view() : std::string_view(bytes).substr(from, PieceSize);
        text += ChecksumLine(sha256(of), PieceName(piece, base));
    }
    return text + ChecksumLine(sha256(bytes), base);
}

std::string KilledRunsRecord(const RecordFacts& facts)
{
    RecordWriter gone = ThisProcess();
    // Only the boot field of ThisProcess() is replaced, with text that names no real boot.
    gone.boot = "a boot of this machine before the one now";
    return RecordText({gone, facts});
}

RenewedLease::RenewedLease(const std::string& directory, const std::string& tag)
    : path_(directory + "/.zorvaku-run." + tag + ".lease")
{
    WriteFile(path_, "0\n");  // there before the object is made
    // The thread starts in the body, after stop_ has been initialized to false. Counts grow from
    // 1, so each renewal changes the file's contents.
    thread_ = std::thread([this] {
        for (unsigned count = 1; !stop_; ++count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            WriteFile(path_, std::to_string(count) + "\n");
        }
    });
}

RenewedLease::~RenewedLease()
{
    stop_ = true;
    // The join comes before the unlink, so the thread cannot write the file again after it has
    // been removed; stopping can wait through one 100 ms sleep.
    thread_.join();
    ::unlink(path_.c_str());
}

std::string Signed(const std::string& body)
{
    char check[17];
    // The hash is printed as 16 zero-padded lowercase hex digits; check has room for those and the
    // terminating NUL.
    std::snprintf(check, sizeof check, "%016llx", static_cast<unsigned long long>(Fnv1a(body)));
    return body + "check: " + check + "\n";
}

std::optional<OperationError> FailureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const OperationError& error) {
        return error;
    }
    return std::nullopt;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal ending
    // the process.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // Only the soft limit changes and the hard limit stays, so the destructor can raise the soft
    // limit back.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &saved_);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::function<void()>& setup)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        // Ignored dispositions and the signal mask are inherited through fork and exec, so both
        // are reset here; calls for signals that cannot be changed just fail.
        for (int signal = 1; signal < NSIG; ++signal)
            std::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setup)
            setup();
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execv does not search PATH, so arguments[0] must be a path. _exit(127) reports a failed
        // exec without running the parent's exit handlers or flushing its stdio buffers.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closes its write end so that reads see end of file once the child, and anything
    // holding its output, has closed the pipe.
    output_ = pipeFds[0];
}

ChildProcess::~ChildProcess()
{
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    ::close(output_);
}

std::string ChildProcess::ReadLine()
{
    std::string line;
    char c;
    // Reading one byte at a time takes nothing past the newline, so later reads still see it. An
    // empty line and the end of output both give "".
    while (::read(output_, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::string ChildProcess::ReadRest()
{
    std::string rest;
    char buffer[4096];
    // Blocks until every writer has closed the pipe.
    for (ssize_t n; (n = ::read(output_, buffer, sizeof buffer)) > 0;)
        rest.append(buffer, static_cast<std::size_t>(n));
    return rest;
}

void ChildProcess::Signal(int signal)
{
    ::kill(pid_, signal);
}

int ChildProcess::Wait()
{
    if (!reaped_) {
        // waitpid is retried when a signal interrupts it; once the child is reaped, later calls
        // return the stored status without waiting.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status_;
}

std::pair<int, std::string> ChildProcess::Finish()
{
    // Output is read before waiting, because a child that writes more than the pipe holds would
    // block on the pipe while the parent blocked in waitpid.
    std::string output = ReadRest();
    return {Wait(), std::move(output)};
}

bool ChildProcess::Ended()
{
    if (!reaped_) {
        pid_t ended;
        while ((ended = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
        }
        // With WNOHANG, waitpid gives 0 while the child runs; any other result, an error included,
        // marks it reaped.
        reaped_ = ended != 0;
    }
    return reaped_;
}

std::function<void()> StartIn(const std::string& directory)
{
    // directory is captured by value because the function runs later, in the child after fork.
    return [directory] {
        if (::chdir(directory.c_str()) != 0)
            ::_exit(127);
    };
}

std::string TestProgram(const std::string& name)
{
    // /proc/self/exe names the running test binary on Linux, so name is looked for beside it.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

}  // namespace zorvaku::test

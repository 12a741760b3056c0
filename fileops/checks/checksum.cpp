/*
 * Hashes file bytes with OpenSSL's MD5, SHA-256 and SHA-512 and compares the lowercase hex digests
 * with those expected from checksum files. Digests keeps one ContentHash per algorithm and feeds
 * only the ones a stretch of bytes asks for. JoinContentCheck follows a join file by file, calling
 * Start, Hear and End for each file and Finish after the last; it checks each piece on the
 * caller's thread while a HashLane hashes the whole output on a second thread, and a difference is
 * thrown as an OperationError carrying a Mismatch. CheckFiles reads files on two worker threads
 * that share a FilesChecked, while the caller reports progress. DigestOfFiles hashes several files
 * as one stream.
 */
#include "fileops/checks/checksum.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "fileops/copy/copier.h"
#include "fileops/copy/interruption.h"
#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

const EVP_MD* Method(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5: return EVP_md5();
    case HashAlgorithm::Sha256: return EVP_sha256();
    case HashAlgorithm::Sha512: return EVP_sha512();
    }
    return nullptr;
}

// The enumerator's value serves both as a bit position in the masks and as an index into the
// arrays below, so the enumerators must run from zero.
std::size_t IndexOf(HashAlgorithm algorithm)
{
    return static_cast<std::size_t>(algorithm);
}

}  // namespace

// Owns the OpenSSL context. Because context_ is already a constructed member, a throw from the
// constructor body still frees whatever EVP_MD_CTX_new returned.
struct ContentHash::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

ContentHash::ContentHash(HashAlgorithm algorithm)
    : algorithm_(algorithm)
    , context_(std::make_unique<Context>())
{
    context_->context = EVP_MD_CTX_new();
    if (!context_->context || EVP_DigestInit_ex(context_->context, Method(algorithm), nullptr) != 1)
        throw std::bad_alloc();
}

ContentHash::~ContentHash() = default;

void ContentHash::Add(std::span<const char> bytes)
{
    if (!bytes.empty())
        EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
}

// Finishes the digest and starts the same context again, so the object goes on hashing a new
// stretch; Digests::Start calls it only to throw away bytes nobody compared. Each byte becomes two
// lowercase digits, so 0xA3 gives "a3" and a SHA-256 digest gives 64 characters.
std::string ContentHash::HexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->context, digest, &length);
    if (EVP_DigestInit_ex(context_->context, Method(algorithm_), nullptr) != 1)
        throw std::bad_alloc();
    static constexpr char Hex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += Hex[digest[i] >> 4];
        hex += Hex[digest[i] & 15];
    }
    return hex;
}

void Digests::Start(std::span<const ExpectedDigest> expected)
{
    // One bit per algorithm asked for: expected digests for SHA-256 and MD5 set just those two
    // bits. With nothing expected, no hash takes bytes and Compare finds no difference.
    unsigned wanted = 0;
    for (const ExpectedDigest& digest : expected)
        wanted |= 1u << IndexOf(digest.algorithm);
    for (std::size_t i = 0; i < hashes_.size(); ++i) {
        if (!(wanted & (1u << i)))
            continue;
        if (!hashes_[i])
            hashes_[i] = std::make_unique<ContentHash>(static_cast<HashAlgorithm>(i));
        else if (making_ & (1u << i))
            hashes_[i]->HexDigest();  // bytes of a stretch never compared: afresh
    }
    making_ = wanted;
}

void Digests::Add(std::span<const char> bytes)
{
    for (std::size_t i = 0; i < hashes_.size(); ++i) {
        if (making_ & (1u << i))
            hashes_[i]->Add(bytes);
    }
}

// expected must be what Start was given; an algorithm never hashed would leave its entry in made
// empty, and that entry would differ from any expected digest.
std::optional<Mismatch> Digests::Compare(const std::string& file, std::span<const ExpectedDigest> expected)
{
    std::array<std::string, 3> made;
    for (std::size_t i = 0; i < hashes_.size(); ++i) {
        if (making_ & (1u << i))
            made[i] = hashes_[i]->HexDigest();
    }
    making_ = 0;
    std::optional<Mismatch> differs;
    std::string agreeing;
    for (const ExpectedDigest& digest : expected) {
        // The first expected digest that differs names the Mismatch. The first checksum file that
        // agreed is kept as agreeing only when it is a different file: a wrong entry in a.sha256
        // and a right one in SHA512SUMS give differs naming a.sha256 and agreeing SHA512SUMS.
        if (made[IndexOf(digest.algorithm)] != digest.digest) {
            if (!differs)
                differs = Mismatch{file, digest.checksums, AlgorithmName(digest.algorithm), {}, false, {}, 0, false};
        } else if (agreeing.empty()) {
            agreeing = digest.checksums;
        }
    }
    if (differs && agreeing != differs->checksums)
        differs->agreeing = agreeing;
    return differs;
}

HashLane::HashLane(std::function<void(std::span<const char>)> task)
    : task_(std::move(task))
{
    StartThread(thread_, [this] { Run(); });  // none started: Hand runs the task itself
}

// Run returns only when nothing is handed, so bytes handed before the destructor runs are still
// hashed before the thread is joined.
HashLane::~HashLane()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Hands the bytes over without copying them and without waiting for the previous hand-off, so the
// caller must call Wait before handing again or reusing that memory.
void HashLane::Hand(std::span<const char> bytes)
{
    if (!thread_.joinable()) {
        task_(bytes);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        bytes_ = bytes;
        handed_ = true;
    }
    changed_.notify_all();
}

void HashLane::Wait() noexcept
{
    if (!thread_.joinable())
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !handed_; });
}

void HashLane::Run() noexcept
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return handed_ || ending_; });
        if (!handed_)
            return;
        const std::span<const char> bytes = bytes_;
        // The lock is released during the task so that Hand and Wait are not held up; the notify
        // after handed_ is cleared is what wakes Wait.
        lock.unlock();
        task_(bytes);  // adds to digests: nothing that can fail once they are made
        lock.lock();
        handed_ = false;
        changed_.notify_all();
    }
}

JoinContentCheck::JoinContentCheck(std::span<const std::string> files, const RestoreSums& sums, const std::string& output)
    : output_(output)
    , restored_(sums.restored)
    , wholeExpected_(sums.whole)
{
    // files and sums.pieces are matched by index, and only pieces with digests are kept; if a path
    // appears twice, emplace keeps the first.
    for (std::size_t i = 0; i < files.size() && i < sums.pieces.size(); ++i) {
        if (!sums.pieces[i].empty())
            pieces_.emplace(files[i], sums.pieces[i]);
    }
    if (!files.empty()) {
        // When the output is the same file as the first piece, its existing bytes are that piece,
        // so they are checked against the first piece's digests as a prefix.
        const auto first = IdentityAt(files.front(), true);
        outputIsFirst_ = first && first == IdentityAt(output, true);
        if (outputIsFirst_ && !sums.pieces.empty())
            prefixExpected_ = sums.pieces.front();
    }
    if (!wholeExpected_.empty()) {
        whole_.Start(wholeExpected_);
        // The whole output, its existing bytes included, is hashed on the lane's thread. After End
        // starts alone_, the bytes appended after the prefix are also hashed alone.
        lane_.emplace([this](std::span<const char> bytes) {
            whole_.Add(bytes);
            if (!inPrefix_ && alone_.Making())
                alone_.Add(bytes);
        });
    }
}

// The caller has to feed the output's existing bytes whenever the whole has digests or those bytes
// are themselves the first piece.
bool JoinContentCheck::HearsOutputPrefix() const
{
    return !wholeExpected_.empty() || !prefixExpected_.empty();
}

void JoinContentCheck::Start(const std::string& file, bool outputPrefix)
{
    file_ = file;
    inPrefix_ = outputPrefix;
    if (outputPrefix) {
        now_ = &prefixExpected_;
    } else {
        const auto given = pieces_.find(file);
        now_ = given == pieces_.end() ? nullptr : &given->second;
    }
    piece_.Start(now_ ? std::span<const ExpectedDigest>(*now_) : std::span<const ExpectedDigest>());
}

// The lane is given the bytes first, so the whole digest runs on the other thread while piece_
// runs here. before_ counts only output bytes that are not a piece: an output holding 500
// unrelated bytes ends its prefix with before_ at 500.
void JoinContentCheck::Hear(std::span<const char> bytes)
{
    if (lane_)
        lane_->Hand(bytes);
    if (inPrefix_ && !outputIsFirst_)
        before_ += bytes.size();
    piece_.Add(bytes);
}

// After this returns, the lane no longer reads the bytes last handed to it, so their buffer can be
// used again.
void JoinContentCheck::Settle() noexcept
{
    if (lane_)
        lane_->Wait();
}

// Keeps each matched (checksum file, algorithm) pair once, in the order first seen.
void JoinContentCheck::NoteCompared(std::span<const ExpectedDigest> expected)
{
    for (const ExpectedDigest& digest : expected) {
        const std::pair<std::string, HashAlgorithm> noted{digest.checksums, digest.algorithm};
        if (std::find(compared_.begin(), compared_.end(), noted) == compared_.end())
            compared_.push_back(noted);
    }
}

void JoinContentCheck::End()
{
    // Bytes of the output before the join that are no piece: what the join
    // appends is hashed alone too, to tell why the whole does not match.
    if (std::exchange(inPrefix_, false) && before_ > 0)
        alone_.Start(wholeExpected_);
    if (!now_ || now_->empty())
        return;
    // now_ is cleared, so a second End for the same file compares nothing.
    const std::vector<ExpectedDigest>& expected = *std::exchange(now_, nullptr);
    if (auto differs = piece_.Compare(file_, expected)) {
        OperationError error(Operation::Join, Action::Read, file_, Fault::ContentDiffers, differs->checksums);
        error.AddMismatch(std::move(*differs));
        throw error;
    }
    NoteCompared(expected);
}

// Expected whole digests are the only thing that creates lane_, so lane_ is always present past
// this return.
void JoinContentCheck::Finish()
{
    if (wholeExpected_.empty())
        return;
    lane_->Wait();
    auto differs = whole_.Compare(output_, wholeExpected_);
    if (!differs) {
        NoteCompared(wholeExpected_);
        return;
    }
    differs->whole = true;
    differs->restored = restored_;
    differs->before = before_;
    // joinedAlone is set when the appended bytes alone match the whole digest, which shows the
    // output's earlier content is why the whole differs.
    if (before_ > 0)
        differs->joinedAlone = !alone_.Compare(output_, wholeExpected_);
    OperationError error(Operation::Join, Action::Read, output_, Fault::ContentDiffers, differs->checksums);
    error.AddMismatch(std::move(*differs));
    throw error;
}

namespace {

// Bytes a check of files reads at a time, into a buffer of each thread's own.
constexpr std::size_t CheckChunk = std::size_t{1} << 20;

// What the threads of one CheckFiles share.
struct FilesChecked {
    std::span<const std::string> files;
    std::span<const std::vector<ExpectedDigest>> expected;
    Operation operation;
    std::mutex mutex;
    std::condition_variable changed;
    // files and expected are matched by index; found is indexed like files, so results come out in
    // file order whichever thread finishes first.
    std::size_t next = 0;        // the next file to take
    std::uint64_t read = 0;      // bytes read, of all files
    std::string latest;          // the file taken last, for progress
    unsigned ended = 0;          // threads that have ended
    bool stopping = false;
    std::exception_ptr failure;  // the first that failed, and why
    std::vector<std::optional<Mismatch>> found;
};

// Opens path to read it through as a file to check: a regular file, never
// waited for. Throws OperationError of operation.
Descriptor OpenToCheck(const std::string& path, Operation operation, std::uint64_t& size)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; any file that is not regular is
    // then refused.
    Descriptor fd(Retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
    if (!fd.IsOpen())
        throw OperationError(operation, Action::Open, path, errno);
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0)
        throw OperationError(operation, Action::Open, path, errno);
    if (S_ISDIR(status.st_mode))
        throw OperationError(operation, Action::Open, path, EISDIR);
    if (!S_ISREG(status.st_mode))
        throw OperationError(operation, Action::Open, path, Fault::NotRegular);
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint
    // The size read here bounds the reading, so bytes appended to the file later are not read.
    size = static_cast<std::uint64_t>(status.st_size);
    return fd;
}

// Reads the file of index through into digests, telling shared of the
// bytes read. Returns false when the check is stopping. Throws
// OperationError.
bool CheckOne(FilesChecked& shared, std::size_t index, char* buffer, Digests& digests)
{
    const std::string& path = shared.files[index];
    std::uint64_t size = 0;
    const Descriptor fd = OpenToCheck(path, shared.operation, size);
    digests.Start(shared.expected[index]);
    for (std::uint64_t left = size; left > 0;) {
        int err = 0;
        const std::size_t got =
            FullRead(fd.Get(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(CheckChunk, left)), err);
        if (err != 0)
            throw OperationError(shared.operation, Action::Read, path, err);
        // Ending the file before reaching that size means it got shorter while being read.
        if (got == 0)
            throw OperationError(shared.operation, Action::Read, path, Fault::Shrank);
        digests.Add({buffer, got});
        left -= got;
        std::lock_guard lock(shared.mutex);
        shared.read += got;
        // A stop is noticed after each chunk of at most 1 MiB; the file is then left without a
        // result in found.
        if (shared.stopping)
            return false;
        shared.changed.notify_all();
    }
    auto differs = digests.Compare(path, shared.expected[index]);
    std::lock_guard lock(shared.mutex);
    shared.found[index] = std::move(differs);
    return true;
}

// One thread of a check of files: takes the next file with digests given
// until none is left, a failure or a stop.
void CheckInTurn(FilesChecked& shared) noexcept
{
    try {
        const auto buffer = std::make_unique_for_overwrite<char[]>(CheckChunk);
        Digests digests;
        for (bool goOn = true; goOn;) {
            std::size_t index;
            {
                std::lock_guard lock(shared.mutex);
                // Files that have no expected digests are skipped without being opened, and the
                // next file is claimed under the lock, so no two threads read the same file.
                while (shared.next < shared.files.size() && shared.expected[shared.next].empty())
                    ++shared.next;
                if (shared.stopping || shared.next == shared.files.size())
                    break;
                index = shared.next++;
                shared.latest = shared.files[index];
            }
            goOn = CheckOne(shared, index, buffer.get(), digests);
        }
    } catch (...) {
        // The first failure is kept and every thread is told to stop. ended is counted on every
        // path, so the caller's wait always ends.
        std::lock_guard lock(shared.mutex);
        if (!shared.failure)
            shared.failure = std::current_exception();
        shared.stopping = true;
    }
    std::lock_guard lock(shared.mutex);
    ++shared.ended;
    shared.changed.notify_all();
}

}  // namespace

std::vector<Mismatch> CheckFiles(std::span<const std::string> files,
    std::span<const std::vector<ExpectedDigest>> expected, Operation operation, const ProgressFn& progress)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size() && i < expected.size(); ++i) {
        struct stat status;
        // Only files that have digests count toward the total; a file that cannot be stat'ed adds
        // nothing and will then fail at its open.
        if (!expected[i].empty() && ::stat(files[i].c_str(), &status) == 0)
            total += static_cast<std::uint64_t>(status.st_size);
    }
    FilesChecked shared{files.first(std::min(files.size(), expected.size())), expected, operation, {}, {}, 0, 0, {}, 0,
        false, nullptr, {}};
    shared.found.resize(shared.files.size());
    ProgressMeter meter(progress, total);
    std::array<std::thread, 2> threads;
    const auto stopThreads = [&]() noexcept {
        {
            std::lock_guard lock(shared.mutex);
            shared.stopping = true;
        }
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    };
    unsigned started = 0;
    try {
        // started counts the threads whose StartThread returned 0; if starting one throws, the
        // thread already running is stopped and joined before the exception leaves.
        for (std::thread& thread : threads)
            started += StartThread(thread, [&shared] { CheckInTurn(shared); }) == 0;
    } catch (...) {
        stopThreads();  // the memory ran out starting the second: the first ends before the failure goes on
        throw;
    }
    if (started == 0) {
        // Running inline sets ended to 1 before the loop starts, so the first pass reports every
        // byte and finishes.
        CheckInTurn(shared);  // no thread: the caller reads them all itself
        started = 1;
    }
    std::uint64_t told = 0;
    std::string file;
    try {
        for (bool done = false; !done;) {
            std::unique_lock lock(shared.mutex);
            // Progress is reported when the workers end or fail, after each further 8 MiB read
            // (eight chunks), and otherwise at least once every ReportInterval.
            shared.changed.wait_for(lock, ProgressMeter::ReportInterval,
                [&] { return shared.ended == started || shared.failure || shared.read - told >= CheckChunk * 8; });
            done = shared.ended == started || shared.failure;
            const std::uint64_t read = shared.read;
            const std::string latest = shared.latest;
            lock.unlock();
            if (latest != file)
                meter.StartFile(file = latest);
            meter.Add(static_cast<std::size_t>(read - told));
            told = read;
            // If this throws, the catch below stops and joins both threads before the exception
            // leaves.
            StopIfRequested(operation, file);
        }
    } catch (...) {
        stopThreads();
        throw;
    }
    stopThreads();
    // A worker's failure is rethrown only once every thread has been joined.
    if (shared.failure)
        std::rethrow_exception(shared.failure);
    meter.Finish();
    std::vector<Mismatch> mismatches;
    for (auto& differs : shared.found) {
        if (differs)
            mismatches.push_back(std::move(*differs));
    }
    return mismatches;
}

// Hashes the paths in order as one stream, so pieces given in order give the digest of the whole
// they make up.
std::string DigestOfFiles(std::span<const std::string> paths, HashAlgorithm algorithm, Operation operation,
    const ProgressFn& progress)
{
    ContentHash hash(algorithm);
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0)
            total += static_cast<std::uint64_t>(status.st_size);
    }
    ProgressMeter meter(progress, total);
    ReadStream source;
    source.OpenEach(std::vector<std::string>(paths.begin(), paths.end()), operation, std::nullopt);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        source.NextFile();
        meter.StartFile(paths[i]);
        for (std::span<const char> bytes; !(bytes = source.Next()).empty();) {
            StopIfRequested(operation, source.Name());
            hash.Add(bytes);
            meter.Add(bytes.size());
        }
    }
    source.Close();
    meter.Finish();
    return hash.HexDigest();
}

}  // namespace zorvaku

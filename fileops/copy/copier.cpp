/*
 * Reads a list of files one after another through a ring of buffers that a background thread fills
 * ahead of the caller, and appends to a target that can be cut back after a failure. OpenEach
 * hands the names to the reader thread, which opens each file up to OpenAhead beyond the caller's
 * current_ file, takes a shared lock on it, and fills the ring with its bytes in file order. Open
 * instead opens one file on the caller's thread. The caller reads each file with Next until it
 * returns empty, then moves on with NextFile. Open failures and anything the reader throws are
 * kept and rethrown to the caller, and mutex_ guards all the shared counters.
 */
#include "fileops/copy/copier.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvaku {

namespace {

// The err of a Filled buffer after which the file ended too soon.
constexpr int EndedTooSoon = -1;

// The error for err, a read's errno or EndedTooSoon.
OperationError ReadError(Operation operation, const std::string& name, int err)
{
    return err == EndedTooSoon ? OperationError(operation, Action::Read, name, Fault::Shrank)
                               : OperationError(operation, Action::Read, name, err);
}

// Takes the open file fd, named name, as how (LOCK_SH or LOCK_EX) says, for
// this run among the program's runs. Throws OperationError: Fault::Busy
// when another run holds it.
void TakeForThisRun(int fd, int how, Operation operation, const std::string& name)
{
    // TryLock's result is an errno: EWOULDBLOCK becomes Fault::Busy, any other nonzero value is
    // thrown as it is, and 0 returns.
    if (const int err = TryLock(fd, how); err == EWOULDBLOCK)
        throw OperationError(operation, Action::Open, name, Fault::Busy);
    else if (err != 0)
        throw OperationError(operation, Action::Open, name, err);
}

}  // namespace

// The returned File owns its open descriptor; every failure path closes the descriptor before
// throwing.
ReadStream::File ReadStream::OpenFile(const std::string& name, Operation operation)
{
    if (name.empty())
        throw OperationError(operation, Action::Open, name, Fault::EmptyName);
    const int fd = Retrying([&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0)
        throw OperationError(operation, Action::Open, name, errno);

    struct stat status;
    if (::fstat(fd, &status) != 0) {
        const int err = errno;
        CloseDescriptor(fd);
        throw OperationError(operation, Action::Open, name, err);
    }
    if (!S_ISREG(status.st_mode)) {
        CloseDescriptor(fd);
        if (S_ISDIR(status.st_mode))
            throw OperationError(operation, Action::Open, name, EISDIR);
        throw OperationError(operation, Action::Open, name, Fault::NotRegular);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint: a file system may ignore it
    File file;
    file.name = name;
    file.fd = fd;
    file.identity = IdentityOf(status);
    file.size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

void ReadStream::Open(const std::string& name, Operation operation)
{
    // A single file is opened here on the caller's thread. opened_ 1 tells the reader, which the
    // first Next starts, that index 0 is already open, and atFile_ places the caller on it without
    // a NextFile.
    Close();
    operation_ = operation;
    unread_.reset();
    files_.push_back(OpenFile(name, operation));
    opened_ = 1;
    atFile_ = true;
}

void ReadStream::OpenEach(std::vector<std::string> names, Operation operation, std::optional<FileIdentity> unread)
{
    // Only the names are stored here. The reader starts at once and opens the files itself, so the
    // caller must call NextFile before the first Next. With no names, no reader starts.
    Close();
    operation_ = operation;
    // A file whose identity equals unread is opened, but its bytes are not read.
    unread_ = unread;
    files_.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        files_[i].name = std::move(names[i]);
    if (!files_.empty())
        StartReader(files_.front().name);
}

void ReadStream::NextFile()
{
    if (atFile_) {
        // The rest of the current file is drained first. The ring holds every file's bytes in
        // order, so skipping them would hand out the old file's bytes as the next file's.
        while (!Next().empty()) {
        }
        // The reader is done with the file once all its bytes are handed out.
        CloseDescriptor(std::exchange(files_[current_].fd, -1));
    }
    received_ = 0;
    ended_ = false;
    {
        std::unique_lock lock(mutex_);
        // The first NextFile after OpenEach finds atFile_ false and stays at index 0; each later
        // call moves current_ on by one.
        if (std::exchange(atFile_, false))
            ++current_;
        changed_.notify_all();  // the reader may open one file more
        // Waits until the reader has opened the file at current_ or has failed; only a failure can
        // leave opened_ at or below current_.
        changed_.wait(lock, [this] { return opened_ > current_ || readerFailure_; });
        if (opened_ <= current_)
            ThrowReaderFailure();
    }
    // An open or lock failure that the reader recorded surfaces here, when the caller reaches that
    // file, not when the reader met it.
    if (files_[current_].failure)
        throw *files_[current_].failure;
    atFile_ = true;
}

void ReadStream::StartReader(const std::string& name)
{
    if (!buffers_)
        buffers_ = std::make_unique_for_overwrite<char[]>(CopyBuffers * CopyBufferSize);
    // The counters are reset only while no reader runs: after Close in OpenEach, or before the
    // first thread after Open.
    produced_ = handed_ = released_ = 0;
    stop_ = false;
    readerFailure_ = nullptr;
    if (StartThread(reader_, [this] { ReadAhead(); }) != 0) {
        // The error is built before Close, which clears files_, and thrown afterwards.
        const OperationError error(operation_, Action::Read, name, EAGAIN);
        Close();
        throw error;
    }
}

std::span<const char> ReadStream::Next()
{
    if (pendingErr_ != 0)
        throw ReadError(operation_, Name(), std::exchange(pendingErr_, 0));
    // Empty is returned when the caller is not at a file, has seen the file's end, has received
    // all Size() bytes, or is at a file that is not read. It counts as the end only while the
    // caller is at a file.
    if (!atFile_ || ended_ || received_ == Size() || !files_[current_].read) {
        ended_ = atFile_;
        return {};
    }
    if (!reader_.joinable())
        StartReader(Name());

    Filled filled;
    std::uint64_t buffer;
    {
        std::unique_lock lock(mutex_);
        released_ = handed_;  // the buffer handed out last time is free again
        // A reader that found every buffer full is woken once half are free,
        // and fills them in one go, not one at a time.
        if (produced_ - released_ <= CopyBuffers / 2)
            changed_.notify_all();
        changed_.wait(lock, [this] { return produced_ > handed_ || readerFailure_; });
        // A wake-up with no new slot means the reader failed; slots it filled before failing are
        // still handed out first.
        if (produced_ == handed_)
            ThrowReaderFailure();
        buffer = handed_++ % CopyBuffers;
        filled = filled_[buffer];
    }
    // Fill asks only for bytes within the size at open, so a slot with no bytes always carries an
    // error, EndedTooSoon when the file shrank.
    if (filled.count == 0) {
        ended_ = true;
        throw ReadError(operation_, Name(), filled.err);
    }
    // received_ lets the check above stop at Size() without waiting, since the reader puts no end
    // marker in the ring.
    received_ += filled.count;
    pendingErr_ = filled.err;
    return {buffers_.get() + buffer * CopyBufferSize, filled.count};
}

void ReadStream::ThrowReaderFailure()
{
    std::rethrow_exception(readerFailure_);
}

void ReadStream::ReadAhead() noexcept
{
    // An exception must not escape a noexcept thread function, since that ends the process. So the
    // exception is kept, and every waiter is woken to rethrow it.
    try {
        ReadFiles();
    } catch (...) {
        std::lock_guard lock(mutex_);
        readerFailure_ = std::current_exception();
        changed_.notify_all();
    }
}

void ReadStream::ReadFiles()
{
    for (std::size_t index = 0; index < files_.size(); ++index) {
        bool open;
        {
            std::unique_lock lock(mutex_);
            // A file that Open already opened goes straight on; otherwise the reader waits until
            // index is within OpenAhead of current_. With current_ 2 and an OpenAhead of 1, index
            // 3 may be opened while index 4 waits.
            changed_.wait(lock, [&] { return stop_ || index < opened_ || index <= current_ + OpenAhead; });
            if (stop_)
                return;
            open = index < opened_;
        }
        if (!open && !OpenForReader(index))
            return;  // the caller fails at this file: nothing after it is wanted
        if (files_[index].read && !Fill(files_[index]))
            return;
    }
}

bool ReadStream::OpenForReader(std::size_t index)
{
    File file;
    file.name = files_[index].name;
    try {
        file = OpenFile(file.name, operation_);
        // A file that matches unread_ is neither locked nor read, and it adds no slots to the
        // ring.
        file.read = !(unread_ && file.identity == *unread_);
        if (file.read)
            TakeForThisRun(file.fd, LOCK_SH, operation_, file.name);
    } catch (const OperationError& error) {
        // When OpenFile succeeded but the lock failed, the descriptor is closed and only the error
        // is kept.
        if (file.fd >= 0)
            CloseDescriptor(std::exchange(file.fd, -1));
        file.failure = error;
    }
    const bool opened = !file.failure.has_value();
    {
        std::lock_guard lock(mutex_);
        // The File is published under the lock, and opened_ counts it whether it opened or failed,
        // so NextFile wakes in either case.
        files_[index] = std::move(file);
        ++opened_;
    }
    changed_.notify_all();
    return opened;
}

bool ReadStream::Fill(const File& file)
{
    // The loop is bounded by the size at open, so an empty file puts nothing in the ring.
    for (std::uint64_t unread = file.size; unread > 0;) {
        std::uint64_t buffer;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || produced_ - released_ < CopyBuffers; });
            if (stop_)
                return false;
            buffer = produced_ % CopyBuffers;
        }
        Filled filled;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(CopyBufferSize, unread));
        filled.count = FullRead(file.fd, buffers_.get() + buffer * CopyBufferSize, want, filled.err);
        // A short read with no error means the file shrank; the slot is marked so that the caller
        // gets Fault::Shrank.
        if (filled.count < want && filled.err == 0)
            filled.err = EndedTooSoon;
        unread -= filled.count;
        {
            std::lock_guard lock(mutex_);
            filled_[buffer] = filled;
            ++produced_;
        }
        changed_.notify_all();
        if (filled.err != 0)
            return false;  // an error: nothing more is read
    }
    return true;
}

std::uint64_t ReadStream::GrownBy() const
{
    // LengthOf gives a negative length on failure and leaves the reason in errno.
    const std::int64_t now = LengthOf(Descriptor());
    if (now < 0)
        throw OperationError(operation_, Action::Read, Name(), errno);
    return static_cast<std::uint64_t>(now) > Size() ? static_cast<std::uint64_t>(now) - Size() : 0;
}

void ReadStream::LockShared()
{
    TakeForThisRun(Descriptor(), LOCK_SH, operation_, Name());
}

void ReadStream::Close() noexcept
{
    if (reader_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    // Descriptors the reader opened ahead are closed too; this happens after the join, so no
    // descriptor is still being read.
    for (File& file : files_) {
        if (file.fd >= 0)
            CloseDescriptor(file.fd);  // nothing was written through it, so nothing can be lost
    }
    files_.clear();
    current_ = opened_ = 0;
    atFile_ = ended_ = false;
    received_ = 0;
    pendingErr_ = 0;
}

void AppendStream::Open(const std::string& name, Operation operation)
{
    Discard();
    name_ = name;
    operation_ = operation;
    if (name.empty())
        throw OperationError(operation, Action::Open, name, Fault::EmptyName);

    // O_NONBLOCK makes opening a FIFO with no reader fail instead of block; the flag is cleared
    // below so that writes wait for room.
    const int fd = Retrying(
        [&] { return ::open(name.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666); });
    if (fd < 0)
        throw OperationError(operation, Action::Open, name, errno);

    struct stat status;
    const int openFlags = ::fcntl(fd, F_GETFL);
    if (openFlags < 0 || ::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK) != 0 || ::fstat(fd, &status) != 0) {
        const int err = errno;
        CloseDescriptor(fd);
        throw OperationError(operation, Action::Open, name, err);
    }
    // O_APPEND means nothing on a block device: every write would go from its
    // start, over what it holds. Only a file whose end is where writes land
    // (a regular file, a FIFO, a character device) is taken, before any byte.
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
        CloseDescriptor(fd);
        throw OperationError(operation, Action::Open, name, Fault::CannotAppend);
    }
    fd_ = fd;
    identity_ = IdentityOf(status);
    regular_ = S_ISREG(status.st_mode);
    // Both return points start at the current length, so taking back before any Mark removes only
    // this stream's bytes.
    marked_ = start_ = static_cast<std::uint64_t>(status.st_size);
    appended_ = sinceStart_ = unstarted_ = 0;
}

void AppendStream::Write(std::span<const char> bytes)
{
    std::uint64_t written = 0;
    // The written count is added even when FullWrite fails, so TakeBack covers a partial write.
    const int err = FullWrite(fd_, bytes, written);
    appended_ += written;
    sinceStart_ += written;
    if (err != 0)
        throw OperationError(operation_, Action::Write, name_, err);
    // The bytes start on their way to the disk every few MiB, so that the
    // sync at the end waits for the last of them, not for all.
    if ((unstarted_ += written) >= WriteOutEvery) {
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: a pipe or device may refuse it
        unstarted_ = 0;
    }
}

void AppendStream::Mark()
{
    struct stat status;
    if (::fstat(fd_, &status) != 0)
        throw OperationError(operation_, Action::Write, name_, errno);
    // The marked length is the file's real size, so bytes another process added earlier are never
    // cut.
    marked_ = static_cast<std::uint64_t>(status.st_size);
    appended_ = 0;
}

void AppendStream::MarkStart()
{
    Mark();
    start_ = marked_;
    sinceStart_ = 0;
}

void AppendStream::Checkpoint()
{
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw OperationError(operation_, Action::Close, name_, errno);
    if (const int err = CloseDescriptor(copy))
        throw OperationError(operation_, Action::Close, name_, err);
}

bool AppendStream::TakeBack(OperationError* error, Since since) noexcept
{
    const std::uint64_t length = since == Since::Start ? start_ : marked_;
    const std::uint64_t written = since == Since::Start ? sinceStart_ : appended_;
    if (fd_ < 0 || written == 0)
        return true;
    int err = 0;
    bool othersWrote = false;
    struct stat status;
    // The file is cut only when its size equals the return point plus this stream's bytes. With
    // marked_ 1000 and appended_ 500, a size of 1500 is cut back to 1000; a size of 1600 means
    // another writer, and the file is left as it is.
    if (!regular_)
        err = ESPIPE;  // what a pipe or device took cannot be taken back
    else if (::fstat(fd_, &status) != 0)
        err = errno;
    else if (static_cast<std::uint64_t>(status.st_size) != length + written)
        othersWrote = true;
    else if (Retrying([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) != 0)
        err = errno;
    const bool back = err == 0 && !othersWrote;
    if (back) {
        // Taking back since Mark with sinceStart_ 800 and appended_ 300 leaves 500; taking back
        // since Start sets both to 0.
        sinceStart_ = since == Since::Start ? 0 : sinceStart_ - appended_;
        appended_ = 0;
    }
    // When the bytes stay, err is 0 if another writer was the reason.
    if (error && back)
        error->SetUndone();
    else if (error)
        error->AddNotPutBack(name_, err);
    return back;
}

void AppendStream::CutTo(std::uint64_t length)
{
    if (Retrying([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) != 0)
        throw OperationError(operation_, Action::Write, name_, errno);
}

void AppendStream::Sync()
{
    if (const int err = SyncData(fd_))
        throw OperationError(operation_, Action::Sync, name_, err);
}

void AppendStream::Lock()
{
    // The lock is exclusive and does not wait: when another run holds the file, the result is
    // Fault::Busy.
    TakeForThisRun(fd_, LOCK_EX, operation_, name_);
}

void AppendStream::Close()
{
    if (fd_ < 0)
        return;
    const int err = CloseDescriptor(fd_);
    fd_ = -1;
    if (err != 0)
        throw OperationError(operation_, Action::Close, name_, err);
}

void AppendStream::Discard() noexcept
{
    if (fd_ >= 0)
        CloseDescriptor(fd_);
    fd_ = -1;
}

}  // namespace zorvaku

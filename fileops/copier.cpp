/*
 * Reads one regular file through a ring of buffers that a background thread fills ahead of the
 * caller, and appends to a target file while counting what it wrote, so that the bytes can be cut
 * back after a failure. ReadStream::Open checks and opens the file, and the first Next starts
 * ReadAhead. From then on the two threads share produced_, handed_, released_ and the filled_
 * slots under mutex_ and signal each other through changed_. A span returned by Next is valid only
 * until the next call. AppendStream keeps two return points, the length at MarkStart and the
 * length at the latest Mark, and TakeBack truncates to one of them only when the file's length
 * shows that nobody else wrote.
 */
#include "fileops/copier.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvaku {

ReadStream SourceStream;
AppendStream TargetStream;

namespace {

// The err of a Filled buffer after which the file ended too soon.
constexpr int EndedTooSoon = -1;

// The error for err, a read's errno or EndedTooSoon.
OperationError ReadError(Operation operation, const std::string& name, int err)
{
    // A read that stopped short without an errno becomes Fault::Shrank; any other value is passed
    // on as the errno it is.
    return err == EndedTooSoon ? OperationError(operation, Action::Read, name, Fault::Shrank)
                               : OperationError(operation, Action::Read, name, err);
}

// The copy buffers, one after another. Allocated at the first use and never
// freed: a reader thread still at work when the process exits must not write
// into memory the exit has given back.
char* CopyBuffer()
{
    // A function-local static is initialised only once, even when two threads reach it together;
    // buffer i starts at i * CopyBufferSize.
    static char* const buffers = new char[CopyBuffers * CopyBufferSize];
    return buffers;
}

}  // namespace

void ReadStream::Open(const std::string& name, Operation operation)
{
    // Close joins any reader of an earlier file before its descriptor goes, so reopening never
    // leaves a thread reading the old one.
    Close();
    name_ = name;
    operation_ = operation;
    if (name.empty())
        throw OperationError(operation, Action::Open, name, Fault::EmptyName);

    // O_NONBLOCK keeps a FIFO with no writer from hanging the open before the type check below can
    // refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = Retrying([&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0)
        throw OperationError(operation, Action::Open, name, errno);

    struct stat status;
    // The type is taken from the open descriptor, not from the name, so the file that is checked
    // is exactly the file that will be read.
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
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // State is set only after every check has passed; a failed Open leaves fd_ at -1 from the
    // Close above.
    fd_ = fd;
    identity_ = IdentityOf(status);
    // The length is fixed here: the reader caps every read by unread_, so bytes added later are
    // never read.
    size_ = unread_ = static_cast<std::uint64_t>(status.st_size);
    ended_ = false;
    pendingErr_ = 0;
    // produced_ counts slots the reader has filled, handed_ counts those given to the caller, and
    // released_ counts those the caller is done with; they only grow and are reduced modulo
    // CopyBuffers to pick a slot.
    produced_ = handed_ = released_ = 0;
    stop_ = false;
}

std::span<const char> ReadStream::Next()
{
    // An error that came along with bytes was held back: the previous call returned the bytes, and
    // this one throws.
    if (pendingErr_ != 0)
        throw ReadError(operation_, name_, std::exchange(pendingErr_, 0));
    if (ended_ || fd_ < 0)
        return {};
    if (!reader_.joinable()) {
        // The reader leaves every signal to the window's thread.
        sigset_t all, before;
        // A new thread inherits its creator's signal mask, so all signals are blocked only while
        // the thread is made, and the old mask is restored on both paths.
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            reader_ = std::thread(&ReadStream::ReadAhead, this);
        } catch (const std::system_error&) {
            ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw OperationError(operation_, Action::Read, name_, EAGAIN);
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    Filled filled;
    std::uint64_t buffer;
    {
        std::unique_lock lock(mutex_);
        // Releasing the previous slot here is why a returned span must not be used after the next
        // call.
        released_ = handed_;  // the buffer handed out last time is free again
        changed_.notify_all();
        changed_.wait(lock, [this] { return produced_ > handed_; });
        // For example, with CopyBuffers 4 and handed_ 5 the slot is 1, and handed_ becomes 6.
        buffer = handed_++ % CopyBuffers;
        filled = filled_[buffer];
    }
    // A slot with no bytes is the reader's last. It is an error if it carries one; otherwise it is
    // the end, and every later call returns empty.
    if (filled.count == 0) {
        if (filled.err != 0)
            throw ReadError(operation_, name_, filled.err);
        ended_ = true;
        return {};
    }
    pendingErr_ = filled.err;
    return {CopyBuffer() + buffer * CopyBufferSize, filled.count};
}

void ReadStream::ReadAhead() noexcept
{
    for (;;) {
        std::uint64_t buffer;
        {
            std::unique_lock lock(mutex_);
            // produced_ - released_ is the number of slots filled but not yet given back; with
            // produced_ 7, released_ 3 and CopyBuffers 4, every slot is taken and the reader
            // waits.
            changed_.wait(lock, [this] { return stop_ || produced_ - released_ < CopyBuffers; });
            if (stop_)
                return;
            // The read below runs without the lock so the caller can consume other slots
            // meanwhile; the caller does not look at this slot until produced_ has passed it.
            buffer = produced_ % CopyBuffers;
        }
        Filled filled;
        // With unread_ 300 and a larger CopyBufferSize, want is 300. Once unread_ reaches 0, want
        // is 0, and the pass yields a slot with count 0 and no error: the end marker that Next
        // waits for.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(CopyBufferSize, unread_));
        filled.count = FullRead(fd_, CopyBuffer() + buffer * CopyBufferSize, want, filled.err);
        // Fewer bytes than asked for, with no error, means the file got shorter than its length at
        // open.
        if (filled.count < want && filled.err == 0)
            filled.err = EndedTooSoon;
        unread_ -= filled.count;
        {
            std::lock_guard lock(mutex_);
            filled_[buffer] = filled;
            ++produced_;
        }
        changed_.notify_all();
        if (filled.count == 0 || filled.err != 0)
            return;  // the end of the file, or an error: nothing more to read
    }
}

std::uint64_t ReadStream::GrownBy() const
{
    struct stat status;
    if (::fstat(fd_, &status) != 0)
        throw OperationError(operation_, Action::Read, name_, errno);
    const auto now = static_cast<std::uint64_t>(status.st_size);
    // A file that shrank gives 0, not a wrapped-around difference.
    return now > size_ ? now - size_ : 0;
}

void ReadStream::LockShared()
{
    // With LOCK_NB, a lock held by another process fails at once with EWOULDBLOCK instead of
    // waiting.
    if (Retrying([&] { return ::flock(fd_, LOCK_SH | LOCK_NB); }) == 0)
        return;
    if (errno == EWOULDBLOCK)
        throw OperationError(operation_, Action::Open, name_, Fault::Busy);
    // ENOLCK, EOPNOTSUPP and EINVAL mean the file system offers no flock lock; the file is then
    // read unlocked instead of refused.
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL)
        throw OperationError(operation_, Action::Open, name_, errno);
}

void ReadStream::Close() noexcept
{
    if (reader_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // stop_ is set under the lock so a reader between its check and its wait cannot miss
            // it; a reader in the middle of a read finishes that read first.
            stop_ = true;
        }
        changed_.notify_all();
        // The thread is joined before the descriptor is closed, so the reader never reads a closed
        // or reused descriptor.
        reader_.join();
    }
    if (fd_ >= 0)
        CloseDescriptor(fd_);  // nothing was written through it, so nothing can be lost
    fd_ = -1;
}

void AppendStream::Open(const std::string& name, Operation operation)
{
    OpenWith(name, operation, O_CREAT);
}

void AppendStream::Create(const std::string& name, Operation operation)
{
    // O_CREAT with O_EXCL fails with EEXIST when the name exists in any form, a symbolic link
    // included; that becomes Fault::PieceExists below.
    OpenWith(name, operation, O_CREAT | O_EXCL);
}

void AppendStream::OpenWith(const std::string& name, Operation operation, int flags)
{
    Discard();
    name_ = name;
    operation_ = operation;
    const bool create = (flags & O_EXCL) != 0;
    const Action action = create ? Action::Create : Action::Open;
    if (name.empty())
        throw OperationError(operation, action, name, Fault::EmptyName);

    // O_NONBLOCK makes opening a FIFO with no reader fail instead of block; the flag is cleared
    // again below.
    const int fd = Retrying(
        [&] { return ::open(name.c_str(), flags | O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666); });
    if (fd < 0 && create && errno == EEXIST)
        throw OperationError(operation, action, name, Fault::PieceExists);
    if (fd < 0)
        throw OperationError(operation, action, name, errno);

    struct stat status;
    const int openFlags = ::fcntl(fd, F_GETFL);
    // Clearing O_NONBLOCK makes later writes wait for room instead of failing with EAGAIN; when
    // this or fstat fails, the descriptor is closed before the throw.
    if (openFlags < 0 || ::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK) != 0 || ::fstat(fd, &status) != 0) {
        const int err = errno;
        CloseDescriptor(fd);
        throw OperationError(operation, action, name, err);
    }
    fd_ = fd;
    identity_ = IdentityOf(status);
    regular_ = S_ISREG(status.st_mode);
    // Both return points start at the current length, so taking back before any Mark removes only
    // what this stream added.
    marked_ = start_ = static_cast<std::uint64_t>(status.st_size);
    appended_ = sinceStart_ = unstarted_ = 0;
}

void AppendStream::Write(std::span<const char> bytes)
{
    std::uint64_t written = 0;
    // FullWrite reports what it wrote even when it fails, and that count is added before the throw
    // so that TakeBack covers a partial write.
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
    // The marked length is the file's real size, so bytes another process appended before Mark are
    // never cut.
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
    // A closed stream, or one with nothing to take back, succeeds and leaves error untouched.
    if (fd_ < 0 || written == 0)
        return true;
    int err = 0;
    bool othersWrote = false;
    struct stat status;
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
        // Taking back since Mark also removes appended_ from the count since the start:
        // sinceStart_ 800 and appended_ 300 leave 500.
        sinceStart_ = since == Since::Start ? 0 : sinceStart_ - appended_;
        appended_ = 0;
    }
    // When the bytes stay, err is 0 if another writer was the reason; otherwise it is the errno
    // that stopped the cut.
    if (error && back)
        error->SetUndone();
    else if (error)
        error->AddNotPutBack({name_, err});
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
    if (Retrying([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) == 0)
        return;
    if (errno == EWOULDBLOCK)
        throw OperationError(operation_, Action::Open, name_, Fault::Busy);
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL)
        throw OperationError(operation_, Action::Open, name_, errno);
}

void AppendStream::Close()
{
    if (fd_ < 0)
        return;
    const int err = CloseDescriptor(fd_);
    // fd_ is cleared before the throw, so a failed close is reported once and a later Close or
    // Discard does nothing.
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

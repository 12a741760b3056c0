#include "fileops/copier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvaku {

std::array<char, BlockSize> CopyBuffer;
ReadStream SourceStream;
AppendStream TargetStream;

namespace {

// Size of each stream's inner buffer. Large enough that the system calls cost
// next to nothing beside the copying; a split's piece of one million bytes
// fits in one write.
constexpr std::size_t InnerBufferSize = std::size_t{1} << 20;

FileIdentity IdentityOf(const struct stat& status)
{
    return FileIdentity{status.st_dev, status.st_ino};
}

// open(2) of name, retried when interrupted; -1 with errno set on failure.
int OpenRetrying(const std::string& name, int flags)
{
    int fd;
    do
        fd = ::open(name.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// close(2) without retrying on EINTR: on Linux the descriptor is gone either way.
int CloseDescriptor(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

void ReadStream::Open(const std::string& name, Operation operation)
{
    Close();
    name_ = name;
    operation_ = operation;
    if (name.empty())
        throw OperationError(operation, Action::Open, name, Fault::EmptyName);

    const int fd = OpenRetrying(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    if (!inner_)
        inner_ = std::make_unique_for_overwrite<char[]>(InnerBufferSize);
    fd_ = fd;
    identity_ = IdentityOf(status);
    size_ = unread_ = static_cast<std::uint64_t>(status.st_size);
    position_ = filled_ = 0;
    atEnd_ = false;
}

std::size_t ReadStream::ReadBlock()
{
    std::size_t count = 0;
    while (count < BlockSize) {
        if (position_ == filled_) {
            if (atEnd_ || fd_ < 0 || unread_ == 0)
                break;
            ssize_t n;
            do
                n = ::read(fd_, inner_.get(), static_cast<std::size_t>(std::min<std::uint64_t>(InnerBufferSize, unread_)));
            while (n < 0 && errno == EINTR);
            if (n < 0)
                throw OperationError(operation_, Action::Read, name_, errno);
            position_ = 0;
            filled_ = static_cast<std::size_t>(n);
            unread_ -= filled_;
            atEnd_ = n == 0;
            continue;
        }
        const std::size_t take = std::min(BlockSize - count, filled_ - position_);
        std::memcpy(CopyBuffer.data() + count, inner_.get() + position_, take);
        position_ += take;
        count += take;
    }
    return count;
}

std::uint64_t ReadStream::GrownBy() const
{
    struct stat status;
    if (::fstat(fd_, &status) != 0)
        throw OperationError(operation_, Action::Read, name_, errno);
    const auto now = static_cast<std::uint64_t>(status.st_size);
    return now > size_ ? now - size_ : 0;
}

void ReadStream::Close() noexcept
{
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
    OpenWith(name, operation, O_CREAT | O_EXCL);
}

void AppendStream::OpenWith(const std::string& name, Operation operation, int flags)
{
    Discard();
    name_ = name;
    operation_ = operation;
    const bool create = (flags & O_EXCL) != 0;
    if (name.empty())
        throw OperationError(operation, create ? Action::Create : Action::Open, name, Fault::EmptyName);

    const int fd = OpenRetrying(name, flags | O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && create && errno == EEXIST)
        throw OperationError(operation, Action::Create, name, Fault::PieceExists);
    if (fd < 0)
        throw OperationError(operation, create ? Action::Create : Action::Open, name, errno);

    struct stat status;
    const int openFlags = ::fcntl(fd, F_GETFL);
    if (openFlags < 0 || ::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK) != 0 || ::fstat(fd, &status) != 0) {
        const int err = errno;
        CloseDescriptor(fd);
        throw OperationError(operation, Action::Open, name, err);
    }

    if (!inner_)
        inner_ = std::make_unique_for_overwrite<char[]>(InnerBufferSize);
    fd_ = fd;
    identity_ = IdentityOf(status);
    regular_ = S_ISREG(status.st_mode);
    queued_ = 0;
    marked_ = static_cast<std::uint64_t>(status.st_size);
    appended_ = 0;
}

void AppendStream::WriteBlock(std::size_t count)
{
    if (queued_ + count > InnerBufferSize)
        Flush();
    std::memcpy(inner_.get() + queued_, CopyBuffer.data(), count);
    queued_ += count;
}

void AppendStream::Flush()
{
    std::size_t written = 0;
    while (written < queued_) {
        const ssize_t n = ::write(fd_, inner_.get() + written, queued_ - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without saying why means a full disk.
            const int err = n < 0 ? errno : ENOSPC;
            queued_ = 0;
            throw OperationError(operation_, Action::Write, name_, err);
        }
        written += static_cast<std::size_t>(n);
        appended_ += static_cast<std::uint64_t>(n);
    }
    queued_ = 0;
}

void AppendStream::Mark()
{
    Flush();
    struct stat status;
    if (::fstat(fd_, &status) != 0)
        throw OperationError(operation_, Action::Write, name_, errno);
    marked_ = static_cast<std::uint64_t>(status.st_size);
    appended_ = 0;
}

void AppendStream::Checkpoint()
{
    Flush();
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw OperationError(operation_, Action::Close, name_, errno);
    if (const int err = CloseDescriptor(copy); err != 0 && err != EINTR)
        throw OperationError(operation_, Action::Close, name_, err);
}

void AppendStream::TakeBack(OperationError* error) noexcept
{
    queued_ = 0;
    if (fd_ < 0 || appended_ == 0)
        return;
    int err = 0;
    bool othersWrote = false;
    struct stat status;
    if (!regular_)
        err = ESPIPE;  // what a pipe or device took cannot be taken back
    else if (::fstat(fd_, &status) != 0)
        err = errno;
    else if (static_cast<std::uint64_t>(status.st_size) != marked_ + appended_)
        othersWrote = true;
    else {
        int result;
        do
            result = ::ftruncate(fd_, static_cast<off_t>(marked_));
        while (result != 0 && errno == EINTR);
        if (result != 0)
            err = errno;
    }
    if (err == 0 && !othersWrote)
        appended_ = 0;
    if (!error)
        return;
    if (err == 0 && !othersWrote)
        error->SetUndone();
    else
        error->AddNotPutBack({name_, err});
}

void AppendStream::Close()
{
    if (fd_ < 0)
        return;
    Flush();
    const int err = CloseDescriptor(fd_);
    fd_ = -1;
    if (err != 0 && err != EINTR)
        throw OperationError(operation_, Action::Close, name_, err);
}

void AppendStream::Discard() noexcept
{
    queued_ = 0;
    if (fd_ >= 0)
        CloseDescriptor(fd_);
    fd_ = -1;
}

}  // namespace zorvaku

#include "fileops/system/systemcalls.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvaku {

FileIdentity IdentityOf(const struct stat& status)
{
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> IdentityAt(const std::string& path, bool follow)
{
    struct stat status;
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return std::nullopt;
    return IdentityOf(status);
}

namespace {

// Calls step(done) until count bytes are done, step returning how many more
// it did: stops early at the first step that does nothing (the end of the
// file) or fails. Returns the bytes done; err is the errno of a step that
// failed after them, 0 when none did.
template <typename Step>
std::uint64_t UntilDone(std::uint64_t count, int& err, Step step)
{
    std::uint64_t done = 0;
    err = 0;
    while (done < count) {
        const ssize_t n = Retrying([&] { return step(done); });
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

}  // namespace

std::size_t FullRead(int fd, char* buffer, std::size_t count, int& err)
{
    return static_cast<std::size_t>(
        UntilDone(count, err, [&](std::uint64_t done) { return ::read(fd, buffer + done, count - done); }));
}

std::size_t FullReadAt(int fd, char* buffer, std::size_t count, std::uint64_t offset, int& err)
{
    return static_cast<std::size_t>(UntilDone(count, err, [&](std::uint64_t done) {
        return ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    }));
}

int FullWrite(int fd, std::span<const char> bytes, std::uint64_t& written)
{
    while (!bytes.empty()) {
        const ssize_t n = Retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;  // a write that takes nothing without saying why means a full disk
        written += static_cast<std::uint64_t>(n);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

std::uint64_t KernelCopy(int from, std::uint64_t at, int to, std::uint64_t count, int& err)
{
    return UntilDone(count, err, [&](std::uint64_t done) {
        auto offset = static_cast<off_t>(at + done);
        return ::copy_file_range(from, &offset, to, nullptr, static_cast<std::size_t>(count - done), 0);
    });
}

int TryLock(int fd, int how)
{
    if (Retrying([&] { return ::flock(fd, how | LOCK_NB); }) == 0)
        return 0;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : errno;
}

int StartThread(std::thread& thread, std::function<void()> body)
{
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);  // the new thread starts with this mask
    int err = 0;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        err = EAGAIN;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return err;
}

bool GuardStandardDescriptors() noexcept
{
    for (int standard = 0; standard <= 2; ++standard) {
        if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number, which is this one: every one below it is open by now.
        int fd = Retrying([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
        if (fd < 0)
            fd = Retrying([] { return ::open("/", O_PATH); });
        if (fd != standard) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
    }
    return true;
}

int CloseDescriptor(int fd)
{
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int SyncData(int fd)
{
    if (Retrying([&] { return ::fdatasync(fd); }) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != EROFS)
        return err;
    // A pipe, FIFO, socket or character device keeps no bytes to put on a
    // disk: what was written to it has gone where it goes. A file system
    // that cannot sync a file (EINVAL) keeps its bytes as it keeps them.
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return err;
    return !S_ISREG(status.st_mode) || err == EINVAL ? 0 : err;
}

int SyncDirectory(const std::string& directory)
{
    const Descriptor fd(
        Retrying([&] { return ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.IsOpen())
        return errno;
    if (Retrying([&] { return ::fsync(fd.Get()); }) == 0 || errno == EINVAL)
        return 0;
    return errno;
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    struct stat status;
    if (::lstat(to.c_str(), &status) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveToOwnName(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ExchangeNames(const std::string& a, const std::string& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::string WorkingDirectory()
{
    // getcwd(NULL, 0) allocates a buffer as long as the path needs.
    const std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    return path ? std::string(path.get()) : std::string();
}

std::string AbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    const std::string directory = WorkingDirectory();
    if (directory.empty())
        return path;
    return directory + (directory == "/" ? "" : "/") + path;
}

std::string FirstLineOf(const std::string& path, int& err)
{
    err = 0;
    const Descriptor fd(Retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (!fd.IsOpen()) {
        err = errno;
        return {};
    }
    std::string line(4096, '\0');
    line.resize(FullRead(fd.Get(), line.data(), line.size(), err));
    if (err != 0)
        return {};
    return line.substr(0, line.find('\n'));
}

std::vector<std::string> NamesIn(const std::string& directory, int& err)
{
    err = 0;
    struct Closing {
        void operator()(DIR* open) const { ::closedir(open); }
    };
    const std::unique_ptr<DIR, Closing> listing(::opendir(directory.c_str()));
    std::vector<std::string> names;
    if (!listing) {
        err = errno;
        return names;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry)
            break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    if (errno != 0) {
        err = errno;
        names.clear();
    }
    return names;
}

std::string RealPath(const std::string& path, int& err)
{
    err = 0;
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        err = errno;
        return {};
    }
    return real.get();
}

std::int64_t LengthOf(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.st_size);
}

Descriptor CreateNew(const std::string& path, FileIdentity& identity, int& err, mode_t mode)
{
    err = 0;
    Descriptor fd(Retrying(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode); }));
    struct stat status;
    if (!fd.IsOpen())
        err = errno;
    else if (::fstat(fd.Get(), &status) != 0) {
        err = errno;
        ::unlink(path.c_str());  // made just now, and nothing was written to it
        fd.Reset();
    } else
        identity = IdentityOf(status);
    return fd;
}

Descriptor OpenRegularNoFollow(const std::string& path, int& err)
{
    err = 0;
    // Looked at before it is opened, since opening a device may do something.
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        err = errno;
        return Descriptor();
    }
    if (!S_ISREG(status.st_mode))
        return Descriptor();
    Descriptor fd(Retrying(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd.IsOpen()) {
        err = errno == ELOOP ? 0 : errno;  // ELOOP: a symbolic link is there
        return fd;
    }
    if (::fstat(fd.Get(), &status) != 0) {
        err = errno;
        fd.Reset();
    } else if (!S_ISREG(status.st_mode)) {
        fd.Reset();
    }
    return fd;
}

}  // namespace zorvaku

#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace zorvaku {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null (read and write, so that what is written there goes nowhere and
// fails nothing), before anything else is opened: otherwise the next file
// the program opens, a user's output among them, would take the closed
// number, and the program's notices and errors, written to standard output
// or error, would land in it. Where /dev/null cannot be opened, a
// descriptor that takes neither reads nor writes stands in (O_PATH of "/").
// Returns false when a closed one could not be filled at all: the program
// must then end before it opens anything. Call it first thing in main.
bool GuardStandardDescriptors() noexcept;

// The system calls the core makes, each checked in one way everywhere: an
// interrupted call is made again, a short read or write goes on where it
// stopped, and a failure comes back as the system's errno for the caller to
// put into an OperationError with the file's name.

// Which file a descriptor or name leads to, as the system tells files apart:
// two names of one file (a relative name, a link) have the same identity.
// It says nothing across a remount and may be reused once the file is gone,
// so it can tell two files apart now, never prove that a file is one seen
// before.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& status);

// The identity of the file path names, through symbolic links (follow) or
// of the link itself; none when it cannot be looked at.
std::optional<FileIdentity> IdentityAt(const std::string& path, bool follow);

// Runs the system call `call` again for as long as a signal interrupts it;
// returns its result, with errno set when that is negative.
template <typename Call>
auto Retrying(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// Reads up to count bytes into buffer, going on after short reads until
// count or the end of the file. Returns the bytes read; err is the errno of
// a read that failed after them, 0 when none did.
std::size_t FullRead(int fd, char* buffer, std::size_t count, int& err);
// The same from offset on, leaving the descriptor's position alone.
std::size_t FullReadAt(int fd, char* buffer, std::size_t count, std::uint64_t offset, int& err);

// Writes all of bytes, going on after short writes. Returns 0, or the errno
// of the write that failed; written counts the bytes that were written.
int FullWrite(int fd, std::span<const char> bytes, std::uint64_t& written);

// Copies up to count bytes of the file open in from, from offset at on, to
// the position of to, inside the kernel (copy_file_range(2)), going on after
// short copies until count or the end of from. Returns the bytes copied; err
// is the errno of a copy that failed after them, 0 when none did. A file
// system that cannot copy this way says so in err (EXDEV, EOPNOTSUPP,
// ENOSYS, EINVAL and the like) with nothing copied: the caller then copies
// through a buffer of its own.
std::uint64_t KernelCopy(int from, std::uint64_t at, int to, std::uint64_t count, int& err);

// flock(2) without waiting, how being LOCK_SH or LOCK_EX. Returns 0, or
// EWOULDBLOCK when another open file holds it, or the errno. A file system
// without locks (ENOLCK, EOPNOTSUPP, EINVAL) takes none, and that is 0 too:
// whoever relies on the lock has a second way to tell (see RunRecord).
int TryLock(int fd, int how);

// Gives the file named from the name to, where nothing is named to: never
// over something that is there meanwhile, also on a file system without
// RENAME_NOREPLACE (by a hard link, then the name from removed) or without
// hard links (FAT: a look and a rename, which another program could beat
// only in the moment between them). Returns 0, EEXIST when something is
// named to, or the errno.
int RenameNoReplace(const std::string& from, const std::string& to);

// Gives the file named from the name to, a name of this run's own (a
// claim), in one step that only one caller can win: of two runs renaming
// the same from, the second finds it gone (ENOENT). Returns 0 or the errno.
int MoveToOwnName(const std::string& from, const std::string& to);

// Swaps what the names a and b name, both at once (RENAME_EXCHANGE).
// Returns 0 or the errno; EINVAL or ENOSYS where the file system cannot.
int ExchangeNames(const std::string& a, const std::string& b);

// Starts body on thread, a thread that leaves every signal to the thread
// that started it (the window's, whose handlers and event loop take them).
// Returns 0, or EAGAIN when no thread can be started; thread is then as it
// was.
int StartThread(std::thread& thread, std::function<void()> body);

// close(2), made once: on Linux the descriptor is gone after an interrupted
// close too. Returns 0 or the errno.
int CloseDescriptor(int fd);

// fdatasync(2): the file's bytes and length are on the disk, as far as
// there is a disk to sync: a pipe, FIFO, socket or device that refuses a
// sync (EINVAL, EROFS) holds nothing to sync, and a file system that
// cannot sync a file at all (EINVAL) keeps it as it keeps it; both are 0,
// no failure. Returns 0 or the errno.
int SyncData(int fd);

// fsync(2) of directory ("" is the working directory), so that the names
// made and removed in it are on the disk. Returns 0 or the errno. A file
// system that cannot sync a directory at all (it says EINVAL) keeps its
// names as it keeps them; that is no failure of ours.
int SyncDirectory(const std::string& directory);

// The process's working directory as the system reports it, as bytes, of
// any length; "" when the system cannot say (it was removed).
std::string WorkingDirectory();

// path made absolute by putting the working directory in front of it when
// it is relative; the bytes of the name stay as they are. A relative path
// stays as it is where the working directory cannot be told.
std::string AbsolutePath(const std::string& path);

// The first line of a small file of the system's (/proc, /sys), without its
// newline, read by the system's calls alone (a stream of the C++ library
// would take the memory running out for an empty file). err: 0, or the
// errno of the open or read that failed (ENOENT: no such file), and then
// "". Throws std::bad_alloc.
std::string FirstLineOf(const std::string& path, int& err);

// The names in directory, "." and ".." aside, in the order the system gives
// them. err: 0, or the errno of the open or read that failed, and then none.
// Throws std::bad_alloc (with nothing left open).
std::vector<std::string> NamesIn(const std::string& directory, int& err);

// path made absolute through every link and "..", as realpath(3) does; ""
// with err set when it cannot be (ENOENT: a part of it is missing). Throws
// std::bad_alloc (with nothing left allocated).
std::string RealPath(const std::string& path, int& err);

// The length of the open file, or -1 with errno set.
std::int64_t LengthOf(int fd);

// A descriptor that is closed when the object goes (its close result is of
// no interest: nothing was written through it that a close could lose).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Descriptor() { Reset(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Closes what it holds and takes fd instead.
    void Reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            CloseDescriptor(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Opens an existing regular file for reading as one opens a file the program
// cannot trust: never following a symbolic link at its last component and
// never blocking (a FIFO put under the name opens at once, and goes).
// Returns the open descriptor; or none, with err the errno (ENOENT when
// nothing is there), or with err 0 when something is there that is no
// regular file: a link, a FIFO, a directory, a device.
Descriptor OpenRegularNoFollow(const std::string& path, int& err);

// Creates path for writing, as a new file of the caller's own (O_EXCL, mode
// less the umask): nothing that is there, not even a dangling symbolic
// link, is opened. Returns the descriptor and the file's identity; or none,
// with err the errno (EEXIST when something is there). A file made that
// cannot then be looked at is removed again: it is empty, and nobody's yet.
// This is the one way the program creates a file that must be new.
Descriptor CreateNew(const std::string& path, FileIdentity& identity, int& err, mode_t mode = 0666);

}  // namespace zorvaku

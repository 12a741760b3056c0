/*
 * Runs the mirror file system program over a backing directory and a mount directory, both made
 * inside the given directory, and lets a test talk to it. Mount starts the program and keeps the
 * read end of a pipe carrying its standard output. WaitForHold reads that pipe until a line "held"
 * arrives or time runs out, and Release sends the process SIGUSR1. Unmount, also called by the
 * destructor, lazily unmounts, drops the process and closes the pipe.
 */
#include "tests/mirror.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fusemount.h"

namespace zorvaku::test {

// Failures of mkdir, such as a directory that already exists, are ignored.
MirrorMount::MirrorMount(const std::string& directory)
    : backing_(directory + "/backing"), mount_(directory + "/mirror")
{
    ::mkdir(backing_.c_str(), 0755);
    ::mkdir(mount_.c_str(), 0755);
}

MirrorMount::~MirrorMount()
{
    Unmount();
}

bool MirrorMount::Mount(const std::vector<std::string>& options)
{
    if (daemon_)
        throw std::logic_error("MirrorMount::Mount: already mounted");
    std::vector<std::string> arguments{TestProgram("zorvaku_mirrorfs")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {backing_, mount_});
    // The file system's standard output goes to a pipe of this object's own,
    // which WaitForHold can wait on with a time limit (ChildProcess reads
    // only until a line comes).
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int writeEnd = output[1];
    bool mounted = false;
    // If starting throws, both pipe ends are closed before rethrowing, so no descriptor is left
    // open.
    try {
        mounted = StartFileSystem(daemon_, arguments, mount_, error_, [writeEnd] {
            ::dup2(writeEnd, STDOUT_FILENO);
        });
    } catch (...) {
        ::close(output[0]);
        ::close(output[1]);
        throw;
    }
    ::close(output[1]);
    if (!mounted) {
        ::close(output[0]);
        return false;
    }
    said_ = output[0];
    // Text buffered from an earlier mount is discarded.
    heard_.clear();
    return true;
}

void MirrorMount::Unmount()
{
    if (!daemon_)
        return;
    UnmountLazily(mount_);
    daemon_.reset();  // killed, as nothing of it is needed after the unmount
    ::close(said_);
    said_ = -1;
}

bool MirrorMount::WaitForHold(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Each complete line is consumed; lines other than "held" are dropped, and a partial line
        // stays buffered until more arrives.
        const std::size_t newline = heard_.find('\n');
        if (newline != std::string::npos) {
            const bool held = heard_.compare(0, newline, "held") == 0;
            heard_.erase(0, newline + 1);
            if (held)
                return true;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // said_ is -1 after Unmount, so waiting then fails at once.
        if (said_ < 0 || left.count() <= 0)
            return false;
        pollfd ready{said_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        // A signal interrupting poll restarts it with only the time still left.
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char buffer[64];
        const ssize_t n = ::read(said_, buffer, sizeof buffer);
        if (n <= 0)
            return false;  // it ended
        heard_.append(buffer, static_cast<std::size_t>(n));
    }
}

void MirrorMount::Release()
{
    // Without a running process nothing is sent.
    if (daemon_)
        daemon_->Signal(SIGUSR1);
}

}  // namespace zorvaku::test

#include "selection/directorywatch.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace zorvaku {

namespace {

// The events that change the names a directory holds; a file's writes and
// closes are left out, so that a join appending to its output tells nothing.
constexpr std::uint32_t NameEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

DirectoryWatch::DirectoryWatch()
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

DirectoryWatch::~DirectoryWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool DirectoryWatch::Watch(const std::string& directory)
{
    if (directory == directory_ && watched_ >= 0)
        return true;
    if (fd_ < 0)
        return false;
    if (watched_ >= 0)
        ::inotify_rm_watch(fd_, watched_);
    directory_ = directory;
    watched_ = ::inotify_add_watch(fd_, directory.c_str(), NameEvents | IN_ONLYDIR);
    return watched_ >= 0;
}

bool DirectoryWatch::TakeChanges()
{
    if (fd_ < 0)
        return false;
    bool changed = false;
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t filled = ::read(fd_, buffer, sizeof buffer);
        if (filled < 0 && errno == EINTR)
            continue;
        if (filled <= 0)
            return changed;  // EAGAIN: all is taken
        for (ssize_t at = 0; at < filled;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW)
                changed = true;
            else if (event.wd == watched_ && watched_ >= 0)
                changed = changed || (event.mask & (NameEvents | IN_IGNORED)) != 0;
            // The directory is gone, or moved: the system has dropped its watch.
            if (event.wd == watched_ && (event.mask & IN_IGNORED))
                watched_ = -1;
        }
    }
}

}  // namespace zorvaku

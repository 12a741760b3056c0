#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace zorvaku::test {

// A directory seen through zorvaku_mirrorfs, which shows it under a second
// name that the system takes for another file system: the same files under
// other devices and inode numbers, new at each mount. Options to Mount make
// it fail chosen syncs (--fail), refuse flock locks (--no-locks), or hold
// every operation after a chosen one until Release() (--hold), so that a
// test meets a program at an exact point.
class MirrorMount {
public:
    // Makes directory/backing, the directory shown, and directory/mirror,
    // where it is shown; mounts nothing yet.
    explicit MirrorMount(const std::string& directory);
    // Unmounts if mounted.
    ~MirrorMount();
    MirrorMount(const MirrorMount&) = delete;
    MirrorMount& operator=(const MirrorMount&) = delete;

    // Mounts Backing() at Path() and waits until the mount is there. options
    // go to the file system first, e.g. {"--hold", "write:out:2"} or
    // {"--fail", "fsyncdir::1"}. False, with Error() saying why, when a FUSE
    // file system cannot be mounted on this machine; throws
    // std::runtime_error when the file system refuses the options.
    bool Mount(const std::vector<std::string>& options = {});
    // Unmounts lazily and ends the file system at once, a hold or not: what
    // is still open on the mount fails from here. Nothing when not mounted.
    void Unmount();
    // Waits until the file system says it holds (the next --hold point was
    // reached: that operation is done and answered, and no other is served
    // until Release()); false when it did not within limit. Each hold is
    // seen once.
    bool WaitForHold(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Ends the hold: the file system serves again, the waiting operations
    // first (SIGUSR1).
    void Release();

    // The mount point.
    const std::string& Path() const { return mount_; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }
    // The directory shown.
    const std::string& Backing() const { return backing_; }
    // Why Mount failed.
    const std::string& Error() const { return error_; }

private:
    std::string backing_, mount_, error_;
    std::optional<ChildProcess> daemon_;
    int said_ = -1;      // the file system's standard output, read here
    std::string heard_;  // what it said that was not taken yet
};

}  // namespace zorvaku::test

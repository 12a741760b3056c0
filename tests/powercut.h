#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace zorvaku::test {

// A directory seen through zorvaku_powercutfs, which shows it as it is and
// keeps what a disk would still hold after a power cut: what the directory
// held at the mount, and afterwards only what fsync/fdatasync (a file's
// contents) and fsync of a directory (its names) made durable. Cut()
// unmounts, and the file system rebuilds the directory to exactly that, or
// to what another crash state keeps of what was not durable (the option
// --crash kept or --crash prefix).
class PowerCutMount {
public:
    // Makes directory/backing, the directory shown, and directory/mount,
    // where it is shown; mounts nothing yet.
    explicit PowerCutMount(const std::string& directory);
    // Cuts the power if mounted.
    ~PowerCutMount();
    PowerCutMount(const PowerCutMount&) = delete;
    PowerCutMount& operator=(const PowerCutMount&) = delete;

    // Mounts Backing() at Path(), everything it holds durable from here, and
    // waits until the mount is there; after a Cut(), mounts the rebuilt
    // directory again. options go to the file system first, e.g.
    // {"--cut-after", "write:out:2"}, {"--crash", "prefix"} or
    // {"--fail", "fdatasync:out:1"}. False, with Error() saying why,
    // when a FUSE file system cannot be mounted on this machine; throws
    // std::runtime_error when the file system refuses the options.
    bool Mount(const std::vector<std::string>& options = {});
    // The power cut: unmounts, and waits until the file system has rebuilt
    // Backing() to what the crash state keeps and ended. Every file and working
    // directory on the mount must be closed first, as the unmount waits for
    // them. Throws std::runtime_error when the rebuild fails or the file
    // system does not end within 20 s.
    void Cut();
    // Cuts the power now (SIGUSR1): every operation on the mount fails from
    // here, and the mount stays until Cut().
    void PullThePlug();
    // Waits until the file system says the power went off (a cut point given
    // to Mount, or PullThePlug); false when it did not within limit, the
    // file system then being killed (and Cut() throwing).
    bool WaitForCut(std::chrono::seconds limit = std::chrono::seconds(10));

    // The mount point.
    const std::string& Path() const { return mount_; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }
    // The directory shown, as rebuilt after Cut().
    const std::string& Backing() const { return backing_; }
    // Why Mount failed.
    const std::string& Error() const { return error_; }

private:
    std::string directory_, backing_, mount_, error_;
    int mounts_ = 0;
    std::optional<ChildProcess> daemon_;
};

}  // namespace zorvaku::test

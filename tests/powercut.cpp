#include "tests/powercut.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvaku::test {

namespace {

// Unmounts mount lazily: it goes from the name space at once, and the file
// system hears of it once the last file open on it is closed.
void Unmount(const std::string& mount)
{
    if (::geteuid() == 0)
        ::umount2(mount.c_str(), MNT_DETACH);
    else
        ChildProcess({"/bin/sh", "-c", "exec fusermount3 -u -z \"$0\" 2>/dev/null", mount}).Wait();
}

}  // namespace

PowerCutMount::PowerCutMount(const std::string& directory)
    : directory_(directory), backing_(directory + "/backing"), mount_(directory + "/mount")
{
    ::mkdir(backing_.c_str(), 0755);
    ::mkdir(mount_.c_str(), 0755);
}

PowerCutMount::~PowerCutMount()
{
    if (daemon_) {
        try {
            Cut();
        } catch (const std::exception&) {
        }
    }
}

bool PowerCutMount::Mount(const std::vector<std::string>& options)
{
    if (daemon_)
        throw std::logic_error("PowerCutMount::Mount: already mounted");
    // A state directory of this mount's own: the durable copies start from
    // what Backing() holds now.
    const std::string state = directory_ + "/state-" + std::to_string(++mounts_);
    struct stat plain;
    if (::mkdir(state.c_str(), 0700) != 0 || ::stat(mount_.c_str(), &plain) != 0)
        throw std::runtime_error("cannot make the directories of " + mount_);
    std::vector<std::string> arguments{TestProgram("zorvaku_powercutfs")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {backing_, state, mount_});
    daemon_.emplace(arguments);
    for (int tries = 0; tries < 500; ++tries) {
        struct stat status;
        if (::stat(mount_.c_str(), &status) == 0 && status.st_dev != plain.st_dev)
            return true;
        if (daemon_->Ended())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = daemon_->Ended();
    const int status = ended ? daemon_->Wait() : 0;
    daemon_.reset();
    Unmount(mount_);  // in case it came after all
    if (ended && WIFEXITED(status) && (WEXITSTATUS(status) == 64 || WEXITSTATUS(status) == 66))
        throw std::runtime_error("zorvaku_powercutfs refused its arguments (see its message above)");
    error_ = "a FUSE file system cannot be mounted here (zorvaku_powercutfs "
        + (!ended                ? std::string("did not mount within 5 s)")
              : WIFEXITED(status) ? "ended with exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                  : "ended by signal " + std::to_string(WTERMSIG(status)) + ")");
    return false;
}

void PowerCutMount::Cut()
{
    if (!daemon_)
        throw std::logic_error("PowerCutMount::Cut: not mounted");
    Unmount(mount_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!daemon_->Ended()) {
        if (std::chrono::steady_clock::now() > deadline) {
            daemon_.reset();
            throw std::runtime_error("zorvaku_powercutfs did not end after the unmount of " + mount_
                + ": is a file on it still open?");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int status = daemon_->Wait();
    daemon_.reset();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("zorvaku_powercutfs failed to rebuild " + backing_ + " (wait status "
            + std::to_string(status) + ")");
}

void PowerCutMount::PullThePlug()
{
    if (daemon_)
        daemon_->Signal(SIGUSR1);
}

bool PowerCutMount::WaitForCut(std::chrono::seconds limit)
{
    if (!daemon_)
        return false;
    // The line is read with a blocking read; past the limit the file system
    // is killed, which ends the read (and leaves a dead mount for Cut()).
    std::mutex mutex;
    std::condition_variable lineRead;
    bool read = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!lineRead.wait_for(lock, limit, [&] { return read; }))
            daemon_->Signal(SIGKILL);
    });
    const std::string line = daemon_->ReadLine();
    {
        std::lock_guard lock(mutex);
        read = true;
    }
    lineRead.notify_one();
    watchdog.join();
    return line == "cut";
}

}  // namespace zorvaku::test

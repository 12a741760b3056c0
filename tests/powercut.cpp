/*
 * Runs zorvaku_powercutfs as a child process for the tests and steers its power cut. The
 * constructor makes the backing and mount directories, and Mount starts the file system on them
 * with a state directory of its own. Cut unmounts, waits for the child to end and checks its exit
 * status. PullThePlug and WaitForCut signal the child and read its report while it runs. daemon_
 * holds the running child: Mount needs it empty, and Cut needs it set.
 */
#include "tests/powercut.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fusemount.h"

namespace zorvaku::test {

PowerCutMount::PowerCutMount(const std::string& directory)
    : directory_(directory), backing_(directory + "/backing"), mount_(directory + "/mount")
{
    ::mkdir(backing_.c_str(), 0755);
    ::mkdir(mount_.c_str(), 0755);
}

PowerCutMount::~PowerCutMount()
{
    // Any exception is swallowed here, since one leaving a destructor would end the program.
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
    if (::mkdir(state.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make the directories of " + mount_);
    std::vector<std::string> arguments{TestProgram("zorvaku_powercutfs")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {backing_, state, mount_});
    return StartFileSystem(daemon_, arguments, mount_, error_);
}

void PowerCutMount::Cut()
{
    if (!daemon_)
        throw std::logic_error("PowerCutMount::Cut: not mounted");
    // The child ends only once the unmount is through, so it is polled every 10 ms for up to 20 s.
    UnmountLazily(mount_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!daemon_->Ended()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // daemon_ is emptied before throwing, so a later Mount is not refused and the
            // destructor does not cut again.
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
        // The predicate keeps a spurious wakeup from counting as the line being read; only a
        // timeout with read still false kills the child.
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
    // A killed child ends the read with some other line, which also gives false.
    return line == "cut";
}

}  // namespace zorvaku::test

/*
 * Starts a FUSE file system in a child process and polls the mount point until its device number
 * differs from the plain directory's, which marks the mount. On failure it reaps or drops the
 * child and unmounts lazily, then either throws when the child refused its arguments or reports
 * the reason through error. UnmountLazily detaches directly when running as root, and otherwise
 * through fusermount3.
 */
#include "tests/fusemount.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvaku::test {

bool StartFileSystem(std::optional<ChildProcess>& daemon, const std::vector<std::string>& arguments,
    const std::string& mount, std::string& error, const std::function<void()>& setup)
{
    // A path with no slash makes rfind give npos, and npos + 1 wraps to 0, so the whole string is
    // kept.
    const std::string name = arguments.at(0).substr(arguments.at(0).rfind('/') + 1);
    struct stat plain;
    if (::stat(mount.c_str(), &plain) != 0)
        throw std::runtime_error("cannot see the mount point " + mount);
    daemon.emplace(arguments, setup);
    // 500 tries of 10 ms each give the 5 s named in the error text.
    for (int tries = 0; tries < 500; ++tries) {
        struct stat status;
        if (::stat(mount.c_str(), &status) == 0 && status.st_dev != plain.st_dev)
            return true;
        if (daemon->Ended())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = daemon->Ended();
    // The status is only waited for once the child has ended; otherwise it is unused.
    const int status = ended ? daemon->Wait() : 0;
    daemon.reset();
    UnmountLazily(mount);  // in case it came after all
    if (ended && WIFEXITED(status) && (WEXITSTATUS(status) == 64 || WEXITSTATUS(status) == 66))
        throw std::runtime_error(name + " refused its arguments (see its message above)");
    error = "a FUSE file system cannot be mounted here (" + name + " "
        + (!ended                ? std::string("did not mount within 5 s)")
              : WIFEXITED(status) ? "ended with exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                  : "ended by signal " + std::to_string(WTERMSIG(status)) + ")");
    return false;
}

void UnmountLazily(const std::string& mount)
{
    if (::geteuid() == 0)
        ::umount2(mount.c_str(), MNT_DETACH);
    else
        ChildProcess({"/bin/sh", "-c", "exec fusermount3 -u -z \"$0\" 2>/dev/null", mount}).Wait();
}

}  // namespace zorvaku::test

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace zorvaku::test {

// Starts arguments, a FUSE file system of the tests that runs in the
// foreground, in daemon, and waits up to 5 s until it has mounted itself at
// mount. setup runs in the child first, as for ChildProcess. False, daemon
// empty and error saying why, when a FUSE file system cannot be mounted on
// this machine; throws std::runtime_error when the file system refuses its
// arguments (exit status 64 or 66, its message on standard error).
bool StartFileSystem(std::optional<ChildProcess>& daemon, const std::vector<std::string>& arguments,
    const std::string& mount, std::string& error, const std::function<void()>& setup = {});

// Unmounts mount lazily: it goes from the name space at once, and the file
// system hears of it once the last file open on it is closed.
void UnmountLazily(const std::string& mount);

}  // namespace zorvaku::test

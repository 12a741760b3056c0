#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fileops/operationerror.h"

namespace zorvaku {

// Puts finished files on the disk behind the caller's back, while the caller
// writes the next ones: a thread of its own syncs (fdatasync) and closes
// each file handed over, in turn. A disk then flushes one piece while the
// next is being written, instead of the two waiting for each other, which
// keeps a split that syncs every piece as fast as one that syncs none and
// then syncs them all.
class SyncBehind {
public:
    // At most `waiting` files wait for their sync; Hand waits when that
    // many do. operation names the work in the errors.
    explicit SyncBehind(Operation operation, std::size_t waiting = 64);
    // Closes, unsynced, whatever is still waiting: the work has failed.
    ~SyncBehind() { Abandon(); }
    SyncBehind(const SyncBehind&) = delete;
    SyncBehind& operator=(const SyncBehind&) = delete;

    // Takes fd, a descriptor of its own of the file name, starts writing
    // its bytes out and has them synced and fd closed in turn. Throws the
    // OperationError of an earlier file that failed; fd is closed then.
    // Several threads may hand files over at once.
    void Hand(int fd, const std::string& name);
    // Returns once every file handed over is on the disk and closed. Throws
    // the OperationError (Action::Sync or Action::Close) of the first that
    // failed, or std::bad_alloc when the memory ran out meanwhile.
    void Finish();
    // Closes, unsynced, whatever is still waiting, and returns once no file
    // handed over is open here any more: the work has failed, and its files
    // are to be removed (a file removed while open stays on some file
    // systems, hidden, until it is closed). Nothing is handed over after it.
    void Abandon() noexcept;

private:
    struct Waiting {
        int fd;
        std::string name;
    };

    // The thread: syncs and closes what waits, until Finish or the end.
    void SyncInTurn() noexcept;
    // Throws the first failure, if there was one. Called with mutex_ held.
    void ThrowFailure();

    Operation operation_;
    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;
    bool syncing_ = false;  // the thread is at one file, taken out of waiting_
    bool ending_ = false;
    std::exception_ptr failure_;  // the first file's failure, or what else ended the thread
    std::thread thread_;
};

}  // namespace zorvaku

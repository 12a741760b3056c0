#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fileops/words/operationerror.h"

namespace zorvaku {

// Puts finished files on the disk behind the caller's back, while the caller
// writes the next ones: threads of its own sync (fdatasync) and close the
// files handed over, in the order handed. A disk then flushes pieces while
// the next are being written, instead of the two waiting for each other.
// Where the syncs fall behind, they run up to SyncThreads at a time: a
// journaling file system commits the syncs that wait together in one
// commit, where one thread syncing file after file pays one commit and one
// flush of the disk's cache per file, and falls behind the writers (a split
// of 1,000 pieces pays 1,000).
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

    // The threads that sync at once, at the most.
    static constexpr std::size_t SyncThreads = 8;

private:
    struct Waiting {
        int fd;
        std::string name;
    };

    // A syncing thread: syncs and closes what waits, until the end.
    void SyncInTurn() noexcept;
    // Starts one syncing thread more. Returns false when it cannot. Called
    // with mutex_ held.
    bool AddThread();
    // Throws the first failure, if there was one. Called with mutex_ held.
    void ThrowFailure();

    Operation operation_;
    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;
    std::size_t syncing_ = 0;  // files taken out of waiting_ by the threads, not yet closed
    bool ending_ = false;
    std::exception_ptr failure_;  // the first file's failure, or what else ended the thread
    std::vector<std::thread> threads_;
};

}  // namespace zorvaku

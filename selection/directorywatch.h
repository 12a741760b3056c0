#pragma once

#include <string>

namespace zorvaku {

// Tells when the names in one directory change: a file or subdirectory
// made, removed or renamed there, by this program or any other, or the
// directory itself removed or moved away. What files hold does not count.
// The system tells (inotify): nothing is polled, and a directory that does
// not change costs nothing.
class DirectoryWatch {
public:
    // A watch on no directory yet. When the system gives no watch (too many
    // open, none in this kernel), Descriptor is -1 and no change is told.
    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Readable when the system has something to tell (see TakeChanges);
    // -1 when there is no watch.
    int Descriptor() const { return fd_; }
    // The directory watched, as given to Watch; "" before the first.
    const std::string& Directory() const { return directory_; }

    // Watches directory, and no longer the one before: nothing when it is
    // watched already. Returns false when it cannot be watched (gone,
    // barred); no change is told then until the next Watch.
    bool Watch(const std::string& directory);

    // Takes what the system has told since the last call, without waiting:
    // whether the names in the directory watched may have changed. What was
    // told of a directory watched before is dropped. When the system's
    // queue overflowed, the answer is yes: something may have changed.
    bool TakeChanges();

private:
    int fd_ = -1;
    int watched_ = -1;  // the system's number for the directory watched; -1: none
    std::string directory_;
};

}  // namespace zorvaku

#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "fileops/system/systemcalls.h"
#include "fileops/words/operationerror.h"

namespace zorvaku {

// The copy buffers: each is read into from the source and written out to the
// target as it is, with no copy in between, while the next ones are read.
// Four of half a MiB: a buffer the reader has just filled is mostly still in
// the processors' caches when it is written out, and the two threads seldom
// wait for each other.
inline constexpr std::size_t CopyBufferSize = std::size_t{1} << 19;
inline constexpr std::size_t CopyBuffers = 4;

// Regular files opened for reading, each read strictly in order from its
// start and never past the length it had when it was opened: a file that
// grows meanwhile (another program still writing it, or the join's own
// output under another name) gives its bytes as of the open.
//
// A reader thread of the stream's own reads into the stream's own copy
// buffers, up to CopyBuffers ahead of the caller, so that reading goes on
// while the caller writes. Given a list of files (OpenEach), the same thread
// reads across them: it opens the next file and reads its first bytes while
// the caller still writes the last buffers of the one before. What it finds
// reaches the caller in order: bytes, then the end of the file or a read
// error; a file that could not be opened, in its turn.
class ReadStream {
public:
    ReadStream() = default;
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;
    ~ReadStream() { Close(); }

    // Opens name, which must be an existing regular file, and makes it the
    // stream's file. A directory, FIFO, device or socket is refused without
    // blocking (a FIFO would hang the program, a device might never end).
    // Throws OperationError, and the stream is closed then.
    void Open(const std::string& name, Operation operation);
    // Reads the files names in turn, each opened as Open opens it and taken
    // for reading as LockShared takes it, as the reader comes to it. A file
    // whose identity is unread (the output a join appends to, under another
    // name) is opened only to be seen: it is neither taken nor read. The
    // stream is at none of them until NextFile. Throws OperationError about
    // the first when no reader can be started; nothing is open then.
    void OpenEach(std::vector<std::string> names, Operation operation, std::optional<FileIdentity> unread);
    // Moves to the next file of OpenEach; from then on Next, Name, Identity,
    // Size, GrownBy and IsOpen are about it. Bytes of the file before that
    // the caller did not take are passed over. Throws, in its turn, the
    // OperationError of a file that could not be opened or taken (then no
    // file of the list is read any further).
    void NextFile();
    // The next bytes of the file, at most CopyBufferSize of them, in a copy
    // buffer that is the caller's until the next call; empty at the end of
    // the file and on every call after it. A read error is thrown in its
    // turn, after every byte read before it has been handed out; so is a
    // file that ends before the length it had at its open (Fault::Shrank:
    // another program cut it, and the bytes it held are gone). Throws
    // OperationError.
    std::span<const char> Next();
    // How much longer the file is now than when it was opened (0 if not).
    // Throws OperationError.
    std::uint64_t GrownBy() const;
    // Takes the file for reading among the program's runs (a shared flock),
    // until it is closed: a file another run is writing (its output) is
    // Fault::Busy. A file system without locks takes none, and that is no
    // failure. Throws OperationError.
    void LockShared();
    // Stops the reader and closes every file; closing a stream that is not
    // open does nothing. The copy buffers stay for the next Open.
    void Close() noexcept;

    bool IsOpen() const { return atFile_ && files_[current_].fd >= 0; }
    const std::string& Name() const { return files_[current_].name; }
    FileIdentity Identity() const { return files_[current_].identity; }
    // The file's length when it was opened: all that is ever read of it.
    std::uint64_t Size() const { return files_[current_].size; }
    // The open file, for copies that need no buffer (see KernelCopy): they
    // read at offsets of their own and leave the stream's reading alone.
    int Descriptor() const { return files_[current_].fd; }

private:
    // One file of the stream, as its open found it.
    struct File {
        std::string name;
        int fd = -1;
        FileIdentity identity;
        std::uint64_t size = 0;
        bool read = true;                       // its bytes are read (not the output itself)
        std::optional<OperationError> failure;  // why it could not be opened or taken
    };
    // A copy buffer's worth of a file as the reader found it: its bytes,
    // and the errno of the read that failed after them (0 when none did).
    struct Filled {
        std::size_t count = 0;
        int err = 0;
    };

    // Opens name as Open promises; throws OperationError.
    static File OpenFile(const std::string& name, Operation operation);
    // Starts the reader thread, with the copy buffers it fills. Throws
    // OperationError about name when it cannot.
    void StartReader(const std::string& name);
    // The reader thread: ReadFiles, with whatever it throws (the memory
    // running out) kept in readerFailure_, for the caller to throw at its
    // next step.
    void ReadAhead() noexcept;
    // Goes through the files in turn, each opened (when the caller has not
    // opened it) at most OpenAhead files ahead of the caller's and then
    // read, until the end of the last, a failure, or Close.
    void ReadFiles();
    // Opens the file at index for the reader and hands it to the caller,
    // opened or with the failure to throw. Returns whether it opened.
    bool OpenForReader(std::size_t index);
    // Fills free copy buffers in turn with the bytes of file, as its size
    // says. Returns false at a failed read (handed out as the err of its
    // last buffer) or a Close.
    bool Fill(const File& file);
    // Throws what ended the reader, if anything did. Called with mutex_ held.
    void ThrowReaderFailure();
    // Files the reader opens beyond the caller's: a list of many small or
    // empty files never holds more descriptors open than this, and one more.
    static constexpr std::size_t OpenAhead = 4;

    Operation operation_ = Operation::Join;
    std::optional<FileIdentity> unread_;
    std::vector<File> files_;
    std::size_t current_ = 0;     // the caller's file, once atFile_
    bool atFile_ = false;
    std::uint64_t received_ = 0;  // bytes of the caller's file handed out
    bool ended_ = false;          // the caller has been handed the end of its file
    int pendingErr_ = 0;          // a read error to throw at the next call

    std::unique_ptr<char[]> buffers_;  // CopyBuffers of CopyBufferSize, one after another
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Filled, CopyBuffers> filled_;
    std::size_t opened_ = 0;      // files opened, or found not to open, in order
    std::uint64_t produced_ = 0;  // buffers the reader has filled; buffer k is number k % CopyBuffers
    std::uint64_t handed_ = 0;    // buffers handed to the caller
    std::uint64_t released_ = 0;  // buffers the caller has given back
    bool stop_ = false;           // Close asks the reader to end
    std::exception_ptr readerFailure_;  // what ended the reader before its end
};

// Bytes an AppendStream writes before it starts writing them out to the disk.
inline constexpr std::uint64_t WriteOutEvery = std::uint64_t{8} << 20;

// A file opened for appending: never truncated, and every write lands at the
// end the file has at that moment (O_APPEND), also when another process
// extends it meanwhile. Every write is checked, retried when interrupted and
// continued when short; nothing is held back in the stream.
//
// The stream counts what it has written since Mark, so that after a failure
// TakeBack removes exactly that and nothing another program wrote.
class AppendStream {
public:
    AppendStream() = default;
    AppendStream(const AppendStream&) = delete;
    AppendStream& operator=(const AppendStream&) = delete;
    ~AppendStream() { Discard(); }

    // Opens or creates name (mode 0666 less the umask). Never blocks: a FIFO
    // without a reader is refused. A file that cannot be appended to (a block
    // device, where every write lands from its start) is refused as
    // Fault::CannotAppend, nothing written. Throws OperationError.
    void Open(const std::string& name, Operation operation);
    // Appends bytes. Throws OperationError; what was written before the
    // failure stays counted in Appended.
    void Write(std::span<const char> bytes);
    // What TakeBack takes back: the bytes since Mark (a failed file of a
    // join), or all since MarkStart (the whole run).
    enum class Since { Mark, Start };

    // Makes the file's length now the point TakeBack goes back to, and starts
    // counting Appended afresh. Throws OperationError.
    void Mark();
    // Marks, and makes this the start of the run for TakeBack(Since::Start).
    // Throws OperationError.
    void MarkStart();
    // Bytes written to the file since Mark.
    std::uint64_t Appended() const { return appended_; }
    // The file's length at MarkStart.
    std::uint64_t StartLength() const { return start_; }
    // Has the file system store what was written as far as a close would:
    // it closes a duplicate of the descriptor, which is where network and
    // FUSE file systems report a write they could not store. A failure is an
    // error of Action::Close. Throws OperationError.
    void Checkpoint();
    // After a failure: takes back what was written since Mark (or since
    // MarkStart), by cutting the file back to its length then, but only while
    // it holds exactly what it held then plus those bytes. When another
    // program has written to it meanwhile, the file is left as it is, so that
    // none of that program's bytes is lost. error (null on the way out of the
    // process) hears that the bytes were taken back, or why they were not.
    // Returns whether the file is back at that length (also when nothing
    // was written).
    bool TakeBack(OperationError* error, Since since = Since::Mark) noexcept;
    // Cuts the file back to length, which an earlier run's record says it
    // had. Throws OperationError.
    void CutTo(std::uint64_t length);
    // Has the file's bytes and length put on the disk (fdatasync). A
    // failure is an error of Action::Sync. Throws OperationError.
    void Sync();
    // The same, saying only the errno (0 when it worked).
    int SyncQuietly() noexcept { return fd_ < 0 ? EBADF : SyncData(fd_); }
    // Takes the file for this stream alone among the program's runs
    // (flock), until it is closed: a file another run holds is
    // Fault::Busy. A file system without locks takes none, and that is no
    // failure. Throws OperationError.
    void Lock();
    // The open file.
    int Descriptor() const { return fd_; }
    // Closes. Throws OperationError when the system reports an error.
    void Close();
    // Closes without reporting anything.
    void Discard() noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    // A regular file, which can be cut back, not a pipe or device.
    bool IsRegular() const { return regular_; }
    const std::string& Name() const { return name_; }
    FileIdentity Identity() const { return identity_; }

private:
    int fd_ = -1;
    std::string name_;
    Operation operation_ = Operation::Join;
    FileIdentity identity_;
    bool regular_ = false;        // a regular file, which can be cut back
    std::uint64_t marked_ = 0;    // the file's length at Mark
    std::uint64_t appended_ = 0;  // bytes written since Mark
    std::uint64_t start_ = 0;     // the file's length at MarkStart
    std::uint64_t sinceStart_ = 0;  // bytes written since MarkStart
    std::uint64_t unstarted_ = 0;   // bytes written whose writing out was not started yet
};

}  // namespace zorvaku

#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fileops/checks/pieces.h"

namespace zorvaku {

// What the user asked for when a failure struck; it opens the error text.
enum class Operation { Join, Split, Add, Browse, Check };

// What was being done to the file when the failure struck.
enum class Action { Open, Create, Read, Write, Close, Sync, Remove, Add };

// Why it failed, where the system's errno does not say it.
enum class Fault {
    System,          // err() holds the system's errno
    EmptyName,       // no name at all: the output name, the file to split or the directory is ""
    NotRegular,      // a FIFO, device or socket, which a join or split cannot read to its end
    PieceExists,     // a file has the name of a piece the split is to make
    OutputIsSource,  // the source grows with what the join appends: it is the output under another name
    Shrank,          // the source became shorter than it was when its copy began: its bytes are gone
    Stopped,         // a stop request (a signal) cut the work short
    Interrupted,     // an earlier run onto these files was cut short, and its bytes cannot be proved (see Evidence)
    RecordUnreadable,  // something lies under a run record's name that is no whole record
    Busy,            // another run of the program holds the record of these files: it is working on them
    TakenOver,       // this run's own record was taken by another run, which took it for a killed run's (record())
    CannotAppend,    // the output is of a kind that cannot be appended to (a block device): writes would land anywhere
    NoMemory,        // the memory ran out in the middle of the work
    Unexpected,      // the work met a failure of no known kind (none is known to arise)
    ContentDiffers,  // files' bytes do not give the digests checksum files give of them: see mismatches()
    ChecksumsDisagree,  // two checksum files give different digests of one file by one algorithm: mismatches()[0]
    NotWhole,        // the files are no whole run of pieces, as restore() says: a join refused it, or a check found it
    NothingToCheck,  // no checksum file speaks of the files to check, and they are no pieces of one split:
                     // recorded() is how many they are
};

// A file whose bytes do not give a digest a checksum file gives of it.
struct Mismatch {
    std::string file;       // the piece or file read; for the whole, the output joined
    std::string checksums;  // the checksum file whose digest its bytes do not give
    std::string algorithm;  // as AlgorithmName says it
    // Another checksum file whose digest of it, by another algorithm, its
    // bytes do give: the two disagree. "" when none does.
    std::string agreeing{};
    bool whole = false;        // file is the output, against the digest of the restored file
    std::string restored{};    // whole: the name the checksum file gives the restored file
    std::uint64_t before = 0;  // whole: bytes the output held before the join that are no piece of it
    bool joinedAlone = false;  // whole, with bytes before: the joined bytes alone give the digest
    bool operator==(const Mismatch&) const = default;
};

// What shows why a run record cannot be used: for Fault::Interrupted, the
// first thing found that is not as the killed run left it; for Fault::Busy,
// that the run was told alive by its lease.
struct Evidence {
    enum class Kind {
        None,
        Differs,       // file holds, from byte `at` on, what the run did not write there
        NotAFile,      // a link, directory or the like stands under a piece's name
        Empty,         // an empty file stands under a piece's name where the split puts none
        Unreadable,    // file, which the proof reads, cannot be read (err)
        Renewed,       // the record's run could not be looked up from here, and renewed its lease while it was watched for `at` seconds
    };
    Kind kind = Kind::None;
    std::string file;
    std::uint64_t at = 0;
    int err = 0;
    bool operator==(const Evidence&) const = default;
};

// A file that a failed operation could not put back as it was before.
struct NotPutBack {
    std::string file;
    // The system's errno for the cut or removal it refused; 0 when the file
    // was left as it is on purpose, because another program wrote to it
    // meanwhile and cutting it would lose that program's bytes.
    int err = 0;
    bool operator==(const NotPutBack&) const = default;
};

// A failure of the core, as facts: the operation, what it was doing to which
// file, why, and how much of its work it could take back. ErrorText makes the
// words of the window's error box from them, in the user's language, when
// the box shows them; what() says only what kind of failure it is.
class OperationError : public std::exception {
public:
    // A failure the system reported with errno err.
    OperationError(Operation operation, Action action, std::string file, int err);
    // A failure the core found itself; for Fault::Interrupted,
    // Fault::RecordUnreadable, Fault::Busy and Fault::TakenOver, record is where the run
    // record lies, and for Fault::Interrupted recorded what it says: the
    // output's length before the join, or the number of pieces the split was
    // to make.
    OperationError(Operation operation, Action action, std::string file, Fault fault, std::string record = {},
        std::uint64_t recorded = 0);

    Operation operation() const { return operation_; }
    Action action() const { return action_; }
    // The file's path, byte for byte as the core used it.
    const std::string& file() const { return file_; }
    Fault fault() const { return fault_; }
    // The system's errno; 0 unless fault() is Fault::System.
    int err() const { return err_; }
    // The earlier run's record, and what it says (see the constructor).
    const std::string& record() const { return record_; }
    std::uint64_t recorded() const { return recorded_; }
    // Fault::Interrupted: what shows that the earlier run's bytes are not
    // all there is.
    const Evidence& evidence() const { return evidence_; }
    // Fault::ContentDiffers: each file whose bytes differ from what a
    // checksum file gives, in the order read; Fault::ChecksumsDisagree: the
    // file, and the two checksum files (checksums and agreeing).
    const std::vector<Mismatch>& mismatches() const { return mismatches_; }
    void AddMismatch(Mismatch mismatch) { mismatches_.push_back(std::move(mismatch)); }
    // Fault::NotWhole: what the restore check found.
    const RestoreCheck& restore() const { return restore_; }
    void SetRestore(RestoreCheck restore) { restore_ = std::move(restore); }
    // The operation took back what the failing step had written: the join cut
    // its output back, the split removed the pieces it made.
    bool undone() const { return undone_; }
    // Files it could not put back, in the order it tried them.
    const std::vector<NotPutBack>& notPutBack() const { return notPutBack_; }

    // A join that failed part way: the files it had joined before (they
    // have left the join list) and the one it stopped at.
    const std::vector<std::string>& joined() const { return joined_; }
    const std::string& stoppedAt() const { return stoppedAt_; }

    // Some files it could not put back are not in notPutBack(): the memory
    // ran out while they were noted.
    bool notAllNoted() const { return notAllNoted_; }

    // Called on the way back of a failed step, which must not fail itself:
    // none of them throws. A file that cannot be noted for want of memory
    // is counted in notAllNoted.
    void SetUndone() noexcept { undone_ = true; }
    void AddNotPutBack(const std::string& file, int err) noexcept;
    void SetEvidence(Evidence evidence);
    void SetJoined(std::vector<std::string> joined, std::string stoppedAt);

    // The kind of failure, in English, for a reader of the program's own
    // logs; the user's words are ErrorText's.
    const char* what() const noexcept override { return "zorvaku::OperationError"; }

private:
    Operation operation_;
    Action action_;
    std::string file_;
    Fault fault_;
    int err_;
    std::string record_;
    std::uint64_t recorded_ = 0;
    Evidence evidence_;
    std::vector<Mismatch> mismatches_;
    RestoreCheck restore_;
    bool undone_ = false;
    std::vector<NotPutBack> notPutBack_;
    bool notAllNoted_ = false;
    std::vector<std::string> joined_;
    std::string stoppedAt_;
};

// Files offered from outside the browsing panel (the command line, a drop)
// that were not listed, each with the OperationError that says why; the
// others were listed. RefusedText names them, one to a line.
class FilesRefused : public std::exception {
public:
    explicit FilesRefused(std::vector<OperationError> refused);
    const std::vector<OperationError>& refused() const { return refused_; }
    const char* what() const noexcept override { return "zorvaku::FilesRefused"; }

private:
    std::vector<OperationError> refused_;
};

// The text of error for the error box (which adds the closing "."), in the
// user's language (see Tr), made here and nowhere else. In Japanese it
// reads like "結合できません: 「/data/b.bin」を読み込めません（入出力エラーです）".
std::string ErrorText(const OperationError& error);

// The text of the error of a content check names the first MismatchesShown
// files that do not match, then how many more there are.
inline constexpr std::size_t MismatchesShown = 10;

// The text of FilesRefused: each refused file's error on a line of its own,
// the first RefusedShown of them, then how many more there are, so that the
// box stays on the screen when a thousand files are named.
inline constexpr std::size_t RefusedShown = 10;
std::string RefusedText(const std::vector<OperationError>& refused);

// A stop the user asked for, which took back what error says: the line for
// the progress strip.
std::string CancelText(const OperationError& error);

// The system's reason for errno value err, in the user's language.
std::string SystemReason(int err);

}  // namespace zorvaku

#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fileops/checks/checksumfile.h"
#include "fileops/checks/pieces.h"
#include "fileops/words/operationerror.h"

namespace zorvaku {

// Something a join or split tells the user on its way that is no failure:
// the window shows it in its progress strip, never in a box.
struct Notice {
    enum class Kind {
        // The work begins, said before anything else so that the user
        // hears at once that it runs: a join of count files, `bytes` bytes
        // in all, onto file, its bytes compared as they go with the
        // checksum file `record` where that is not ""; or a split of file,
        // of `bytes` bytes, into count pieces.
        Starting,
        // No run record can be made where the run writes (file is that
        // place's output or source): a kill from here on cannot be taken back.
        NoRecord,
        // A record or a made file beside file is of a run that cannot be
        // looked up from here (another machine, another pid namespace): its
        // lease is watched for count seconds before the run goes on.
        Watching,
        // A killed run's bytes were taken back before this run began: count
        // bytes cut from the end of the output file (a join), or count
        // pieces of file removed (a split), and with them its checksum file
        // checksum.path where it was there; record is where its record lay.
        TookBack,
        // The join ended well: count files, `bytes` bytes in all, were
        // appended to file, the output; passedOver listed files, the output
        // under other names, were not.
        Joined,
        // The join found nothing left to append to file: every listed file
        // was joined already, or is the output itself.
        NothingJoined,
        // The split ended well: file, of `bytes` bytes, was split into count
        // pieces.
        Split,
        // The bytes the join made, or the check read, match the checksum
        // file `file` by the algorithm `record` (see AlgorithmName).
        Matched,
        // The join ended well, but the files were no whole run of pieces of
        // one split, as `restore` says: count files, `bytes` bytes in all,
        // were appended to file as they were listed, which is not the file
        // they were cut from.
        JoinedAsListed,
        // The checksum file `checksum` lies beside the files, or was listed
        // with them, and is not used: checksum.why says why.
        ChecksumUnused,
        // The split writes no checksum file: `file`, its name, is there
        // already and is left as it is (err EEXIST), or cannot be made (err).
        NoChecksumFile,
        // The split wrote the digest of every piece and of the whole file
        // into the checksum file `file`.
        ChecksumWritten,
        // The files checked are a whole run of pieces, as `restore` says.
        PiecesWhole,
        // No checksum file speaks of the pieces checked: their bytes were
        // not read.
        ContentUnchecked,
    };
    Kind kind;
    Operation operation;
    std::string file;
    std::uint64_t count = 0;
    std::string record{};
    std::uint64_t bytes = 0;
    std::uint64_t passedOver = 0;
    RestoreCheck restore{};
    ChecksumFile checksum{};
    int err = 0;
};

// Receives notices; may be empty.
using NoticeFn = std::function<void(const Notice&)>;

// The text of notice for the progress strip, in the user's language, made
// beside ErrorText.
std::string NoticeText(const Notice& notice);

// The strip's text of two notices one run told, earlier first.
std::string NoticesText(const std::string& earlier, const std::string& later);

// A number as the texts write it, its thousands grouped: 1,500,000,000.
std::string Grouped(std::uint64_t number);

}  // namespace zorvaku

#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fileops/checks/pieces.h"
#include "fileops/copy/progress.h"
#include "fileops/join.h"
#include "fileops/words/operationerror.h"

namespace zorvaku {

// The content check: a file restored from pieces is compared with the
// checksum its sender put beside the pieces, so that a flipped bit shows
// instead of restoring silently. The hashing is OpenSSL's (libcrypto's EVP,
// which uses the processor's SHA instructions where there are any); the
// program hashes nothing with code of its own.

enum class HashAlgorithm { Md5, Sha256, Sha512 };

// The algorithm's name as the texts and the checksum tools say it: "md5",
// "sha256", "sha512".
const char* AlgorithmName(HashAlgorithm algorithm);

// A checksum file is read only up to this size: a bigger one is no list of
// checksums a sender writes, and is not trusted.
inline constexpr std::size_t ChecksumFileLimit = std::size_t{1} << 20;

// What lies beside the pieces of the file named `name` (see FindChecksum).
struct ChecksumFile {
    enum class State {
        None,     // no checksum file names it
        Found,    // `path` gives `digest`, in lowercase hexadecimal, by `algorithm`
        Ignored,  // `path` is there but is not trusted, for `why`
    };
    enum class Why {
        Malformed,   // a line is not "DIGEST  NAME" of the algorithm, or it gives two digests for the name
        TooLarge,    // it holds more than ChecksumFileLimit bytes
        NotRegular,  // a FIFO, device, socket or directory
        OtherFiles,  // NAME.sha256 and the like name another file than NAME
        Unreadable,  // it cannot be opened or read: `err`
    };
    State state = State::None;
    std::string path;
    HashAlgorithm algorithm = HashAlgorithm::Sha256;
    std::string digest;
    Why why = Why::Malformed;
    int err = 0;
};

// Reads text, the bytes of a checksum file by algorithm, for the digest of
// the file named name, as sha256sum and its kin write and read it: lines
// "DIGEST  NAME" or "DIGEST *NAME" (binary mode), NAME perhaps after "./",
// a line that starts with "\" having "\\" and "\n" in its NAME for a
// backslash and a newline; blank lines and a CR before a line's end are
// passed over. With listing (SHA256SUMS and the like) the file may name
// other files too; without it (NAME.sha256) it names this file alone, and
// a line of nothing but the digest counts as naming it. Returns the digest
// in lowercase, or why the text is not trusted; State::None when a listing
// does not name the file.
ChecksumFile ReadChecksumText(std::string_view text, HashAlgorithm algorithm, const std::string& name, bool listing);

// Looks in directory ("" or ending in '/'; "" is the working directory) for
// the checksum of the file named name, in this order: NAME.sha512,
// NAME.sha256, SHA512SUMS, SHA256SUMS, NAME.md5. The first found that is
// trusted wins; when none is, the first that is there but not trusted is
// told, so that the user hears why it was not used. Each is opened without
// blocking (a FIFO would hang the program) and read only when it is a
// regular file of at most ChecksumFileLimit bytes.
ChecksumFile FindChecksum(const std::string& directory, const std::string& name);

// The checksum file of the file that pieces, listed in piece order as check
// found them, restore: the one FindChecksum finds beside piece 0 for the
// name the pieces bear. None when check is not of a whole run of pieces
// (Kind::Whole), or of one whose first piece a killed join is still on
// (Kind::Interrupted, which the join takes back first).
ChecksumFile ChecksumOfPieces(const RestoreCheck& check, std::span<const std::string> pieces);

// A digest being made of bytes handed in turn. Throws std::bad_alloc when
// OpenSSL cannot start one.
class ContentHash {
public:
    explicit ContentHash(HashAlgorithm algorithm);
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    // Adds bytes after those added before.
    void Add(std::span<const char> bytes);
    // The digest of all bytes added, in lowercase hexadecimal; ends the hash.
    std::string HexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The content check of one join of pieces onto output, against checksum:
// where a checksum file was found, Watch() hands JoinFiles what makes the
// digest of the bytes as they are joined (the output's own bytes first,
// where output is the first piece itself), so that the output is never
// read twice; with none found, it watches nothing.
class JoinContentCheck {
public:
    JoinContentCheck(const ChecksumFile& checksum, const std::string& firstPiece, const std::string& output);
    JoinContentCheck(const JoinContentCheck&) = delete;
    JoinContentCheck& operator=(const JoinContentCheck&) = delete;

    const ContentWatch& Watch() const { return watch_; }
    // After the join went well: whether a digest was compared (false where
    // no checksum file was found). Throws OperationError Fault::ContentDiffers
    // about output, naming the checksum file and its algorithm, when the
    // bytes joined differ from it; the output is kept as joined.
    bool Verify();

private:
    const ChecksumFile& checksum_;
    std::string output_;
    std::optional<ContentHash> hash_;
    ContentWatch watch_;
};

// The digest in lowercase hexadecimal of the files of paths read one after
// another, as the content check of pieces compares it. Reads each through
// the copy buffers, looking for a stop after each (see StopIfRequested), and
// tells progress as a join does. Throws OperationError of operation about
// a file that cannot be read.
std::string DigestOfFiles(std::span<const std::string> paths, HashAlgorithm algorithm, Operation operation,
    const ProgressFn& progress = {});

}  // namespace zorvaku

namespace zorvaku {

// What the restore check says of the checksum file beside the pieces, in
// the user's language: that it is there and by which algorithm it checks,
// or why it is not trusted; "" when there is none.
std::string ChecksumText(const ChecksumFile& checksum);

// That the content matched checksum, naming its file and algorithm.
std::string ContentMatchText(const ChecksumFile& checksum);

// The strip's text of a restore check checkText (see RestoreText) with the
// checksumText after it, either of them perhaps "".
std::string WithChecksumText(const std::string& checkText, const std::string& checksumText);

}  // namespace zorvaku

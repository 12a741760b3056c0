#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fileops/checks/checksumfile.h"
#include "fileops/copy/progress.h"
#include "fileops/join.h"
#include "fileops/words/operationerror.h"

namespace zorvaku {

// The content check: bytes restored from pieces, or the pieces themselves,
// are compared with the checksums their sender put beside them, so that a
// flipped bit shows, and shows in which piece, instead of restoring
// silently. The hashing is OpenSSL's (libcrypto's EVP, which uses the
// processor's SHA instructions where there are any); the program hashes
// nothing with code of its own. Every file is read once: the digests are
// made of the bytes as they are copied, two at a time on both cores.

// A digest being made of bytes handed in turn. Throws std::bad_alloc when
// OpenSSL cannot start one.
class ContentHash {
public:
    explicit ContentHash(HashAlgorithm algorithm);
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    HashAlgorithm Algorithm() const { return algorithm_; }
    // Adds bytes after those added before.
    void Add(std::span<const char> bytes);
    // The digest of all bytes added, in lowercase hexadecimal; the hash
    // then starts afresh, of no bytes.
    std::string HexDigest();

private:
    struct Context;
    HashAlgorithm algorithm_;
    std::unique_ptr<Context> context_;
};

// The digests of one stretch of bytes by each algorithm some checksum files
// give digests by, made at once. Throws std::bad_alloc as ContentHash.
class Digests {
public:
    // Starts afresh, of no bytes, by each algorithm of expected (none: it
    // makes none).
    void Start(std::span<const ExpectedDigest> expected);
    // Whether it makes any digest.
    bool Making() const { return making_ != 0; }
    void Add(std::span<const char> bytes);
    // Ends the digests: what the bytes added since Start give each of
    // expected, the checksum files' digests. None when every one is given;
    // else the first they do not give, about file, naming a checksum file
    // whose digest by another algorithm they do give (the two disagree).
    std::optional<Mismatch> Compare(const std::string& file, std::span<const ExpectedDigest> expected);

private:
    std::array<std::unique_ptr<ContentHash>, 3> hashes_;  // by algorithm, made when first needed
    unsigned making_ = 0;                                 // the algorithms in use, a bit each
};

// A thread beside the caller's that runs one task on the bytes the caller
// hands it, while the caller goes on with its own work on the same bytes:
// two digests of one copy buffer made on both cores at once. Where no
// thread can be started, the task runs in the caller's thread, in Hand.
class HashLane {
public:
    explicit HashLane(std::function<void(std::span<const char>)> task);
    // Ends the thread, once it is done with what it was handed.
    ~HashLane();
    HashLane(const HashLane&) = delete;
    HashLane& operator=(const HashLane&) = delete;

    // Has the task run on bytes, which must stay as they are until Wait
    // returns. One stretch at a time: Wait comes before the next Hand.
    void Hand(std::span<const char> bytes);
    // Returns once the task is done with the bytes handed last.
    void Wait() noexcept;

private:
    void Run() noexcept;

    std::function<void(std::span<const char>)> task_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::span<const char> bytes_;
    bool handed_ = false;
    bool ending_ = false;
};

// The content check of one join, a ContentWatch: each file appended is
// hashed as it is written, on the join's thread, against the digests
// checksum files give of it, and the output from its first byte, on a
// thread beside it, against those they give of the restored file.
class JoinContentCheck final : public ContentWatch {
public:
    // files: the files of the restore, in their order, with sums found for
    // them (see FindRestoreSums); output: the join's output. Where output
    // is files' first itself, its own bytes before the join are that
    // piece's. Throws std::bad_alloc.
    JoinContentCheck(std::span<const std::string> files, const RestoreSums& sums, const std::string& output);

    // Whether it checks anything at all.
    bool Checks() const { return !pieces_.empty() || !wholeExpected_.empty(); }

    bool HearsOutputPrefix() const override;
    void Start(const std::string& file, bool outputPrefix) override;
    void Hear(std::span<const char> bytes) override;
    void Settle() noexcept override;
    // Throws OperationError Fault::ContentDiffers about the file, naming it
    // in mismatches(), when its bytes do not give a digest given of it.
    void End() override;
    // Throws OperationError Fault::ContentDiffers about the output, with a
    // whole Mismatch, when the output's bytes from its first do not give a
    // digest given of the restored file; that Mismatch says how many bytes
    // it held before the join, and whether the joined bytes alone give it.
    void Finish() override;

    // The checksum files whose digests were compared, each with its
    // algorithm, in the order first compared: after a join that went well,
    // those the bytes match.
    const std::vector<std::pair<std::string, HashAlgorithm>>& Compared() const { return compared_; }

private:
    void NoteCompared(std::span<const ExpectedDigest> expected);

    std::string output_;
    std::string restored_;
    std::map<std::string, std::vector<ExpectedDigest>> pieces_;  // by path, as listed
    std::vector<ExpectedDigest> prefixExpected_;                 // of the output's own bytes, when it is the first piece
    std::vector<ExpectedDigest> wholeExpected_;
    bool outputIsFirst_ = false;

    Digests piece_;                              // the file started, on the join's thread
    const std::vector<ExpectedDigest>* now_ = nullptr;  // what is given of it
    std::string file_;
    Digests whole_;                              // the output from its first byte, on the lane
    Digests alone_;                              // what the join appends, on the lane, where the output held other bytes
    bool inPrefix_ = false;                      // the output's own bytes before the join are being heard
    std::uint64_t before_ = 0;                   // of those, bytes that are no piece of the restore
    std::optional<HashLane> lane_;
    std::vector<std::pair<std::string, HashAlgorithm>> compared_;
};

// Reads each of files through and compares it with the digests expected of
// it (files with none are passed over), two files at a time on threads of
// their own, so that both cores hash at once; progress hears of the bytes
// read, from the caller's thread, which also looks for a stop. Returns
// every file whose bytes do not give a digest given of it, in the order of
// files. Throws OperationError of operation about a file that cannot be
// read, and Fault::Stopped at a stop request.
std::vector<Mismatch> CheckFiles(std::span<const std::string> files,
    std::span<const std::vector<ExpectedDigest>> expected, Operation operation, const ProgressFn& progress = {});

// The digest in lowercase hexadecimal of the files of paths read one after
// another, as the restored file's: a file restored by no join. Reads each
// through the copy buffers, looking for a stop after each (see
// StopIfRequested), and tells progress as a join does. Throws
// OperationError of operation about a file that cannot be read.
std::string DigestOfFiles(std::span<const std::string> paths, HashAlgorithm algorithm, Operation operation,
    const ProgressFn& progress = {});

}  // namespace zorvaku

namespace zorvaku {

// What the restore check says of a checksum file beside the pieces, in the
// user's language: that it is there and by which algorithm it checks, or
// why it is not used; "" when there is none.
std::string ChecksumText(const ChecksumFile& checksum);

// The strip's text of a restore check checkText (see RestoreText) with the
// checksumText after it, either of them perhaps "".
std::string WithChecksumText(const std::string& checkText, const std::string& checksumText);

}  // namespace zorvaku

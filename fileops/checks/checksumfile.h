#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvaku {

// Checksum files as sha256sum and its kin write them, read as what a sender
// put beside the pieces: untrusted, never followed through a link, never
// waited for, and read only as far as a list of checksums can reach. Only
// names and digests are read here; the hashing is in checksum.h.

enum class HashAlgorithm { Md5, Sha256, Sha512 };

// The algorithm's name as the texts and the checksum tools say it: "md5",
// "sha256", "sha512".
const char* AlgorithmName(HashAlgorithm algorithm);

// Hexadecimal digits in a digest of algorithm.
std::size_t HexLength(HashAlgorithm algorithm);

// A checksum file is read only up to ChecksumFileLimit bytes, and
// ChecksumLineRoom more for each file it is read for (a split of a file of
// a terabyte lists a million pieces): a bigger one is no list of checksums
// of these files, and is not trusted.
inline constexpr std::size_t ChecksumFileLimit = std::size_t{1} << 20;
inline constexpr std::size_t ChecksumLineRoom = 1024;

// A checksum file as read for some files (see ReadChecksumText).
struct ChecksumFile {
    enum class State {
        None,     // it names none of the files, and is a listing (SHA256SUMS): none of their business
        Found,    // `path` gives `digests` by `algorithm`
        Ignored,  // `path` is there but is not trusted, for `why`
    };
    enum class Why {
        Malformed,   // a line is no checksum line of the algorithm, or it gives two digests for one name
        TooLarge,    // it holds more than a list of checksums of these files can
        NotRegular,  // a link, FIFO, device, socket or directory
        OtherFiles,  // NAME.sha256 and the like, or a checksum file listed to be joined, name none of the files
        Unreadable,  // it cannot be opened or read: `err`
    };
    State state = State::None;
    std::string path;
    HashAlgorithm algorithm = HashAlgorithm::Sha256;
    // Found: the digest, in lowercase hexadecimal, of each of the files it
    // names, by the bare name it was asked for.
    std::map<std::string, std::string> digests;
    Why why = Why::Malformed;
    int err = 0;
};

// What a checksum file's own name says of it: by which algorithm it
// checks, and the name of the file it is about (NAME of NAME.sha256), or ""
// for a listing of any files (SHA256SUMS, SHA512SUMS, MD5SUMS). None for a
// name that is no checksum file's.
struct ChecksumName {
    HashAlgorithm algorithm;
    std::string about;
};
std::optional<ChecksumName> ChecksumNameOf(std::string_view bareName);

// Reads text, the bytes of a checksum file by algorithm, for the digests of
// the files named names (bare names), as sha256sum -c reads them: lines
// "DIGEST  NAME" or "DIGEST *NAME" (binary mode), the BSD form
// "SHA256 (NAME) = DIGEST" (the algorithm's tag: MD5, SHA256, SHA512), NAME
// perhaps after "./", a line that starts with "\" having "\\", "\n" and
// "\r" in its NAME for a backslash, a newline and a carriage return; blank
// lines and a CR before a line's end are passed over, and so are lines of
// files that are not asked for. about is the name the checksum file is
// about (see ChecksumNameOf): a line of nothing but a digest names it, and
// one that names none of names is not trusted (Why::OtherFiles); with ""
// (a listing) it is State::None. A line of any other shape, or two digests
// given for one name, make the whole file untrusted (Why::Malformed).
ChecksumFile ReadChecksumText(
    std::string_view text, HashAlgorithm algorithm, std::span<const std::string> names, const std::string& about);

// Reads the checksum file at path, by algorithm and about as
// ReadChecksumText, for names: opened without following a link at its last
// part and without blocking (a FIFO would hang the program), and read only
// when it is a regular file no larger than ChecksumFileLimit and
// ChecksumLineRoom for each of names. State::None, err ENOENT, when nothing is there.
ChecksumFile ReadChecksumFileAt(
    const std::string& path, HashAlgorithm algorithm, std::span<const std::string> names, const std::string& about);

// Looks in directory ("" or ending in '/'; "" is the working directory) for
// the checksum of the one file named name, in this order: NAME.sha512,
// NAME.sha256, SHA512SUMS, SHA256SUMS, NAME.md5, MD5SUMS. The first found
// that is trusted wins; when none is, the first that is there but not
// trusted is told, so that the user hears why it was not used.
ChecksumFile FindChecksum(const std::string& directory, const std::string& name);

// A digest a checksum file gives of a file.
struct ExpectedDigest {
    HashAlgorithm algorithm = HashAlgorithm::Sha256;
    std::string digest;     // lowercase hexadecimal
    std::string checksums;  // the checksum file's path
    bool operator==(const ExpectedDigest&) const = default;
};

// What the checksum files that apply to a restore say of its files.
struct RestoreSums {
    // Of each file, in the order given: every digest a checksum file gives
    // of it.
    std::vector<std::vector<ExpectedDigest>> pieces;
    // The bare name of the file the pieces restore ("" where it cannot be
    // told), and every digest a checksum file gives of it.
    std::string restored;
    std::vector<ExpectedDigest> whole;
    // The checksum files that give a digest of the files or of the
    // restored file, in the order read.
    std::vector<ChecksumFile> used;
    // Those that are the restore's by their name or were listed, and
    // cannot be used: each to be told with its reason.
    std::vector<ChecksumFile> unusable;
    // Whether any digest is given of any file.
    bool Any() const;
};

// The checksum files of the restore of the file named restored ("" where
// it cannot be told) from files, in their order: given (checksum files the
// user listed with them) first, then in each directory of files, beside
// them, RESTORED.sha512, RESTORED.sha256, RESTORED.md5 (where restored is
// known), SHA512SUMS, SHA256SUMS and MD5SUMS. A checksum file speaks of the
// files in its own directory, by their bare names. Every one that names a
// file is used; one that is the restore's by its name or was given, and is
// malformed, too large, no regular file, unreadable or names none of them,
// is unusable, and said so; a listing beside them that names none of them
// is none of their business.
RestoreSums FindRestoreSums(
    std::span<const std::string> files, const std::string& restored, std::span<const std::string> given);

// Two checksum files that give different digests, by one algorithm, of one
// of files (or of the restored file): which file, which two, by which
// algorithm. None when they all agree.
struct Disagreement {
    std::string file;  // the path of the file, or the bare name of the restored file
    std::string first, second;
    HashAlgorithm algorithm = HashAlgorithm::Sha256;
};
std::optional<Disagreement> DisagreementIn(const RestoreSums& sums, std::span<const std::string> files);

// The line sha256sum and its kin write for the file named name with the
// digest hex: "HEX  NAME\n"; where name holds a backslash, newline or
// carriage return, the line starts with "\" and those are "\\", "\n" and
// "\r", as sha256sum -c reads them back.
std::string ChecksumLine(const std::string& hex, const std::string& name);

}  // namespace zorvaku

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvaku {

// What a run record says: the facts a later run needs to prove, by the bytes
// alone, which bytes a killed join or split wrote. Paths are absolute, so
// that they mean the same whatever directory the later run starts in.

// A file a join appends, and how many of its bytes.
struct JoinedSource {
    std::string path;
    std::uint64_t size = 0;
    bool operator==(const JoinedSource&) const = default;
};

// A join onto output, which was lengthBefore bytes long when it began, and
// appends the sources' bytes in this order: whatever it wrote lies in the
// output from lengthBefore on and is the start of those bytes.
struct JoinFacts {
    std::string output;
    std::uint64_t lengthBefore = 0;
    std::vector<JoinedSource> sources;
    bool operator==(const JoinFacts&) const = default;
};

// A split of source (size bytes) into pieces 0<base> … <pieces - 1><base>
// beside the record: piece k holds the source's bytes from k million on.
// From the version written just before it is put in place, the checksum
// file the split puts beside the pieces: its name, its size and the sha256
// of all it holds, by which a rerun tells it from any other file there.
struct SplitFacts {
    std::string source;
    std::uint64_t size = 0;
    std::string base;
    std::uint64_t pieces = 0;
    std::string checksumName{};    // "" when it names none
    std::uint64_t checksumSize = 0;
    std::string checksumSha256{};  // lowercase hexadecimal
    bool operator==(const SplitFacts&) const = default;
};

using RecordFacts = std::variant<JoinFacts, SplitFacts>;

// Who wrote a record: its process, told apart from every other process that
// ran or runs on any machine by the machine (/etc/machine-id), the boot of
// its system, its pid namespace, its process id and when it started (clock
// ticks since that boot). Where locks do not reach from one view of a file
// system to another (a network share, a FUSE file system over a directory
// that is also used directly), a later run tells by these whether the
// record's run is still alive, or, where it cannot look that run up (another
// machine, another pid namespace), watches its lease (see RunRecord).
struct RecordWriter {
    std::string machine;  // the machine's id; its host name where it has none
    std::string boot;
    std::uint64_t pid = 0;
    std::uint64_t started = 0;
    std::uint64_t pidNamespace = 0;  // the inode of its pid namespace; 0 where it was not said
    // Its /proc is its own pid namespace's, so that pid and started are as
    // that namespace sees them. A process whose /proc is another's (a pid
    // namespace made without its own /proc) cannot name itself truly, and
    // says so.
    bool named = true;
    bool operator==(const RecordWriter&) const = default;
};

// A whole record: who wrote it and what it says.
struct RecordContents {
    RecordWriter writer;
    RecordFacts facts;
    bool operator==(const RecordContents&) const = default;
};

// The longest line of a record: a path of PATH_MAX bytes with every byte
// escaped (four bytes each), its key and a size.
inline constexpr std::size_t RecordLineMax = 4 * 4096 + 64;
// The longest head of a record, all that comes before its sources: the
// heading, the writer, the output's or source's name and the numbers.
inline constexpr std::size_t RecordHeadMax = std::size_t{64} << 10;

// The most bytes a record can hold whose first RecordHeadMax bytes (or
// fewer, all it holds) are head: its head and a line for each source its
// head says the join appends, however many files the join list holds. A
// file longer than that is damaged, or no record. Saturates at SIZE_MAX.
std::size_t RecordSizeBound(std::string_view head);

// The record's text: a heading for a person who finds it, one fact per line
// (names with their control bytes and backslashes escaped as \xNN, so that
// any name fits on its line), and last a check sum of all before it: a line
// "check: " and the 16 hex digits of Fnv1a of all before it.
std::string RecordText(const RecordContents& record);

// The record text holds, which may be anything (a damaged record, a file of
// someone else's): none unless it is a whole record exactly as RecordText
// writes them, every field there, in its place and well-formed, and the
// check sum right; so a record read and written again is the same text. A
// record of the layout before (3), which named its writer by host name,
// boot, pid and start alone, is read as well, its writer as one that cannot
// be looked up (named false, no pid namespace). Never reads a missing number as zero.
// A split's base, and the name of its checksum file, must be plain names
// (no "/", not "." or ".."), so that they lie beside the record and nowhere
// else.
std::optional<RecordContents> ParseRecord(std::string_view text);

// The output a join's record names, read off its head (the first
// RecordHeadMax bytes, or fewer) alone: to know whose a record is before it
// is read whole. Nothing more of it is checked; none when the head names
// no output of a join.
std::optional<std::string> JoinOutputIn(std::string_view head);

// Whether the record file open in fd, of size bytes, can hold a record, read
// as it streams by and kept nowhere: no line longer than a record's line,
// and its last line the right check sum of all before it. A file that
// cannot is found so within its first bytes or its last: none of it is
// held in memory. err: the errno of a read that failed.
bool MayHoldRecord(int fd, std::uint64_t size, int& err);

// value in lower-case hex, digits of them at least (16: all of a 64-bit
// value; 1: no leading zero).
std::string Hex(std::uint64_t value, int digits = 16);

// FNV-1a, 64 bits, taken a byte at a time, so that bytes streaming by can
// be hashed without being held: any one byte changed changes it, which is
// what a check of a damaged record and a short tag of a long name need;
// nothing here has to be secret.
class Fnv1aHash {
public:
    void Add(char byte) { value_ = (value_ ^ static_cast<unsigned char>(byte)) * 0x100000001b3u; }
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325u;
};

// Fnv1aHash of bytes.
std::uint64_t Fnv1a(std::string_view bytes);

}  // namespace zorvaku

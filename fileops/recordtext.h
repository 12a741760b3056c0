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
struct SplitFacts {
    std::string source;
    std::uint64_t size = 0;
    std::string base;
    std::uint64_t pieces = 0;
    bool operator==(const SplitFacts&) const = default;
};

using RecordFacts = std::variant<JoinFacts, SplitFacts>;

// No record is longer: one that is, is damaged (or no record).
inline constexpr std::size_t RecordMaxSize = std::size_t{4} << 20;

// The record's text: a heading for a person who finds it, one fact per line
// (names with their control bytes and backslashes escaped as \xNN, so that
// any name fits on its line), and last a check sum of all before it.
std::string RecordText(const RecordFacts& facts);

// body with its check sum line after it: RecordText's last step, also for
// tests that make records by hand.
std::string WithCheckSum(std::string body);

// The facts of text, which may be anything (a damaged record, a file of
// someone else's): none unless it is a whole record as RecordText writes
// them, every field there, in its place and well-formed, and the check sum
// right. Never reads a missing number as zero.
std::optional<RecordFacts> ParseRecord(std::string_view text);

}  // namespace zorvaku

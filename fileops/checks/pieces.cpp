#include "fileops/checks/pieces.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include "fileops/checks/checksumfile.h"
#include "fileops/record/record.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"

namespace zorvaku {

namespace {

// The number a split gave name as a piece of base: name is that number in
// plain decimal (no leading zero but in 0 itself) followed by base.
std::optional<std::uint64_t> PieceNumber(std::string_view name, std::string_view base)
{
    if (base.empty() || name.size() <= base.size() || !name.ends_with(base))
        return std::nullopt;
    const std::string_view digits = name.substr(0, name.size() - base.size());
    if (digits.size() > 1 && digits[0] == '0')
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

// The base names a piece named name may have, the longest first: name less
// each run of leading digits that is a number in plain decimal.
std::vector<std::string_view> BasesOf(std::string_view name)
{
    std::vector<std::string_view> bases;
    for (std::size_t digits = 1; digits < name.size() && name[digits - 1] >= '0' && name[digits - 1] <= '9'; ++digits) {
        bases.push_back(name.substr(digits));
        if (name[0] == '0')
            break;  // 0 is the only number that starts with 0
    }
    return bases;
}

bool Exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

namespace {

// Puts paths in piece order as PutInPieceOrder does, checksum files aside.
// Returns whether they are pieces of one split (the original among them or
// not), whether or not that changed their order.
bool OrderPieces(std::vector<std::string>& paths)
{
    if (paths.size() < 2)
        return false;
    const std::string_view directory = DirectoryAndName(paths.front()).first;
    // The base names the paths may be pieces of, read off the first, which
    // every path must fit: its name less its number, and its name itself
    // (the original, whose pieces they are).
    const std::string_view first = DirectoryAndName(paths.front()).second;
    std::vector<std::string_view> candidates = BasesOf(first);
    candidates.push_back(first);
    // Of the bases every path fits (a piece of it in the one directory, or
    // the original there), the one with most pieces; of those alike, the
    // one whose piece 0 lies beside them, else the longest.
    struct Fit {
        std::string_view base;
        std::vector<std::optional<std::uint64_t>> numbers;  // none: the original
        std::size_t pieces = 0;
        bool zero = false;
    };
    std::optional<Fit> best;
    for (const std::string_view base : candidates) {
        Fit fit{base, {}, 0, false};
        for (const std::string& path : paths) {
            const auto [where, name] = DirectoryAndName(path);
            const auto number = where == directory ? PieceNumber(name, base) : std::nullopt;
            if (!number && !(where == directory && name == base))
                break;
            fit.numbers.push_back(number);
            fit.pieces += number.has_value();
        }
        // One piece beside a file of its base name may be two files that
        // only look alike: left as given.
        if (fit.numbers.size() < paths.size() || fit.pieces < 1 + (fit.pieces < paths.size()))
            continue;
        fit.zero = Exists(std::string(directory) + "0" + std::string(base));
        if (!best || fit.pieces > best->pieces || (fit.pieces == best->pieces && fit.zero && !best->zero)
            || (fit.pieces == best->pieces && fit.zero == best->zero && base.size() > best->base.size()))
            best = std::move(fit);
    }
    if (!best)
        return false;
    // The pieces by number, each number's in the order given; the original last.
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& numbers = best->numbers;
        if (!numbers[a] || !numbers[b])
            return numbers[a].has_value() && !numbers[b].has_value();
        return *numbers[a] < *numbers[b];
    });
    std::vector<std::string> ordered;
    ordered.reserve(paths.size());
    for (const std::size_t i : order)
        ordered.push_back(paths[i]);
    paths = std::move(ordered);
    return true;
}

}  // namespace

bool PutInPieceOrder(std::vector<std::string>& paths)
{
    // All of them pieces (of a file named like a checksum file, too), or
    // the pieces with checksum files among them.
    std::vector<std::string> ordered = paths;
    if (!OrderPieces(ordered)) {
        std::vector<std::string> checksums;
        ordered.clear();
        for (const std::string& path : paths)
            (ChecksumNameOf(DirectoryAndName(path).second) ? checksums : ordered).push_back(path);
        if (checksums.empty() || !OrderPieces(ordered))
            return false;
        ordered.insert(ordered.end(), checksums.begin(), checksums.end());
    }
    const bool changed = ordered != paths;
    paths = std::move(ordered);
    return changed;
}

bool IsPieceName(std::string_view name, std::string_view base)
{
    return PieceNumber(name, base).has_value();
}

namespace {

// The base name listed are pieces of, read off the first two names (the
// first may be the file the pieces were cut from, listed before them): the
// one most of the listed names are pieces of, at least two; of those alike,
// the one whose piece 0 lies beside them, else the longest. "" when none.
std::string BaseOfPieces(std::span<const std::string> listed)
{
    std::string base;
    std::size_t most = 1;
    bool zeroThere = false;
    for (std::size_t first = 0; first < 2 && first < listed.size(); ++first) {
        const auto [directory, name] = DirectoryAndName(listed[first]);
        for (const std::string_view candidate : BasesOf(name)) {
            const std::size_t pieces = static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(),
                [&](const std::string& path) { return PieceNumber(DirectoryAndName(path).second, candidate).has_value(); }));
            if (pieces < 2)
                continue;
            const bool zero = Exists(std::string(directory) + "0" + std::string(candidate));
            if (pieces > most || (pieces == most && zero && !zeroThere)) {
                base = candidate;
                most = pieces;
                zeroThere = zero;
            }
        }
    }
    return base;
}

// The check's fault of kind about the pieces named name and other.
RestoreCheck Fault(RestoreCheck::Kind kind, std::string name, std::string other = {})
{
    RestoreCheck check;
    check.kind = kind;
    check.name = std::move(name);
    check.other = std::move(other);
    return check;
}

// The first fault of listed, pieces of base joined onto output, that their
// names show, in CheckRestore's order; none when they are 0base, 1base …
// in order.
std::optional<RestoreCheck> NameFault(std::span<const std::string> listed, const std::string& base,
    const std::string& output)
{
    const auto bare = [&](std::uint64_t number) { return std::to_string(number) + base; };
    std::vector<std::uint64_t> number;       // of the pieces, in the order listed
    std::vector<const std::string*> pieces;  // their paths
    bool original = false;
    for (const std::string& path : listed) {
        const std::string_view name = DirectoryAndName(path).second;
        if (name == base) {
            original = true;
            continue;
        }
        const auto piece = PieceNumber(name, base);
        if (!piece)
            return Fault(RestoreCheck::Kind::Stranger, std::string(name), base);
        number.push_back(*piece);
        pieces.push_back(&path);
    }
    // A killed join onto the first piece, the output a restore is given
    // first: what it appended is taken back when it is joined onto again.
    if (!pieces.empty() && Exists(RunRecord::ForJoin(*pieces.front()).Path()))
        return Fault(RestoreCheck::Kind::Interrupted, bare(number.front()));
    const auto outputIs = output.empty() ? std::nullopt : IdentityAt(output, true);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (outputIs && IdentityAt(*pieces[i], true) == outputIs)
            return Fault(RestoreCheck::Kind::IsOutput, bare(number[i]));
    }
    for (std::size_t i = 1; i < number.size(); ++i) {
        if (number[i] < number[i - 1])
            return Fault(RestoreCheck::Kind::OutOfOrder, bare(number[i - 1]), bare(number[i]));
    }
    // In piece order, the first number not there, then one listed twice,
    // then the original among its pieces.
    std::uint64_t next = 0;
    for (const std::uint64_t piece : number) {
        if (piece > next)
            return Fault(RestoreCheck::Kind::Missing, bare(next));
        next = piece + 1;
    }
    for (std::size_t i = 1; i < number.size(); ++i) {
        if (number[i] == number[i - 1])
            return Fault(RestoreCheck::Kind::Twice, bare(number[i]));
    }
    if (original)
        return Fault(RestoreCheck::Kind::Original, base);
    return std::nullopt;
}

// Looks at the sizes of listed, the pieces 0base, 1base … in order, joined
// onto output: the first fault they show, in CheckRestore's order, or
// Kind::Whole.
RestoreCheck CheckSizes(std::span<const std::string> listed, const std::string& base, const std::string& output)
{
    const auto bare = [&](std::uint64_t number) { return std::to_string(number) + base; };
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        struct stat status;
        if (::stat(listed[i].c_str(), &status) != 0) {
            RestoreCheck check = Fault(RestoreCheck::Kind::Unreadable, bare(i));
            check.err = errno;
            return check;
        }
        sizes.push_back(static_cast<std::uint64_t>(status.st_size));
        total += sizes.back();
    }
    // Piece k of a file of `total` bytes, as the split cut it.
    const auto expected = [&](std::uint64_t piece) {
        const std::uint64_t from = piece * PieceSize;
        return from >= total ? 0 : std::min(PieceSize, total - from);
    };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] != expected(i)) {
            RestoreCheck check = Fault(RestoreCheck::Kind::WrongSize, bare(i));
            check.bytes = sizes[i];
            return check;
        }
    }
    // Empty pieces past those a split of `total` bytes makes: no split's.
    if (const auto made = static_cast<std::uint64_t>(PiecesOf(total)); listed.size() > made)
        return Fault(RestoreCheck::Kind::Extra, bare(made));
    // The piece after the last, beside it: an empty one where the split
    // makes one is no part of the bytes.
    const std::string next = std::string(DirectoryAndName(listed.back()).first) + bare(listed.size());
    struct stat status;
    if (::lstat(next.c_str(), &status) == 0
        && !(status.st_size == 0 && static_cast<std::uint64_t>(PiecesOf(total)) == listed.size() + 1))
        return Fault(RestoreCheck::Kind::MoreAfter, bare(listed.size()));

    RestoreCheck check;
    check.kind = RestoreCheck::Kind::Whole;
    check.first = bare(0);
    check.last = bare(listed.size() - 1);
    check.count = listed.size();
    check.bytes = total;
    // A restore onto a file that is there already appends to it.
    struct stat onto;
    if (!output.empty() && output != listed.front() && ::stat(output.c_str(), &onto) == 0 && onto.st_size > 0) {
        check.other = output;
        check.outputBytes = static_cast<std::uint64_t>(onto.st_size);
    }
    return check;
}

}  // namespace

RestoreCheck CheckRestore(std::span<const std::string> listed, const std::string& output)
{
    if (listed.size() < 2)
        return {};
    const std::string base = BaseOfPieces(listed);
    if (base.empty())
        return {};
    // A listed file gone since it was listed (moved away in a shell, say)
    // is missing, whatever its name would make of it.
    for (const std::string& path : listed) {
        struct stat status;
        if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
            RestoreCheck check;
            check.kind = RestoreCheck::Kind::Missing;
            check.name = DirectoryAndName(path).second;
            return check;
        }
    }
    if (auto fault = NameFault(listed, base, output))
        return std::move(*fault);
    return CheckSizes(listed, base, output);
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLowercase(char c)
{
    return c >= 'a' && c <= 'z';
}

// The names of files as a run of another splitter's pieces: what all of
// them start with and end with, around a field that differs, all of one
// length, a number (grown over the digits all of them start it with:
// x00, x01) or lowercase letters with nothing after them (xaa, xab). None
// when they are not such a run.
struct OtherRun {
    std::string prefix, suffix;
    bool numbered = false;
};
std::optional<OtherRun> OtherSplittersRun(std::span<const std::string> files)
{
    if (files.size() < 2)
        return std::nullopt;
    const std::string_view directory = DirectoryAndName(files.front()).first;
    std::vector<std::string_view> names;
    std::size_t shortest = SIZE_MAX;
    for (const std::string& file : files) {
        const auto [where, name] = DirectoryAndName(file);
        if (where != directory)
            return std::nullopt;
        names.push_back(name);
        shortest = std::min(shortest, name.size());
    }
    std::size_t prefix = 0, suffix = 0;
    while (prefix < shortest && std::all_of(names.begin(), names.end(), [&](std::string_view n) { return n[prefix] == names[0][prefix]; }))
        ++prefix;
    while (suffix < shortest - prefix && std::all_of(names.begin(), names.end(), [&](std::string_view n) {
        return n[n.size() - 1 - suffix] == names[0][names[0].size() - 1 - suffix];
    }))
        ++suffix;
    const std::size_t length = names[0].size() - prefix - suffix;
    if (length == 0 || std::any_of(names.begin(), names.end(), [&](std::string_view n) { return n.size() != names[0].size(); }))
        return std::nullopt;
    const auto field = [&](std::string_view n) { return n.substr(prefix, length); };
    const bool digits = std::all_of(names.begin(), names.end(),
        [&](std::string_view n) { const auto f = field(n); return std::all_of(f.begin(), f.end(), IsDigit); });
    const bool letters = suffix == 0 && std::all_of(names.begin(), names.end(),
        [&](std::string_view n) { const auto f = field(n); return std::all_of(f.begin(), f.end(), IsLowercase); });
    if (!digits && !letters)
        return std::nullopt;
    if (digits) {
        while (prefix > 0 && IsDigit(names[0][prefix - 1]))
            --prefix;
    }
    return OtherRun{std::string(names[0].substr(0, prefix)), std::string(names[0].substr(names[0].size() - suffix)), digits};
}

}  // namespace

std::string RestoredName(std::span<const std::string> files)
{
    if (std::string base = BaseOfPieces(files); !base.empty())
        return base;
    // R.001, R.002 …
    const auto run = OtherSplittersRun(files);
    if (run && run->numbered && run->suffix.empty() && run->prefix.size() > 1 && run->prefix.back() == '.')
        return run->prefix.substr(0, run->prefix.size() - 1);
    return {};
}

bool LookLikePieces(std::span<const std::string> files)
{
    return (files.size() >= 2 && !BaseOfPieces(files).empty()) || OtherSplittersRun(files).has_value();
}

}  // namespace zorvaku

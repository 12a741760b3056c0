#include "fileops/checks/checksumfile.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include <sys/stat.h>

#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AllHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsHex);
}

std::string Lowercase(std::string_view hex)
{
    std::string lower(hex);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The tag of the BSD form, "SHA256 (NAME) = DIGEST".
std::string_view BsdTag(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5: return "MD5";
    case HashAlgorithm::Sha256: return "SHA256";
    case HashAlgorithm::Sha512: return "SHA512";
    }
    return {};
}

// The name of an escaped line ("\" first): "\\" is a backslash, "\n" a
// newline and "\r" a carriage return; anything else after a backslash makes
// no name.
std::optional<std::string> Unescaped(std::string_view name)
{
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        if (i + 1 == name.size())
            return std::nullopt;
        switch (name[++i]) {
        case '\\': plain += '\\'; break;
        case 'n': plain += '\n'; break;
        case 'r': plain += '\r'; break;
        default: return std::nullopt;
        }
    }
    return plain;
}

ChecksumFile Untrusted(ChecksumFile::Why why, int err = 0)
{
    ChecksumFile file;
    file.state = ChecksumFile::State::Ignored;
    file.why = why;
    file.err = err;
    return file;
}

// One line of a checksum file read: the name it gives a digest of (none
// for a digest alone), and the digest; or none when it is no checksum line.
struct Line {
    std::optional<std::string> name;
    std::string_view digest;
};

std::optional<Line> ReadLine(std::string_view line, HashAlgorithm algorithm)
{
    const std::size_t hex = HexLength(algorithm);
    const bool escaped = line.starts_with('\\');
    if (escaped)
        line.remove_prefix(1);
    const auto named = [&](std::string_view field) -> std::optional<std::string> {
        if (field.empty())
            return std::nullopt;
        return escaped ? Unescaped(field) : std::optional<std::string>(std::string(field));
    };
    // The BSD form: "SHA256 (NAME) = DIGEST"; NAME may hold ") = " itself.
    const std::string_view tag = BsdTag(algorithm);
    if (line.size() > tag.size() + 2 && line.starts_with(tag) && line.substr(tag.size(), 2) == " (") {
        if (line.size() < tag.size() + 2 + 1 + 4 + hex)
            return std::nullopt;
        const std::string_view digest = line.substr(line.size() - hex);
        const std::string_view between = line.substr(tag.size() + 2, line.size() - hex - tag.size() - 2);
        if (!AllHex(digest) || !between.ends_with(") = "))
            return std::nullopt;
        auto name = named(between.substr(0, between.size() - 4));
        if (!name)
            return std::nullopt;
        return Line{std::move(name), digest};
    }
    if (line.size() < hex || !AllHex(line.substr(0, hex)))
        return std::nullopt;
    if (line.size() == hex) {
        if (escaped)
            return std::nullopt;
        return Line{std::nullopt, line};
    }
    if (line.size() < hex + 3 || line[hex] != ' ' || (line[hex + 1] != ' ' && line[hex + 1] != '*'))
        return std::nullopt;
    auto name = named(line.substr(hex + 2));
    if (!name)
        return std::nullopt;
    return Line{std::move(name), line.substr(0, hex)};
}

// Reads the checksum file at path without blocking, without following a
// link and without trusting it: its bytes, at most limit of them, or why
// it is not read. State::None with nothing in text when nothing is there.
ChecksumFile ReadBytes(const std::string& path, std::size_t limit, std::string& text)
{
    int err = 0;
    const Descriptor fd = OpenRegularNoFollow(path, err);
    if (!fd.IsOpen() && err == ENOENT) {
        ChecksumFile none;
        none.err = ENOENT;
        return none;
    }
    if (!fd.IsOpen())
        return err == 0 ? Untrusted(ChecksumFile::Why::NotRegular) : Untrusted(ChecksumFile::Why::Unreadable, err);
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0)
        return Untrusted(ChecksumFile::Why::Unreadable, errno);
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        return Untrusted(ChecksumFile::Why::TooLarge);
    // Read up to one byte past the limit: a file that grew since fstat is as big.
    text.resize(limit + 1);
    const std::size_t got = FullRead(fd.Get(), text.data(), text.size(), err);
    text.resize(got);
    if (err != 0)
        return Untrusted(ChecksumFile::Why::Unreadable, err);
    if (got > limit)
        return Untrusted(ChecksumFile::Why::TooLarge);
    ChecksumFile read;
    read.state = ChecksumFile::State::Found;  // read; what it says is ReadChecksumText's
    return read;
}

}  // namespace

const char* AlgorithmName(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5: return "md5";
    case HashAlgorithm::Sha256: return "sha256";
    case HashAlgorithm::Sha512: return "sha512";
    }
    return "";
}

std::size_t HexLength(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5: return 32;
    case HashAlgorithm::Sha256: return 64;
    case HashAlgorithm::Sha512: return 128;
    }
    return 0;
}

std::optional<ChecksumName> ChecksumNameOf(std::string_view bareName)
{
    struct Kind {
        std::string_view listing, suffix;
        HashAlgorithm algorithm;
    };
    static constexpr Kind Kinds[] = {
        {"SHA512SUMS", ".sha512", HashAlgorithm::Sha512},
        {"SHA256SUMS", ".sha256", HashAlgorithm::Sha256},
        {"MD5SUMS", ".md5", HashAlgorithm::Md5},
    };
    for (const Kind& kind : Kinds) {
        if (bareName == kind.listing)
            return ChecksumName{kind.algorithm, {}};
        if (bareName.size() > kind.suffix.size() && bareName.ends_with(kind.suffix))
            return ChecksumName{kind.algorithm, std::string(bareName.substr(0, bareName.size() - kind.suffix.size()))};
    }
    return std::nullopt;
}

ChecksumFile ReadChecksumText(
    std::string_view text, HashAlgorithm algorithm, std::span<const std::string> names, const std::string& about)
{
    const std::set<std::string_view> asked(names.begin(), names.end());
    ChecksumFile file;
    file.algorithm = algorithm;
    bool anyLine = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::optional<Line> read = ReadLine(line, algorithm);
        if (!read || (!read->name && about.empty()))
            return Untrusted(ChecksumFile::Why::Malformed);  // a digest alone names no file in a listing
        anyLine = true;
        std::string name = read->name ? *read->name : about;
        if (name.starts_with("./"))
            name.erase(0, 2);
        const auto wanted = asked.find(name);
        if (wanted == asked.end())
            continue;
        const std::string digest = Lowercase(read->digest);
        const auto [given, added] = file.digests.emplace(std::string(*wanted), digest);
        if (!added && given->second != digest)
            return Untrusted(ChecksumFile::Why::Malformed);  // two digests for one file: neither is trusted
    }
    if (!file.digests.empty()) {
        file.state = ChecksumFile::State::Found;
        return file;
    }
    if (about.empty())
        return file;  // a listing that names none of them
    return Untrusted(anyLine ? ChecksumFile::Why::OtherFiles : ChecksumFile::Why::Malformed);
}

ChecksumFile ReadChecksumFileAt(
    const std::string& path, HashAlgorithm algorithm, std::span<const std::string> names, const std::string& about)
{
    std::string text;
    ChecksumFile read = ReadBytes(path, ChecksumFileLimit + ChecksumLineRoom * names.size(), text);
    if (read.state == ChecksumFile::State::Found)
        read = ReadChecksumText(text, algorithm, names, about);
    read.path = path;
    read.algorithm = algorithm;
    return read;
}

ChecksumFile FindChecksum(const std::string& directory, const std::string& name)
{
    std::optional<ChecksumFile> firstIgnored;
    for (const std::string& candidate :
        {name + ".sha512", name + ".sha256", std::string("SHA512SUMS"), std::string("SHA256SUMS"), name + ".md5",
            std::string("MD5SUMS")}) {
        const auto kind = ChecksumNameOf(candidate);
        ChecksumFile found = ReadChecksumFileAt(directory + candidate, kind->algorithm, {&name, 1}, kind->about);
        if (found.state == ChecksumFile::State::Found)
            return found;
        if (found.state == ChecksumFile::State::Ignored && !firstIgnored)
            firstIgnored = std::move(found);
    }
    return firstIgnored ? *firstIgnored : ChecksumFile{};
}

bool RestoreSums::Any() const
{
    return !whole.empty() || std::any_of(pieces.begin(), pieces.end(), [](const auto& given) { return !given.empty(); });
}

RestoreSums FindRestoreSums(
    std::span<const std::string> files, const std::string& restored, std::span<const std::string> given)
{
    RestoreSums sums;
    sums.restored = restored;
    sums.pieces.resize(files.size());
    // The checksum files to read, in order: those given, then those beside
    // the files in each of their directories; whether each is the
    // restore's by its name or was given (then it is told when unusable).
    struct Candidate {
        std::string path;
        ChecksumName kind;
        bool told;   // the restore's by its name, or given: told when it cannot be used
        bool given;  // given: told also when it is not there
    };
    std::vector<Candidate> candidates;
    const auto add = [&](const std::string& path, bool givenByUser) {
        const auto kind = ChecksumNameOf(DirectoryAndName(path).second);
        if (!kind || std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.path == path; }))
            return;
        const bool ours = !kind->about.empty() && kind->about == restored;
        if (!givenByUser && !kind->about.empty() && !ours)
            return;
        candidates.push_back({path, *kind, givenByUser || ours, givenByUser});
    };
    for (const std::string& path : given)
        add(path, true);
    std::vector<std::string> directories;
    for (const std::string& file : files) {
        const std::string directory(DirectoryAndName(file).first);
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(directory);
    }
    for (const std::string& directory : directories) {
        if (!restored.empty()) {
            for (const char* suffix : {".sha512", ".sha256", ".md5"})
                add(directory + restored + suffix, false);
        }
        for (const char* listing : {"SHA512SUMS", "SHA256SUMS", "MD5SUMS"})
            add(directory + listing, false);
    }

    for (const Candidate& candidate : candidates) {
        // The files it speaks of: those in its own directory, by bare name.
        const std::string_view directory = DirectoryAndName(candidate.path).first;
        std::vector<std::string> names;
        std::vector<std::size_t> of;  // the file each name is, or files.size() for the restored file
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto [where, name] = DirectoryAndName(files[i]);
            if (where == directory) {
                names.emplace_back(name);
                of.push_back(i);
            }
        }
        if (!restored.empty()) {
            names.push_back(restored);
            of.push_back(files.size());
        }
        // A checksum file given to be joined speaks as a listing: it may
        // list the pieces and not the file they restore.
        ChecksumFile read = ReadChecksumFileAt(candidate.path, candidate.kind.algorithm, names, candidate.kind.about);
        if (read.state == ChecksumFile::State::None && read.err == ENOENT && !candidate.given)
            continue;  // not there: nothing to tell
        if (read.state == ChecksumFile::State::None && candidate.told) {
            read.state = ChecksumFile::State::Ignored;
            read.why = read.err == ENOENT ? ChecksumFile::Why::Unreadable : ChecksumFile::Why::OtherFiles;
        }
        if (read.state == ChecksumFile::State::Ignored && candidate.told)
            sums.unusable.push_back(read);
        if (read.state != ChecksumFile::State::Found)
            continue;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const auto digest = read.digests.find(names[k]);
            if (digest == read.digests.end())
                continue;
            ExpectedDigest expected{read.algorithm, digest->second, read.path};
            auto& into = of[k] == files.size() ? sums.whole : sums.pieces[of[k]];
            if (std::find(into.begin(), into.end(), expected) == into.end())
                into.push_back(std::move(expected));
        }
        sums.used.push_back(std::move(read));
    }
    return sums;
}

std::optional<Disagreement> DisagreementIn(const RestoreSums& sums, std::span<const std::string> files)
{
    const auto within = [](const std::vector<ExpectedDigest>& given) -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (std::size_t a = 0; a < given.size(); ++a) {
            for (std::size_t b = a + 1; b < given.size(); ++b) {
                if (given[a].algorithm == given[b].algorithm && given[a].digest != given[b].digest)
                    return std::pair{a, b};
            }
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < sums.pieces.size() && i < files.size(); ++i) {
        if (const auto two = within(sums.pieces[i]))
            return Disagreement{files[i], sums.pieces[i][two->first].checksums, sums.pieces[i][two->second].checksums,
                sums.pieces[i][two->first].algorithm};
    }
    if (const auto two = within(sums.whole))
        return Disagreement{sums.restored, sums.whole[two->first].checksums, sums.whole[two->second].checksums,
            sums.whole[two->first].algorithm};
    return std::nullopt;
}

std::string ChecksumLine(const std::string& hex, const std::string& name)
{
    std::string escaped;
    bool any = false;
    for (const char c : name) {
        switch (c) {
        case '\\': escaped += "\\\\"; any = true; break;
        case '\n': escaped += "\\n"; any = true; break;
        case '\r': escaped += "\\r"; any = true; break;
        default: escaped += c; break;
        }
    }
    return (any ? "\\" : "") + hex + "  " + escaped + "\n";
}

}  // namespace zorvaku

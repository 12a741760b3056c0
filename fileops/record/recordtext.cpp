#include "fileops/record/recordtext.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <vector>

#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

// What the first lines of a record say, for a person who finds one.
constexpr std::string_view Heading =
    "# Zorvaku の作業記録: 結合または分割の途中です。Zorvaku が動いていないなら中断されたもので、\n"
    "# 同じ結合・分割をもう一度行うと、中断された分を確かめて取り除いてからやり直します。\n"
    "# Zorvaku's record of a join or split under way; if Zorvaku is not running it was cut short,\n"
    "# and running the same join or split again checks and takes back what it wrote, then does it afresh.\n";

// The line that says what follows: a record of this layout, whose writer
// names its machine by id, its pid namespace and whether it could name
// itself.
constexpr std::string_view Format = "format: zorvaku-run-record 4";
// The layout before it, whose writer is its host name, boot, pid and start:
// read as it was written, so that a record a release before this one left
// is finished all the same.
constexpr std::string_view FormatByHost = "format: zorvaku-run-record 3";

constexpr std::string_view SourcesKey = "sources: ";

constexpr std::string_view CheckKey = "check: ";

constexpr std::string_view ChecksumKey = "checksum-file: ";

constexpr char HexDigits[] = "0123456789abcdef";

// Whether Escaped writes byte as \xNN: a control byte, DEL or the backslash.
bool EscapedByte(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == '\\';
}

// A name on one line: control bytes, DEL and the backslash as \xNN.
std::string Escaped(std::string_view name)
{
    std::string text;
    text.reserve(name.size());
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
        if (EscapedByte(value)) {
            text += "\\x";
            text += HexDigits[value >> 4];
            text += HexDigits[value & 15];
        } else {
            text += byte;
        }
    }
    return text;
}

int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

// The name that Escaped wrote as text; none for anything Escaped never
// writes (a bare control byte, a backslash without its two digits, an
// escape of a byte it writes as it is) or "".
std::optional<std::string> Unescaped(std::string_view text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto value = static_cast<unsigned char>(text[i]);
        if (value < 0x20 || value == 0x7F)
            return std::nullopt;
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        if (text.substr(i, 2) != "\\x" || i + 3 >= text.size())
            return std::nullopt;
        const int high = HexValue(text[i + 2]), low = HexValue(text[i + 3]);
        if (high < 0 || low < 0 || !EscapedByte(static_cast<unsigned char>(high * 16 + low)))
            return std::nullopt;
        name += static_cast<char>(high * 16 + low);
        i += 3;
    }
    if (name.empty())
        return std::nullopt;
    return name;
}

// A number as RecordText writes one: decimal digits, no sign, no leading
// zero, no more than an off_t holds.
std::optional<std::uint64_t> Number(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()
        || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return value;
}

// Reads a record's lines in order, each "key: value" expected in its place.
class Lines {
public:
    explicit Lines(std::string_view text)
        : text_(text)
    {
    }

    bool AtEnd() const { return text_.empty(); }
    // The next line, if it starts with prefix and is no longer than a
    // record's line can be: the rest of it.
    std::optional<std::string_view> Take(std::string_view prefix)
    {
        const std::size_t end = text_.find('\n');
        if (end == std::string_view::npos || end > RecordLineMax || text_.substr(0, end).substr(0, prefix.size()) != prefix)
            return std::nullopt;
        const std::string_view rest = text_.substr(prefix.size(), end - prefix.size());
        text_.remove_prefix(end + 1);
        return rest;
    }
    // The next line is exactly line.
    bool TakeLine(std::string_view line)
    {
        const auto rest = Take(line);
        return rest && rest->empty();
    }
    std::optional<std::uint64_t> TakeNumber(std::string_view key)
    {
        const auto value = Take(key);
        return value ? Number(*value) : std::nullopt;
    }
    std::optional<std::string> TakeName(std::string_view key)
    {
        const auto value = Take(key);
        return value ? Unescaped(*value) : std::nullopt;
    }

private:
    std::string_view text_;
};

// A join's facts: the number of sources comes before them.
std::optional<JoinFacts> ParseJoin(Lines& lines)
{
    JoinFacts facts;
    const auto output = lines.TakeName("output: ");
    const auto lengthBefore = lines.TakeNumber("length-before: ");
    const auto count = lines.TakeNumber(SourcesKey);
    if (!output || !lengthBefore || !count)
        return std::nullopt;
    facts.output = *output;
    facts.lengthBefore = *lengthBefore;
    while (const auto source = lines.Take("source: ")) {
        // "<size> <path>"
        const std::size_t space = source->find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const auto size = Number(source->substr(0, space));
        auto path = Unescaped(source->substr(space + 1));
        if (!size || !path)
            return std::nullopt;
        facts.sources.push_back({std::move(*path), *size});
    }
    if (facts.sources.size() != *count)
        return std::nullopt;
    return facts;
}

// A name of a file beside the record: no "/", not "." or "..".
bool PlainName(const std::string& name)
{
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

std::optional<SplitFacts> ParseSplit(Lines& lines)
{
    const auto source = lines.TakeName("source: ");
    const auto size = lines.TakeNumber("size: ");
    const auto base = lines.TakeName("base: ");
    const auto pieces = lines.TakeNumber("pieces: ");
    if (!source || !size || !base || !pieces || !PlainName(*base))
        return std::nullopt;
    SplitFacts facts{*source, *size, *base, *pieces};
    // The checksum file, in the split's last version: all three lines or none.
    if (auto name = lines.TakeName(ChecksumKey)) {
        const auto checksumSize = lines.TakeNumber("checksum-size: ");
        const auto digest = lines.Take("checksum-sha256: ");
        if (!PlainName(*name) || !checksumSize || !digest || digest->size() != 64
            || digest->find_first_not_of("0123456789abcdef") != std::string_view::npos)
            return std::nullopt;
        facts.checksumName = std::move(*name);
        facts.checksumSize = *checksumSize;
        facts.checksumSha256 = std::string(*digest);
    }
    return facts;
}

// The writer, as this layout writes it, or (byHost) as the layout before.
std::optional<RecordWriter> ParseWriter(Lines& lines, bool byHost)
{
    RecordWriter writer;
    const auto machine = lines.TakeName(byHost ? "host: " : "machine: ");
    const auto boot = lines.TakeName("boot: ");
    const auto space = byHost ? std::optional<std::uint64_t>(0) : lines.TakeNumber("pid-namespace: ");
    const auto pid = lines.TakeNumber("pid: ");
    const auto started = lines.TakeNumber("started: ");
    bool named = false;
    if (!byHost) {
        if (lines.TakeLine("named: no"))
            named = false;
        else if (lines.TakeLine("named: yes"))
            named = true;
        else
            return std::nullopt;
    }
    if (!machine || !boot || !space || !pid || !started)
        return std::nullopt;
    return RecordWriter{*machine, *boot, *pid, *started, *space, named};
}

// body with its check sum line after it.
std::string WithCheckSum(std::string body)
{
    const std::string check = Hex(Fnv1a(body));
    return body + std::string(CheckKey) + check + "\n";
}

// Where the line that starts with prefix begins in text; npos if none does.
std::size_t LineStart(std::string_view text, std::string_view prefix)
{
    if (text.starts_with(prefix))
        return 0;
    std::string line = "\n";  // appended, not "\n" + …: GCC 12 at -O3 wrongly warns of overlap there
    line += prefix;
    const std::size_t at = text.find(line);
    return at == std::string_view::npos ? at : at + 1;
}

}  // namespace

std::string RecordText(const RecordContents& record)
{
    std::string text(Heading);
    text += std::string(Format) + "\n";
    text += "machine: " + Escaped(record.writer.machine) + "\n";
    text += "boot: " + Escaped(record.writer.boot) + "\n";
    text += "pid-namespace: " + std::to_string(record.writer.pidNamespace) + "\n";
    text += "pid: " + std::to_string(record.writer.pid) + "\n";
    text += "started: " + std::to_string(record.writer.started) + "\n";
    text += record.writer.named ? "named: yes\n" : "named: no\n";
    const RecordFacts& facts = record.facts;
    if (const auto* join = std::get_if<JoinFacts>(&facts)) {
        text += "kind: join\n";
        text += "output: " + Escaped(join->output) + "\n";
        text += "length-before: " + std::to_string(join->lengthBefore) + "\n";
        text += std::string(SourcesKey) + std::to_string(join->sources.size()) + "\n";
        for (const JoinedSource& source : join->sources)
            text += "source: " + std::to_string(source.size) + " " + Escaped(source.path) + "\n";
    } else {
        const auto& split = std::get<SplitFacts>(facts);
        text += "kind: split\n";
        text += "source: " + Escaped(split.source) + "\n";
        text += "size: " + std::to_string(split.size) + "\n";
        text += "base: " + Escaped(split.base) + "\n";
        text += "pieces: " + std::to_string(split.pieces) + "\n";
        if (!split.checksumName.empty()) {
            text += std::string(ChecksumKey) + Escaped(split.checksumName) + "\n";
            text += "checksum-size: " + std::to_string(split.checksumSize) + "\n";
            text += "checksum-sha256: " + split.checksumSha256 + "\n";
        }
    }
    return WithCheckSum(std::move(text));
}

std::size_t RecordSizeBound(std::string_view head)
{
    head = head.substr(0, RecordHeadMax);
    const std::size_t at = LineStart(head, SourcesKey);
    if (at == std::string_view::npos)
        return RecordHeadMax;
    const std::size_t from = at + SourcesKey.size();
    const std::size_t end = head.find('\n', from);
    const auto count = end == std::string_view::npos ? std::nullopt : Number(head.substr(from, end - from));
    if (!count)
        return RecordHeadMax;
    if (*count > (SIZE_MAX - RecordHeadMax) / RecordLineMax)
        return SIZE_MAX;
    return RecordHeadMax + static_cast<std::size_t>(*count) * RecordLineMax;
}

std::optional<std::string> JoinOutputIn(std::string_view head)
{
    const std::size_t kind = LineStart(head, "kind: join\n");
    if (kind == std::string_view::npos)
        return std::nullopt;
    Lines lines(head.substr(kind + std::string_view("kind: join\n").size()));
    return lines.TakeName("output: ");
}

bool MayHoldRecord(int fd, std::uint64_t size, int& err)
{
    Fnv1aHash hash;
    std::uint64_t atLineStart = hash.Value();  // the hash of all before the line being read
    std::size_t lineLength = 0;
    std::string lastLine;  // the line being read, while it may be the check sum's
    std::vector<char> chunk(std::size_t{1} << 20);
    for (std::uint64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        const std::size_t got = FullReadAt(fd, chunk.data(), want, at, err);
        if (err != 0 || got == 0)
            return false;
        for (std::size_t i = 0; i < got; ++i) {
            const char byte = chunk[i];
            if (lineLength == 0)
                atLineStart = hash.Value();
            hash.Add(byte);
            if (lineLength < CheckKey.size() + 17)
                lastLine += byte;
            if (++lineLength > RecordLineMax + 1)
                return false;
            if (byte == '\n') {
                if (at + i + 1 < size)
                    lastLine.clear();
                lineLength = 0;
            }
        }
        at += got;
    }
    return lastLine == std::string(CheckKey) + Hex(atLineStart) + "\n";
}

std::string Hex(std::uint64_t value, int digits)
{
    char text[17];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t Fnv1a(std::string_view bytes)
{
    Fnv1aHash hash;
    for (const char byte : bytes)
        hash.Add(byte);
    return hash.Value();
}

std::optional<RecordContents> ParseRecord(std::string_view text)
{
    // The check sum first: it covers every byte before its line.
    const std::size_t check = text.rfind(std::string("\n") + std::string(CheckKey));
    if (check == std::string_view::npos || text.size() > RecordSizeBound(text))
        return std::nullopt;
    const std::string_view body = text.substr(0, check + 1);
    if (text.substr(check + 1) != std::string(CheckKey) + Hex(Fnv1a(body)) + "\n")
        return std::nullopt;

    if (!body.starts_with(Heading))
        return std::nullopt;
    Lines lines(body.substr(Heading.size()));
    const bool byHost = !lines.TakeLine(Format);
    if (byHost && !lines.TakeLine(FormatByHost))
        return std::nullopt;
    const auto writer = ParseWriter(lines, byHost);
    if (!writer)
        return std::nullopt;
    std::optional<RecordFacts> facts;
    if (lines.TakeLine("kind: join")) {
        if (auto join = ParseJoin(lines))
            facts = std::move(*join);
    } else if (lines.TakeLine("kind: split")) {
        if (auto split = ParseSplit(lines))
            facts = std::move(*split);
    }
    if (!facts || !lines.AtEnd())
        return std::nullopt;  // no facts, or a line that belongs nowhere
    return RecordContents{*writer, std::move(*facts)};
}

}  // namespace zorvaku

#include <gtest/gtest.h>

#include <ostream>

#include "fileops/record/recordtext.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// The heading every record starts with: all of a record before its layout line.
std::string Heading()
{
    const std::string text = RecordText({RecordWriter{"h", "b", 1, 2}, JoinFacts{"/o", 0, {}}});
    return text.substr(0, text.find("format: "));
}

// Names a record must carry through unchanged: line ends, backslashes, a
// literal escape, CP932 bytes whose second byte is a backslash, control
// bytes, DEL, and the ": " the fields are written with.
const JoinFacts AwkwardJoin{"/data/out\nput: \\x41.bin",
    9223372036854775807u,
    {{"/a\tb\\c", 0}, {"/\x95\x5C.bin", 1000000}, {std::string("/n\x00l\x7F", 5), 12}, {"/新しい: ファイル", 3}}};
const SplitFacts AwkwardSplit{"/src/\x82\xA0\\x", 5242892, "\x82\xA0\\x", 6};
// The split's last version, which names its checksum file.
const SplitFacts AwkwardSplitWithSums{"/src/\x82\xA0\\x", 5242892, "\x82\xA0\\x", 6, "\x82\xA0\\x.sha256", 431,
    std::string(64, 'e')};
const RecordWriter Writer{"desk\ntop", "9f2c-boot", 4194304, 18446744073709551u};

TEST(RecordText, CarriesEveryNameAndNumberThroughUnchanged)
{
    for (const RecordFacts& facts : {RecordFacts(AwkwardJoin), RecordFacts(AwkwardSplit), RecordFacts(AwkwardSplitWithSums),
             RecordFacts(JoinFacts{"/o", 0, {}})})
        EXPECT_EQ(ParseRecord(RecordText({Writer, facts})), (RecordContents{Writer, facts}));
    EXPECT_EQ(RecordText({Writer, AwkwardJoin}).find('\t'), std::string::npos) << "one fact, one line";
}

// A record damaged anywhere (any byte changed, cut short at any length, or
// with anything after its end) is no record: never a record that says
// something else.
TEST(RecordText, AnyDamageAnywhereIsNoRecord)
{
    for (const RecordFacts& facts : {RecordFacts(AwkwardJoin), RecordFacts(AwkwardSplit), RecordFacts(AwkwardSplitWithSums)}) {
        const std::string text = RecordText({Writer, facts});
        for (std::size_t at = 0; at < text.size(); ++at) {
            for (const int flip : {0x01, 0x20, 0x80}) {
                std::string damaged = text;
                damaged[at] = static_cast<char>(damaged[at] ^ flip);
                EXPECT_FALSE(ParseRecord(damaged)) << "byte " << at << " ^ " << flip;
            }
            EXPECT_FALSE(ParseRecord(text.substr(0, at))) << "cut at " << at;
        }
        EXPECT_FALSE(ParseRecord(text + "source: 1 /x\n"));
        EXPECT_FALSE(ParseRecord(text + text));
    }
    EXPECT_FALSE(ParseRecord(""));
    EXPECT_FALSE(ParseRecord(std::string(RecordHeadMax + 1, '#')));
}

// A record is as long as the list it records: thousands of files with the
// longest names, every byte escaped, fit; a head longer than a head can be,
// with the check sum right, does not.
TEST(RecordText, IsAsLongAsItsListNeedsAndNoLonger)
{
    JoinFacts many{"/o", 7, {}};
    for (int i = 0; i < 2000; ++i)
        many.sources.push_back({"/" + std::string(4094, '\x01') + std::to_string(i % 10), 1});
    const std::string text = RecordText({Writer, many});
    EXPECT_GT(text.size(), std::size_t{30} << 20);
    EXPECT_EQ(ParseRecord(text), (RecordContents{Writer, many}));

    const std::string body = Heading() + "format: zorvaku-run-record 3\nhost: h\nboot: b\npid: 1\nstarted: 2\nkind: join\n"
                             "output: /o\nlength-before: 5\nsources: 1\nsource: 1 /b\n";
    EXPECT_TRUE(ParseRecord(Signed(body)));
    const std::string longHead = Heading() + "format: zorvaku-run-record 3\nhost: " + std::string(RecordHeadMax, 'h')
        + body.substr(body.find("\nboot: "));
    EXPECT_FALSE(ParseRecord(Signed(longHead)));
}

// Records forged from whole ones, with the check sum made right again:
// each line of a join's and a split's record dropped, its value emptied, its
// value made longer than a record's line can be, and a line doubled. None is
// a record.
TEST(RecordText, EveryLineDroppedEmptiedTooLongOrDoubledIsNoRecord)
{
    for (const RecordFacts& facts : {RecordFacts(AwkwardJoin), RecordFacts(AwkwardSplit), RecordFacts(AwkwardSplitWithSums)}) {
        const std::string text = RecordText({Writer, facts});
        const std::string heading = Heading();
        const std::string body = text.substr(heading.size(), text.rfind("check: ") - heading.size());
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t end = body.find('\n', at);
            lines.push_back(body.substr(at, end - at));
            at = end + 1;
        }
        const auto joined = [&](const std::vector<std::string>& some) {
            std::string all = heading;
            for (const std::string& line : some)
                all += line + "\n";
            return Signed(all);
        };
        ASSERT_TRUE(ParseRecord(joined(lines))) << "the whole record is one";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string key = lines[i].substr(0, lines[i].find(": ") + 2);
            std::vector<std::string> dropped = lines, emptied = lines, tooLong = lines, doubled = lines;
            dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(i));
            emptied[i] = key;
            tooLong[i] = lines[i] + std::string(RecordLineMax, '7');
            doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
            EXPECT_FALSE(ParseRecord(joined(dropped))) << "without " << lines[i];
            EXPECT_FALSE(ParseRecord(joined(emptied))) << "emptied: " << lines[i];
            EXPECT_FALSE(ParseRecord(joined(tooLong))) << "too long: " << lines[i];
            EXPECT_FALSE(ParseRecord(joined(doubled))) << "twice: " << lines[i];
        }
    }
}

// Read and written again, a record is the same text.
TEST(RecordText, ARecordReadAndWrittenAgainIsTheSameText)
{
    for (const RecordFacts& facts : {RecordFacts(AwkwardJoin), RecordFacts(AwkwardSplit), RecordFacts(AwkwardSplitWithSums)}) {
        const std::string text = RecordText({Writer, facts});
        EXPECT_EQ(RecordText(*ParseRecord(text)), text);
    }
    // An escape of a byte written as it is would read as the same name,
    // and write back otherwise: it is no record's.
    const std::string body = Heading() + "format: zorvaku-run-record 3\nhost: h\nboot: b\npid: 1\nstarted: 2\nkind: join\n"
                             "output: /\\x41\nlength-before: 5\nsources: 0\n";
    EXPECT_FALSE(ParseRecord(Signed(body)));
}

// A record of the layout released before this one (its writer named by host
// name) is read, its writer as one that cannot be looked up; a record
// written now says how its writer names itself.
TEST(RecordText, TheLayoutBeforeIsReadItsWriterAsOneThatCannotBeLookedUp)
{
    const std::string body = Heading() + "format: zorvaku-run-record 3\nhost: h\nboot: b\npid: 1\nstarted: 2\nkind: join\n"
                             "output: /o\nlength-before: 5\nsources: 1\nsource: 1 /b\n";
    const auto read = ParseRecord(Signed(body));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->writer, (RecordWriter{"h", "b", 1, 2, 0, false}));
    EXPECT_EQ(read->facts, RecordFacts(JoinFacts{"/o", 5, {{"/b", 1}}}));
    const RecordWriter unnamed{"m", "b", 1, 0, 4026532173u, false};
    EXPECT_EQ(ParseRecord(RecordText({unnamed, JoinFacts{"/o", 5, {}}}))->writer, unnamed);
}

// Whole records of each kind in the layout written now, from which each
// forged record below differs in one thing.
const std::string WriterLines =
    "format: zorvaku-run-record 4\nmachine: h\nboot: b\npid-namespace: 9\npid: 1\nstarted: 2\nnamed: yes\n";
const std::string JoinLines = WriterLines + "kind: join\noutput: /o\nlength-before: 5\nsources: 1\nsource: 1 /b\n";
const std::string SplitLines = WriterLines + "kind: split\nsource: /x\nsize: 5\nbase: x\npieces: 1\n"
    + "checksum-file: x.sha256\nchecksum-size: 9\nchecksum-sha256: " + std::string(64, 'a') + "\n";

struct Forged {
    const char* title;
    bool split;        // forged from SplitLines, else JoinLines
    const char* from;  // what is changed
    const char* to;    // into what
    friend void PrintTo(const Forged& row, std::ostream* out) { *out << row.title; }
};

class ForgedRecords : public testing::TestWithParam<Forged> {};

// A record with a right check sum and a field missing or ill-formed is
// still no record: a number is never read as zero, a name never cut short,
// a count of sources never other than the sources, a split's pieces never
// anywhere but beside the record.
TEST_P(ForgedRecords, AreNoRecordsWhenAFieldIsMissingOrIllFormed)
{
    std::string lines = GetParam().split ? SplitLines : JoinLines;
    ASSERT_TRUE(ParseRecord(Signed(Heading() + lines))) << "the record it is forged from is one";
    const std::size_t at = lines.find(GetParam().from);
    ASSERT_NE(at, std::string::npos);
    lines.replace(at, std::string_view(GetParam().from).size(), GetParam().to);
    EXPECT_FALSE(ParseRecord(Signed(Heading() + lines))) << lines;
}

INSTANTIATE_TEST_SUITE_P(Fields, ForgedRecords,
    testing::Values(Forged{"no_length_before", false, "length-before: 5\n", ""},
        Forged{"an_empty_number", false, "length-before: 5\n", "length-before: \n"},
        Forged{"a_word_for_a_number", false, "length-before: 5\n", "length-before: x12\n"},
        Forged{"a_leading_zero", false, "length-before: 5\n", "length-before: 012\n"},
        Forged{"a_sign", false, "length-before: 5\n", "length-before: -5\n"},
        Forged{"past_a_file_s_length", false, "length-before: 5\n", "length-before: 9223372036854775808\n"},
        Forged{"past_64_bits", false, "length-before: 5\n", "length-before: 99999999999999999999\n"},
        Forged{"a_source_without_its_size", false, "source: 1 /b\n", "source: /b\n"},
        Forged{"a_source_without_its_name", false, "source: 1 /b\n", "source: 12 \n"},
        Forged{"more_sources_than_counted", false, "sources: 1\n", "sources: 0\n"},
        Forged{"fewer_sources_than_counted", false, "sources: 1\n", "sources: 2\n"},
        Forged{"no_count_of_sources", false, "sources: 1\n", ""},
        Forged{"an_empty_output", false, "output: /o\n", "output: \n"},
        Forged{"half_an_escape", false, "output: /o\n", "output: /o\\x4\n"},
        Forged{"an_escape_of_no_hex", false, "output: /o\n", "output: /o\\xZZ\n"},
        Forged{"an_upper_case_escape", false, "output: /o\n", "output: /o\\x0A\n"},
        Forged{"a_bare_control_byte", false, "output: /o\n", "output: /o\tp\n"},
        Forged{"a_line_that_belongs_nowhere", false, "source: 1 /b\n", "source: 1 /b\nextra: 1\n"},
        Forged{"fields_out_of_order", false, "output: /o\nlength-before: 5\n", "length-before: 5\noutput: /o\n"},
        Forged{"an_unknown_kind", false, "kind: join\n", "kind: copy\n"},
        // Layout 2 was never released: nothing reads it.
        Forged{"a_layout_never_released", false, "format: zorvaku-run-record 4\n", "format: zorvaku-run-record 2\n"},
        Forged{"no_layout_line", false, "format: zorvaku-run-record 4\n", ""},
        Forged{"no_writer", false, "machine: h\nboot: b\npid-namespace: 9\npid: 1\nstarted: 2\nnamed: yes\n", ""},
        Forged{"a_writer_without_its_start", false, "started: 2\n", ""},
        Forged{"a_writer_without_its_pid_namespace", false, "pid-namespace: 9\n", ""},
        Forged{"a_writer_neither_named_nor_not", false, "named: yes\n", "named: maybe\n"},
        Forged{"a_writer_by_host_name_in_this_layout", false, "machine: h\n", "host: h\n"},
        Forged{"a_split_into_another_directory", true, "base: x\n", "base: ../x\n"},
        Forged{"a_split_of_a_path", true, "base: x\n", "base: /x\n"},
        Forged{"a_split_without_its_pieces", true, "pieces: 1\n", ""},
        Forged{"a_split_without_its_size", true, "size: 5\n", ""},
        // The checksum file of the split's last version: all three lines,
        // beside the record, its sha256 as written.
        Forged{"a_checksum_file_without_its_size", true, "checksum-size: 9\n", ""},
        Forged{"a_checksum_file_without_its_sha256", true, "checksum-sha256: ", "checksum-sha512: "},
        Forged{"a_checksum_file_s_sha256_too_short", true, "checksum-sha256: aa", "checksum-sha256: a"},
        Forged{"a_checksum_file_s_sha256_in_capitals", true, "checksum-sha256: aa", "checksum-sha256: AA"},
        Forged{"a_checksum_file_elsewhere", true, "checksum-file: x.sha256\n", "checksum-file: ../x.sha256\n"},
        Forged{"a_checksum_file_s_lines_out_of_order", true, "checksum-file: x.sha256\nchecksum-size: 9\n",
            "checksum-size: 9\nchecksum-file: x.sha256\n"}),
    [](const testing::TestParamInfo<Forged>& info) { return std::string(info.param.title); });

}  // namespace

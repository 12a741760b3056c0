#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fileops/checks/checksum.h"
#include "fileops/checks/checksumfile.h"
#include "fileops/copy/progress.h"
#include "fileops/join.h"
#include "fileops/outcome.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "fileops/words/notice.h"
#include "selection/joinlist.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

const std::string Abc256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string AbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
const std::string Abc512 = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                           "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Digest(const std::string& bytes, HashAlgorithm algorithm = HashAlgorithm::Sha256)
{
    ContentHash hash(algorithm);
    hash.Add(bytes);
    return hash.HexDigest();
}

// The digests are OpenSSL's, of the known answers; a hash read out starts
// afresh.
TEST(ChecksumTest, HashesGiveTheKnownDigests)
{
    EXPECT_EQ(Digest("abc", HashAlgorithm::Sha256), Abc256);
    EXPECT_EQ(Digest("abc", HashAlgorithm::Sha512), Abc512);
    EXPECT_EQ(Digest("abc", HashAlgorithm::Md5), AbcMd5);
    ContentHash parts(HashAlgorithm::Sha256);
    parts.Add(std::string("a"));
    parts.Add(std::string("bc"));
    EXPECT_EQ(parts.HexDigest(), Abc256);
    parts.Add(std::string("abc"));
    EXPECT_EQ(parts.HexDigest(), Abc256);
}

struct TextCase {
    const char* what;
    std::string text;
    HashAlgorithm algorithm;
    bool listing;  // SHA256SUMS and the like, not data.bin.sha256
    ChecksumFile::State state;
    ChecksumFile::Why why;                       // when Ignored
    std::map<std::string, std::string> digests;  // when Found
};

// A checksum file is read for the pieces 0data.bin and 1data.bin and the
// file data.bin they restore.
TEST(ChecksumTest, ReadsTheFormatsTheChecksumToolsWriteAndTrustsNothingElse)
{
    using State = ChecksumFile::State;
    using Why = ChecksumFile::Why;
    const auto sha256 = HashAlgorithm::Sha256;
    const std::string zeros(64, '0');
    const std::map<std::string, std::string> abc{{"data.bin", Abc256}};
    const std::vector<TextCase> cases = {
        {"sha256sum's text mode", Abc256 + "  data.bin\n", sha256, false, State::Found, {}, abc},
        {"binary mode", Abc256 + " *data.bin\n", sha256, false, State::Found, {}, abc},
        {"./ before the name", Abc256 + "  ./data.bin\n", sha256, false, State::Found, {}, abc},
        {"capitals, CRLF", Upper(Abc256) + "  data.bin\r\n", sha256, false, State::Found, {}, abc},
        {"the BSD form", "SHA256 (data.bin) = " + Abc256 + "\n", sha256, false, State::Found, {}, abc},
        {"the BSD form of another algorithm", "MD5 (data.bin) = " + AbcMd5 + "\n", sha256, false, State::Ignored,
            Why::Malformed, {}},
        {"a digest alone names the file the checksum file is named after", Abc256 + "\n", sha256, false, State::Found,
            {}, abc},
        {"sha512sum's", Abc512 + "  data.bin\n", HashAlgorithm::Sha512, false, State::Found, {}, {{"data.bin", Abc512}}},
        {"md5sum's", AbcMd5 + "  data.bin\n", HashAlgorithm::Md5, false, State::Found, {}, {{"data.bin", AbcMd5}}},
        {"the split's own: every piece, then the whole",
            zeros + "  0data.bin\n" + Upper(zeros) + "  1data.bin\n" + Abc256 + "  data.bin\n", sha256, false,
            State::Found, {}, {{"0data.bin", zeros}, {"1data.bin", zeros}, {"data.bin", Abc256}}},
        {"a download page's: the pieces alone, among other files",
            Abc256 + "  a.iso\n" + zeros + "  0data.bin\n" + zeros + "  1data.bin\n", sha256, true, State::Found, {},
            {{"0data.bin", zeros}, {"1data.bin", zeros}}},
        {"a listing names it twice alike", Abc256 + "  data.bin\n" + Abc256 + " *data.bin\n", sha256, true, State::Found,
            {}, abc},
        {"a listing that names none of them is none of their business", Abc256 + "  other.bin\n", sha256, true,
            State::None, {}, {}},
        {"data.bin.sha256 naming another file alone", Abc256 + "  other.bin\n", sha256, false, State::Ignored,
            Why::OtherFiles, {}},
        // A file of the same name in another folder is another file.
        {"a listing naming one in a folder", Abc256 + "  sub/data.bin\n", sha256, true, State::None, {}, {}},
        {"data.bin.sha256 naming one in a folder", Abc256 + "  sub/data.bin\n", sha256, false, State::Ignored,
            Why::OtherFiles, {}},
        {"a listing giving it two digests", Abc256 + "  data.bin\n" + zeros + "  data.bin\n", sha256, true,
            State::Ignored, Why::Malformed, {}},
        {"a digest one digit short", Abc256.substr(1) + "  data.bin\n", sha256, false, State::Ignored, Why::Malformed, {}},
        {"a sha512 digest in a sha256 file", Abc512 + "  data.bin\n", sha256, false, State::Ignored, Why::Malformed, {}},
        {"not hexadecimal", std::string(63, 'a') + "g  data.bin\n", sha256, false, State::Ignored, Why::Malformed, {}},
        {"one space only", Abc256 + " data.bin\n", sha256, false, State::Ignored, Why::Malformed, {}},
        {"a bad line among good ones in a listing", Abc256 + "  data.bin\nhello\n", sha256, true, State::Ignored,
            Why::Malformed, {}},
        {"empty", "", sha256, false, State::Ignored, Why::Malformed, {}},
        {"a digest alone in a listing", Abc256 + "\n", sha256, true, State::Ignored, Why::Malformed, {}},
        {"an escape that is none", "\\" + Abc256 + "  data\\x.bin\n", sha256, false, State::Ignored, Why::Malformed, {}},
    };
    const std::vector<std::string> names{"0data.bin", "1data.bin", "data.bin"};
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ChecksumFile read = ReadChecksumText(c.text, c.algorithm, names, c.listing ? "" : "data.bin");
        EXPECT_EQ(read.state, c.state);
        if (c.state == State::Found) {
            EXPECT_EQ(read.digests, c.digests);
        }
        if (c.state == State::Ignored) {
            EXPECT_EQ(read.why, c.why);
        }
    }
}

// The lines the split writes are sha256sum's own, byte for byte, names with
// a backslash, a newline or a carriage return too, and read back as sha256sum
// -c reads them.
TEST(ChecksumTest, ChecksumLinesAreSha256sumsOwn)
{
    TempDir dir;
    const std::vector<std::string> names{"plain.bin", "back\\slash", "new\nline", "carriage\rreturn", "star *x"};
    std::string text;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        WriteFile(dir / name, name + " bytes");
        const std::string line = ChecksumLine(Digest(name + " bytes"), name);
        text += line;
        // sha256sum's line for the same file, from its directory.
        std::string quoted = "'";
        for (const char c : name)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        FILE* tool = ::popen(("cd '" + dir.path() + "' && sha256sum -- " + quoted).c_str(), "r");
        ASSERT_NE(tool, nullptr);
        std::string said;
        char buffer[512];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, tool)) > 0;)
            said.append(buffer, got);
        ASSERT_EQ(::pclose(tool), 0);
        EXPECT_EQ(line, said);
    }
    const ChecksumFile read = ReadChecksumText(text, HashAlgorithm::Sha256, names, "");
    ASSERT_EQ(read.state, ChecksumFile::State::Found);
    for (const std::string& name : names)
        EXPECT_EQ(read.digests.at(name), Digest(name + " bytes")) << name;
}

// Which checksum file beside one file is read, and which are not trusted.
TEST(ChecksumTest, FindsTheFirstTrustedChecksumFileAndSaysWhyOthersWereNot)
{
    using State = ChecksumFile::State;
    using Why = ChecksumFile::Why;
    TempDir dir;
    const std::string at = dir.path() + "/";
    EXPECT_EQ(FindChecksum(at, "data.bin").state, State::None);

    WriteFile(at + "data.bin.md5", AbcMd5 + "  data.bin\n");
    ChecksumFile found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.state, State::Found);
    EXPECT_EQ(found.algorithm, HashAlgorithm::Md5);
    EXPECT_EQ(found.path, at + "data.bin.md5");

    // A malformed NAME.sha256 is passed over for a SUMS file that names it.
    WriteFile(at + "data.bin.sha256", "not a checksum\n");
    WriteFile(at + "SHA256SUMS", Abc256 + "  data.bin\n");
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.path, at + "SHA256SUMS");
    EXPECT_EQ(found.digests.at("data.bin"), Abc256);

    // With nothing trusted, the first one there is named with its reason.
    ::unlink((at + "SHA256SUMS").c_str());
    ::unlink((at + "data.bin.md5").c_str());
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.state, State::Ignored);
    EXPECT_EQ(found.why, Why::Malformed);
    EXPECT_EQ(found.path, at + "data.bin.sha256");

    // A FIFO is never read (it would hang the program), nor a link, nor a huge file.
    ::unlink((at + "data.bin.sha256").c_str());
    ASSERT_EQ(::mkfifo((at + "data.bin.sha256").c_str(), 0600), 0);
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.state, State::Ignored);
    EXPECT_EQ(found.why, Why::NotRegular);
    ::unlink((at + "data.bin.sha256").c_str());
    WriteFile(at + "elsewhere", Abc256 + "  data.bin\n");
    ASSERT_EQ(::symlink("elsewhere", (at + "data.bin.sha256").c_str()), 0);
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.state, State::Ignored);
    EXPECT_EQ(found.why, Why::NotRegular);
    WriteFile(at + "data.bin.sha512", Abc512 + "  data.bin\n" + std::string(ChecksumFileLimit + ChecksumLineRoom, '\n'));
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.why, Why::TooLarge);
    EXPECT_EQ(found.path, at + "data.bin.sha512");
}

// The checksum files of a restore of 0x, 1x and 2x: what each says of each
// piece and of x, which are used, which are told as unusable, and which two
// disagree.
struct SumsCase {
    const char* what;
    std::map<std::string, std::string> files;  // written beside the pieces; "->" first: a link
    std::vector<std::string> given;            // listed with the pieces
    std::vector<std::size_t> perPiece;         // digests given of each piece
    std::size_t whole;                         // of x
    std::vector<std::string> used;
    std::vector<std::string> unusable;
    std::optional<std::string> disagreeAbout;  // the piece two checksum files disagree about
};

TEST(ChecksumTest, WhatTheChecksumFilesOfARestoreSay)
{
    const std::string a(64, 'a'), b(64, 'b'), c512(128, 'c');
    const std::string own = a + "  0x\n" + a + "  1x\n" + a + "  2x\n" + a + "  x\n";
    const std::vector<SumsCase> cases = {
        {"the split's own", {{"x.sha256", own}}, {}, {1, 1, 1}, 1, {"x.sha256"}, {}, {}},
        {"a download page's, of the pieces", {{"SHA256SUMS", a + "  0x\n" + a + "  1x\n" + a + "  2x\n"}}, {}, {1, 1, 1},
            0, {"SHA256SUMS"}, {}, {}},
        {"a listing of other files", {{"SHA256SUMS", a + "  other\n"}}, {}, {0, 0, 0}, 0, {}, {}, {}},
        {"x.sha256 of another file", {{"x.sha256", a + "  other\n"}}, {}, {0, 0, 0}, 0, {}, {"x.sha256"}, {}},
        {"x.sha256 a link", {{"x.sha256", "->target"}, {"target", own}}, {}, {0, 0, 0}, 0, {}, {"x.sha256"}, {}},
        {"x.sha512 and x.sha256", {{"x.sha256", own}, {"x.sha512", c512 + "  1x\n"}}, {}, {1, 2, 1}, 1,
            {"x.sha512", "x.sha256"}, {}, {}},
        {"two that disagree", {{"x.sha256", own}, {"SHA256SUMS", b + "  1x\n"}}, {}, {1, 2, 1}, 1,
            {"x.sha256", "SHA256SUMS"}, {}, "1x"},
        {"one listed with the pieces", {{"sums.sha256", a + "  1x\n"}}, {"sums.sha256"}, {0, 1, 0}, 0, {"sums.sha256"},
            {}, {}},
        {"one listed that names none of them", {{"SHA512SUMS", c512 + "  other\n"}}, {"SHA512SUMS"}, {0, 0, 0}, 0, {},
            {"SHA512SUMS"}, {}},
    };
    for (const SumsCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> pieces;
        for (const char* piece : {"0x", "1x", "2x"}) {
            pieces.push_back(dir / piece);
            WriteFile(pieces.back(), "");
        }
        for (const auto& [name, text] : c.files) {
            if (text.starts_with("->"))
                ASSERT_EQ(::symlink(text.substr(2).c_str(), (dir / name).c_str()), 0);
            else
                WriteFile(dir / name, text);
        }
        std::vector<std::string> given;
        for (const std::string& name : c.given)
            given.push_back(dir / name);
        const RestoreSums sums = FindRestoreSums(pieces, "x", given);
        std::vector<std::size_t> perPiece;
        for (const auto& digests : sums.pieces)
            perPiece.push_back(digests.size());
        EXPECT_EQ(perPiece, c.perPiece);
        EXPECT_EQ(sums.whole.size(), c.whole);
        std::vector<std::string> used, unusable;
        for (const ChecksumFile& file : sums.used)
            used.emplace_back(DirectoryAndName(file.path).second);
        for (const ChecksumFile& file : sums.unusable)
            unusable.emplace_back(DirectoryAndName(file.path).second);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(unusable, c.unusable);
        const auto disagreement = DisagreementIn(sums, pieces);
        EXPECT_EQ(disagreement.has_value(), c.disagreeAbout.has_value());
        if (disagreement && c.disagreeAbout) {
            EXPECT_EQ(disagreement->file, dir / *c.disagreeAbout);
        }
    }
}

// A checksum file among the listed files (a shell's *movie.mp4*) checks the
// others and is never joined; a piece of a file named like a checksum file
// is a piece; checksum files listed alone are files like any.
TEST(ChecksumTest, ChecksumFilesListedWithThePiecesAreUsedNotJoined)
{
    struct Case {
        const char* what;
        std::vector<std::string> listed;
        std::vector<std::string> files;  // to join
        bool pieceOrder;                 // listed backwards, put in piece order, the checksum file last
    };
    const Case cases[] = {
        {"a shell's *m*", {"0m", "1m", "m.sha256"}, {"0m", "1m"}, true},
        {"a download page's, among another splitter's pieces", {"m.001", "m.002", "SHA256SUMS"}, {"m.001", "m.002"},
            false},
        {"the pieces of a file named d.md5", {"0d.md5", "1d.md5"}, {"0d.md5", "1d.md5"}, true},
        {"checksum files that name none of each other", {"a.sha256", "b.sha256"}, {"a.sha256", "b.sha256"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> slots;
        for (const std::string& name : c.listed) {
            slots.push_back(dir / name);
            WriteFile(slots.back(), name == "m.sha256" ? Abc256 + "  0m\n" : name == "SHA256SUMS" ? Abc256 + "  m.001\n" : "");
        }
        const RestorePlan plan = PlanRestore(slots, {});
        std::vector<std::string> files;
        for (const std::string& file : plan.files)
            files.emplace_back(DirectoryAndName(file).second);
        EXPECT_EQ(files, c.files);
        std::vector<std::string> ordered = slots;
        std::reverse(ordered.begin(), ordered.end());
        PutInPieceOrder(ordered);
        if (c.pieceOrder) {
            EXPECT_EQ(ordered, slots) << "the checksum file last, the pieces in their order";
        }
    }
}

// The pieces 0x … 5x of a file x of 5,500,007 bytes, as a split makes them,
// and what their checksum files say.
class ARestore : public testing::Test {
public:
    void SetUp() override
    {
        for (std::size_t k = 0; k * PieceSize < whole.size(); ++k) {
            pieces.push_back(dir / (std::to_string(k) + "x"));
            WriteFile(pieces.back(), whole.substr(k * PieceSize, PieceSize));
        }
    }
    // The split's own checksum file of the pieces as they are now, by algorithm.
    std::string OwnSums(HashAlgorithm algorithm = HashAlgorithm::Sha256) const
    {
        std::string text;
        for (const std::string& piece : pieces)
            text += Digest(ReadFile(piece), algorithm) + "  " + BaseName(piece) + "\n";
        return text + Digest(whole, algorithm) + "  x\n";
    }
    void Flip(std::size_t piece, std::size_t at = 1234) const
    {
        std::string bytes = ReadFile(pieces[piece]);
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        WriteFile(pieces[piece], bytes);
    }

    TempDir dir;
    const std::string whole = Pattern(5 * PieceSize + PieceSize / 2 + 7, 3);
    std::vector<std::string> pieces;
};

// What a restore must end in.
struct RestoreCase {
    const char* what;
    std::function<void(ARestore&)> setUp;  // with the pieces whole and no checksum file yet
    std::string onto;                      // the output's name; "0x": the first piece itself
    std::vector<std::string> bad;          // the files named as differing, in order; "out": the whole output
    Fault fault = Fault::ContentDiffers;   // when anything fails
    std::vector<Notice::Kind> told;        // the outcome when nothing fails
    std::function<void(ARestore&, const OperationError*)> also;  // more to look at
    bool toldUnusable = false;  // a checksum file beside them is told as not used
    friend void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.what; }
};

class ARestoreCase : public ARestore, public testing::WithParamInterface<RestoreCase> {};

// A restore checks each piece as it reads it, and the output from its first
// byte: a piece that differs stops the writing, the join is taken back
// whole (a new output goes), every bad piece and no other is named, and the
// files listed stay listed. One clear outcome: a failure, or a join told
// with each checksum file matched.
TEST_P(ARestoreCase, IsCheckedPieceByPieceAndLeavesNothingWhenItFails)
{
    const RestoreCase& c = GetParam();
    c.setUp(*this);
    std::vector<std::string> slots = pieces;
    for (const std::string& name : Listing(dir.path())) {
        if (name == "listed.sha256")
            slots.push_back(dir / name);  // listed with the pieces, as a shell's * lists it
    }
    const std::string output = dir / c.onto;
    const bool existed = Exists(output);
    const std::string before = ReadFile(output);
    const std::vector<std::string> listed = slots;
    // Reported after every copy buffer, so that the output's greatest
    // length shows whether the writing went on past a bad piece.
    ProgressMeter::ReportEveryStep(true);
    std::uint64_t longest = 0;
    std::vector<Notice> onTheWay;
    Outcome outcome;
    const auto error = FailureOf([&] {
        outcome = JoinAndTell(slots, output, Broken::Refuse,
            [&](const Progress&) { longest = std::max(longest, Exists(output) ? FileSize(output) : 0); },
            [&](const Notice& notice) { onTheWay.push_back(notice); });
    });
    ProgressMeter::ReportEveryStep(false);
    if (c.bad.empty() && c.fault == Fault::ContentDiffers) {
        ASSERT_FALSE(error) << ErrorText(*error);
        std::vector<Notice::Kind> told;
        for (const Notice& notice : outcome)
            told.push_back(notice.kind);
        EXPECT_EQ(told, c.told);
        EXPECT_TRUE(ReadFile(output) == (c.onto == "0x" ? whole : before + whole));
        for (std::size_t i = 0; i < slots.size(); ++i)
            EXPECT_EQ(slots[i], listed[i] == output ? output : std::string()) << "a file listed after the join";
    } else {
        ASSERT_TRUE(error) << "a restore that does not match passed as success";
        EXPECT_EQ(error->fault(), c.fault) << ErrorText(*error);
        std::vector<std::string> bad;
        for (const Mismatch& mismatch : error->mismatches())
            bad.push_back(mismatch.whole ? "out" : BaseName(mismatch.file));
        if (c.fault == Fault::ContentDiffers) {
            EXPECT_EQ(bad, c.bad) << ErrorText(*error);
        }
        EXPECT_EQ(Exists(output), existed) << "a new output stays";
        EXPECT_TRUE(ReadFile(output) == before) << "something of the join is left";
        EXPECT_EQ(slots, listed);
        if (!bad.empty() && bad.front() != "out") {
            // The writing stopped at the end of the first bad piece.
            const std::uint64_t first = std::stoull(bad.front());
            EXPECT_LE(longest, before.size() + (first + 1) * PieceSize) << "the join went on past a bad piece";
        }
    }
    for (const std::string& name : Listing(dir.path()))
        EXPECT_EQ(name.find(".zorvaku"), std::string::npos) << name << " is left";
    EXPECT_EQ(std::any_of(onTheWay.begin(), onTheWay.end(),
                  [](const Notice& notice) { return notice.kind == Notice::Kind::ChecksumUnused; }),
        c.toldUnusable);
    if (c.also)
        c.also(*this, error ? &*error : nullptr);
}

const auto NoChange = [](ARestore&) {};

INSTANTIATE_TEST_SUITE_P(Restores, ARestoreCase,
    testing::Values(
        RestoreCase{"the_split_s_own_whole", [](ARestore& r) { WriteFile(r.dir / "x.sha256", r.OwnSums()); }, "out", {},
            Fault::ContentDiffers, {Notice::Kind::Joined, Notice::Kind::Matched}, {}},
        RestoreCase{"the_split_s_own_one_bit_flipped",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha256", r.OwnSums());
                r.Flip(3);
            },
            "out", {"3x"}, Fault::ContentDiffers, {},
            [](ARestore&, const OperationError* error) {
                ASSERT_TRUE(error);
                EXPECT_TRUE(error->undone());
                EXPECT_EQ(BaseName(error->mismatches().front().checksums), "x.sha256");
                EXPECT_EQ(error->mismatches().front().algorithm, "sha256");
            }},
        RestoreCase{"two_pieces_flipped_both_named",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha256", r.OwnSums());
                r.Flip(1);
                r.Flip(4, 999999);
            },
            "out", {"1x", "4x"}, Fault::ContentDiffers, {}, {}},
        RestoreCase{"a_download_page_s_sums_of_the_pieces",
            [](ARestore& r) {
                std::string sums = Abc256 + "  other.iso\n";
                for (const std::string& piece : r.pieces)
                    sums += Digest(ReadFile(piece)) + "  " + BaseName(piece) + "\n";
                WriteFile(r.dir / "SHA256SUMS", sums);
                r.Flip(5, 7);
            },
            "out", {"5x"}, Fault::ContentDiffers, {}, {}},
        RestoreCase{"the_first_piece_flipped_joined_onto_itself",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha256", r.OwnSums());
                r.Flip(0);
            },
            "0x", {"0x"}, Fault::ContentDiffers, {}, {}},
        RestoreCase{"onto_the_first_piece_itself", [](ARestore& r) { WriteFile(r.dir / "x.sha256", r.OwnSums()); }, "0x",
            {}, Fault::ContentDiffers, {Notice::Kind::Joined, Notice::Kind::Matched}, {}},
        RestoreCase{"the_whole_file_s_line_alone_flipped",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha256", Digest(r.whole) + "  x\n");
                r.Flip(2);
            },
            "out", {"out"}, Fault::ContentDiffers, {},
            [](ARestore&, const OperationError* error) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->mismatches().front().before, 0u);
            }},
        RestoreCase{"onto_a_file_that_held_other_bytes",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha256", r.OwnSums());
                WriteFile(r.dir / "out", "junk!");
            },
            "out", {"out"}, Fault::ContentDiffers, {},
            [](ARestore&, const OperationError* error) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->mismatches().front().before, 5u);
                EXPECT_TRUE(error->mismatches().front().joinedAlone);
            }},
        RestoreCase{"run_twice",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha256", r.OwnSums());
                std::vector<std::string> slots = r.pieces;
                JoinAndTell(slots, r.dir / "out", Broken::Refuse);
            },
            "out", {"out"}, Fault::ContentDiffers, {}, {}},
        RestoreCase{"two_checksum_files_that_disagree",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha256", r.OwnSums());
                WriteFile(r.dir / "SHA256SUMS", std::string(64, 'b') + "  2x\n");
            },
            "out", {"2x"}, Fault::ChecksumsDisagree, {}, {}},
        RestoreCase{"sha512_right_and_sha256_wrong",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha512", r.OwnSums(HashAlgorithm::Sha512));
                r.Flip(2);
                WriteFile(r.dir / "x.sha256", r.OwnSums());  // of the flipped piece: the two disagree on 2x
                r.Flip(2);
            },
            "out", {"2x"}, Fault::ContentDiffers, {},
            [](ARestore& r, const OperationError* error) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->mismatches().front().checksums, r.dir / "x.sha256");
                EXPECT_EQ(error->mismatches().front().agreeing, r.dir / "x.sha512");
            }},
        RestoreCase{"the_whole_s_sha512_right_and_sha256_wrong",
            [](ARestore& r) {
                WriteFile(r.dir / "x.sha512", Digest(r.whole, HashAlgorithm::Sha512) + "  x\n");
                WriteFile(r.dir / "x.sha256", Digest(r.whole + "!") + "  x\n");
            },
            "out", {"out"}, Fault::ContentDiffers, {},
            [](ARestore& r, const OperationError* error) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->mismatches().front().checksums, r.dir / "x.sha256");
                EXPECT_EQ(error->mismatches().front().agreeing, r.dir / "x.sha512");
                const InLanguage english("en");
                EXPECT_NE(ErrorText(*error).find("matches “" + r.dir / "x.sha512" + "” but not its sha256 in “"
                              + r.dir / "x.sha256" + "”: the checksum files disagree"),
                    std::string::npos)
                    << ErrorText(*error);
            }},
        RestoreCase{"the_checksum_file_listed_with_the_pieces",
            [](ARestore& r) { WriteFile(r.dir / "listed.sha256", r.OwnSums()); }, "out", {}, Fault::ContentDiffers,
            {Notice::Kind::Joined, Notice::Kind::Matched}, {}},
        RestoreCase{"a_link_as_checksum_file_is_told_and_not_followed",
            [](ARestore& r) {
                WriteFile(r.dir / "target", std::string(64, 'f') + "  1x\n");
                ::symlink("target", (r.dir / "x.sha256").c_str());
            },
            "out", {}, Fault::ContentDiffers, {Notice::Kind::Joined}, {}, true}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.what); });

// The window's join of a set that fails the restore check: joined as
// listed, as the user asked, each piece checked but not the whole, which it
// cannot be, and its outcome says it is not the file; the command refuses
// the same set before writing anything.
TEST_F(ARestore, ASetThatFailsTheRestoreCheckIsJoinedAsListedAndSaidSoOrRefused)
{
    WriteFile(dir / "x.sha256", OwnSums());
    std::vector<std::string> slots{pieces[0], pieces[2]};
    const auto refused = FailureOf([&] { JoinAndTell(slots, dir / "out", Broken::Refuse); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->fault(), Fault::NotWhole);
    EXPECT_FALSE(Exists(dir / "out"));

    const Outcome outcome = JoinAndTell(slots, dir / "out", Broken::JoinAsListed);
    ASSERT_EQ(outcome.size(), 2u);
    EXPECT_EQ(outcome[0].kind, Notice::Kind::JoinedAsListed);
    EXPECT_EQ(outcome[1].kind, Notice::Kind::Matched);
    EXPECT_TRUE(ReadFile(dir / "out") == ReadFile(pieces[0]) + ReadFile(pieces[2]));
    const InLanguage english("en");
    EXPECT_EQ(NoticeText(outcome[0]), "Joined 2 files onto “" + dir / "out" + "” as listed: not the restored file (“1x” is missing)");
}

// --check reads every piece against its own digest, on both cores, and
// names every one that differs; one file against its own checksum file;
// files of which no checksum file speaks are not taken as checked.
TEST_F(ARestore, ACheckNamesEveryPieceThatDiffers)
{
    const auto kinds = [](const Outcome& outcome) {
        std::vector<Notice::Kind> told;
        for (const Notice& notice : outcome)
            told.push_back(notice.kind);
        return told;
    };
    EXPECT_EQ(kinds(CheckAndTell(pieces)), (std::vector{Notice::Kind::PiecesWhole, Notice::Kind::ContentUnchecked}));
    WriteFile(dir / "x.sha256", OwnSums());
    EXPECT_EQ(kinds(CheckAndTell(pieces)), (std::vector{Notice::Kind::PiecesWhole, Notice::Kind::Matched}));
    Flip(1);
    Flip(4);
    std::vector<std::string> shellOrder{pieces[4], pieces[1], pieces[0], dir / "x.sha256", pieces[5], pieces[3],
        pieces[2]};
    const auto error = FailureOf([&] { CheckAndTell(shellOrder); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fault(), Fault::ContentDiffers);
    ASSERT_EQ(error->mismatches().size(), 2u);
    EXPECT_EQ(error->mismatches()[0].file, pieces[1]);
    EXPECT_EQ(error->mismatches()[1].file, pieces[4]);

    // One file, against its own checksum file; another splitter's pieces,
    // each against its line, every one of them listed.
    WriteFile(dir / "x", whole);
    EXPECT_EQ(kinds(CheckAndTell({dir / "x"})), std::vector{Notice::Kind::Matched});
    WriteFile(dir / "x.001", "one");
    WriteFile(dir / "x.002", "two");
    const auto nothing = FailureOf([&] { CheckAndTell({dir / "x.001", dir / "x.002"}); });
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->fault(), Fault::NothingToCheck);
    WriteFile(dir / "SHA256SUMS", Digest("one") + "  x.001\n" + Digest("two") + "  x.002\n");
    EXPECT_EQ(kinds(CheckAndTell({dir / "x.001", dir / "x.002"})), std::vector{Notice::Kind::Matched});
}

// The window's list: its strip names the checksum file found and its
// algorithm, its join says as it starts which file it compares with, and
// then that the bytes matched, or fails saying they did not, nothing of it
// left and no join told.
TEST(ChecksumTest, TheWindowsJoinSaysMatchOrMismatch)
{
    TempDir dir;
    const std::string whole = Pattern(1'500'000);
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "a bit flipped" : "whole");
        std::string second = whole.substr(1'000'000);
        if (flipped)
            second[1234] ^= 1;
        WriteFile(dir / "0data.bin", whole.substr(0, 1'000'000));
        WriteFile(dir / "1data.bin", second);
        WriteFile(dir / "data.bin.sha256", Digest(whole, HashAlgorithm::Sha256) + "  data.bin\n");
        JoinList list;
        AddFile(list, dir / "0data.bin");
        AddFile(list, dir / "1data.bin");
        EXPECT_NE(ListCheckText(list).find("data.bin.sha256」があります（sha256）"), std::string::npos) << ListCheckText(list);

        std::vector<Notice::Kind> told;
        std::string started;
        const auto failure = FailureOf([&] {
            const Outcome outcome = JoinListed(list, dir / "out.bin", {}, [&](const Notice& notice) {
                told.push_back(notice.kind);
                if (notice.kind == Notice::Kind::Starting)
                    started = NoticeText(notice);
            });
            for (const Notice& notice : outcome)
                told.push_back(notice.kind);
        });
        EXPECT_EQ(started, "2 個のファイル（1,500,000 バイト）を「" + dir / "out.bin" + "」に結合し、内容を「" + dir / "data.bin.sha256"
                + "」と照らし合わせています…");
        if (flipped) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->fault(), Fault::ContentDiffers);
            EXPECT_EQ(failure->record(), dir / "data.bin.sha256");
            EXPECT_EQ(told, std::vector<Notice::Kind>{Notice::Kind::Starting});
            EXPECT_FALSE(Exists(dir / "out.bin"));
        } else {
            EXPECT_FALSE(failure);
            EXPECT_EQ(told, (std::vector<Notice::Kind>{Notice::Kind::Starting, Notice::Kind::Joined, Notice::Kind::Matched}));
            EXPECT_EQ(FileSize(dir / "out.bin"), whole.size());
            ::unlink((dir / "out.bin").c_str());
        }
    }
}

// The strip says the fault first: a checksum file passed over is named
// before the count of the pieces, which are whole, so that a strip too short
// for both still names the file that is wrong; one found follows the count.
TEST(ChecksumTest, TheListsCheckNamesAChecksumFilePassedOverFirst)
{
    TempDir dir;
    WriteFile(dir / "0data.bin", Pattern(1'000'000));
    WriteFile(dir / "1data.bin", "end");
    JoinList list;
    AddFile(list, dir / "0data.bin");
    AddFile(list, dir / "1data.bin");
    const std::string whole = "「0data.bin」～「1data.bin」: 分割ファイル 2 個、1,000,003 バイト。番号順にそろっています";
    WriteFile(dir / "data.bin.sha256", "not a checksum\n");
    EXPECT_EQ(ListCheckText(list), "チェックサムファイル「" + dir / "data.bin.sha256" + "」は形式が正しくないため、使いません。" + whole);
    WriteFile(dir / "data.bin.sha256", Digest(Pattern(1'000'000) + "end", HashAlgorithm::Sha256) + "  data.bin\n");
    EXPECT_EQ(ListCheckText(list), whole + "。チェックサムファイル「" + dir / "data.bin.sha256" + "」があります（sha256）。内容もこれと照らし合わせます");
}

}  // namespace

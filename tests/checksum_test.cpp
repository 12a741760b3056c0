#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "fileops/checks/checksum.h"
#include "fileops/join.h"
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

std::string Digest(const std::string& bytes, HashAlgorithm algorithm)
{
    ContentHash hash(algorithm);
    hash.Add(bytes);
    return hash.HexDigest();
}

// The digests are OpenSSL's, of the known answers.
TEST(ChecksumTest, HashesGiveTheKnownDigests)
{
    EXPECT_EQ(Digest("abc", HashAlgorithm::Sha256), Abc256);
    EXPECT_EQ(Digest("abc", HashAlgorithm::Sha512), Abc512);
    EXPECT_EQ(Digest("abc", HashAlgorithm::Md5), AbcMd5);
    ContentHash parts(HashAlgorithm::Sha256);
    parts.Add(std::string("a"));
    parts.Add(std::string("bc"));
    EXPECT_EQ(parts.HexDigest(), Abc256);
}

struct TextCase {
    const char* what;
    std::string text;
    HashAlgorithm algorithm;
    bool listing;  // SHA256SUMS and the like, not NAME.sha256
    ChecksumFile::State state;
    ChecksumFile::Why why;  // when Ignored
};

TEST(ChecksumTest, ReadsTheFormatsTheChecksumToolsWriteAndTrustsNothingElse)
{
    using State = ChecksumFile::State;
    using Why = ChecksumFile::Why;
    const auto sha256 = HashAlgorithm::Sha256;
    const std::vector<TextCase> cases = {
        {"sha256sum's text mode", Abc256 + "  data.bin\n", sha256, false, State::Found, {}},
        {"binary mode", Abc256 + " *data.bin\n", sha256, false, State::Found, {}},
        {"./ before the name", Abc256 + "  ./data.bin\n", sha256, false, State::Found, {}},
        {"capitals, CRLF, no last newline", Upper(Abc256) + "  data.bin\r\n", sha256, false, State::Found, {}},
        {"a digest alone names the file the checksum file is named after", Abc256 + "\n", sha256, false, State::Found, {}},
        {"sha512sum's", Abc512 + "  data.bin\n", HashAlgorithm::Sha512, false, State::Found, {}},
        {"md5sum's", AbcMd5 + "  data.bin\n", HashAlgorithm::Md5, false, State::Found, {}},
        {"a listing names it among others", "0000000000000000000000000000000000000000000000000000000000000000  a.iso\n"
                                                + Abc256 + "  data.bin\n",
            sha256, true, State::Found, {}},
        {"a listing names it twice alike", Abc256 + "  data.bin\n" + Abc256 + " *data.bin\n", sha256, true, State::Found, {}},
        {"a listing that does not name it is none of its business", Abc256 + "  other.bin\n", sha256, true, State::None, {}},
        {"NAME.sha256 naming another file", Abc256 + "  other.bin\n", sha256, false, State::Ignored, Why::OtherFiles},
        // A file of the same name in another folder is another file.
        {"a listing naming one in a folder", Abc256 + "  sub/data.bin\n", sha256, true, State::None, {}},
        {"NAME.sha256 naming one in a folder", Abc256 + "  sub/data.bin\n", sha256, false, State::Ignored, Why::OtherFiles},
        {"NAME.sha256 naming it and another", Abc256 + "  data.bin\n" + Abc256 + "  x\n", sha256, false, State::Ignored,
            Why::OtherFiles},
        {"a listing giving it two digests", Abc256 + "  data.bin\n" + std::string(64, 'a') + "  data.bin\n", sha256, true,
            State::Ignored, Why::Malformed},
        {"a digest one digit short", Abc256.substr(1) + "  data.bin\n", sha256, false, State::Ignored, Why::Malformed},
        {"a sha512 digest in a sha256 file", Abc512 + "  data.bin\n", sha256, false, State::Ignored, Why::Malformed},
        {"not hexadecimal", std::string(63, 'a') + "g  data.bin\n", sha256, false, State::Ignored, Why::Malformed},
        {"one space only", Abc256 + " data.bin\n", sha256, false, State::Ignored, Why::Malformed},
        {"a bad line among good ones in a listing", Abc256 + "  data.bin\nhello\n", sha256, true, State::Ignored,
            Why::Malformed},
        {"empty", "", sha256, false, State::Ignored, Why::Malformed},
        {"a digest alone in a listing", Abc256 + "\n", sha256, true, State::Ignored, Why::Malformed},
        {"an escape that is none", "\\" + Abc256 + "  data\\x.bin\n", sha256, false, State::Ignored, Why::Malformed},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ChecksumFile read = ReadChecksumText(c.text, c.algorithm, "data.bin", c.listing);
        EXPECT_EQ(read.state, c.state);
        if (c.state == State::Found) {
            EXPECT_EQ(read.digest, Digest("abc", c.algorithm));
        }
        if (c.state == State::Ignored) {
            EXPECT_EQ(read.why, c.why);
        }
    }
    // A name with a backslash or a newline, as sha256sum escapes it.
    const ChecksumFile escaped = ReadChecksumText("\\" + Abc256 + "  a\\\\b\\nc\n", HashAlgorithm::Sha256, "a\\b\nc", false);
    EXPECT_EQ(escaped.state, State::Found);
}

// Which checksum file beside the pieces is read, and which are not trusted.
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
    EXPECT_EQ(found.digest, Abc256);

    // With nothing trusted, the first one there is named with its reason.
    ::unlink((at + "SHA256SUMS").c_str());
    ::unlink((at + "data.bin.md5").c_str());
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.state, State::Ignored);
    EXPECT_EQ(found.why, Why::Malformed);
    EXPECT_EQ(found.path, at + "data.bin.sha256");

    // A FIFO is never read (it would hang the program), a huge file neither.
    ::unlink((at + "data.bin.sha256").c_str());
    ASSERT_EQ(::mkfifo((at + "data.bin.sha256").c_str(), 0600), 0);
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.state, State::Ignored);
    EXPECT_EQ(found.why, Why::NotRegular);
    WriteFile(at + "data.bin.sha512", Abc512 + "  data.bin\n" + std::string(ChecksumFileLimit, '\n'));
    found = FindChecksum(at, "data.bin");
    EXPECT_EQ(found.why, Why::TooLarge);
    EXPECT_EQ(found.path, at + "data.bin.sha512");
}

// The join hands the watch every byte of the content, the output's own
// first when it was the first piece, so that its digest is the restored
// file's with no second read.
TEST(ChecksumTest, AJoinHashesTheBytesAsTheyAreJoined)
{
    TempDir dir;
    const std::string whole = Pattern(2'500'000);
    const std::vector<std::string> pieces = {whole.substr(0, 1'000'000), whole.substr(1'000'000, 1'000'000),
        whole.substr(2'000'000)};
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        paths.push_back(dir.path() + "/" + std::to_string(k) + "data.bin");
        WriteFile(paths.back(), pieces[k]);
    }
    const std::string expected = Digest(whole, HashAlgorithm::Sha256);
    EXPECT_EQ(DigestOfFiles(paths, HashAlgorithm::Sha256, Operation::Check), expected);

    for (const bool ontoFirst : {false, true}) {
        SCOPED_TRACE(ontoFirst ? "onto piece 0" : "onto a new file");
        const std::string output = ontoFirst ? paths[0] : dir.path() + "/data.bin";
        std::vector<std::string> slots = paths;
        ContentHash hash(HashAlgorithm::Sha256);
        ContentWatch watch{ontoFirst, [&hash](std::span<const char> bytes) { hash.Add(bytes); }};
        JoinFiles(slots, output, {}, {}, watch);
        EXPECT_EQ(ReadFile(output), whole);
        EXPECT_EQ(hash.HexDigest(), expected);
    }
}

// The window's list: its strip names the checksum file found and its
// algorithm, its join says as it starts which file it compares with, and
// then that the bytes matched, or fails saying they did not, with the
// output kept.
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
            JoinListed(list, dir / "out.bin", {}, [&](const Notice& notice) {
                told.push_back(notice.kind);
                if (notice.kind == Notice::Kind::Starting)
                    started = NoticeText(notice);
            });
        });
        EXPECT_EQ(started, "2 個のファイル（1,500,000 バイト）を「" + dir / "out.bin" + "」に結合し、内容を「" + dir / "data.bin.sha256"
                + "」と照らし合わせています…");
        EXPECT_EQ(FileSize(dir / "out.bin"), whole.size());
        if (flipped) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->fault(), Fault::ContentDiffers);
            EXPECT_EQ(failure->record(), dir / "data.bin.sha256");
            EXPECT_EQ(failure->algorithm(), "sha256");
            EXPECT_EQ(told, (std::vector<Notice::Kind>{Notice::Kind::Starting, Notice::Kind::Joined}));
        } else {
            EXPECT_FALSE(failure);
            EXPECT_EQ(told, (std::vector<Notice::Kind>{Notice::Kind::Starting, Notice::Kind::Joined, Notice::Kind::Matched}));
        }
        ::unlink((dir / "out.bin").c_str());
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

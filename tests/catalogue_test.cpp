/*
 * Tests how the catalogue language is chosen: CatalogueFor gets a lookup for environment variables
 * and one for available catalogues, both answered from a table, so the real environment plays no
 * part. It also tests that English fills its own sentences and plural forms and that the originals
 * return once an InLanguage scope ends. Finally it makes every kind of core text under the
 * pseudo-language "qps" and checks that OutsideCatalogue finds nothing of any of them outside the
 * markers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

#include "command/commandline.h"
#include "command/withoutwindow.h"
#include "fileops/checks/checksum.h"
#include "fileops/checks/pieces.h"
#include "fileops/words/catalogue.h"
#include "fileops/words/notice.h"
#include "fileops/words/operationerror.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// The language of the texts, chosen from the environment as Qt's QLocale
// and gettext read it, whether or not the locale is generated: the
// originals under Japanese, C, POSIX or no locale; a language's own
// catalogue where there is one; English for any other.
struct Environment {
    // Becomes the test's name once every character that is not a letter or digit becomes '_', so
    // titles must stay unique after that change.
    const char* title;
    // Only these variables count as set; any other name reads as unset.
    std::map<std::string, std::string> variables;
    // The languages that have a catalogue in this case.
    std::set<std::string> catalogues;
    // The expected result, where "" means the originals are used.
    const char* chosen;
};

const Environment Environments[] = {
    {"no locale at all", {}, {"en"}, ""},
    {"C", {{"LANG", "C"}}, {"en"}, ""},
    {"POSIX", {{"LC_ALL", "POSIX"}}, {"en"}, ""},
    {"C with UTF-8", {{"LANG", "C.UTF-8"}}, {"en"}, ""},
    {"Japanese", {{"LANG", "ja_JP.UTF-8"}}, {"en"}, ""},
    {"English", {{"LANG", "en_US.UTF-8"}}, {"en"}, "en"},
    {"English of another country, no codeset", {{"LANG", "en_GB"}}, {"en"}, "en"},
    {"a language with no catalogue reads English", {{"LANG", "de_DE.UTF-8"}}, {"en"}, "en"},
    {"a language with a catalogue of its own", {{"LANG", "de_DE.UTF-8@euro"}}, {"en", "de"}, "de"},
    {"the country's catalogue before the language's", {{"LANG", "pt_BR.UTF-8"}}, {"en", "pt", "pt_BR"}, "pt_BR"},
    {"the language's where the country has none", {{"LANG", "pt_BR.UTF-8"}}, {"en", "pt"}, "pt"},
    {"LC_ALL before LANG", {{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"en"}, ""},
    {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, {"en"}, "en"},
    {"an empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, {"en"}, "en"},
    // gettext reads LANGUAGE only where the locale is not C.
    {"LANGUAGE under C", {{"LANG", "C"}, {"LANGUAGE", "en"}}, {"en"}, ""},
    {"LANGUAGE before the locale", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja:en"}}, {"en"}, ""},
    {"LANGUAGE's first with a catalogue", {{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:de:en"}}, {"en", "de"}, "de"},
    {"LANGUAGE with no catalogue reads English", {{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr"}}, {"en"}, "en"},
    {"an empty LANGUAGE counts as unset", {{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", ""}}, {"en"}, ""},
};

// Takes each Environment of the table as its parameter.
class ChosenLanguage : public testing::TestWithParam<Environment> {};

TEST_P(ChosenLanguage, FollowsTheEnvironment)
{
    const Environment& environment = GetParam();
    // The first lambda returns nullptr for an unset variable, like getenv. The second answers
    // whether a catalogue exists from the table's set alone.
    const std::string chosen = CatalogueFor(
        [&](const char* name) -> const char* {
            const auto value = environment.variables.find(name);
            // The pointer refers into the table's map, which outlives the call.
            return value == environment.variables.end() ? nullptr : value->second.c_str();
        },
        [&](const std::string& language) { return environment.catalogues.count(language) > 0; });
    EXPECT_EQ(chosen, environment.chosen);
}

// gtest test names may hold only letters, digits and underscores, and it rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Environments, ChosenLanguage, testing::ValuesIn(Environments),
    [](const testing::TestParamInfo<Environment>& info) {
        std::string name = info.param.title;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// English puts the names and numbers where its sentences want them, counts
// in its own plural forms, and the originals come back byte for byte.
TEST(Catalogue, EnglishFillsItsOwnSentences)
{
    // With SetUndone and one not-put-back path with error 0, the English text below gains its "put
    // back" sentence and its "left as it is" sentence.
    OperationError failed(Operation::Join, Action::Read, "/d/b.bin", EIO);
    failed.SetUndone();
    failed.AddNotPutBack("/d/out", 0);
    RestoreCheck whole{RestoreCheck::Kind::Whole, "0x", "2x", {}, {}, 3, 2500000};
    const auto joined = [](std::uint64_t files, std::uint64_t bytes) {
        return NoticeText({Notice::Kind::Joined, Operation::Join, "/d/out", files, {}, bytes});
    };
    {
        // English holds only inside this block; the checks after it get the originals again.
        const InLanguage english("en");
        EXPECT_EQ(ErrorText(failed), "Cannot join: cannot read “/d/b.bin” (input/output error). The joined file was put "
                                     "back as it was before that file. “/d/out” was left as it is, since another "
                                     "program wrote to it too");
        // One file and one byte take the singular; 1,500 bytes shows a thousands separator.
        EXPECT_EQ(joined(1, 1), "Joined 1 file (1 byte) onto “/d/out”");
        EXPECT_EQ(joined(2, 1500), "Joined 2 files (1,500 bytes) onto “/d/out”");
        EXPECT_EQ(RestoreText(whole), "Whole and in order: 3 pieces, 2,500,000 bytes, “0x” to “2x”");
        // rfind with position 0 returns 0 only when the text starts with the prefix.
        EXPECT_EQ(UsageText().rfind("Usage: zorvaku", 0), 0u);
    }
    EXPECT_EQ(ErrorText(failed), "結合できません: 「/d/b.bin」を読み込めません（入出力エラーです）。結合後のファイルは、"
                                 "結合しかけたファイルの分を取り除いて元に戻しました。「/d/out」には他のプログラムが"
                                 "書き込んだ分もあるため、そのままにしました");
    EXPECT_EQ(joined(2, 1500), "2 個のファイル（1,500 バイト）を「/d/out」に結合しました");
}

// Every text the core makes goes through the catalogue: made in the
// pseudo-language, nothing of it lies outside the markers. Each kind of
// error, notice and check, with every part an error may carry.
TEST(Catalogue, EveryTextOfTheCoreGoesThroughTheCatalogue)
{
    // Every operation is combined with every action, fault, evidence kind and notice kind, each
    // text is collected, and all are checked at the end.
    const InLanguage pseudo("qps");
    std::vector<std::string> texts{UsageText(), SystemReason(EIO), SystemReason(EHWPOISON)};
    for (const Operation operation :
        {Operation::Join, Operation::Split, Operation::Add, Operation::Browse, Operation::Check}) {
        for (const Action action : {Action::Open, Action::Create, Action::Read, Action::Write, Action::Close,
                 Action::Sync, Action::Remove, Action::Add}) {
            OperationError error(operation, action, "/d/x", ENOSPC);
            error.SetUndone();
            error.AddNotPutBack("/d/y", EACCES);
            error.AddNotPutBack("/d/z", 0);
            error.SetJoined({"/d/a", "/d/b"}, "/d/c");
            texts.push_back(ErrorText(error));
            texts.push_back(CancelText(error));
        }
        for (const Fault fault : {Fault::EmptyName, Fault::NotRegular, Fault::PieceExists, Fault::OutputIsSource,
                 Fault::Shrank, Fault::Stopped, Fault::Interrupted, Fault::RecordUnreadable, Fault::Busy,
                 Fault::NoMemory, Fault::Unexpected, Fault::ContentDiffers, Fault::ChecksumsDisagree, Fault::NotWhole,
                 Fault::NothingToCheck}) {
            for (const Evidence::Kind kind : {Evidence::Kind::None, Evidence::Kind::Differs, Evidence::Kind::NotAFile,
                     Evidence::Kind::Empty, Evidence::Kind::Unreadable, Evidence::Kind::Renewed}) {
                for (const std::string& record : {std::string(), std::string("/d/.x.zorvaku-join")}) {
                    // An error with no record is made with a count of 1, one with a record with a
                    // count of 7, so both forms are covered.
                    OperationError error(operation, Action::Open, "/d/x", fault, record, record.empty() ? 1 : 7);
                    error.SetRestore({RestoreCheck::Kind::Missing, "", "", "3x", "", 0, 0, 0, 0});
                    if (fault == Fault::ContentDiffers || fault == Fault::ChecksumsDisagree)
                        error.AddMismatch({"/d/3x", "/d/x.sha256", "sha256", "/d/x.sha512"});
                    // Each evidence is made twice: with "/d/e" as its path (Renewed gets none) and
                    // with "far".
                    error.SetEvidence({kind, kind == Evidence::Kind::Renewed ? "" : "/d/e", 3, EIO});
                    texts.push_back(ErrorText(error));
                    error.SetEvidence({kind, "far", 3, EIO});
                    texts.push_back(ErrorText(error));
                }
            }
        }
        for (const Notice::Kind kind : {Notice::Kind::Watching, Notice::Kind::NoRecord, Notice::Kind::TookBack,
                 Notice::Kind::Joined, Notice::Kind::NothingJoined, Notice::Kind::Split, Notice::Kind::Matched,
                 Notice::Kind::JoinedAsListed, Notice::Kind::ChecksumUnused, Notice::Kind::NoChecksumFile,
                 Notice::Kind::ChecksumWritten, Notice::Kind::PiecesWhole, Notice::Kind::ContentUnchecked,
                 Notice::Kind::Starting}) {
            for (const int err : {EEXIST, EACCES}) {
                Notice notice{kind, operation, "/d/x", 2, "/d/.x.zorvaku-join", 5, 1};
                notice.restore = {RestoreCheck::Kind::Missing, "", "", "3x", "", 0, 0, 0, 0};
                notice.checksum = {ChecksumFile::State::Ignored, "/d/x.sha256", HashAlgorithm::Sha256, {},
                    ChecksumFile::Why::Malformed, 0};
                notice.err = err;
                texts.push_back(NoticeText(notice));
                // The same notice is made again with no checksum path and no record, so the texts
                // that leave out those parts are covered too.
                notice.checksum.path.clear();
                notice.record.clear();
                texts.push_back(NoticeText(notice));
            }
        }
        // A content check's mismatches, of a piece and of the whole, more
        // than are shown, the join taken back.
        OperationError differs(operation, Action::Read, "/d/3x", Fault::ContentDiffers, "/d/x.sha256");
        // MismatchesShown + 1 mismatches, one more than are shown, so the text for the ones left
        // unshown is made.
        for (std::size_t i = 0; i <= MismatchesShown; ++i)
            differs.AddMismatch({"/d/3x", "/d/x.sha256", "sha256"});
        // Four whole-file mismatches, with 0 or 4 bytes before and joined alone or not.
        for (const bool joinedAlone : {false, true}) {
            for (const std::uint64_t before : {0, 4})
                differs.AddMismatch({"/d/out", "/d/x.sha256", "sha256", "", true, "x", before, joinedAlone});
        }
        differs.SetUndone();
        texts.push_back(ErrorText(differs));
        OperationError few(operation, Action::Read, "/d/out", Fault::ContentDiffers, "/d/x.sha256");
        for (const bool joinedAlone : {false, true})
            few.AddMismatch({"/d/out", "/d/x.sha256", "sha256", "", true, "x", 4, joinedAlone});
        few.AddMismatch({"/d/out", "/d/x.sha256", "sha256", "", true, "x", 0, false});
        texts.push_back(ErrorText(few));
    }
    // Two more refusals than RefusedShown, so the text for the unshown ones appears.
    std::vector<OperationError> refused(RefusedShown + 2, OperationError(Operation::Add, Action::Add, "/d/x", ENOENT));
    texts.push_back(RefusedText(refused));
    using Kind = RestoreCheck::Kind;
    for (const Kind kind : {Kind::Original, Kind::Stranger, Kind::Interrupted, Kind::IsOutput, Kind::OutOfOrder,
             Kind::Twice, Kind::Missing, Kind::WrongSize, Kind::Extra, Kind::Unreadable, Kind::MoreAfter, Kind::Whole}) {
        // Each restore kind passes through the three texts built from a restore check.
        const std::string check = RestoreText({kind, "0x", "9x", "3x", "out", 10, 9000001, 4, EIO});
        texts.push_back(check);
        texts.push_back(AfterPieceOrderText(check));
        texts.push_back(RestoreFaultText({kind, "0x", "9x", "3x", "out", 10, 9000001, 4, EIO}));
    }
    texts.push_back(NoticesText("⟦a⟧", "⟦b⟧"));
    // The content check's, and the work without a window's.
    ChecksumFile checksum{ChecksumFile::State::Found, "/d/x.sha256", HashAlgorithm::Sha256, {{"x", "ab"}}, {}, EIO};
    texts.push_back(ChecksumText(checksum));
    texts.push_back(WithChecksumText(RestoreText({Kind::Whole, "0x", "9x", "", "", 10, 9000001, 0, 0}), ChecksumText(checksum)));
    checksum.state = ChecksumFile::State::Ignored;
    using Why = ChecksumFile::Why;
    for (const Why why : {Why::Malformed, Why::TooLarge, Why::NotRegular, Why::OtherFiles, Why::Unreadable}) {
        checksum.why = why;
        texts.push_back(ChecksumText(checksum));
    }
    using Problem = WorkLine::Problem;
    for (const Problem problem : {Problem::UnknownOption, Problem::TwoWorks, Problem::NoOutput, Problem::NoFiles,
             Problem::OneFile, Problem::ForceAlone, Problem::NoChecksumAlone}) {
        WorkLine line;
        line.want = WorkLine::Want::Bad;
        line.problem = problem;
        line.option = "--x";
        texts.push_back(BadUsageText(line));
    }
    texts.push_back(ProgressLineText(5, 10, std::chrono::seconds(3), "/d/x"));
    // A failing check prints the text it found.
    for (const std::string& text : texts) {
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(OutsideCatalogue(text), "") << text;
    }
}

}  // namespace

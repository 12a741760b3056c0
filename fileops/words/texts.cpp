// Every word the core says to the user, made here and nowhere else: each a
// whole sentence written as the program says it in Japanese, with
// placeholders %1, %2 … for names and numbers, read through the language
// catalogue (see Tr), so that another language can put them in its own
// order. A text that follows another carries its own opening "。".

#include "fileops/words/operationerror.h"

#include "fileops/checks/checksum.h"
#include "fileops/checks/pieces.h"
#include "fileops/words/catalogue.h"
#include "fileops/words/displayname.h"
#include "fileops/words/notice.h"
#include "fileops/system/paths.h"

#include <cerrno>
#include <cstring>

namespace zorvaku {

namespace {

// A file's name as the texts show it: names that are not UTF-8 are shown so
// that they can be read and told apart (see DisplayName).
std::string Shown(const std::string& file)
{
    return DisplayName(file);
}

// The opening of an error: what could not be done.
const char* CannotText(Operation operation)
{
    // Every listed enumerator returns from inside the switch, so the fallback after it is reached
    // only by a value outside them.
    switch (operation) {
    case Operation::Join: return Tr("結合できません: ");
    case Operation::Split: return Tr("分割できません: ");
    case Operation::Add: return Tr("追加できません: ");
    case Operation::Browse: return Tr("移動できません: ");
    case Operation::Check: return Tr("確かめられません: ");
    }
    return Tr("処理できません: ");
}

// What could not be done to file %1, with the reason %2.
const char* ActionText(Action action)
{
    // Each sentence takes the file as %1 and the reason as %2, as filled by the last branch of
    // ErrorText.
    switch (action) {
    case Action::Open: return Tr("「%1」を開けません（%2）");
    case Action::Create: return Tr("「%1」を作れません（%2）");
    case Action::Read: return Tr("「%1」を読み込めません（%2）");
    case Action::Write: return Tr("「%1」に書き込めません（%2）");
    case Action::Close: return Tr("「%1」を閉じられません（%2）");
    case Action::Sync: return Tr("「%1」をディスクに保存できません（%2）");
    case Action::Remove: return Tr("「%1」を削除できません（%2）");
    case Action::Add: return Tr("「%1」を結合リストに入れられません（%2）");
    }
    return Tr("「%1」を扱えません（%2）");
}

// What is missing when there is no name at all, for each operation.
const char* NoNameText(Operation operation)
{
    // Join and Split each have their own sentence; Add, Browse and Check break out to the shared
    // wording about an empty directory name.
    switch (operation) {
    case Operation::Join: return Tr("結合後のファイル名が空です");
    case Operation::Split: return Tr("分割するファイルがありません");
    case Operation::Add:
    case Operation::Browse:
    case Operation::Check: break;
    }
    return Tr("ディレクトリ名が空です");
}

std::string Reason(const OperationError& error)
{
    // The faults listed after EmptyName get whole sentences from ErrorText's own branches. Of
    // these, only a ChecksumsDisagree error with no mismatches is sent here by ErrorText, and it
    // gets the fallback "unknown reason".
    switch (error.fault()) {
    case Fault::System: return SystemReason(error.err());
    case Fault::NotRegular: return Tr("通常のファイルではありません");
    case Fault::PieceExists:
        return Tr("同じ名前のファイルが既にあります。前の分割ファイルを移すか削除してから、もう一度分割してください");
    case Fault::OutputIsSource: return Tr("結合後のファイルそのものです（別の名前で同じファイルを指しています）");
    case Fault::Shrank: return Tr("読んでいる途中で、ほかのプログラムがファイルを短くしました");
    case Fault::Stopped: return Tr("中断の要求がありました");
    case Fault::NoMemory: return Tr("メモリが足りません");
    case Fault::Unexpected: return Tr("予期しないエラーです");
    case Fault::CannotAppend:
        return Tr("ブロックデバイスなど末尾に書き足せない種類のファイルで、書けば先頭から上書きされます");
    case Fault::EmptyName:  // these say more than a reason: see ErrorText
    case Fault::Interrupted:
    case Fault::RecordUnreadable:
    case Fault::Busy:
    case Fault::TakenOver:
    case Fault::ContentDiffers:
    case Fault::ChecksumsDisagree:
    case Fault::NotWhole:
    case Fault::NothingToCheck: break;
    }
    return Tr("不明な理由です");
}

// Fault::Interrupted: what was cut short, what its record says and where it
// lies, what shows that its bytes are not all there is, and that nothing
// was taken back.
std::string EarlierRunText(const OperationError& error)
{
    // Any operation other than Join takes the split wording.
    const bool join = error.operation() == Operation::Join;
    const Evidence& evidence = error.evidence();
    const std::string file = Shown(error.file()), record = Shown(error.record());
    // recorded() means the length before joining for a join and the count of pieces for a split,
    // so TrN takes it as the count that chooses the plural form in the split sentence.
    std::string text = join
        ? Fill(Tr("「%1」への以前の結合が中断されたままです（記録「%2」によれば結合前の長さは %3 バイトです）。"),
              {file, record, std::to_string(error.recorded())})
        : Fill(TrN("「%1」の以前の分割が中断されたままです（記録「%2」によれば%3 個の分割ファイルを作る途中でした）。",
                   static_cast<unsigned long>(error.recorded())),
              {file, record, std::to_string(error.recorded())});
    // evidence.at counts bytes from zero and the text counts from one, so an at of 0 is shown as
    // byte 1.
    const std::string at = std::to_string(evidence.at + 1), evidenceFile = Shown(evidence.file);
    // None and Renewed add no evidence sentence, so the closing sentence follows the record
    // sentence directly.
    switch (evidence.kind) {
    case Evidence::Kind::Differs:
        text += Fill(join ? Tr("「%1」の %2 バイト目から先は、その結合が書いた内容ではありません（ほかのプログラムが書き込んだか、別のファイルです）")
                          : Tr("「%1」の %2 バイト目から先は、その分割が書いた内容ではありません（ほかのプログラムが書き込んだか、別のファイルです）"),
            {evidenceFile, at});
        break;
    case Evidence::Kind::NotAFile:
        text += Fill(Tr("「%1」は通常のファイルではありません"), {evidenceFile});
        break;
    case Evidence::Kind::Empty:
        text += Fill(Tr("「%1」は空のファイルで、その分割が作ったものか確かめられません（分割が空のファイルを作るのは、"
                        "ほかの分割ファイルがすべてそろったあとの最後の一つだけです）"),
            {evidenceFile});
        break;
    case Evidence::Kind::Unreadable:
        text += Fill(Tr("確かめるための「%1」を読めません（%2）"), {evidenceFile, SystemReason(evidence.err)});
        break;
    case Evidence::Kind::None:
    case Evidence::Kind::Renewed: break;
    }
    // A join is never shortened and a split's pieces are never deleted here; the user is asked to
    // check the contents and remove the record.
    return text + (join ? Tr("。確かめられないので、何も切り詰めていません。内容を確かめてから、記録を削除してください")
                        : Tr("。確かめられないので、何も削除していません。内容を確かめてから、記録を削除してください"));
}

// Fault::Busy: who is at work on the file, and where its record lies.
std::string BusyText(const OperationError& error)
{
    const bool join = error.operation() == Operation::Join;
    const std::string file = Shown(error.file()), record = Shown(error.record());
    // For Renewed, evidence.at holds the seconds the other run was watched, not a byte offset. It
    // is both the plural count and %3.
    if (error.evidence().kind == Evidence::Kind::Renewed)
        return Fill(join ? TrN("「%1」の作業の記録「%2」を書いた Zorvaku は、ここからは動いているか確かめられないため %3 秒見守りましたが、"
                               "その間も結合を続けていました。終わるのを待ってから、もう一度行ってください",
                               static_cast<unsigned long>(error.evidence().at))
                         : TrN("「%1」の作業の記録「%2」を書いた Zorvaku は、ここからは動いているか確かめられないため %3 秒見守りましたが、"
                               "その間も分割を続けていました。終わるのを待ってから、もう一度行ってください",
                               static_cast<unsigned long>(error.evidence().at)),
            {file, record, std::to_string(error.evidence().at)});
    // With no record path known, the sentence leaves out the record's name.
    if (error.record().empty())
        return Fill(join ? Tr("「%1」は、ほかの Zorvaku が今結合しているところです。終わるのを待ってから、もう一度行ってください")
                         : Tr("「%1」は、ほかの Zorvaku が今分割しているところです。終わるのを待ってから、もう一度行ってください"),
            {file});
    return Fill(join ? Tr("「%1」は、ほかの Zorvaku が今結合しているところです（記録「%2」）。終わるのを待ってから、もう一度行ってください")
                     : Tr("「%1」は、ほかの Zorvaku が今分割しているところです（記録「%2」）。終わるのを待ってから、もう一度行ってください"),
        {file, record});
}

// Fault::TakenOver: another run took this run's record while this run was
// held up, and this run stopped writing there.
std::string TakenOverText(const OperationError& error)
{
    const std::string file = Shown(error.file()), record = Shown(error.record());
    return Fill(error.operation() == Operation::Join
            ? Tr("「%1」への結合は、この Zorvaku が止まっているあいだに、ほかの Zorvaku が作業の記録「%2」を引き継ぎました。"
                 "この結合はそこで止め、それからは何も書いていません。もう一度結合する前に「%1」の中身を確かめてください")
            : Tr("「%1」の分割は、この Zorvaku が止まっているあいだに、ほかの Zorvaku が作業の記録「%2」を引き継ぎました。"
                 "この分割はそこで止め、それからは分割ファイルを置いていません。もう一度分割する前に分割ファイルを確かめてください"),
        {file, record});
}

// A count of bytes as the texts give it: "1,500,000,000 バイト".
std::string Bytes(std::uint64_t count)
{
    // Grouped gives the commas and TrN takes the count for the plural form. For example,
    // 1500000000 becomes "1,500,000,000 バイト".
    return Fill(TrN("%1 バイト", static_cast<unsigned long>(count)), {Grouped(count)});
}

// A file whose bytes do not match a checksum file's digest: which, what to
// do about it, and why where that can be told.
std::string MismatchText(const Mismatch& mismatch, Operation operation)
{
    // The cases are tried in order. A non-empty agreeing file means two checksum files disagree. A
    // whole-file mismatch gets a Check wording or a join wording, and anything else is one piece
    // that must be sent again.
    const std::string file = Shown(mismatch.file), checksums = Shown(mismatch.checksums);
    if (!mismatch.agreeing.empty())
        return Fill(Tr("「%1」は「%2」とは一致しますが、「%3」にある %4 とは違います。チェックサムファイル同士が食い違っています"),
            {file, Shown(mismatch.agreeing), checksums, mismatch.algorithm});
    if (mismatch.whole && operation == Operation::Check)
        return Fill(Tr("確かめた「%1」の内容が、「%2」にある %3 と一致しません（どれかのファイルが、送られたときと違います）"),
            {file, checksums, mismatch.algorithm});
    if (mismatch.whole) {
        std::string text = Fill(Tr("「%1」の内容は、「%2」にある「%3」の %4 と一致しません"),
            {file, checksums, Shown(mismatch.restored), mismatch.algorithm});
        // When the output held bytes before the join, joinedAlone tells whether the joined part
        // alone matches. The first wording opens with "。" and the second attaches in parentheses,
        // so no stop is needed.
        if (mismatch.before > 0)
            text += mismatch.joinedAlone
                ? Fill(Tr("。「%1」には結合の前から %2あったためです（結合した分だけなら一致します）"), {file, Bytes(mismatch.before)})
                : Fill(Tr("（「%1」には結合の前から %2ありましたが、結合した分だけでも一致しません）"), {file, Bytes(mismatch.before)});
        return text;
    }
    return Fill(Tr("「%1」は送られたときの分割ファイルではありません（「%2」にある %3 と違います）。もう一度送ってもらってください"),
        {file, checksums, mismatch.algorithm});
}

// Fault::ContentDiffers: each file that does not match, the first
// MismatchesShown of them, then how many more there are.
std::string MismatchesText(const OperationError& error)
{
    std::string text;
    const auto& mismatches = error.mismatches();
    // The first sentence is taken as it is. Each later one is joined through the "%1。%2" text, so
    // a language can choose its own separator. An empty list gives an empty text.
    for (std::size_t i = 0; i < mismatches.size() && i < MismatchesShown; ++i)
        text = i == 0 ? MismatchText(mismatches[i], error.operation())
                      : Fill(Tr("%1。%2"), {text, MismatchText(mismatches[i], error.operation())});
    // If MismatchesShown were 3, five mismatches would give three sentences and then a count of 2
    // more.
    if (mismatches.size() > MismatchesShown) {
        const std::size_t more = mismatches.size() - MismatchesShown;
        text += Fill(TrN("。ほかに %1 個のファイルも、送られたときと違います", more), {Grouped(more)});
    }
    return text;
}

}  // namespace

// This gives the short form of a problem, without the advice RestoreText adds, for use inside
// another sentence (as in the JoinedAsListed notice). The kinds that break out use RestoreText's
// wording as it is.
std::string RestoreFaultText(const RestoreCheck& check)
{
    using Kind = RestoreCheck::Kind;
    const std::string name = Shown(check.name), other = Shown(check.other);
    switch (check.kind) {
    case Kind::Original: return Fill(Tr("「%1」は分割する前のファイルです"), {name});
    case Kind::Stranger: return Fill(Tr("「%1」は「%2」の分割ファイルではありません"), {name, other});
    case Kind::IsOutput: return Fill(Tr("「%1」は結合後のファイルそのものです"), {name});
    case Kind::OutOfOrder: return Fill(Tr("「%1」が「%2」より前に並んでいます"), {name, other});
    case Kind::Twice: return Fill(Tr("「%1」が二度並んでいます"), {name});
    case Kind::Missing: return Fill(Tr("「%1」がありません"), {name});
    case Kind::WrongSize: return Fill(Tr("「%1」は %2です"), {name, Bytes(check.bytes)});
    case Kind::Extra: return Fill(Tr("「%1」から先は、分割では作られない空のファイルです"), {name});
    case Kind::MoreAfter: return Fill(Tr("「%1」もありますが、リストに入っていません"), {name});
    case Kind::Unreadable:
    case Kind::NotPieces:
    case Kind::Interrupted:
    case Kind::Whole: break;
    }
    return RestoreText(check);
}

std::string ErrorText(const OperationError& error)
{
    // NotWhole and NothingToCheck return whole sentences with no "cannot" opening. For a join, the
    // restore text is wrapped with "nothing joined" and the --force hint; for other operations it
    // stands alone.
    if (error.fault() == Fault::NotWhole)
        return error.operation() == Operation::Join
            ? Fill(Tr("何も結合していません。%1（このまま結合するには --force を付けます）"), {RestoreText(error.restore())})
            : RestoreText(error.restore());
    if (error.fault() == Fault::NothingToCheck) {
        // Only the base name is shown. A recorded() of 1 picks the no-checksum-file sentence; any
        // other value picks the sentence saying the files are not pieces of one split.
        const std::string name = Shown(BaseName(error.file()));
        return error.recorded() == 1
            ? Fill(Tr("「%1」のそばに使えるチェックサムファイルがないため、確かめられません"), {name})
            : Fill(Tr("「%1」などは一つの分割の分割ファイルではないため、確かめられません"), {name});
    }
    // A Check whose contents differ starts straight with the mismatch sentences. Every other error
    // here starts with the "cannot" opening for its operation.
    std::string text = error.operation() == Operation::Check && error.fault() == Fault::ContentDiffers
        ? std::string()
        : std::string(CannotText(error.operation()));
    if (error.fault() == Fault::ContentDiffers)
        text += MismatchesText(error);
    else if (error.fault() == Fault::ChecksumsDisagree && !error.mismatches().empty()) {
        // Only the first mismatch is used: it names the two checksum files that disagree and the
        // file whose digest they disagree on.
        const Mismatch& two = error.mismatches().front();
        text += Fill(Tr("「%1」と「%2」は「%3」の %4 が食い違っています。どちらが正しいか確かめてください"),
            {Shown(two.checksums), Shown(two.agreeing), Shown(two.file), two.algorithm});
    } else if (error.fault() == Fault::EmptyName)
        text += NoNameText(error.operation());
    else if ((error.fault() == Fault::NoMemory || error.fault() == Fault::Unexpected) && error.file().empty())
        text += Reason(error);
    else if (error.fault() == Fault::Interrupted)
        text += EarlierRunText(error);
    else if (error.fault() == Fault::RecordUnreadable)
        text += Fill(Tr("以前の作業の記録「%1」を読めません（「%2」についての記録のはずですが、壊れているか記録ではありません。"
                        "内容を確かめてから、記録を削除してください）"),
            {Shown(error.record()), Shown(error.file())});
    else if (error.fault() == Fault::Busy)
        text += BusyText(error);
    else if (error.fault() == Fault::TakenOver)
        text += TakenOverText(error);
    else
        text += Fill(ActionText(error.action()), {Shown(error.file()), Reason(error)});

    // A split says its pieces were deleted. A join whose contents differed says everything joined
    // was removed. Any other join says the partly joined file's share was taken off the output.
    if (error.undone()) {
        text += error.operation() == Operation::Split ? Tr("。作った分割ファイルは削除しました")
            : error.fault() == Fault::ContentDiffers
            ? Tr("。結合した分はすべて取り除きました（結合後のファイルは結合前のままです）")
            : Tr("。結合後のファイルは、結合しかけたファイルの分を取り除いて元に戻しました");
    }
    // A non-zero err means the file could not be put back, for that system reason. Zero means the
    // file was left alone because another program also wrote to it.
    for (const NotPutBack& file : error.notPutBack()) {
        if (file.err != 0)
            text += Fill(Tr("。さらに「%1」を元に戻せません（%2）"), {Shown(file.file), SystemReason(file.err)});
        else
            text += Fill(Tr("。「%1」には他のプログラムが書き込んだ分もあるため、そのままにしました"), {Shown(file.file)});
    }
    // These files could not be listed by name because memory ran short.
    if (error.notAllNoted())
        text += Tr("。ほかにも元に戻せないファイルがあります（メモリが足りず、名前を示せません）");
    if (!error.joined().empty()) {
        std::string joined;
        // The names are separated by single spaces, and each is wrapped in the catalogue's
        // quotation text.
        for (const std::string& file : error.joined()) {
            if (!joined.empty())
                joined += ' ';
            joined += Fill(Tr("「%1」"), {Shown(file)});
        }
        text += Fill(Tr("。結合済みでリストから外れたファイル: %1"), {joined});
    }
    // The file where the run stopped and every file after it stay in the list.
    if (!error.stoppedAt().empty())
        text += Fill(Tr("。「%1」で止まりました。これとその後のファイルはリストに残っています"), {Shown(error.stoppedAt())});
    return text;
}

std::string RefusedText(const std::vector<OperationError>& refused)
{
    std::string text;
    // At most RefusedShown errors are shown, one per line, followed by a line counting the rest.
    for (std::size_t i = 0; i < refused.size() && i < RefusedShown; ++i) {
        if (i != 0)
            text += '\n';
        text += ErrorText(refused[i]);
    }
    if (refused.size() > RefusedShown) {
        const std::size_t more = refused.size() - RefusedShown;
        text += '\n';
        text += Fill(TrN("ほかに %1 個のファイルも結合リストに入れられません", more), {std::to_string(more)});
    }
    return text;
}

std::string CancelText(const OperationError& error)
{
    const bool split = error.operation() == Operation::Split;
    // When something could not be put back, the details are already in the error text, so this
    // text only points to it.
    if (!error.notPutBack().empty())
        return split ? Tr("分割を中止しましたが、元に戻せないものがあります（エラーの表示のとおりです）")
                     : Tr("結合を中止しましたが、元に戻せないものがあります（エラーの表示のとおりです）");
    if (split)
        return Fill(Tr("「%1」の分割を中止しました。作った分割ファイルは削除しました"), {Shown(error.file())});
    return Tr("結合を中止しました。結合後のファイルは結合前の長さに戻し、リストはそのままです");
}

// Digits are grouped in threes from the right: a comma goes before digit i whenever the digits
// left, size minus i, are a multiple of 3. For 1234567 (size 7), commas go before i=1 and i=4,
// giving "1,234,567"; 0 stays "0".
std::string Grouped(std::uint64_t number)
{
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string NoticeText(const Notice& notice)
{
    const bool join = notice.operation == Operation::Join;
    const std::string file = Shown(notice.file);
    // This one count chooses the plural form of each sentence below that takes one.
    const auto count = static_cast<unsigned long>(notice.count);
    switch (notice.kind) {
    case Notice::Kind::Starting:
        if (!join)
            return Fill(TrN("「%1」（%2）を %3 個の分割ファイルに分割しています…", count),
                {file, Bytes(notice.bytes), Grouped(notice.count)});
        // A non-empty record here names the file whose contents the join is checked against while
        // joining.
        if (!notice.record.empty())
            return Fill(TrN("%1 個のファイル（%2）を「%3」に結合し、内容を「%4」と照らし合わせています…", count),
                {Grouped(notice.count), Bytes(notice.bytes), file, Shown(notice.record)});
        return Fill(TrN("%1 個のファイル（%2）を「%3」に結合しています…", count),
            {Grouped(notice.count), Bytes(notice.bytes), file});
    case Notice::Kind::Watching:
        // count is the number of seconds watched and fills %1, even though the sentence places the
        // file (%2) first.
        return Fill(TrN("「%2」のそばに作業のファイルを置いた Zorvaku がまだ動いているか、ここからは確かめられないため %1 秒見守っています",
                        count),
            {Grouped(notice.count), file});
    case Notice::Kind::NoRecord:
        return Fill(join ? Tr("「%1」のそばに作業の記録を作れないため、この結合が途中で強制終了されると元に戻せません")
                         : Tr("「%1」のそばに作業の記録を作れないため、この分割が途中で強制終了されると元に戻せません"),
            {file});
    case Notice::Kind::Joined: {
        std::string text = Fill(TrN("%1 個のファイル（%2）を「%3」に結合しました", count),
            {Grouped(notice.count), Bytes(notice.bytes), file});
        // passedOver counts list entries that were the output file itself and so were skipped.
        if (notice.passedOver != 0)
            text += Fill(TrN("（結合後のファイルそのものである %1 個は結合していません）",
                             static_cast<unsigned long>(notice.passedOver)),
                {Grouped(notice.passedOver)});
        return text;
    }
    case Notice::Kind::NothingJoined:
        return Tr("結合するファイルが残っていません（リストのファイルは結合済みか、結合後のファイルそのものです）。"
                  "何も結合していません");
    case Notice::Kind::Split:
        return Fill(TrN("「%1」（%2）を %3 個の分割ファイルに分割しました", count),
            {file, Bytes(notice.bytes), Grouped(notice.count)});
    case Notice::Kind::Matched: return Fill(Tr("内容は「%1」にある %2 と一致しました"), {file, notice.record});
    case Notice::Kind::TookBack:
        // For a join, count is the bytes taken off the end of the output. For a split, it is the
        // pieces deleted, and the checksum file is named too when its path is known.
        if (join)
            return Fill(TrN("中断されていた以前の結合の分 %1 バイトを「%2」の末尾から取り除きました", count),
                {Grouped(notice.count), file});
        if (!notice.checksum.path.empty())
            return Fill(TrN("中断されていた以前の分割で作られた「%1」の分割ファイル %2 個とチェックサムファイル「%3」を削除しました",
                            count),
                {file, Grouped(notice.count), Shown(notice.checksum.path)});
        return Fill(TrN("中断されていた以前の分割で作られた「%1」の分割ファイル %2 個を削除しました", count),
            {file, Grouped(notice.count)});
    case Notice::Kind::JoinedAsListed:
        return Fill(TrN("%1 個のファイルを、並んでいるとおりに「%2」に結合しました。元のファイルには戻っていません（%3）", count),
            {Grouped(notice.count), file, RestoreFaultText(notice.restore)});
    case Notice::Kind::ChecksumUnused: return ChecksumText(notice.checksum);
    case Notice::Kind::NoChecksumFile:
        // EEXIST means a file already has that name and it is left untouched. Any other error is
        // given with its system reason.
        return notice.err == EEXIST
            ? Fill(Tr("「%1」が既にあるため、そのままにして、チェックサムファイルなしで分割します"), {file})
            : Fill(Tr("「%1」を作れないため、チェックサムファイルなしで分割します（%2）"), {file, SystemReason(notice.err)});
    case Notice::Kind::ChecksumWritten:
        return Fill(Tr("分割ファイルそれぞれと元のファイルの sha256 を「%1」に書きました"), {file});
    case Notice::Kind::PiecesWhole: return RestoreText(notice.restore);
    case Notice::Kind::ContentUnchecked: return Tr("そばに使えるチェックサムファイルがないため、内容は確かめていません");
    }
    // Reached only by a kind outside the listed enumerators; the empty text adds nothing.
    return {};
}

std::string RestoreText(const RestoreCheck& check)
{
    using Kind = RestoreCheck::Kind;
    const std::string name = Shown(check.name), other = Shown(check.other);
    switch (check.kind) {
    // NotPieces gives an empty text, so WithChecksumText and its callers show only the other part.
    case Kind::NotPieces: return {};
    case Kind::Original:
        return Fill(Tr("「%1」は分割ファイルではなく、分割する前のファイルです。このまま結合すると元のファイルに戻りません"), {name});
    case Kind::Stranger:
        return Fill(Tr("「%1」は「%2」の分割ファイルではありません。このまま結合すると元のファイルに戻りません"), {name, other});
    case Kind::Interrupted:
        return Fill(Tr("「%1」への結合が中断されたままです。結合後のファイルを「%1」のまま結合すると、中断された分を確かめて取り除いてから結合します"),
            {name});
    case Kind::IsOutput:
        return Fill(Tr("「%1」は結合後のファイルそのものなので、結合されません。このまま結合すると元のファイルに戻りません"), {name});
    case Kind::Extra:
        return Fill(Tr("「%1」から先は、分割では作られない空のファイルです"), {name});
    case Kind::Whole: {
        // This names the first and last pieces with their count and total size. A non-empty other
        // is an existing output that will be appended to, and its current size is shown.
        std::string text = Fill(TrN("「%1」～「%2」: 分割ファイル %3 個、%4。番号順にそろっています",
                                    static_cast<unsigned long>(check.count)),
            {Shown(check.first), Shown(check.last), Grouped(check.count), Bytes(check.bytes)});
        if (!check.other.empty())
            text += Fill(Tr("。「%1」（%2）は既にあるので、その末尾に追加します"), {other, Bytes(check.outputBytes)});
        return text;
    }
    case Kind::OutOfOrder:
        return Fill(Tr("「%1」が「%2」より前に並んでいます。分割ファイルは番号順に結合しないと元のファイルに戻りません"), {name, other});
    case Kind::Twice:
        return Fill(Tr("「%1」が二度並んでいます。このまま結合すると元のファイルに戻りません"), {name});
    case Kind::Missing:
        return Fill(Tr("「%1」がありません。このまま結合すると元のファイルに戻りません"), {name});
    case Kind::WrongSize:
        return Fill(Tr("「%1」は %2です（分割ファイルは最後のもの以外 1,000,000 バイトです）。このまま結合すると元のファイルに戻りません"),
            {name, Bytes(check.bytes)});
    case Kind::Unreadable: return Fill(Tr("「%1」を調べられません（%2）"), {name, SystemReason(check.err)});
    case Kind::MoreAfter:
        return Fill(Tr("「%1」もありますが、リストに入っていません。続きの分割ファイルなら、それも加えてください"), {name});
    }
    return {};
}

std::string AfterPieceOrderText(const std::string& checkText)
{
    // Adds to a check's text the sentence saying that the pieces were put in numbered order.
    return Fill(Tr("%1。番号順に並べ替えました"), {checkText});
}

std::string ChecksumText(const ChecksumFile& checksum)
{
    using Why = ChecksumFile::Why;
    const std::string file = Shown(checksum.path);
    // Found says the contents will also be compared with this file. None gives an empty text.
    // Every other state says why the file is not used.
    if (checksum.state == ChecksumFile::State::Found)
        return Fill(Tr("チェックサムファイル「%1」があります（%2）。内容もこれと照らし合わせます"), {file, AlgorithmName(checksum.algorithm)});
    if (checksum.state == ChecksumFile::State::None)
        return {};
    switch (checksum.why) {
    case Why::Malformed: return Fill(Tr("チェックサムファイル「%1」は形式が正しくないため、使いません"), {file});
    case Why::TooLarge: return Fill(Tr("チェックサムファイル「%1」は大きすぎるため、使いません"), {file});
    case Why::NotRegular: return Fill(Tr("「%1」は通常のファイルではないため、チェックサムファイルとして使いません"), {file});
    case Why::OtherFiles: return Fill(Tr("チェックサムファイル「%1」はほかのファイルのものなので、使いません"), {file});
    case Why::Unreadable:
        return Fill(Tr("チェックサムファイル「%1」を読めないため、使いません（%2）"), {file, SystemReason(checksum.err)});
    }
    return {};
}

std::string WithChecksumText(const std::string& checkText, const std::string& checksumText)
{
    // If either part is empty, the other is returned as it is, with no stray "。". For example, an
    // empty checksum text leaves the check text unchanged.
    if (checkText.empty() || checksumText.empty())
        return checkText + checksumText;
    return Fill(Tr("%1。%2"), {checkText, checksumText});
}

std::string NoticesText(const std::string& earlier, const std::string& later)
{
    // The two notices are joined with a full-width space, through the catalogue so that a language
    // can use its own separator.
    return Fill(Tr("%1　%2"), {earlier, later});
}

std::string SystemReason(int err)
{
    // The listed errno values get the catalogue's own wording, and some pairs share one sentence,
    // such as EMFILE and ENFILE.
    switch (err) {
    case ENOENT: return Tr("ファイルまたはディレクトリがありません");
    case EACCES: return Tr("アクセスが拒否されました");
    case EPERM: return Tr("操作が許可されていません");
    case ENOSPC: return Tr("ディスクに空き領域がありません");
    case EDQUOT: return Tr("ディスク使用量の制限を超えました");
    case EIO: return Tr("入出力エラーです");
    case EISDIR: return Tr("ディレクトリです");
    case ENOTDIR: return Tr("パスの途中にディレクトリでないものがあります");
    case ENAMETOOLONG: return Tr("ファイル名が長すぎます");
    case EROFS: return Tr("読み取り専用のファイルシステムです");
    case EFBIG: return Tr("ファイルが大きすぎます");
    case EMFILE:
    case ENFILE: return Tr("開いているファイルが多すぎます");
    case ELOOP: return Tr("シンボリックリンクの階層が多すぎます");
    case ENXIO:
    case ENODEV: return Tr("デバイスがありません");
    case EBUSY: return Tr("デバイスまたはリソースが使用中です");
    case ETXTBSY: return Tr("実行中のプログラムファイルです");
    case EINVAL: return Tr("無効な引数です");
    case EEXIST: return Tr("ファイルが既に存在します");
    case ENOMEM: return Tr("メモリが足りません");
    case ESTALE: return Tr("ネットワーク上のファイルが失われました");
    case EAGAIN: return Tr("リソースが一時的に使用できません");
    case EPIPE: return Tr("読み手のいないパイプです");
    case ESPIPE: return Tr("パイプやデバイスに書いた分は取り消せません");
    }
    // For any other value, the number is shown with the C library's strerror text, which does not
    // come from the catalogue.
    return Fill(Tr("システムエラー %1: %2"), {std::to_string(err), std::strerror(err)});
}

}  // namespace zorvaku

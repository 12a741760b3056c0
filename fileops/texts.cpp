// Every word the core says to the user, in Japanese, made here and nowhere else.

#include "fileops/operationerror.h"

#include "fileops/displayname.h"
#include "fileops/notice.h"
#include "fileops/pieces.h"

#include <cerrno>
#include <cstring>

namespace zorvaku {

namespace {

// The name of a file as the text shows it: names that are not UTF-8 are
// shown so that they can be read and told apart (see DisplayName).
std::string Quoted(const std::string& file)
{
    // Every name a text below shows goes through here, wrapped in corner brackets, so the reader
    // sees where each name starts and ends.
    return "「" + DisplayName(file) + "」";
}

const char* OperationText(Operation operation)
{
    switch (operation) {
    case Operation::Join: return "結合";
    case Operation::Split: return "分割";
    case Operation::Add: return "追加";
    case Operation::Browse: return "移動";
    }
    // Only a value outside the four cases reaches this line; it gets a general word for the work,
    // so the text still reads.
    return "処理";
}

const char* ActionText(Action action)
{
    switch (action) {
    case Action::Open: return "を開けません";
    case Action::Create: return "を作れません";
    case Action::Read: return "を読み込めません";
    case Action::Write: return "に書き込めません";
    case Action::Close: return "を閉じられません";
    case Action::Sync: return "をディスクに保存できません";
    case Action::Remove: return "を削除できません";
    case Action::Add: return "を結合リストに入れられません";
    }
    // An action outside the cases gets a general "cannot handle" in the same way.
    return "を扱えません";
}

// What is missing when there is no name at all, for each operation.
const char* NoNameText(Operation operation)
{
    switch (operation) {
    case Operation::Join: return "結合後のファイル名が空です";
    case Operation::Split: return "分割するファイルがありません";
    case Operation::Add:
    case Operation::Browse: break;
    }
    // Add, Browse and any value outside the cases all say that the directory name is empty.
    return "ディレクトリ名が空です";
}

// Gives the reason put in parentheses after a file and its action. ErrorText has its own branch
// for each of the four faults that break here, so from there they never reach this fallback.
std::string Reason(const OperationError& error)
{
    switch (error.fault()) {
    case Fault::System: return SystemReason(error.err());
    case Fault::NotRegular: return "通常のファイルではありません";
    case Fault::PieceExists:
        return "同じ名前のファイルが既にあります。前の分割ファイルを移すか削除してから、もう一度分割してください";
    case Fault::OutputIsSource: return "結合後のファイルそのものです（別の名前で同じファイルを指しています）";
    case Fault::Shrank: return "読んでいる途中で、ほかのプログラムがファイルを短くしました";
    case Fault::Stopped: return "中断の要求がありました";
    case Fault::NoMemory: return "メモリが足りません";
    case Fault::Unexpected: return "予期しないエラーです";
    case Fault::EmptyName:  // these say more than a reason: see ErrorText
    case Fault::Interrupted:
    case Fault::RecordUnreadable:
    case Fault::Busy: break;
    }
    return "不明な理由です";
}

// Fault::Interrupted: what was cut short, what its record says and where it
// lies, what shows that its bytes are not all there is, and that nothing
// was taken back.
std::string EarlierRunText(const OperationError& error)
{
    const bool join = error.operation() == Operation::Join;
    // recorded() is read two ways: for a join it is the output's length before that join, and for
    // a split it is the number of pieces the split was making.
    const std::string number = std::to_string(error.recorded());
    const Evidence& evidence = error.evidence();
    std::string text = Quoted(error.file()) + (join ? "への以前の結合" : "の以前の分割") + "が中断されたままです（記録"
        + Quoted(error.record()) + "によれば"
        + (join ? "結合前の長さは " + number + " バイトです" : number + " 個の分割ファイルを作る途中でした") + "）。";
    switch (evidence.kind) {
    case Evidence::Kind::Differs:
        // evidence.at counts from zero and the text counts from one, so a difference found at
        // offset 0 reads as starting at the first byte.
        text += Quoted(evidence.file) + "の " + std::to_string(evidence.at + 1) + " バイト目から先は、その"
            + (join ? "結合" : "分割") + "が書いた内容ではありません（ほかのプログラムが書き込んだか、別のファイルです）";
        break;
    case Evidence::Kind::NotAFile:
        text += Quoted(evidence.file) + "は通常のファイルではありません";
        break;
    case Evidence::Kind::Empty:
        text += Quoted(evidence.file) + "は空のファイルで、その分割が作ったものか確かめられません（分割が空のファイルを作るのは、"
            + "ほかの分割ファイルがすべてそろったあとの最後の一つだけです）";
        break;
    case Evidence::Kind::Unreadable:
        text += "確かめるための" + Quoted(evidence.file) + "を読めません（" + SystemReason(evidence.err) + "）";
        break;
    // These two kinds add no sentence of evidence, so the text goes straight from the record's
    // statement to the closing advice.
    case Evidence::Kind::None:
    case Evidence::Kind::OtherMachine: break;
    }
    // Both forms end by saying nothing was changed: nothing truncated for a join, nothing removed
    // for a split. The record is left for the user to delete once they have looked.
    return text + "。確かめられないので、何も" + (join ? "切り詰めて" : "削除して")
        + "いません。内容を確かめてから、記録を削除してください";
}

}  // namespace

std::string ErrorText(const OperationError& error)
{
    // Each text starts with the operation's word and "cannot", then the first branch that matches
    // gives the body. The parts from undone() on are added after it in every case. NoMemory and
    // Unexpected without a file give the reason alone; with a file they take the last branch like
    // any other fault. For Busy from another machine, evidence().file is shown after the words for
    // the other computer and left out when empty.
    std::string text = std::string(OperationText(error.operation())) + "できません: ";
    if (error.fault() == Fault::EmptyName)
        text += NoNameText(error.operation());
    else if ((error.fault() == Fault::NoMemory || error.fault() == Fault::Unexpected) && error.file().empty())
        text += Reason(error);
    else if (error.fault() == Fault::Interrupted)
        text += EarlierRunText(error);
    else if (error.fault() == Fault::RecordUnreadable)
        text += "以前の作業の記録" + Quoted(error.record()) + "を読めません（" + Quoted(error.file())
            + "についての記録のはずですが、壊れているか記録ではありません。内容を確かめてから、記録を削除してください）";
    else if (error.fault() == Fault::Busy && error.evidence().kind == Evidence::Kind::OtherMachine)
        text += Quoted(error.file()) + "の作業の記録" + Quoted(error.record()) + "は、別のコンピューター"
            + (error.evidence().file.empty() ? std::string() : Quoted(error.evidence().file)) + "の Zorvaku が" + OperationText(error.operation())
            + "の途中で書いたものです。その Zorvaku がまだ動いているかどうかここではわからないため、何も変えていません。"
            + "動いていなければ、そのコンピューターで同じ" + OperationText(error.operation()) + "をもう一度行ってください";
    else if (error.fault() == Fault::Busy)
        text += Quoted(error.file()) + "は、ほかの Zorvaku が今" + OperationText(error.operation())
            + "しているところです" + (error.record().empty() ? "" : "（記録" + Quoted(error.record()) + "）")
            + "。終わるのを待ってから、もう一度行ってください";
    else
        text += Quoted(error.file()) + ActionText(error.action()) + "（" + Reason(error) + "）";

    // The split form says the pieces made were removed. Any other operation says the output was
    // put back by taking off what the cut-short file had added.
    if (error.undone()) {
        text += error.operation() == Operation::Split ? "。作った分割ファイルは削除しました"
                                                      : "。結合後のファイルは、結合しかけたファイルの分を取り除いて元に戻しました";
    }
    // Each file not put back adds a sentence. With an errno, it says the file could not be
    // restored and why. With 0, it says the file was left as it is because another program wrote
    // to it too.
    for (const NotPutBack& file : error.notPutBack()) {
        if (file.err != 0)
            text += "。さらに" + Quoted(file.file) + "を元に戻せません（" + SystemReason(file.err) + "）";
        else
            text += "。" + Quoted(file.file) + "には他のプログラムが書き込んだ分もあるため、そのままにしました";
    }
    // Lists the files already joined and taken off the list, each quoted and set off by a space.
    if (!error.joined().empty()) {
        text += "。結合済みでリストから外れたファイル:";
        for (const std::string& file : error.joined()) {
            text += ' ';
            text += Quoted(file);
        }
    }
    // Names where the work stopped; that file and the ones after it are still on the list.
    if (!error.stoppedAt().empty())
        text += "。" + Quoted(error.stoppedAt()) + "で止まりました。これとその後のファイルはリストに残っています";
    return text;
}

std::string RefusedText(const std::vector<OperationError>& refused)
{
    std::string text;
    // At most RefusedShown errors are shown, one per line, each by its what(). With three more
    // than that, one last line counts the other 3.
    for (std::size_t i = 0; i < refused.size() && i < RefusedShown; ++i) {
        if (i != 0)
            text += '\n';
        text += refused[i].what();
    }
    if (refused.size() > RefusedShown)
        text += "\nほかに " + std::to_string(refused.size() - RefusedShown) + " 個のファイルも結合リストに入れられません";
    return text;
}

std::string CancelText(const OperationError& error)
{
    const bool split = error.operation() == Operation::Split;
    // Files not put back take precedence over both wordings below, and the text points the user to
    // the error's own text for them.
    if (!error.notPutBack().empty())
        return std::string(split ? "分割" : "結合") + "を中止しましたが、元に戻せないものがあります（エラーの表示のとおりです）";
    if (split)
        return Quoted(error.file()) + "の分割を中止しました。作った分割ファイルは削除しました";
    return "結合を中止しました。結合後のファイルは結合前の長さに戻し、リストはそのままです";
}

std::string Grouped(std::uint64_t number)
{
    // A comma goes before each digit that has a multiple of three digits after it. 1234567 gets
    // commas before the 2 and the 5, giving 1,234,567; 123 gets none, as i = 0 is skipped.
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
    switch (notice.kind) {
    case Notice::Kind::NoRecord:
        return Quoted(notice.file) + "のそばに作業の記録を作れないため、この" + (join ? "結合" : "分割")
            + "が途中で強制終了されると元に戻せません";
    case Notice::Kind::Joined:
        // passedOver counts the list's files that were the output itself, and it adds a clause
        // only when it is nonzero.
        return Grouped(notice.count) + " 個のファイル（" + Grouped(notice.bytes) + " バイト）を" + Quoted(notice.file)
            + "に結合しました"
            + (notice.passedOver == 0 ? std::string()
                                      : "（結合後のファイルそのものである " + Grouped(notice.passedOver) + " 個は結合していません）");
    case Notice::Kind::NothingJoined:
        return "結合するファイルが残っていません（リストのファイルは結合済みか、結合後のファイルそのものです）。"
               "何も結合していません";
    case Notice::Kind::Split:
        return Quoted(notice.file) + "（" + Grouped(notice.bytes) + " バイト）を " + Grouped(notice.count)
            + " 個の分割ファイルに分割しました";
    case Notice::Kind::TookBack:
        // notice.count is the bytes taken off the output's end for a join, and the pieces removed
        // for a split.
        return join ? "中断されていた以前の結合の分 " + Grouped(notice.count) + " バイトを" + Quoted(notice.file)
                + "の末尾から取り除きました"
                    : "中断されていた以前の分割で作られた" + Quoted(notice.file) + "の分割ファイル "
                + Grouped(notice.count) + " 個を削除しました";
    }
    return {};
}

std::string RestoreText(const RestoreCheck& check)
{
    using Kind = RestoreCheck::Kind;
    // Shared closing clause: joined as they stand, the pieces would not give back the original
    // file.
    const std::string wrong = "このまま結合すると元のファイルに戻りません";
    switch (check.kind) {
    // NotPieces gives an empty text, as there is nothing about a split to say.
    case Kind::NotPieces: return {};
    case Kind::Original:
        return Quoted(check.name) + "は分割ファイルではなく、分割する前のファイルです。" + wrong;
    case Kind::Stranger:
        return Quoted(check.name) + "は" + Quoted(check.other) + "の分割ファイルではありません。" + wrong;
    case Kind::Interrupted:
        return Quoted(check.name) + "への結合が中断されたままです。結合後のファイルを" + Quoted(check.name)
            + "のまま結合すると、中断された分を確かめて取り除いてから結合します";
    case Kind::IsOutput:
        return Quoted(check.name) + "は結合後のファイルそのものなので、結合されません。" + wrong;
    case Kind::Extra:
        return Quoted(check.name) + "から先は、分割では作られない空のファイルです";
    case Kind::Whole: {
        std::string text = Quoted(check.first) + "～" + Quoted(check.last) + ": 分割ファイル " + Grouped(check.count)
            + " 個、" + Grouped(check.bytes) + " バイト。番号順にそろっています";
        // other names the output when it already exists, and outputBytes gives its length; the
        // pieces are then added at its end.
        if (!check.other.empty())
            text += "。" + Quoted(check.other) + "（" + Grouped(check.outputBytes) + " バイト）は既にあるので、その末尾に追加します";
        return text;
    }
    case Kind::OutOfOrder:
        return Quoted(check.name) + "が" + Quoted(check.other) + "より前に並んでいます。分割ファイルは番号順に結合しないと元のファイルに戻りません";
    case Kind::Twice: return Quoted(check.name) + "が二度並んでいます。" + wrong;
    case Kind::Missing: return Quoted(check.name) + "がありません。" + wrong;
    case Kind::WrongSize:
        // The size stated here is PieceSize from split.h: every piece but the last is one million
        // bytes.
        return Quoted(check.name) + "は " + Grouped(check.bytes)
            + " バイトです（分割ファイルは最後のもの以外 1,000,000 バイトです）。" + wrong;
    case Kind::Unreadable: return Quoted(check.name) + "を調べられません（" + SystemReason(check.err) + "）";
    case Kind::MoreAfter:
        return Quoted(check.name) + "もありますが、リストに入っていません。続きの分割ファイルなら、それも加えてください";
    }
    return {};
}

std::string InPieceOrderText()
{
    return "番号順に並べ替えました";
}

std::string SystemReason(int err)
{
    // Pairs of errnos with one meaning for the user, EMFILE with ENFILE and ENXIO with ENODEV,
    // share a text.
    switch (err) {
    case ENOENT: return "ファイルまたはディレクトリがありません";
    case EACCES: return "アクセスが拒否されました";
    case EPERM: return "操作が許可されていません";
    case ENOSPC: return "ディスクに空き領域がありません";
    case EDQUOT: return "ディスク使用量の制限を超えました";
    case EIO: return "入出力エラーです";
    case EISDIR: return "ディレクトリです";
    case ENOTDIR: return "パスの途中にディレクトリでないものがあります";
    case ENAMETOOLONG: return "ファイル名が長すぎます";
    case EROFS: return "読み取り専用のファイルシステムです";
    case EFBIG: return "ファイルが大きすぎます";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case ELOOP: return "シンボリックリンクの階層が多すぎます";
    case ENXIO:
    case ENODEV: return "デバイスがありません";
    case EBUSY: return "デバイスまたはリソースが使用中です";
    case ETXTBSY: return "実行中のプログラムファイルです";
    case EINVAL: return "無効な引数です";
    case EEXIST: return "ファイルが既に存在します";
    case ENOMEM: return "メモリが足りません";
    case ESTALE: return "ネットワーク上のファイルが失われました";
    case EAGAIN: return "リソースが一時的に使用できません";
    case EPIPE: return "読み手のいないパイプです";
    case ESPIPE: return "パイプやデバイスに書いた分は取り消せません";
    }
    // Any errno not listed shows its number and strerror's text, so it can still be looked up.
    return std::string("システムエラー ") + std::to_string(err) + ": " + std::strerror(err);
}

}  // namespace zorvaku

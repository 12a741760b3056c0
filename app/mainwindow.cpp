#include "app/mainwindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QWindow>

#include "fileops/checks/pieces.h"
#include "fileops/copy/interruption.h"
#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"
#include "selection/joinlist.h"
#include "toolkit/browsingpanel.h"
#include "toolkit/bytelineedit.h"
#include "toolkit/bytes.h"
#include "toolkit/controls.h"
#include "toolkit/directorylistbox.h"
#include "toolkit/drivecombobox.h"
#include "toolkit/errorbox.h"
#include "toolkit/filelistbox.h"
#include "toolkit/focusframe.h"
#include "toolkit/inputhold.h"
#include "toolkit/listbox.h"
#include "toolkit/progressbar.h"
#include "toolkit/secondclick.h"
#include "toolkit/stopsignals.h"

namespace zorvaku {

TForm1* Form1 = nullptr;

namespace {

// The window's place and outer size on the screen, frame included.
constexpr QRect OuterGeometry(28, 104, 738, 478);

// The strip's top, just below the lowest buttons, so that a window of the
// outer size in a thin frame has room for two lines of it; and its right
// edge as laid out: the join list's.
constexpr int StripTop = 427;
constexpr int StripRight = 713;

const QColor clGreen(0, 128, 0);
const QColor clRed(255, 0, 0);
const QColor clYellow(255, 255, 0);
const QColor clAqua(0, 255, 255);
const QColor clLime(0, 255, 0);

// Names control after its field and places it in the client area.
template <typename Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}

// A label at left, top, as wide as its text.
QLabel* PlaceLabel(QWidget* owner, const char* name, int left, int top, const QString& text)
{
    auto* label = new QLabel(text, owner);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* PlaceButton(QWidget* owner, const char* name, int left, int top, int width, const QString& caption)
{
    return Place(new QPushButton(caption, owner), name, left, top, width, 25);
}

// A screen reader's view of the window: a frame, as a top-level window is,
// where Qt makes a plain widget a filler; and the strip below the buttons
// and the line under the progress bar notifications, which a screen reader
// says whenever they show, wherever the focus is (Say shows them anew with
// each text). They are two, so that what the work said as it started is
// not passed over for the outcome shown soon after in the same place: a
// screen reader that hears both late keeps only the last showing of one.
QAccessibleInterface* WindowAsFrame(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String(TForm1::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (className == QLatin1String("QLabel")
        && (object->objectName() == QLatin1String("Status") || object->objectName() == QLatin1String("Doing")))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

// Whether a notice of kind is told while the work is under way, rather
// than as its outcome at its end.
bool SaidOnTheWay(Notice::Kind kind)
{
    switch (kind) {
    case Notice::Kind::Starting:
    case Notice::Kind::NoRecord:
    case Notice::Kind::Watching:
    case Notice::Kind::TookBack:
    case Notice::Kind::ChecksumUnused:
    case Notice::Kind::NoChecksumFile: return true;
    case Notice::Kind::Joined:
    case Notice::Kind::NothingJoined:
    case Notice::Kind::JoinedAsListed:
    case Notice::Kind::Split:
    case Notice::Kind::ChecksumWritten:
    case Notice::Kind::Matched:
    case Notice::Kind::PiecesWhole:
    case Notice::Kind::ContentUnchecked: break;
    }
    return false;
}

// The local files among mimeData's URLs (file: with no host but this one),
// in their order, as the bytes of
// their paths: a name that is not UTF-8 comes percent-encoded and is
// decoded byte for byte.
std::vector<std::string> LocalFiles(const QMimeData* mimeData)
{
    std::vector<std::string> paths;
    if (!mimeData || !mimeData->hasUrls())
        return paths;
    for (const QUrl& url : mimeData->urls()) {
        // file://host/path names a file on host: not this machine's /path.
        const QString host = url.host();
        if (url.isLocalFile() && (host.isEmpty() || host == QLatin1String("localhost")))
            paths.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    }
    return paths;
}

// The directory part of an absolute path: all before its last separator ("/" for a file at the root).
std::string DirectoryOf(const std::string& path)
{
    const std::string_view directory = DirectoryAndName(path).first;
    return directory.size() <= 1 ? std::string("/") : std::string(directory.substr(0, directory.size() - 1));
}

}  // namespace

TForm1::TForm1()
{
    static const bool frame = (QAccessible::installFactory(WindowAsFrame), true);
    (void)frame;
    BuildControls();
    BindHandlers();
    HideJoinControls();
    // The list's slots, rows and count go together: FileCount entries are
    // the list, so a count of 0 over old slots would list them again.
    TheJoinList = JoinList{};
}

void TForm1::BuildControls()
{
    BuildWindow();
    CreateControls();
    NameForScreenReaders();
    OrderTabs();
    ShowFocusAndCursors();
}

void TForm1::BuildWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(TrText("Zorvaku（分割機能付き）"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/window.png")));
    setFont(WindowFont());
    SetColour(this, clGreen);
    move(OuterGeometry.topLeft());
    resize(OuterGeometry.size());
    setAcceptDrops(true);
}

void TForm1::CreateControls()
{
    // In the order of the form description, each with its form name.
    Label1 = PlaceLabel(this, "Label1", 336, 8, TrText("結合するファイル（ダブルクリック＝取り消し）"));
    Label2 = PlaceLabel(this, "Label2", 16, 384, TrText("結合後のファイル名（デフォルトは先頭のファイル名）"));
    DriveComboBox1 = Place(new TDriveComboBox(this), "DriveComboBox1", 16, 24, 153, 18);
    SetColour(DriveComboBox1, clRed);
    DirectoryListBox1 = Place(new TDirectoryListBox(this), "DirectoryListBox1", 16, 56, 153, 297);
    SetColour(DirectoryListBox1, clYellow);
    FileListBox1 = Place(new TFileListBox(this), "FileListBox1", 176, 24, 153, 329);
    SetColour(FileListBox1, clAqua);
    SetItemHeight(FileListBox1, 12);
    ListBox1 = Place(new TListBox(this), "ListBox1", 336, 24, 377, 329);
    SetColour(ListBox1, clLime);
    SetItemHeight(ListBox1, 12);
    ListBox1->SetSelectOnTab(true);  // Tab in, then Delete takes a row away
    Button1 = PlaceButton(this, "Button1", 592, 368, 121, TrText("閉じる"));
    Button2 = PlaceButton(this, "Button2", 448, 400, 129, TrText("Ｏ　　　Ｋ"));
    Edit1 = Place(new ByteLineEdit(this), "Edit1", 16, 400, 321, 20);
    Button3 = PlaceButton(this, "Button3", 448, 368, 129, TrText("結合実行"));
    Button4 = PlaceButton(this, "Button4", 592, 400, 121, TrText("分割実行"));
    // Return and Enter press the button that has the focus, as Space does.
    for (QPushButton* button : {Button1, Button2, Button3, Button4})
        button->setAutoDefault(true);

    // Not one of the form's controls: the strip below the buttons shows the
    // progress and the cancel button while a join or split runs, and what
    // the last one told after it.
    progress_ = Place(new TProgressBar(this), "Progress", 16, StripTop, 633, 13);
    progress_->hide();
    cancel_ = Place(new QPushButton(TrText("中止"), this), "Cancel", 653, StripTop - 1, 60, 20);
    cancel_->setFocusPolicy(Qt::NoFocus);  // taken by the mouse or Escape, while every other input is held
    cancel_->hide();
    status_ = Place(new QLabel(this), "Status", 16, StripTop, 697, 13);
    doing_ = Place(new QLabel(this), "Doing", 16, StripTop + 13, 633, 13);
    for (QLabel* label : {status_, doing_}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->hide();
    }
    PlaceStrip();
    listCheck_.setSingleShot(true);
    listCheck_.setInterval(0);
}

void TForm1::NameForScreenReaders()
{
    // Each field the name a screen reader says for it, and each label the
    // field it names.
    DriveComboBox1->setAccessibleName(TrText("ドライブ"));
    DriveComboBox1->setAccessibleDescription(TrText("ドライブ"));  // on Linux a combo box's name is its value
    DirectoryListBox1->setAccessibleName(TrText("フォルダ"));
    FileListBox1->setAccessibleName(TrText("フォルダ内のファイル"));
    ListBox1->setAccessibleName(TrText("結合するファイル"));
    Label1->setBuddy(ListBox1);
    Button2->setAccessibleName(TrText("OK"));
    Edit1->setAccessibleName(TrText("結合後のファイル名"));
    Label2->setBuddy(Edit1);
    progress_->setAccessibleName(TrText("進み具合"));
    cancel_->setAccessibleName(TrText("中止"));
    // The strip's name and description are its whole text, and the line's
    // under the bar (see Say).
}

void TForm1::OrderTabs()
{
    setTabOrder(DriveComboBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, FileListBox1);
    setTabOrder(FileListBox1, ListBox1);
    setTabOrder(ListBox1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, Button3);
    setTabOrder(Button3, Button4);
}

void TForm1::ShowFocusAndCursors()
{
    // The focus shows as a black frame around whichever control has it.
    new TFocusFrame(this, {DriveComboBox1, DirectoryListBox1, FileListBox1, ListBox1, Button1, Button2, Edit1, Button3, Button4});
    // Controls outside the busy set keep their own cursor while the window
    // shows the hourglass; in Qt they would otherwise take the window's.
    for (QWidget* control : std::initializer_list<QWidget*>{Label1, Label2, DriveComboBox1, DirectoryListBox1, cancel_})
        control->setCursor(Qt::ArrowCursor);
}

std::function<void()> TForm1::WhenIdle(std::function<void()> slot)
{
    // The input hold keeps the mouse and the keys away while a join or
    // split runs. A screen reader's action (a press of a button, a row
    // selected through the accessibility bus) is no such input and reaches
    // the control: it is dropped here the same way, so that no work starts
    // inside another and the list a join reads does not change under it.
    return [this, slot = std::move(slot)] {
        if (!working_)
            slot();
    };
}

void TForm1::BindHandlers()
{
    connect(FileListBox1, &TFileListBox::Change, this, WhenIdle(Guarded(this, &TForm1::FileListBox1Change, FileListBox1)));
    panel_.Link(DriveComboBox1, DirectoryListBox1, FileListBox1);
    connect(DriveComboBox1, &TDriveComboBox::Change, this,
        Guarded(this, &TForm1::DriveComboBox1Change, DriveComboBox1));
    connect(DirectoryListBox1, &TDirectoryListBox::Change, this,
        Guarded(this, &TForm1::DirectoryListBox1Change, DirectoryListBox1));
    // A row goes by a double-click, or by Delete or BackSpace on the selected row.
    connect(ListBox1, &TListBox::doubleClicked, this, WhenIdle(Guarded(this, &TForm1::ListBox1Click, ListBox1)));
    connect(ListBox1, &TListBox::DeletePressed, this, WhenIdle(Guarded(this, &TForm1::ListBox1KeyDown, ListBox1)));
    connect(Edit1, &QLineEdit::returnPressed, this, WhenIdle(Guarded(this, &TForm1::Edit1KeyPress, Edit1)));
    // A name typed there changes what the join is onto: the strip looks again.
    connect(Edit1, &QLineEdit::textEdited, this, [this] { CheckListSoon(); });
    connect(Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click, Button1));
    connect(Button2, &QPushButton::clicked, this, WhenIdle(OperationSlot(&TForm1::Button2Click, Button2)));
    connect(Button3, &QPushButton::clicked, this, WhenIdle(Guarded(this, &TForm1::Button3Click, Button3)));
    connect(Button4, &QPushButton::clicked, this, WhenIdle(OperationSlot(&TForm1::Button4Click, Button4)));
    connect(cancel_, &QPushButton::clicked, this, [] { RequestCancel(); });
    connect(&listCheck_, &QTimer::timeout, this, [this] { RunGuarded([this] { ShowListCheck(); }); });
}

std::function<void()> TForm1::OperationSlot(void (TForm1::*handler)(QObject*), QPushButton* sender)
{
    // The join and the split run behind the guard too. The second click of a
    // double-click that started one is dropped. A stop signal that came while
    // they ran ends the program after them (the user's cancel does not); a
    // close asked for meanwhile is carried out after them, and after the
    // error box.
    auto* secondClick = new SecondClickFilter(sender);
    return [this, handler, sender, secondClick] {
        secondClick->ClickStartedWork();
        Guarded(this, handler, sender)();
        if (StopSignal() != 0)
            EndForStop();
        CloseIfHeld();
    };
}

void TForm1::AddFilesFromOutside(const std::vector<std::string>& paths)
{
    const auto refresh = qScopeGuard([this] {
        ShowRows();
        RefreshAfterAdd(Slot(TheJoinList, 0), Slot(TheJoinList, 1));
        SetStrip({});
        CheckListSoon();
    });
    const int before = TheJoinList.FileCount;
    const auto openFirst = qScopeGuard([this, before] {
        // Where the first file lies, so that a split puts its pieces beside it.
        if (before == 0 && TheJoinList.FileCount > 0)
            RunGuarded([this] { FileListBox1->ApplyFilePath(DirectoryOf(Slot(TheJoinList, 0))); });
    });
    std::vector<std::string> ordered = paths;
    putInOrder_ = PutInPieceOrder(ordered);
    zorvaku::AddFilesFromOutside(TheJoinList, ordered);
}

void TForm1::DriveComboBox1Change(QObject*)
{
    DirectoryListBox1->SetDrive(DriveComboBox1->Drive());
    FileListBox1->ApplyFilePath(DirectoryListBox1->Directory());
}

void TForm1::DirectoryListBox1Change(QObject*)
{
    FileListBox1->ApplyFilePath(DirectoryListBox1->Directory());
}

void TForm1::FileListBox1Change(QObject*)
{
    if (!FileListBox1->FileName().empty()) {
        SetStrip({});
        CheckListSoon();
    }
    const auto refresh = qScopeGuard([this] {
        ShowRows();
        RefreshAfterAdd(Slot(TheJoinList, 0), Slot(TheJoinList, 1));
    });
    AddFile(TheJoinList, FileListBox1->FileName());
}

void TForm1::ListBox1Click(QObject*)
{
    if (!RemoveSelectedRow(TheJoinList, ListBox1->SelectedRow()))
        return;
    SetStrip({});
    CheckListSoon();
    ShowRows();
    RefreshAfterRemove(Slot(TheJoinList, 0), Slot(TheJoinList, 1));
}

void TForm1::ListBox1KeyDown(QObject* Sender)
{
    const int row = ListBox1->SelectedRow();
    ListBox1Click(Sender);
    if (row >= 0)
        ListBox1->SelectRow(row);
}

void TForm1::Edit1KeyPress(QObject*)
{
    if (Button2->isVisible())
        Button2->click();
}

void TForm1::Button1Click(QObject*)
{
    close();
}

void TForm1::Button2Click(QObject*)
{
    const std::string output = Edit1->Bytes();
    RunOperation([&output](const ProgressFn& progress, const NoticeFn& notice) {
        for (const Notice& outcome : JoinListed(TheJoinList, output, progress, notice))
            notice(outcome);
    });
}

void TForm1::Button3Click(QObject*)
{
    if (Slot(TheJoinList, 1).empty())
        return;
    Edit1->show();
    Button2->show();
    Label2->show();
    // The keys go to the name at once: typing replaces it, Return joins.
    Edit1->setFocus(Qt::OtherFocusReason);
    Edit1->selectAll();
    CheckListSoon();  // the files may have changed since they were listed
}

void TForm1::Button4Click(QObject*)
{
    const auto rows = qScopeGuard([this] { ShowRows(); });  // the split's row, also when it fails
    RunOperation([](const ProgressFn& progress, const NoticeFn& notice) {
        for (const Notice& outcome : SplitFirst(TheJoinList, progress, notice))
            notice(outcome);
    });
}

void TForm1::HideJoinControls()
{
    Edit1->hide();
    Button2->hide();
    Button3->hide();
    Label2->hide();
}

void TForm1::RefreshAfterAdd(const std::string& first, const std::string& second)
{
    Edit1->SetBytes(first);
    if (!second.empty())
        Button3->show();
    Button4->setVisible(!first.empty() && second.empty());
}

void TForm1::RefreshAfterRemove(const std::string& first, const std::string& second)
{
    Edit1->SetBytes(first);
    if (second.empty()) {
        Edit1->hide();
        Label2->hide();
        Button2->hide();
    }
    Button4->setVisible(!first.empty() && second.empty());
    if (second.empty())
        Button3->hide();
}

void TForm1::SetBusyCursor(bool on)
{
    for (QWidget* control :
        std::initializer_list<QWidget*>{this, ListBox1, Button1, Button2, Button3, Button4, FileListBox1}) {
        if (on)
            control->setCursor(Qt::WaitCursor);
        else
            control->unsetCursor();
    }
}

bool TForm1::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (!framed_
        && (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize))
        FitFrame();
    return handled;
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceStrip();
}

void TForm1::FitFrame()
{
    // The window manager frames the window after it is shown and tells its
    // margins then; the window learns them at the move or resize that comes
    // with the frame. Without a frame the client area is the outer size.
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (margins.isNull())
        return;
    framed_ = true;
    resize(OuterGeometry.size().shrunkBy(margins));
    move(OuterGeometry.topLeft());  // a shown window's position is its frame's
}

void TForm1::ShowRows()
{
    ListBox1->ShowRows(TheJoinList.Rows, TheJoinList.RowsRebuilt);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (working_) {
        closeHeld_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::RunOperation(const std::function<void(const ProgressFn&, const NoticeFn&)>& work)
{
    SetBusyCursor(true);
    InputHold hold(cancel_, [] { RequestCancel(); });
    working_ = true;
    started_.clear();
    told_.clear();
    SetStrip({});
    Say(doing_, {});
    listCheck_.stop();
    putInOrder_ = false;
    cancel_->show();
    panel_.HoldFollowing(true);  // the lists are read again once the work is done
    const auto done = qScopeGuard([this] {
        progress_->hide();
        cancel_->hide();
        cancel_->setDown(false);
        working_ = false;
        // Hidden with its text kept: a screen reader that comes to it late,
        // as the work ran, still says what the work said.
        doing_->hide();
        SetStrip(told_);
        SetBusyCursor(false);
        FileListBox1->Reread();  // what the work made, or left, shows
        panel_.HoldFollowing(false);
    });
    std::exception_ptr failure;
    QString notUndone;  // a cancel that could not take everything back: the box says what
    try {
        WorkAside(work, hold);
    } catch (const OperationError& error) {
        // The user's cancel took the work back as a stop does: the strip
        // says so, and only what could not be put back needs the box.
        if (error.fault() == Fault::Stopped && CancelRequested()) {
            told_ = QString::fromStdString(CancelText(error));
            if (!error.notPutBack().empty())
                notUndone = QString::fromStdString(ErrorText(error));
        } else {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A click on the cancel button queued while the work made its last sync
    // finds it hidden and is dropped with the rest; a cancel that came too
    // late to stop anything is forgotten.
    cancel_->hide();
    hold.Drain();
    ForgetCancel();
    if (!notUndone.isEmpty())
        ShowErrorBox(notUndone);  // a stop's error, which the guard would not show
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::WorkAside(const std::function<void(const ProgressFn&, const NoticeFn&)>& work, InputHold& hold)
{
    // What the work tells is shown on the window's thread, and the work
    // waits until it is: it goes on only once the window shows how far it
    // has got, and never meets the window changing the list under it.
    const ProgressFn progress = [this](const Progress& now) {
        QMetaObject::invokeMethod(this, [this, &now] {
            ShowRows();
            ShowProgress(now);
        }, Qt::BlockingQueuedConnection);
    };
    const NoticeFn notice = [this](const Notice& said) {
        QMetaObject::invokeMethod(this, [this, &said] { ShowNotice(said); }, Qt::BlockingQueuedConnection);
    };
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker;
    const int err = StartThread(worker, [&] {
        try {
            work(progress, notice);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (err == 0) {
        loop.exec();
        worker.join();
    } else {
        // No thread to be had: the work runs here, and the window repaints
        // and answers between stretches of copying.
        work(
            [this, &hold](const Progress& now) {
                ShowRows();
                ShowProgress(now);
                hold.Repaint();
            },
            [this, &hold](const Notice& said) {
                ShowNotice(said);
                hold.Repaint();
            });
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::CloseIfHeld()
{
    if (std::exchange(closeHeld_, false))
        close();
}

void TForm1::ShowProgress(const Progress& progress)
{
    ShowInBar(ShowBytes(progress.file), Qt::ElideMiddle);
    progress_->SetSteps(ProgressValue(progress.done, progress.total));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const std::vector<std::string> paths = LocalFiles(event->mimeData());
    if (paths.empty())
        return;
    event->acceptProposedAction();
    RunGuarded([this, &paths] { AddFilesFromOutside(paths); });
}

void TForm1::SetStrip(const QString& text)
{
    Say(status_, text);
}

void TForm1::Say(QLabel* label, const QString& text)
{
    if (text == label->accessibleName() && label->isVisible() == !text.isEmpty())
        return;
    // A screen reader hears it whole, as the label's name and description.
    label->setAccessibleName(text);
    label->setAccessibleDescription(text);
    ShowWrapped(label);
    // Hidden first, so that a new text is a new showing, which a screen
    // reader says.
    label->hide();
    label->setVisible(!text.isEmpty());
}

void TForm1::PlaceStrip()
{
    const int right = std::max(StripRight, width() - (OuterGeometry.width() - StripRight));
    const int stripWidth = right - 16;
    status_->setGeometry(16, StripTop, stripWidth, std::max(13, height() - StripTop));
    progress_->setGeometry(16, StripTop, stripWidth - 64, 13);
    cancel_->setGeometry(right - 60, StripTop - 1, 60, 20);
    doing_->setGeometry(16, StripTop + 13, stripWidth - 64, std::max(13, height() - StripTop - 13));
    ShowWrapped(status_);
    ShowWrapped(doing_);
}

void TForm1::ShowWrapped(QLabel* label)
{
    // The words that matter come first (the fault, the file it is in), so
    // what even the lines there are cannot hold is cut at its end, and is
    // then whole in the tooltip.
    const QString text = label->accessibleName();
    const QFontMetrics metrics = label->fontMetrics();
    const int lines = 1 + std::max(0, (label->height() - metrics.height()) / metrics.lineSpacing());
    const QStringList shown = WrappedLines(text, label->font(), label->width(), lines);
    label->setText(shown.join(QLatin1Char('\n')));
    label->setToolTip(shown.join(QString()) == text ? QString() : text);
}

void TForm1::CheckListSoon()
{
    listCheck_.start();
}

void TForm1::ShowListCheck()
{
    if (working_)
        return;  // the list is the work's until it ends
    // With the join prompt open, the check is of a join onto the name in it.
    const std::string output = Edit1->isVisible() ? Edit1->Bytes() : std::string();
    QString text = QString::fromStdString(ListCheckText(TheJoinList, output));
    if (std::exchange(putInOrder_, false) && !text.isEmpty())
        text = QString::fromStdString(AfterPieceOrderText(text.toStdString()));
    SetStrip(text);
}

void TForm1::ShowNotice(const Notice& notice)
{
    const std::string text = NoticeText(notice);
    if (notice.kind == Notice::Kind::Starting)
        started_ = QString::fromStdString(text);
    else
        told_ = QString::fromStdString(told_.isEmpty() ? text : NoticesText(told_.toStdString(), text));
    if (!SaidOnTheWay(notice.kind))
        return;  // the outcome, which the strip says once the work has ended
    if (started_.isEmpty() || told_.isEmpty())
        Say(doing_, started_ + told_);
    else
        Say(doing_, QString::fromStdString(NoticesText(started_.toStdString(), told_.toStdString())));
}

void TForm1::ShowInBar(const QString& text, Qt::TextElideMode cut)
{
    // Room for the per cent in front; what does not fit is cut, and the
    // whole is the bar's tooltip.
    const QString percent = QStringLiteral("100%  ");
    const int room = progress_->width() - progress_->fontMetrics().horizontalAdvance(percent) - 8;
    const QString shown = progress_->fontMetrics().elidedText(text, cut, room);
    progress_->SetWhat(shown);
    progress_->setToolTip(shown == text ? QString() : text);
    progress_->show();
}

}  // namespace zorvaku

#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "fileops/copy/progress.h"
#include "fileops/words/notice.h"
#include "toolkit/browsingpanel.h"

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QPushButton;

namespace zorvaku {

class ByteLineEdit;
class InputHold;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class TListBox;
class TProgressBar;

// The program's one window: the browsing panel on the left, the join list on
// the right, the join prompt and the buttons below. Its event handlers do all
// the work, each through one call into the core; the window rules decide only
// what is visible and which cursor shows, never what is listed.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window and its controls as laid out for 96 dpi, binds the
    // handlers, hides the join controls and starts with an empty join list:
    // no slot, no row, a count of 0.
    TForm1();

    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    TFileListBox* FileListBox1;
    TListBox* ListBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    ByteLineEdit* Edit1;
    QPushButton* Button3;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* Button4;

    // Event handlers. Each runs behind the error box's guard (see Guarded).

    // After a drive pick: puts the directory list on the selector's drive and
    // the file list on the directory on show; the links have done both already.
    void DriveComboBox1Change(QObject* Sender);
    // After a directory open: puts the file list on the directory on show,
    // where the link has put it already.
    void DirectoryListBox1Change(QObject* Sender);

    // Adds the file list's full file name to the join list, if a file is selected.
    void FileListBox1Change(QObject* Sender);
    // Removes the join list's selected row (on a double-click).
    void ListBox1Click(QObject* Sender);
    // Removes the join list's selected row (Delete or BackSpace), and keeps
    // the cursor where the row was: on the row that took its place, or on
    // the new last row, so that the next key goes on from there.
    void ListBox1KeyDown(QObject* Sender);
    // Return or Enter in the output name: presses OK.
    void Edit1KeyPress(QObject* Sender);
    // Closes the window, which ends the program.
    void Button1Click(QObject* Sender);
    // Joins the listed files onto the file named in Edit1.
    void Button2Click(QObject* Sender);
    // Opens the join prompt when two or more files are listed, with the
    // focus on Edit1 and its text selected.
    void Button3Click(QObject* Sender);
    // Splits the first listed file into pieces in the directory on show.
    void Button4Click(QObject* Sender);

    // Window rules.

    // Hides the join prompt and Button3.
    void HideJoinControls();
    // After an add: Edit1 takes the first slot, Button3 shows once two files
    // are listed, Button4 shows while exactly one is.
    void RefreshAfterAdd(const std::string& first, const std::string& second);
    // After a remove: as after an add, but with fewer than two files listed
    // the join prompt and Button3 are hidden.
    void RefreshAfterRemove(const std::string& first, const std::string& second);
    // Sets the hourglass (on) or the normal cursor on the busy set: the
    // window, ListBox1, Button1 to Button4 and FileListBox1.
    void SetBusyCursor(bool on);

    // A join or split is running.
    bool Working() const { return working_; }

    // Lists paths as if picked (see AddFilesFromOutside in the join list),
    // then runs the rules of an add; when the list was empty, the browsing
    // panel then opens the first file's directory. Throws FilesRefused,
    // naming those not listed.
    void AddFilesFromOutside(const std::vector<std::string>& paths);

protected:
    // Makes the outer size and place, frame included, 738 x 478 at 28, 104
    // once the window manager has framed the window.
    bool event(QEvent* event) override;
    // The strip takes the room of a window made wider or taller.
    void resizeEvent(QResizeEvent* event) override;
    // Holds a close request made while a join or split runs until it has ended.
    void closeEvent(QCloseEvent* event) override;
    // Local files dragged from a file manager are taken; dropped, they are
    // listed in their order as AddFilesFromOutside lists them.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Makes the window and its controls, as the steps below say.
    void BuildControls();
    // The window itself: its name, caption, icon, font, colour, place and size.
    void BuildWindow();
    // Makes the controls in the order of the form, names them after its
    // fields, lays them out for 96 dpi with their colours and captions;
    // and the strip below the buttons, hidden.
    void CreateControls();
    // Gives each control the name a screen reader says for it.
    void NameForScreenReaders();
    // The form's Tab order.
    void OrderTabs();
    // The black frame around the control with the focus, and the arrow
    // cursor on the controls outside the busy set.
    void ShowFocusAndCursors();
    // Binds each control's event to its handler.
    void BindHandlers();
    // slot, run only while no join or split runs (see its body).
    std::function<void()> WhenIdle(std::function<void()> slot);
    // The slot of a button that starts a join or split: the operation policy
    // around the handler (see its body).
    std::function<void()> OperationSlot(void (TForm1::*handler)(QObject*), QPushButton* sender);
    // Runs a join or split: the busy cursor, the progress bar and the cancel
    // button show while it runs, the window repaints but takes no input
    // other than the cancel button and Escape, and all that is put back
    // however the work ends; the file list is then read again. What the work
    // tells on its way (see Notice) shows under the progress bar while it
    // runs, what it is to do first; what it told but that, and its outcome,
    // show in the strip after it, until the next action. A cancel that took
    // the work back whole is said in the strip, not in a box.
    void RunOperation(const std::function<void(const ProgressFn&, const NoticeFn&)>& work);
    // Runs work on a thread of its own while the window's event loop turns,
    // so that the window repaints and answers a screen reader at once while
    // the bytes are copied, and hold keeps its input away; or, where no
    // thread can be started, here. Throws what the work throws.
    void WorkAside(const std::function<void(const ProgressFn&, const NoticeFn&)>& work, InputHold& hold);
    // Fits the client area so that the frame takes the outer geometry, as
    // soon as the frame's margins are known.
    void FitFrame();
    // Closes the window if a close request was held during the operation.
    void CloseIfHeld();
    // Shows the join list's rows in ListBox1, as they are now.
    void ShowRows();
    // Shows how far the operation has got in the progress bar, and the file
    // being read.
    void ShowProgress(const Progress& progress);
    // Shows what the work has told on its way under the progress bar: what
    // it is to do (Notice::Starting) first, so that it is said as the work
    // starts, and the rest after it. What it told but the start is kept for
    // the strip after the work, with its outcome.
    void ShowNotice(const Notice& notice);
    // Shows text in the progress bar after the per cent, cut as `cut` says
    // where it is too long there, whole in the tooltip.
    void ShowInBar(const QString& text, Qt::TextElideMode cut);
    // Shows text in the strip below the buttons (none: the strip hides),
    // on as many lines as there is room for (see PlaceStrip), cut at its
    // end only when even they cannot hold it, and then whole in the
    // tooltip. The whole text is the strip's accessible name and
    // description, whose change a screen reader is told of.
    void SetStrip(const QString& text);
    // Shows text in label, the strip or the line under the bar, as SetStrip
    // says: the label hides when text is "", and shows anew with a new text.
    void Say(QLabel* label, const QString& text);
    // Places the strip below the buttons, from the left edge of the
    // browsing panel to the right edge of the join list, or nearer the
    // window's edge when it is wider than laid out, and down to the
    // window's bottom; the progress bar and the cancel button, which take
    // its first line while a join or split runs, and the line under them;
    // and lays their texts out there again.
    void PlaceStrip();
    // Shows label's whole text (its accessible name) on as many lines as
    // its height holds, cut at its end only where they cannot hold it.
    void ShowWrapped(QLabel* label);
    // After the list changed: the strip says, once the current events are
    // handled, how the listed files look as a restore of one split (see
    // CheckRestore), or hides.
    void CheckListSoon();
    void ShowListCheck();

    BrowsingPanel panel_;       // the links of DriveComboBox1, DirectoryListBox1 and FileListBox1
    TProgressBar* progress_;    // in the strip below the buttons while a join or split runs
    QPushButton* cancel_;       // beside it: stops the work and takes it back
    QLabel* status_;            // in the strip otherwise: what the last join or split told, or the list's check
    QLabel* doing_;             // under the bar: what the running join or split said it does, and has told
    QString started_;           // what the running join or split said it was to do
    QString told_;              // what the running join or split has told since
    QTimer listCheck_;          // runs ShowListCheck once the events of a change are handled
    bool putInOrder_ = false;   // files from outside were put in piece order: the next check says so
    bool framed_ = false;       // the frame is known and the outer geometry fitted to it
    bool working_ = false;      // a join or split is running
    bool closeHeld_ = false;    // a close was asked for while working
};

// The main window, once it is built.
extern TForm1* Form1;

}  // namespace zorvaku

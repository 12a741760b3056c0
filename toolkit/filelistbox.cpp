#include "toolkit/filelistbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "fileops/system/paths.h"
#include "selection/listing.h"
#include "selection/workingdirectory.h"
#include "toolkit/browsingpanel.h"

namespace zorvaku {

TFileListBox::TFileListBox(QWidget* parent)
    : TListBox(parent)
    , directory_(WorkingDirectory())
{
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFileListBox::SelectionMoved);
}

void TFileListBox::Enter(const std::string& directory)
{
    Enter(directory, ListPlainFiles(directory));
}

void TFileListBox::Enter(const std::string& directory, NameList names)
{
    directory_ = directory;
    listed_ = true;
    lastReported_ = -1;
    Rows().SetRows(std::move(names));
    if (panel_)
        panel_->FilesListed(directory_);
    emit Change();
}

void TFileListBox::EnsureListed()
{
    if (listed_)
        return;
    // The panel's directory list, when it has not been built yet, reads the
    // same directory once for both lists.
    if (panel_)
        panel_->FilesAboutToList(directory_);
    if (!listed_)
        Enter(directory_);
}

void TFileListBox::ApplyFilePath(const std::string& directory)
{
    EnsureListed();
    if (directory == directory_)
        return;
    if (panel_) {
        panel_->Open(directory);
    } else {
        SetWorkingDirectory(directory);
        Enter(WorkingDirectory());
    }
}

void TFileListBox::Reread()
{
    if (!listed_)
        return;
    lastReported_ = -1;
    Rows().SetRows(ListPlainFiles(directory_));  // no row is selected then, so nothing is reported
}

void TFileListBox::Follow(NameList names)
{
    if (names == Rows().Names())
        return;
    const ViewPlace place = PlaceAfterRelisting(Rows().Names(), names, {SelectedRow(), TopRow()}, NaturalLess);
    const int across = horizontalScrollBar()->value();
    // The row selected again is the one last reported: no Change is raised.
    lastReported_ = place.selected;
    Rows().SetRows(std::move(names));
    if (place.selected >= 0)
        selectionModel()->setCurrentIndex(Rows().index(place.selected), QItemSelectionModel::ClearAndSelect);
    ScrollToTop(place.top);
    horizontalScrollBar()->setValue(across);
}

std::string TFileListBox::FileName() const
{
    const int row = SelectedRow();
    return row < 0 ? std::string() : FullFileName(directory_, std::string(Rows().Bytes(row)));
}

void TFileListBox::showEvent(QShowEvent* event)
{
    TListBox::showEvent(event);
    EnsureListed();
}

void TFileListBox::mousePressEvent(QMouseEvent* event)
{
    // Shift and a click pass over the rows from the selected one to the one
    // clicked, as the arrow keys would.
    const QModelIndex clicked = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier) && clicked.isValid()
        && SelectedRow() >= 0) {
        event->accept();
        PassOverTo(clicked.row());
        return;
    }
    TListBox::mousePressEvent(event);
}

void TFileListBox::PassOverTo(int row)
{
    const int from = SelectedRow();
    const int step = row > from ? 1 : -1;
    for (int at = from; at != row;) {
        at += step;
        selectionModel()->setCurrentIndex(Rows().index(at), QItemSelectionModel::ClearAndSelect);
    }
    scrollTo(Rows().index(row));
}

void TFileListBox::keyPressEvent(QKeyEvent* event)
{
    // Shift and a key that jumps (End, Home, PageDown, PageUp) pass over the
    // rows on the way, as that many steps of an arrow key would.
    static const std::pair<int, CursorAction> Jumps[] = {{Qt::Key_End, MoveEnd}, {Qt::Key_Home, MoveHome},
        {Qt::Key_PageDown, MovePageDown}, {Qt::Key_PageUp, MovePageUp}};
    if (event->modifiers().testFlag(Qt::ShiftModifier) && SelectedRow() >= 0) {
        for (const auto& [key, action] : Jumps) {
            if (event->key() != key)
                continue;
            const QModelIndex to = moveCursor(action, event->modifiers());
            if (to.isValid())
                PassOverTo(to.row());
            event->accept();
            return;
        }
    }
    // With no row selected, a navigation key selects a row at the top (at the
    // bottom for End) instead of moving on from the unselected current row.
    static const int NavigationKeys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp,
        Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    if (SelectedRow() < 0 && Rows().rowCount() > 0 && std::find(std::begin(NavigationKeys), std::end(NavigationKeys),
                                                                  event->key()) != std::end(NavigationKeys)) {
        const int row = event->key() == Qt::Key_End ? Rows().rowCount() - 1 : 0;
        selectionModel()->setCurrentIndex(Rows().index(row), QItemSelectionModel::ClearAndSelect);
        event->accept();
        return;
    }
    TListBox::keyPressEvent(event);
}

QItemSelectionModel::SelectionFlags TFileListBox::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    // One row stays selected once chosen: neither Ctrl+click nor a click
    // beside the rows takes the selection away.
    const QItemSelectionModel::SelectionFlags command = TListBox::selectionCommand(index, event);
    if (!index.isValid() || command.testAnyFlag(QItemSelectionModel::Deselect)
        || command.testAnyFlag(QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return command;
}

void TFileListBox::SelectionMoved()
{
    const int row = SelectedRow();
    if (row < 0 || row == lastReported_)
        return;
    lastReported_ = row;
    emit Change();
}

}  // namespace zorvaku

/*
 * Holds list rows as byte strings in a flat model and shows each row's decoded text, also as its
 * tooltip. TListBox is a single-selection list view over that model: it selects a row when reached
 * by Tab and turns Delete and Backspace into DeletePressed. RelistedView and TopRowOf let a view
 * keep its scroll position across a relisting.
 */
#include "toolkit/listbox.h"

#include <algorithm>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollBar>

#include "toolkit/bytes.h"

namespace zorvaku {

void ByteRowsModel::SetRows(NameList rows)
{
    // A reset makes attached views drop their selection and current row.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ByteRowsModel::ShowRows(const std::vector<std::string>& rows, std::uint64_t rebuilt)
{
    // A new rebuild count or fewer rows forces a full reset. Otherwise the rows shown are taken as
    // a prefix of rows.
    if (rebuilt != rebuilt_ || rows.size() < rows_.size()) {
        rebuilt_ = rebuilt;
        SetRows(NameList(rows));
        return;
    }
    if (rows.size() == rows_.size())
        return;
    // Only the added tail is inserted, so the selection and scroll position survive. For example,
    // with 3 rows shown and 5 given, rows 3 to 4 are inserted.
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
    for (std::size_t i = rows_.size(); i < rows.size(); ++i)
        rows_.Add(rows[i]);
    endInsertRows();
}

int ByteRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ByteRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return ShowBytes(Bytes(index.row()));
}

int TopRowOf(const QAbstractItemView& view)
{
    // Every row starts at the left edge of the rows, which lies left of the
    // viewport by as far as the rows are scrolled right.
    const QModelIndex top = view.indexAt(QPoint(1 - view.horizontalScrollBar()->value(), 1));
    // With no row at that point, as in an empty list, the top row is 0.
    return top.isValid() ? top.row() : 0;
}

void RelistedView::ScrollToTop(int row)
{
    const int rows = model()->rowCount();
    if (rows == 0)
        return;
    // The row is clamped, so -1 or a row past the end still scrolls to an existing row.
    scrollTo(model()->index(std::clamp(row, 0, rows - 1), 0), QAbstractItemView::PositionAtTop);
}

TListBox::TListBox(QWidget* parent)
    : RelistedView(parent)
{
    setModel(&rows_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);  // every row is one height: ten thousand rows lay out at once
}

int TListBox::SelectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    // Returns -1 when no row is selected.
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TListBox::SelectRow(int row)
{
    const int rows = rows_.rowCount();
    if (rows == 0)
        return;
    // For example, 12 in a ten-row list selects row 9.
    const QModelIndex index = rows_.index(std::clamp(row, 0, rows - 1));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

int TListBox::TopRow() const
{
    return TopRowOf(*this);
}

void TListBox::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    const bool byKeys = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    // A row is selected only when the focus comes by Tab or Backtab. It is the current row, or the
    // first when there is none.
    if (selectOnTab_ && byKeys && SelectedRow() < 0)
        SelectRow(currentIndex().isValid() ? currentIndex().row() : 0);
}

void TListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        // These keys are consumed, so the view's own handling never sees them.
        event->accept();
        emit DeletePressed();
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace zorvaku

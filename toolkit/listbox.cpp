#include "toolkit/listbox.h"

#include <algorithm>

#include <QKeyEvent>

#include "toolkit/bytes.h"

namespace zorvaku {

void ByteRowsModel::SetRows(NameList rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ByteRowsModel::Follow(const std::vector<std::string>& rows)
{
    if (rows.size() < rows_.size() || !std::equal(rows_.begin(), rows_.end(), rows.begin())) {
        SetRows(NameList(rows));
        return;
    }
    if (rows.size() == rows_.size())
        return;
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

TListBox::TListBox(QWidget* parent)
    : QListView(parent)
{
    setModel(&rows_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int TListBox::SelectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        event->accept();
        emit DeletePressed();
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace zorvaku

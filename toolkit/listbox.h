#pragma once

#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

#include "selection/namelist.h"

namespace zorvaku {

// Rows of text kept as byte strings (file names, paths, the join list's
// rows): each row shows its bytes as text (see ShowBytes), with the whole
// text as its tooltip, since a narrow list cuts long rows off.
class ByteRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Shows rows in place of the rows before.
    void SetRows(NameList rows);
    // Shows rows as they are now. When they only grew at the end, the new
    // ones are added, so that a view keeps its selection and scroll position.
    void Follow(const std::vector<std::string>& rows);
    std::string_view Bytes(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    // As QAbstractListModel's, quicker: a view asks for every row's index
    // when it lays out a hundred thousand rows.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    NameList rows_;
};

// A plain list box: rows of text from byte strings, one selectable row at a
// time, no sorting, nothing to edit.
class TListBox : public QListView {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

    // Shows rows (see ByteRowsModel::Follow).
    void ShowRows(const std::vector<std::string>& rows) { rows_.Follow(rows); }
    // The selected row; -1 when none is.
    int SelectedRow() const;

private:
    ByteRowsModel rows_;
};

}  // namespace zorvaku

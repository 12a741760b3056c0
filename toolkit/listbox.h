#pragma once

#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

#include "selection/namelist.h"

namespace zorvaku {

// A list model of one column that gives row indexes as Qt's list model
// does, with one virtual call less for each: a view asks for every row's
// index when it lays out a hundred thousand rows.
class QuickListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const final
    {
        const bool inside = row >= 0 && row < rowCount() && column == 0 && !parent.isValid();
        return inside ? createIndex(row, column) : QModelIndex();
    }
};

// Rows of text kept as byte strings (file names, paths, the join list's
// rows): each row shows its bytes as text (see ShowBytes), with the whole
// text as its tooltip, since a narrow list cuts long rows off.
class ByteRowsModel : public QuickListModel {
    Q_OBJECT
public:
    using QuickListModel::QuickListModel;

    // Shows rows in place of the rows before.
    void SetRows(NameList rows);
    // Shows rows as they are now. When they only grew at the end, the new
    // ones are added, so that a view keeps its selection and scroll position.
    void Follow(const std::vector<std::string>& rows);
    std::string_view Bytes(int row) const { return rows_[static_cast<std::size_t>(row)]; }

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

signals:
    // Delete or BackSpace was pressed on the list: the key that takes a row away.
    void DeletePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

    // The rows shown, for list boxes that fill them otherwise.
    ByteRowsModel& Rows() { return rows_; }
    const ByteRowsModel& Rows() const { return rows_; }

private:
    ByteRowsModel rows_;
};

}  // namespace zorvaku

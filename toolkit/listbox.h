#pragma once

#include <cstdint>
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
    // Shows rows as they are now, rebuilt being how often their owner has
    // built them afresh (see JoinList::RowsRebuilt). While that count is the
    // one last shown, the rows only grew at their end: the new ones are
    // added, so that a view keeps its selection and scroll position, and a
    // row added to ten thousand costs what one row costs.
    void ShowRows(const std::vector<std::string>& rows, std::uint64_t rebuilt);
    std::string_view Bytes(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    const NameList& Names() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    NameList rows_;
    std::uint64_t rebuilt_ = 0;  // the owner's count of rebuilds, as last shown
};

// The row of view first on screen: the place a list keeps when its rows are
// listed again (see PlaceAfterRelisting).
int TopRowOf(const QAbstractItemView& view);

// A list view whose rows are listed again in place (see PlaceAfterRelisting).
class RelistedView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    // Scrolls row to the top, as far as the rows below it allow.
    void ScrollToTop(int row);
};

// A plain list box: rows of text from byte strings, one selectable row at a
// time, no sorting, nothing to edit.
class TListBox : public RelistedView {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

    // Shows rows (see ByteRowsModel::ShowRows).
    void ShowRows(const std::vector<std::string>& rows, std::uint64_t rebuilt) { rows_.ShowRows(rows, rebuilt); }
    // The selected row; -1 when none is.
    int SelectedRow() const;
    // Makes row the selected and current one, scrolled into view; the row
    // nearest to it when there is no such row any more, none when the list
    // is empty.
    void SelectRow(int row);

    // The row first on screen; 0 when there is none.
    int TopRow() const;

    // Whether the focus coming in from the keyboard (Tab, Shift+Tab) onto
    // the list with no row selected selects the current row, the first when
    // there is none, so that the next key (Delete) acts on a row at once.
    // Off by default: selecting a row is picking it where a pick acts.
    void SetSelectOnTab(bool on) { selectOnTab_ = on; }

signals:
    // Delete or BackSpace was pressed on the list: the key that takes a row away.
    void DeletePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

    // The rows shown, for list boxes that fill them otherwise.
    ByteRowsModel& Rows() { return rows_; }
    const ByteRowsModel& Rows() const { return rows_; }

private:
    ByteRowsModel rows_;
    bool selectOnTab_ = false;
};

}  // namespace zorvaku

#pragma once

#include <string>
#include <vector>

#include "toolkit/listbox.h"

namespace zorvaku {

// The file list of the browsing panel: the plain files of its directory in
// natural order (see ListPlainFiles), one selected row at a time.
//
// Change is raised once at the end of every listing, with no row selected,
// and once for every move of the selection to a row other than the one last
// reported, by mouse or by each step of a navigation key; a click on the
// selected row raises nothing. With Shift held, a click, End, Home, PageDown
// or PageUp moves the selection over every row on the way there, one row at
// a time, and so raises Change for each row passed, in the order passed, as
// the arrow keys do: Shift and a click on the last of a split's pieces, after
// a click on the first, picks them all. Listing is synchronous, so that
// Change comes before whatever follows the listing.
class BrowsingPanel;

class TFileListBox : public TListBox {
    Q_OBJECT
public:
    // Takes the working directory as its directory; lists it when first shown.
    explicit TFileListBox(QWidget* parent = nullptr);

    // The directory the list lists, as bytes.
    const std::string& Directory() const { return directory_; }
    // The directory has been listed at least once.
    bool Listed() const { return listed_; }
    // The panel the list is part of (see BrowsingPanel::Link).
    void SetPanel(BrowsingPanel* panel) { panel_ = panel; }
    // Lists directory (the caller has made it the working directory), then raises Change.
    void Enter(const std::string& directory);
    // As Enter, with the names of directory's plain files read already (see ListDirectory).
    void Enter(const std::string& directory, NameList names);
    // Lists the directory if that has not happened yet (then raises Change).
    void EnsureListed();
    // Moves the panel to directory: nothing when it is the directory listed
    // (the same bytes); otherwise the panel opens it (see BrowsingPanel::Open),
    // which has this list list it. Lists the directory first if it has never
    // been listed. Throws OperationError.
    void ApplyFilePath(const std::string& directory);
    // Lists the directory again, as it is now, with no row selected and
    // without raising Change: what a join or split made shows. A directory
    // that cannot be read any more shows no rows, as at a visit.
    void Reread();
    // Shows names, the plain files of the directory listed as they are now,
    // after another program changed them: the selected file stays selected
    // and the rows on screen stay there, without raising Change (see
    // PlaceAfterRelisting); a selected file that has gone leaves no row
    // selected. Nothing when the names are those shown.
    void Follow(NameList names);
    // The selected file's full path: directory, one separator unless the
    // directory ends in one, the name as the file system holds it; "" when
    // no row is selected.
    std::string FileName() const;

signals:
    void Change();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
        const QEvent* event = nullptr) const override;

private:
    using TListBox::ShowRows;  // the rows are the directory's files, from Enter alone

    void SelectionMoved();
    // Moves the selection from the selected row to row, one row at a time.
    void PassOverTo(int row);

    std::string directory_;
    bool listed_ = false;   // the directory has been listed at least once
    int lastReported_ = -1;  // the row the last Change was raised for; -1 after a listing
    BrowsingPanel* panel_ = nullptr;  // whose directory list has this list list what it enters
};

}  // namespace zorvaku

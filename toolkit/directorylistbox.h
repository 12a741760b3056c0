#pragma once

#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>

#include "selection/namelist.h"
#include "toolkit/listbox.h"

namespace zorvaku {

class BrowsingPanel;

// The directory list's rows: the levels of the directory on show, from the
// root down to the directory on show itself, then its subdirectories. Each
// row shows its text, with the whole text as tooltip.
class DirectoryRowsModel : public QuickListModel {
    Q_OBJECT
public:
    explicit DirectoryRowsModel(QObject* parent = nullptr);

    // Shows levels (each level's name, the root's whole path) and subdirectories (names).
    void SetRows(std::vector<std::string> levels, NameList subdirectories);
    // The row's text, as the file system holds it.
    std::string_view Text(int row) const;
    // How far the row is indented: the levels one step each, the subdirectories one below the last.
    int Level(int row) const;
    // The row of the directory on show.
    int OnShow() const { return static_cast<int>(levels_.size()) - 1; }
    const NameList& Subdirectories() const { return subdirectories_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::string> levels_;
    NameList subdirectories_;
    // Levels, the directory on show and subdirectories each have their folder.
    const QIcon levelGlyph_, onShowGlyph_, subdirectoryGlyph_;
};

// The directory list of the browsing panel. Its rows are the root, each
// level down to the directory on show (highlighted), then the subdirectories
// of the directory on show, without hidden ones, in name order without
// regard to letter case. Every row is as wide as the widest one, indent
// included, so that scrolling right shows the end of each.
//
// A double-click or Enter opens the highlighted row; a click or an arrow key
// only moves the highlight. Opening a directory makes it the working
// directory first: if the system refuses, the error box says why and nothing
// changes. Otherwise the rows are rebuilt, the panel has the drive selector
// show the drive and the file list list the files (the file list's Change),
// and then Change is raised.
class TDirectoryListBox : public RelistedView {
    Q_OBJECT
public:
    // Takes the working directory as the directory on show; builds its rows when first shown.
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // The directory on show, as the system reported it when it was entered.
    const std::string& Directory() const { return directory_; }
    // The panel the list leads (see BrowsingPanel::Link).
    void SetPanel(BrowsingPanel* panel) { panel_ = panel; }

    // Opens directory: nothing when it is the directory on show (the same
    // bytes); otherwise as described above. Throws OperationError.
    void OpenDirectory(const std::string& directory);
    // Moves to drive (a volume's mount path) unless the directory on show is
    // on it already: to the directory last on show there, or, when that cannot
    // be entered any more, to the volume's root; the panel's drive selector
    // knows both. Throws OperationError.
    void SetDrive(const std::string& drive);

    // Builds the rows unless they have been built, and lists the panel's
    // file list unless it has listed the directory on show: from one reading
    // of the directory when both are to be done.
    void EnsureBuilt();

    // Whether the rows have been built.
    bool Built() const { return built_; }
    // Shows subdirectories, those of the directory on show as they are now,
    // after another program changed them: the highlighted row and the rows
    // on screen stay where they were (see PlaceAfterRelisting); a highlighted
    // subdirectory that has gone hands the highlight to the directory on
    // show. Nothing when they are the subdirectories shown.
    void Follow(NameList subdirectories);

    // The width of the widest row's indent and text, in pixels.
    int WidestRow() const { return widestRow_; }

signals:
    void Change();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Enters directory (see OpenDirectory), without comparing it first.
    void Enter(const std::string& directory);
    // Builds the rows of the directory on show, with its subdirectories.
    void BuildRows(NameList subdirectories);
    // Builds the rows and has the panel show the drive and list the files,
    // from one reading of the directory on show.
    void BuildRowsAndListFiles();
    // Opens the directory of row (none for the row of the directory on show).
    void OpenRow(int row);

    DirectoryRowsModel rows_;
    std::string directory_;
    int widestRow_ = 0;
    bool built_ = false;                       // the rows have been built at least once
    BrowsingPanel* panel_ = nullptr;  // told of every entry (see BrowsingPanel::Entered)
};

}  // namespace zorvaku

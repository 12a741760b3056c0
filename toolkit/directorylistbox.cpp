#include "toolkit/directorylistbox.h"

#include <QKeyEvent>
#include <QPainter>

#include "fileops/operationerror.h"
#include "fileops/paths.h"
#include "toolkit/bytes.h"
#include "toolkit/controls.h"
#include "toolkit/drivecombobox.h"
#include "toolkit/errorbox.h"
#include "toolkit/filelistbox.h"
#include "selection/listing.h"
#include "selection/workingdirectory.h"

namespace zorvaku {

namespace {

// Pixels a row moves right per level.
constexpr int IndentStep = 8;
// The height of every row.
constexpr int RowHeight = 16;

// Draws a row indented by its level, every row the same height and as wide
// as the list's widest row, so that the view, which takes one size for all
// rows, scrolls far enough to show the end of each.
class IndentedRowDelegate : public FixedHeightDelegate {
public:
    explicit IndentedRowDelegate(TDirectoryListBox* list)
        : FixedHeightDelegate(RowHeight, list)
        , list_(list)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented = option;
        indented.rect.setLeft(option.rect.left() + IndentStep * Level(index));
        FixedHeightDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The style's size of this row, with its text traded for the widest row's indent and text.
        QSize size = FixedHeightDelegate::sizeHint(option, index);
        const QFontMetrics metrics(FontForRows(option.font, RowHeight));
        size.setWidth(size.width() - metrics.horizontalAdvance(index.data().toString()) + list_->WidestRow());
        return size;
    }

private:
    static int Level(const QModelIndex& index)
    {
        return static_cast<const DirectoryRowsModel*>(index.model())->At(index.row()).level;
    }

    const TDirectoryListBox* list_;
};

}  // namespace

DirectoryRowsModel::DirectoryRowsModel(QObject* parent)
    : QAbstractListModel(parent)
    , levelGlyph_(QStringLiteral(":/glyphs/level.png"))
    , onShowGlyph_(QStringLiteral(":/glyphs/current.png"))
    , subdirectoryGlyph_(QStringLiteral(":/glyphs/subdirectory.png"))
{
}

void DirectoryRowsModel::SetRows(std::vector<Row> rows, int onShow)
{
    beginResetModel();
    rows_ = std::move(rows);
    onShow_ = onShow;
    endResetModel();
}

int DirectoryRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DirectoryRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return ShowBytes(At(index.row()).text);
    case Qt::DecorationRole:
        return index.row() < onShow_ ? levelGlyph_ : index.row() == onShow_ ? onShowGlyph_ : subdirectoryGlyph_;
    default:
        return {};
    }
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : QListView(parent)
    , directory_(WorkingDirectory())
{
    setModel(&rows_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);  // keeps a directory of 100,000 subdirectories quick
    setIconSize(QSize(16, 16));
    setItemDelegate(new IndentedRowDelegate(this));
    connect(this, &QListView::doubleClicked, this,
        [this](const QModelIndex& index) { RunGuarded([&] { OpenRow(index.row()); }); });
}

void TDirectoryListBox::SetFileList(TFileListBox* fileList)
{
    fileList_ = fileList;
    fileList->dirList_ = this;
}

void TDirectoryListBox::OpenDirectory(const std::string& directory)
{
    if (directory != directory_)
        Enter(directory);
}

void TDirectoryListBox::SetDrive(const std::string& drive)
{
    if (!driveComboBox_ || driveComboBox_->DriveOf(directory_) == drive)
        return;
    // The mount path is the volume's root.
    const std::string last = driveComboBox_->LastDirectoryOn(drive);
    if (last != drive) {
        try {
            Enter(last);
            return;
        } catch (const OperationError&) {
            // Gone or barred since: the volume's root instead.
        }
    }
    Enter(drive);
}

void TDirectoryListBox::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    if (!built_)
        BuildRows();
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        RunGuarded([this] { OpenRow(currentIndex().row()); });
        return;
    }
    QListView::keyPressEvent(event);
}

void TDirectoryListBox::Enter(const std::string& directory)
{
    SetWorkingDirectory(directory);
    directory_ = WorkingDirectory();
    BuildRows();
    if (driveComboBox_)
        driveComboBox_->Follow(directory_);
    if (fileList_)
        fileList_->Enter(directory_);
    emit Change();
}

void TDirectoryListBox::BuildRows()
{
    built_ = true;
    std::vector<DirectoryRowsModel::Row> rows;
    const std::vector<std::string> levels = DirectoryLevels(directory_);
    for (std::size_t i = 0; i < levels.size(); ++i)
        rows.push_back({i == 0 ? levels[i] : BaseName(levels[i], PlatformPaths), levels[i], static_cast<int>(i)});
    const int onShow = static_cast<int>(rows.size()) - 1;
    const int subdirectoryLevel = static_cast<int>(levels.size());
    for (std::string& name : ListSubdirectories(directory_)) {
        std::string path = FullFileName(directory_, name, PlatformPaths);
        rows.push_back({std::move(name), std::move(path), subdirectoryLevel});
    }

    TextWidths widths(FontForRows(font(), RowHeight));
    widestRow_ = 0;
    for (const DirectoryRowsModel::Row& row : rows)
        widestRow_ = std::max(widestRow_, IndentStep * row.level + widths.Of(ShowBytes(row.text)));

    rows_.SetRows(std::move(rows), onShow);
    selectionModel()->setCurrentIndex(rows_.index(onShow), QItemSelectionModel::ClearAndSelect);
}

void TDirectoryListBox::OpenRow(int row)
{
    if (row < 0 || row >= rows_.rowCount())
        return;
    OpenDirectory(rows_.At(row).path);
}

}  // namespace zorvaku

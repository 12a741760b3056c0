#include "toolkit/directorylistbox.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include "fileops/system/paths.h"
#include "fileops/words/operationerror.h"
#include "selection/listing.h"
#include "selection/workingdirectory.h"
#include "toolkit/browsingpanel.h"
#include "toolkit/bytes.h"
#include "toolkit/controls.h"
#include "toolkit/errorbox.h"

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
        const int text = RowMetrics(option.font).horizontalAdvance(index.data().toString());
        size.setWidth(size.width() - text + list_->WidestRow());
        return size;
    }

private:
    static int Level(const QModelIndex& index)
    {
        return static_cast<const DirectoryRowsModel*>(index.model())->Level(index.row());
    }

    const TDirectoryListBox* list_;
};

}  // namespace

DirectoryRowsModel::DirectoryRowsModel(QObject* parent)
    : QuickListModel(parent)
    , levelGlyph_(QStringLiteral(":/glyphs/level.png"))
    , onShowGlyph_(QStringLiteral(":/glyphs/current.png"))
    , subdirectoryGlyph_(QStringLiteral(":/glyphs/subdirectory.png"))
{
}

void DirectoryRowsModel::SetRows(std::vector<std::string> levels, NameList subdirectories)
{
    beginResetModel();
    levels_ = std::move(levels);
    subdirectories_ = std::move(subdirectories);
    endResetModel();
}

std::string_view DirectoryRowsModel::Text(int row) const
{
    const auto at = static_cast<std::size_t>(row);
    return at < levels_.size() ? levels_[at] : subdirectories_[at - levels_.size()];
}

int DirectoryRowsModel::Level(int row) const
{
    return std::min(row, OnShow() + 1);
}

int DirectoryRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(levels_.size() + subdirectories_.size());
}

QVariant DirectoryRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return ShowBytes(Text(index.row()));
    case Qt::DecorationRole:
        return index.row() < OnShow() ? levelGlyph_ : index.row() == OnShow() ? onShowGlyph_ : subdirectoryGlyph_;
    default:
        return {};
    }
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : RelistedView(parent)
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

void TDirectoryListBox::OpenDirectory(const std::string& directory)
{
    if (directory != directory_)
        Enter(directory);
}

void TDirectoryListBox::SetDrive(const std::string& drive)
{
    if (!panel_ || panel_->DriveOf(directory_) == drive)
        return;
    // The mount path is the volume's root.
    const std::string last = panel_->LastDirectoryOn(drive);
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
    RelistedView::showEvent(event);
    EnsureBuilt();
}

void TDirectoryListBox::EnsureBuilt()
{
    if (built_)
        return;
    if (panel_ && panel_->FilesWaitFor(directory_))
        BuildRowsAndListFiles();
    else
        BuildRows(ListSubdirectories(directory_));
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        RunGuarded([this] { OpenRow(currentIndex().row()); });
        return;
    }
    RelistedView::keyPressEvent(event);
}

void TDirectoryListBox::Enter(const std::string& directory)
{
    SetWorkingDirectory(directory);
    directory_ = WorkingDirectory();
    BuildRowsAndListFiles();
    emit Change();
}

void TDirectoryListBox::BuildRowsAndListFiles()
{
    DirectoryListing listing = ListDirectory(directory_);
    BuildRows(std::move(listing.subdirectories));
    if (panel_)
        panel_->Entered(directory_, std::move(listing.files));
}

void TDirectoryListBox::BuildRows(NameList subdirectories)
{
    built_ = true;
    std::vector<std::string> levels = DirectoryLevels(directory_);
    const int subdirectoryIndent = IndentStep * static_cast<int>(levels.size());

    TextWidths widths(FontForRows(font(), RowHeight));
    widestRow_ = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i > 0)
            levels[i] = BaseName(levels[i]);
        widestRow_ = std::max(widestRow_, IndentStep * static_cast<int>(i) + widths.Of(ShowBytes(levels[i])));
    }
    // The names lie in memory in the order the directory gave them, not in
    // the rows' order: each is fetched a few rows ahead, so that measuring a
    // hundred thousand of them does not wait on memory for each.
    constexpr std::size_t Ahead = 8;
    for (std::size_t row = 0; row < subdirectories.size(); ++row) {
        if (row + Ahead < subdirectories.size())
            __builtin_prefetch(subdirectories[row + Ahead].data());
        widestRow_ = std::max(widestRow_, subdirectoryIndent + widths.OfName(subdirectories[row]));
    }

    rows_.SetRows(std::move(levels), std::move(subdirectories));
    selectionModel()->setCurrentIndex(rows_.index(rows_.OnShow()), QItemSelectionModel::ClearAndSelect);
}

void TDirectoryListBox::Follow(NameList subdirectories)
{
    if (!built_ || subdirectories == rows_.Subdirectories())
        return;
    // The level rows stay as they are; the subdirectories' rows follow them.
    const int first = rows_.OnShow() + 1;
    const int highlighted = currentIndex().row(), top = TopRowOf(*this);
    const ViewPlace place = PlaceAfterRelisting(rows_.Subdirectories(), subdirectories,
        {highlighted - first, std::max(top - first, 0)}, SubdirectoryLess);
    const int across = horizontalScrollBar()->value();
    BuildRows(std::move(subdirectories));
    if (highlighted >= first && place.selected >= 0)
        selectionModel()->setCurrentIndex(rows_.index(first + place.selected), QItemSelectionModel::ClearAndSelect);
    else if (highlighted >= 0 && highlighted < first)
        selectionModel()->setCurrentIndex(rows_.index(highlighted), QItemSelectionModel::ClearAndSelect);
    ScrollToTop(top < first ? top : first + place.top);
    horizontalScrollBar()->setValue(across);
}

void TDirectoryListBox::OpenRow(int row)
{
    if (row < 0 || row >= rows_.rowCount())
        return;
    // A level row opens the path down to its level, a subdirectory row the
    // subdirectory of the directory on show.
    OpenDirectory(row <= rows_.OnShow() ? DirectoryLevels(directory_)[static_cast<std::size_t>(row)]
                                        : FullFileName(directory_, std::string(rows_.Text(row))));
}

}  // namespace zorvaku

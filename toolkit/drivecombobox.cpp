/*
 * Offers one row per volume from the volume reader and tracks which volume's mount path is the
 * selected drive. The rows are read and built on the first show, which also picks the start
 * directory's drive. After that, the user's picks go through Pick, which keeps the new drive,
 * tells the panel and raises Change. ShowDriveOf follows moves made elsewhere without raising
 * anything. lastOnShow_ remembers, per drive, the directory last shown there.
 */
#include "toolkit/drivecombobox.h"

#include <QAbstractItemView>
#include <QStyle>
#include <QStylePainter>

#include "toolkit/bytes.h"
#include "toolkit/controls.h"
#include "toolkit/browsingpanel.h"
#include "toolkit/errorbox.h"
#include "selection/workingdirectory.h"

namespace zorvaku {

namespace {

QIcon GlyphOf(DriveType type, const QStyle* style)
{
    // Fixed and Unknown drives fall through to the hard-disk glyph below.
    switch (type) {
    case DriveType::Removable: return style->standardIcon(QStyle::SP_DriveFDIcon);
    case DriveType::Remote: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case DriveType::CdRom: return style->standardIcon(QStyle::SP_DriveCDIcon);
    case DriveType::RamDisk: return style->standardIcon(QStyle::SP_ComputerIcon);
    case DriveType::Fixed:
    case DriveType::Unknown: break;
    }
    return style->standardIcon(QStyle::SP_DriveHDIcon);
}

}  // namespace

TDriveComboBox::TDriveComboBox(QWidget* parent)
    : QComboBox(parent)
    , readVolumes_(ReadVolumes)
{
    setIconSize(QSize(16, 16));
    view()->setTextElideMode(Qt::ElideMiddle);  // the drop-down is as wide as its rows where the screen allows
    // A pick is guarded so that a failing panel move shows the error box; passing true makes a
    // second pick of the already selected drive do nothing.
    connect(this, &QComboBox::activated, this, [this](int row) { RunGuarded([&] { Pick(row, true); }); });
    connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
}

std::string TDriveComboBox::DriveOf(const std::string& directory) const
{
    const Volume* volume = VolumeOf(directory, volumes_);
    return volume ? volume->mountPath : std::string();
}

std::string TDriveComboBox::LastDirectoryOn(const std::string& drive) const
{
    const auto found = lastOnShow_.find(drive);
    // A drive never shown yet maps to its mount path itself.
    return found == lastOnShow_.end() ? drive : found->second;
}

void TDriveComboBox::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    // Later shows keep the rows, the selection and the remembered directories.
    if (built_)
        return;
    built_ = true;
    volumes_ = readVolumes_();
    for (const Volume& volume : volumes_) {
        const QString text = ShowBytes(VolumeRowText(volume));
        addItem(GlyphOf(volume.type, style()), text);
        setItemData(count() - 1, text, Qt::ToolTipRole);
    }
    const std::string start = panel_ ? panel_->DirectoryOnShow() : WorkingDirectory();
    lastOnShow_[DriveOf(start)] = start;
    // Passing false raises Change even when the drive is unchanged, such as "" when no volume
    // holds the start directory: RowOf then gives -1, which leaves no row selected.
    RunGuarded([&] { Pick(RowOf(DriveOf(start)), false); });
}

void TDriveComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The face drawn as an edit field's: the style fills a drop-down list's
    // face with a gradient of the button colour, an edit field's with none.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxFrame, this);
    painter.fillRect(field, palette().brush(QPalette::Base));
    // The frame is drawn as editable so that it has no button gradient; editable is cleared again
    // so that the label is drawn as a list's.
    option.editable = true;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.editable = false;

    const int row = currentIndex();
    if (row >= 0 && static_cast<std::size_t>(row) < volumes_.size()) {
        const Volume& volume = volumes_[static_cast<std::size_t>(row)];
        const std::string& path = volume.mountPath;
        // Gives the length of the displayed mount path up to its last '/'; for "/media/usb" this
        // is 6, so eliding keeps "/usb".
        const qsizetype tailFrom = ShowBytes(path.substr(0, path.find_last_of('/'))).size();
        const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // The edit field's width, less the icon and its margin when a row shows an icon.
        const int width = text.width() - (option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4) - 2;
        option.currentText = ElidedKeepingTail(option.currentText, tailFrom, fontMetrics(), width);
    }
    painter.setPen(palette().color(QPalette::Text));  // the field's text colour, as in an edit field
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void TDriveComboBox::Pick(int row, bool hadDrive)
{
    const std::string drive = row >= 0 ? volumes_[static_cast<std::size_t>(row)].mountPath : std::string();
    if (hadDrive && drive == drive_)
        return;
    // The drive and row are set before the panel is told; if DrivePicked throws, they stay and
    // Change is not raised.
    drive_ = drive;
    setCurrentIndex(row);
    if (panel_)
        panel_->DrivePicked(drive);
    emit Change();
}

void TDriveComboBox::ShowDriveOf(const std::string& directory)
{
    drive_ = DriveOf(directory);
    lastOnShow_[drive_] = directory;
    // setCurrentIndex does not raise activated, so this calls no Pick; the tooltip still follows
    // through currentIndexChanged.
    setCurrentIndex(RowOf(drive_));
}

int TDriveComboBox::RowOf(const std::string& drive) const
{
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
        if (volumes_[i].mountPath == drive)
            return static_cast<int>(i);
    }
    // The drive "" or any path not among the volumes gives -1.
    return -1;
}

}  // namespace zorvaku

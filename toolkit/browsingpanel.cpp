/*
 * Links up to three optional widgets (a drive combo box, a directory list box and a file list box)
 * so that each reports to the panel and the panel passes the news on to the others; every call
 * allows any of them to be absent. Entering a directory updates the drive shown and hands its
 * files to the file box. Once files are listed, a FolderWatch is made on first need and calls
 * FollowDirectory. HoldFollowing may run before that, since its state is kept in held_.
 */
#include "toolkit/browsingpanel.h"

#include "selection/listing.h"
#include "selection/workingdirectory.h"
#include "toolkit/directorylistbox.h"
#include "toolkit/drivecombobox.h"
#include "toolkit/filelistbox.h"
#include "toolkit/folderwatch.h"

namespace zorvaku {

BrowsingPanel::BrowsingPanel() = default;
BrowsingPanel::~BrowsingPanel() = default;

void BrowsingPanel::Link(TDriveComboBox* drives, TDirectoryListBox* directories, TFileListBox* files)
{
    drives_ = drives;
    directories_ = directories;
    files_ = files;
    if (drives)
        drives->SetPanel(this);
    if (directories)
        directories->SetPanel(this);
    if (files)
        files->SetPanel(this);
}

std::string BrowsingPanel::DirectoryOnShow() const
{
    if (directories_)
        return directories_->Directory();
    // With no directory box, the file box's directory is used, and with neither, the process's
    // working directory.
    return files_ ? files_->Directory() : WorkingDirectory();
}

void BrowsingPanel::Entered(const std::string& directory, NameList files)
{
    if (drives_)
        drives_->ShowDriveOf(directory);
    if (files_)
        files_->Enter(directory, std::move(files));
}

void BrowsingPanel::DrivePicked(const std::string& drive)
{
    if (directories_)
        directories_->SetDrive(drive);  // nothing when the directory on show is on that drive
}

void BrowsingPanel::Open(const std::string& directory)
{
    if (directories_) {
        directories_->OpenDirectory(directory);
    } else if (files_) {
        // The file box enters WorkingDirectory() as read back after setting it, not the argument
        // itself.
        SetWorkingDirectory(directory);
        files_->Enter(WorkingDirectory());
    }
}

std::string BrowsingPanel::DriveOf(const std::string& directory) const
{
    return drives_ ? drives_->DriveOf(directory) : std::string();
}

std::string BrowsingPanel::LastDirectoryOn(const std::string& drive) const
{
    // Without a drive box, the drive itself stands as its last directory.
    return drives_ ? drives_->LastDirectoryOn(drive) : drive;
}

bool BrowsingPanel::FilesWaitFor(const std::string& directory) const
{
    // True only while the file box is unlisted and set to that very directory.
    return files_ && !files_->Listed() && files_->Directory() == directory;
}

void BrowsingPanel::FilesAboutToList(const std::string& directory)
{
    if (directories_ && directories_->Directory() == directory)
        directories_->EnsureBuilt();
}

void BrowsingPanel::FilesListed(const std::string& directory)
{
    if (!watch_) {
        // held_ is applied here because HoldFollowing may have run before any watch existed.
        watch_ = std::make_unique<FolderWatch>([this] { FollowDirectory(); });
        watch_->Hold(held_);
    }
    watch_->Watch(directory);
}

void BrowsingPanel::HoldFollowing(bool on)
{
    held_ = on;
    if (watch_)
        watch_->Hold(on);
}

void BrowsingPanel::FollowDirectory()
{
    if (!files_ || !files_->Listed())
        return;
    const std::string& directory = files_->Directory();
    // Both boxes are refreshed from one listing only when the directory box is built on the same
    // directory; otherwise only plain files are re-read.
    if (directories_ && directories_->Built() && directories_->Directory() == directory) {
        DirectoryListing listing = ListDirectory(directory);
        directories_->Follow(std::move(listing.subdirectories));
        files_->Follow(std::move(listing.files));
    } else {
        files_->Follow(ListPlainFiles(directory));
    }
    watch_->Watch(directory);  // again, should the directory have gone and come back
}

}  // namespace zorvaku

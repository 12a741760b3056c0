#pragma once

#include <memory>
#include <string>

#include "selection/namelist.h"

namespace zorvaku {

class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class FolderWatch;

// The browsing panel: a drive selector, a directory list and a file list
// that show one place. The panel holds the links between them and passes
// each step on to the control that follows, so that each control knows the
// panel alone and none reaches into another. Any of the three may be
// missing (a test may build one alone); the steps then go as far as the
// controls there are.
//
// The directory list leads: it alone enters a directory (and makes it the
// working directory); the drive selector then shows that directory's drive,
// and the file list lists its files from the same reading.
//
// The lists follow the directory the file list lists: once it has listed
// one, a name made, removed or renamed there by any program shows in both
// lists within a second (see FolderWatch), each keeping its selection and
// the rows on screen (see TFileListBox::Follow, TDirectoryListBox::Follow).
class BrowsingPanel {
public:
    BrowsingPanel();
    ~BrowsingPanel();
    BrowsingPanel(const BrowsingPanel&) = delete;
    BrowsingPanel& operator=(const BrowsingPanel&) = delete;

    // Links the controls to the panel and the panel to them.
    void Link(TDriveComboBox* drives, TDirectoryListBox* directories, TFileListBox* files);

    // The directory on show: the directory list's; otherwise the file list's;
    // otherwise the working directory.
    std::string DirectoryOnShow() const;

    // The directory list has entered directory, whose plain files are files:
    // the drive selector shows its drive, the file list lists the files.
    void Entered(const std::string& directory, NameList files);
    // The drive selector has picked drive: the directory list moves there
    // (see TDirectoryListBox::SetDrive). Throws OperationError.
    void DrivePicked(const std::string& drive);
    // The file list is to show directory: the directory list opens it, or,
    // without one, the working directory changes and the file list lists it.
    // Throws OperationError.
    void Open(const std::string& directory);

    // The drive of directory, and the directory last on show on drive, as
    // the drive selector knows them; without one, no drive and its root.
    std::string DriveOf(const std::string& directory) const;
    std::string LastDirectoryOn(const std::string& drive) const;

    // Whether the file list waits to list directory, which the directory
    // list is about to read: one reading then serves both.
    bool FilesWaitFor(const std::string& directory) const;
    // The file list is about to list its directory for the first time: the
    // directory list builds its rows first if it shows the same directory,
    // listing the files from the same reading.
    void FilesAboutToList(const std::string& directory);

    // The file list has listed directory: the lists follow it from now on.
    void FilesListed(const std::string& directory);
    // Holds the lists as they are (on: the program's own work is changing
    // the directory, and reads it again when it ends), or lets them follow
    // it again (off), with what changed meanwhile.
    void HoldFollowing(bool on);
    // Lists the directory the file list lists again, as it is now, into
    // both lists (see Follow there), from one reading.
    void FollowDirectory();

private:
    TDriveComboBox* drives_ = nullptr;
    TDirectoryListBox* directories_ = nullptr;
    TFileListBox* files_ = nullptr;
    std::unique_ptr<FolderWatch> watch_;  // made at the first listing, when the event loop is there
    bool held_ = false;
};

}  // namespace zorvaku

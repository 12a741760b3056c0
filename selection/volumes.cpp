#include "selection/volumes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

// File systems of the network.
constexpr std::array RemoteTypes{"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs", "9p", "ceph",
    "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2", "fuse.rclone", "coda"};
// File systems of optical discs.
constexpr std::array CdRomTypes{"iso9660", "udf"};
// File systems that live in memory.
constexpr std::array RamTypes{"tmpfs", "ramfs"};

// File system types that are the system's own, after GLib's
// g_unix_is_system_fs_type, but for tmpfs: a RAM disk mounted for a person's
// use is a drive, the system's own RAM disks lie on its own mount paths.
constexpr std::array SystemTypes{"adfs", "afs", "auto", "autofs", "autofs4", "cgroup", "cgroup2", "configfs", "cxfs",
    "debugfs", "devfs", "devpts", "devtmpfs", "ecryptfs", "fdescfs", "fuse.gvfsd-fuse", "fuse.portal", "fusectl", "gfs",
    "gfs2", "gpfs", "hugetlbfs", "kernfs", "linprocfs", "linsysfs", "lustre", "lustre_lite", "mfs", "mqueue", "ncpfs",
    "nfsd", "nullfs", "ocfs2", "overlay", "proc", "procfs", "pstore", "ptyfs", "rootfs", "rpc_pipefs", "securityfs",
    "selinuxfs", "sysfs", "usbfs"};
// Sources that are the system's own, after GLib's g_unix_is_system_device_path.
constexpr std::array SystemDevices{"/dev/loop", "/dev/vn", "devpts", "nfsd", "none", "sunrpc"};
// Mount paths that are the system's own, after GLib's
// g_unix_is_mount_path_system_internal, but for "/", "/home", "/media" and
// "/mnt": mounted right there, a disk is one of the person's drives.
constexpr std::array SystemMountPaths{"/bin", "/boot", "/compat/linux/proc", "/compat/linux/sys", "/dev", "/etc",
    "/lib", "/lib64", "/libexec", "/live/cow", "/live/image", "/net", "/opt", "/proc", "/rescue", "/root", "/run",
    "/sbin", "/srv", "/sys", "/tmp", "/usr", "/usr/X11R6", "/usr/local", "/usr/obj", "/usr/ports", "/usr/src",
    "/usr/xobj", "/var", "/var/crash", "/var/local", "/var/log", "/var/log/audit", "/var/mail", "/var/run",
    "/var/tmp"};
// Directories whose every mount is the system's own: the kernel's (as GLib
// has them), the runtime state's in /run but for the removable media under
// /run/media, and the boot partitions'.
constexpr std::array SystemTrees{"/dev", "/proc", "/sys", "/run", "/boot"};

template <std::size_t N>
bool OneOf(const std::string& value, const std::array<const char*, N>& values)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// path equals directory, or lies below it.
bool Holds(const std::string& directory, const std::string& path)
{
    if (directory == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, directory.size(), directory) == 0
        && (path.size() == directory.size() || path[directory.size()] == '/');
}

// A component of path starts with "." (a hidden directory, or .gvfs).
bool InHiddenDirectory(const std::string& path)
{
    return path.find("/.") != std::string::npos;
}

// options, a comma-separated list, holds option.
bool HasOption(std::string_view options, std::string_view option)
{
    for (std::size_t start = 0; start <= options.size();) {
        const std::size_t end = std::min(options.find(',', start), options.size());
        if (options.substr(start, end - start) == option)
            return true;
        start = end + 1;
    }
    return false;
}

// entry is one of the system's own mounts (see TypeOf).
bool IsSystemMount(const MountEntry& entry)
{
    if (OneOf(entry.fsType, SystemTypes) || OneOf(entry.source, SystemDevices)
        || OneOf(entry.mountPath, SystemMountPaths))
        return true;
    for (const char* tree : SystemTrees) {
        if (Holds(tree, entry.mountPath) && !Holds("/run/media", entry.mountPath))
            return true;
    }
    // A bind mount of a directory shows again what a drive holds already; a
    // mount inside a hidden directory is hidden on purpose.
    if (entry.root != "/" || InHiddenDirectory(entry.mountPath))
        return true;
    const bool onLoopDevice = entry.major == 7 || entry.source.rfind("/dev/loop", 0) == 0;
    return entry.fsType == "squashfs" && entry.readOnly && onLoopDevice;
}

// A field of the mount table with its octal escapes ("\040" for a space) undone.
std::string Unescaped(std::string_view field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The volume labels of /dev/disk/by-label, by the device each names.
std::map<std::string, std::string> LabelsByDevice()
{
    std::map<std::string, std::string> labels;
    const std::string directory = "/dev/disk/by-label";
    int err = 0;
    for (const std::string& name : NamesIn(directory, err)) {
        const std::string device = RealPath(directory + "/" + name, err);
        if (err != 0)
            continue;
        // udev writes a label's unsafe bytes as \xNN.
        std::string label;
        for (std::size_t i = 0; i < name.size(); ++i) {
            unsigned byte = 0;
            if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size()
                && std::from_chars(name.data() + i + 2, name.data() + i + 4, byte, 16).ptr == name.data() + i + 4) {
                label += static_cast<char>(byte);
                i += 3;
            } else {
                label += name[i];
            }
        }
        labels[device] = label;
    }
    return labels;
}

bool BlockDeviceRemovable(unsigned major, unsigned minor)
{
    int err = 0;  // an unreadable flag: not removable, as a disk mostly is
    const std::string path = RealPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), err);
    if (err != 0)
        return false;
    // A partition has no flag of its own: its disk is the directory above.
    const std::string flag = ::access((path + "/partition").c_str(), F_OK) == 0 ? path + "/../removable" : path + "/removable";
    return FirstLineOf(flag, err) == "1";
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpath options [optional…] - type source superoptions
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        const auto dash = std::find(words.begin(), words.end(), "-");
        if (words.size() < 6 || dash == words.end() || dash - words.begin() < 6 || words.end() - dash < 3)
            continue;
        MountEntry entry;
        if (std::sscanf(words[2].c_str(), "%u:%u", &entry.major, &entry.minor) != 2)
            continue;
        entry.root = Unescaped(words[3]);
        entry.mountPath = Unescaped(words[4]);
        entry.readOnly = HasOption(words[5], "ro");
        entry.fsType = Unescaped(dash[1]);
        entry.source = Unescaped(dash[2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

DriveType TypeOf(const MountEntry& entry, const DeviceFacts& facts)
{
    if (entry.mountPath == "/")
        return DriveType::Fixed;
    if (IsSystemMount(entry))
        return DriveType::Unknown;
    if (OneOf(entry.fsType, RemoteTypes))
        return DriveType::Remote;
    if (OneOf(entry.fsType, CdRomTypes))
        return DriveType::CdRom;
    if (OneOf(entry.fsType, RamTypes))
        return DriveType::RamDisk;
    const bool onBlockDevice = entry.source.rfind("/dev/", 0) == 0 || entry.fsType == "zfs";
    if (!onBlockDevice)
        return DriveType::Unknown;  // proc, sysfs, cgroup, fuse helpers and the like
    if (Holds("/media", entry.mountPath) || Holds("/run/media", entry.mountPath)
        || (facts.isRemovable && facts.isRemovable(entry.major, entry.minor)))
        return DriveType::Removable;
    return DriveType::Fixed;
}

std::vector<Volume> VolumesOf(const std::vector<MountEntry>& entries, const DeviceFacts& facts)
{
    std::map<std::string, Volume> byPath;  // a later mount on the same path hides the earlier one
    // The root is always a volume, also where the table has no line for it (in a chroot).
    byPath["/"] = Volume{"/", DriveType::Fixed, {}, {}};
    for (const MountEntry& entry : entries) {
        Volume volume{entry.mountPath, TypeOf(entry, facts), {}, {}};
        if (volume.type == DriveType::Remote)
            volume.networkSource = entry.source;
        else if (volume.type != DriveType::Removable && facts.labelOf)
            volume.label = facts.labelOf(entry.source);
        byPath[entry.mountPath] = volume;
    }
    std::vector<Volume> volumes;
    for (auto& [path, volume] : byPath) {
        if (volume.type != DriveType::Unknown)
            volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::string VolumeRowText(const Volume& volume)
{
    if (volume.type == DriveType::Remote && !volume.networkSource.empty())
        return volume.mountPath + " " + volume.networkSource;
    if (volume.type != DriveType::Removable && volume.type != DriveType::Remote && !volume.label.empty())
        return volume.mountPath + " [" + volume.label + "]";
    return volume.mountPath;
}

const Volume* VolumeOf(const std::string& path, const std::vector<Volume>& volumes)
{
    const Volume* best = nullptr;
    for (const Volume& volume : volumes) {
        if (Holds(volume.mountPath, path) && (!best || volume.mountPath.size() > best->mountPath.size()))
            best = &volume;
    }
    return best;
}

std::vector<Volume> ReadVolumes()
{
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    const std::map<std::string, std::string> labels = LabelsByDevice();
    const DeviceFacts facts{
        BlockDeviceRemovable,
        [&labels](const std::string& device) {
            int err = 0;  // /dev/mapper/x and the like are links
            const std::string resolved = RealPath(device, err);
            const auto found = labels.find(err == 0 ? resolved : device);
            return found == labels.end() ? std::string() : found->second;
        },
    };
    return VolumesOf(ParseMountInfo(text.str()), facts);
}

}  // namespace zorvaku

/*
 * Tests how lines in the kernel's mountinfo format become drive types and shown volumes.
 * ParseMountInfo turns the text into MountEntry values, and TypeOf classifies one entry with the
 * fixed DeviceFacts below. VolumesOf keeps the volumes to be shown, with the root first, and
 * VolumeRowText renders one of them as a row. A parameterized suite runs one line per case.
 * Further tests cover tables of several lines, a table without a root, VolumeOf's path lookup and
 * this machine's own table.
 */
#include <gtest/gtest.h>

#include "selection/volumes.h"

using namespace zorvaku;

namespace {

// One mountinfo line and what it should give; title names the test instance through the
// instantiation's name generator and through PrintTo.
struct MountCase {
    const char* title;
    std::string line;
    DriveType type;
    // Compared after unescaping, so "\040" in the line becomes a space, as escaped_space shows.
    std::string mountPath;
    std::string rowText;  // for a volume that is shown

    friend void PrintTo(const MountCase& row, std::ostream* out) { *out << row.title; }
};

// The facts of this table's block devices: 8:49 reports itself removable;
// /dev/sda2 and /dev/sr0 carry labels.
const DeviceFacts Facts{
    [](unsigned major, unsigned minor) { return major == 8 && minor == 49; },
    [](const std::string& device) {
        // Gives a label for three device names and "" for any other.
        return device == "/dev/sda2" ? "HOME" : device == "/dev/sr0" ? "DISC" : device == "/dev/sdd1" ? "STICK" : "";
    },
};

class MountTable : public testing::TestWithParam<MountCase> {};

TEST_P(MountTable, MapsEachLineToADriveTypeAndRow)
{
    const MountCase& c = GetParam();
    // Each case is a single line, so exactly one entry must come back. The fields are mount id,
    // parent id, major:minor, root within the filesystem, mount point, options, optional fields
    // ended by "-", then filesystem type, source and super options.
    const std::vector<MountEntry> entries = ParseMountInfo(c.line);
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].mountPath, c.mountPath);
    // TypeOf is checked on the entry alone, whether or not VolumesOf shows it.
    EXPECT_EQ(TypeOf(entries[0], Facts), c.type);
    const std::vector<Volume> volumes = VolumesOf(entries, Facts);
    // The root is always there; the line's own volume, if shown, after it.
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].mountPath, "/");
    // For a line mounted at "/", the root is the line's own volume, so back() is volumes[0]; that
    // is why root_on_disk expects the row "/". A line of type Unknown leaves only the root: "proc"
    // gives one volume.
    if (c.type == DriveType::Unknown) {
        EXPECT_EQ(volumes.size(), 1u) << "left out";
    } else {
        // The expected rows below range from the bare path to the path with a bracketed label,
        // "/home [HOME]", or with a remote source, "/mnt/nfs server:/export".
        EXPECT_EQ(VolumeRowText(volumes.back()), c.rowText);
    }
}

// Each instance is named by its title, so a failure reads as
// SampleLines/MountTable.MapsEachLineToADriveTypeAndRow/cd_rom; titles must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SampleLines, MountTable,
    testing::Values(
        MountCase{"root_on_disk", "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw", DriveType::Fixed, "/", "/"},
        MountCase{"root_of_any_type", "71 1 0:66 / / rw - overlay overlay rw", DriveType::Fixed, "/", "/"},
        MountCase{"fixed_with_label", "66 28 8:2 / /home rw - ext4 /dev/sda2 rw", DriveType::Fixed, "/home",
            "/home [HOME]"},
        MountCase{"optional_fields", "73 28 8:4 / /data rw,relatime shared:1 master:2 - xfs /dev/sda4 rw",
            DriveType::Fixed, "/data", "/data"},
        MountCase{"escaped_space", "70 28 8:3 / /mnt/with\\040space rw - ext4 /dev/sda3 rw", DriveType::Fixed,
            "/mnt/with space", "/mnt/with space"},
        MountCase{"device_says_removable", "67 28 8:49 / /mnt/stick rw - vfat /dev/sdd1 rw", DriveType::Removable,
            "/mnt/stick", "/mnt/stick"},
        MountCase{"under_run_media", "61 28 8:17 / /run/media/u/USB rw - vfat /dev/sdb1 rw", DriveType::Removable,
            "/run/media/u/USB", "/run/media/u/USB"},
        MountCase{"under_media", "61 28 8:18 / /media/u/CARD rw - exfat /dev/sdc1 rw", DriveType::Removable,
            "/media/u/CARD", "/media/u/CARD"},
        MountCase{"cd_rom", "62 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro", DriveType::CdRom, "/media/cdrom",
            "/media/cdrom [DISC]"},
        MountCase{"nfs", "63 28 0:60 / /mnt/nfs rw - nfs4 server:/export rw", DriveType::Remote, "/mnt/nfs",
            "/mnt/nfs server:/export"},
        MountCase{"cifs", "64 28 0:61 / /mnt/share rw - cifs //server/share rw", DriveType::Remote, "/mnt/share",
            "/mnt/share //server/share"},
        MountCase{"sshfs", "72 28 0:67 / /mnt/ssh rw - fuse.sshfs u@host:/dir rw", DriveType::Remote, "/mnt/ssh",
            "/mnt/ssh u@host:/dir"},
        MountCase{"ram_disk", "65 28 0:62 / /mnt/ram rw - tmpfs tmpfs rw", DriveType::RamDisk, "/mnt/ram", "/mnt/ram"},
        MountCase{"proc", "22 28 0:21 / /proc rw - proc proc rw", DriveType::Unknown, "/proc", ""},
        MountCase{"cgroup", "68 28 0:63 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw", DriveType::Unknown,
            "/sys/fs/cgroup", ""},
        MountCase{"tmpfs_under_dev", "26 24 0:24 / /dev/shm rw - tmpfs tmpfs rw", DriveType::Unknown, "/dev/shm", ""},
        MountCase{"tmpfs_under_run", "60 28 0:50 / /run/user/1000 rw - tmpfs tmpfs rw", DriveType::Unknown,
            "/run/user/1000", ""},
        MountCase{"unknown_fuse", "69 28 0:64 / /mnt/portal rw - fuse.portal portal rw", DriveType::Unknown,
            "/mnt/portal", ""},
        MountCase{"disk_right_on_mnt", "98 28 8:33 / /mnt rw - ext4 /dev/sdc1 rw", DriveType::Fixed, "/mnt", "/mnt"},
        // Every installed snap is a squashfs image, loop-mounted read-only.
        MountCase{"snap", "85 28 7:3 / /snap/core22/1380 ro,nodev,relatime shared:40 - squashfs /dev/loop3 ro",
            DriveType::Unknown, "/snap/core22/1380", ""},
        MountCase{"live_system_image", "87 1 7:0 / /rofs ro - squashfs /dev/loop0 ro", DriveType::Unknown, "/rofs", ""},
        // A disc image loop-mounted by hand is a CD-ROM to the person who mounted it.
        MountCase{"iso_image", "90 28 7:5 / /mnt/iso ro - iso9660 /dev/loop5 ro", DriveType::CdRom, "/mnt/iso",
            "/mnt/iso"},
        MountCase{"efi_partition", "30 28 8:1 / /boot/efi rw - vfat /dev/sda1 rw", DriveType::Unknown, "/boot/efi", ""},
        MountCase{"var_partition", "31 28 8:7 / /var rw - ext4 /dev/sda7 rw", DriveType::Unknown, "/var", ""},
        MountCase{"tmp_in_memory", "32 28 0:40 / /tmp rw - tmpfs tmpfs rw", DriveType::Unknown, "/tmp", ""},
        MountCase{"container_file_bound", "95 28 254:0 /var/lib/docker/containers/c/hosts /etc/hosts rw - ext4 /dev/vda rw",
            DriveType::Unknown, "/etc/hosts", ""},
        MountCase{"directory_bound_elsewhere", "96 28 8:2 /u/shared /mnt/shared rw - ext4 /dev/sda2 rw",
            DriveType::Unknown, "/mnt/shared", ""},
        MountCase{"container_layers", "99 28 0:70 / /var/lib/docker/overlay2/l/merged rw - overlay overlay rw",
            DriveType::Unknown, "/var/lib/docker/overlay2/l/merged", ""},
        MountCase{"desktop_files_in_run", "100 60 0:71 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw",
            DriveType::Unknown, "/run/user/1000/gvfs", ""},
        MountCase{"in_a_hidden_directory", "97 28 8:22 / /home/u/.backup rw - ext4 /dev/sdb6 rw", DriveType::Unknown,
            "/home/u/.backup", ""},
        MountCase{"kernel_debug", "23 22 0:7 / /sys/kernel/debug rw - debugfs debugfs rw", DriveType::Unknown,
            "/sys/kernel/debug", ""},
        MountCase{"message_queues", "24 28 0:20 / /mqueue rw - mqueue mqueue rw", DriveType::Unknown, "/mqueue", ""},
        MountCase{"andrew_file_system", "101 28 0:72 / /afs rw - afs AFS rw", DriveType::Unknown, "/afs", ""}),
    [](const testing::TestParamInfo<MountCase>& info) { return info.param.title; });

TEST(MountTableText, SkipsMalformedLinesKeepsOrderOfPathsAndTheTopMount)
{
    // "garbage" lacks every field and must be skipped without ending the parse. /mnt/x is mounted
    // twice, the tmpfs having parent id 80, which is the disk mount's id.
    const std::string table = "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                              "garbage\n"
                              "80 28 8:5 / /mnt/x rw - ext4 /dev/sda5 rw\n"
                              "81 80 0:70 / /mnt/x rw - tmpfs tmpfs rw\n"  // mounted over the disk
                              "82 28 0:71 / /mnt/b rw - tmpfs tmpfs rw\n"
                              "83 28 0:72 / /mnt/a rw - tmpfs tmpfs rw\n";
    const std::vector<Volume> volumes = VolumesOf(ParseMountInfo(table), Facts);
    // Five well-formed lines give four volumes: the disk at /mnt/x gives way to the tmpfs mounted
    // over it.
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].mountPath, "/");
    // /mnt/a comes before /mnt/b although the table lists b first, so the volumes after the root
    // are in path order, not table order.
    EXPECT_EQ(volumes[1].mountPath, "/mnt/a");
    EXPECT_EQ(volumes[2].mountPath, "/mnt/b");
    EXPECT_EQ(volumes[3].mountPath, "/mnt/x");
    EXPECT_EQ(volumes[3].type, DriveType::RamDisk);
}

TEST(MountTableText, AChrootsTableWithoutRootStillHasTheRoot)
{
    // The only line is /proc, which is left out, yet a Fixed "/" is still produced.
    const std::vector<Volume> volumes = VolumesOf(ParseMountInfo("22 28 0:21 / /proc rw - proc proc rw\n"), Facts);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].mountPath, "/");
    EXPECT_EQ(volumes[0].type, DriveType::Fixed);
}

TEST(VolumeOfPath, TheLongestMountPathHoldingItComponentByComponent)
{
    const std::vector<Volume> volumes{{"/", DriveType::Fixed, {}, {}}, {"/mnt/a", DriveType::RamDisk, {}, {}}};
    // A mount path holds a path only at a component boundary: "/mnt/a/b/c" lies under "/mnt/a",
    // but "/mnt/ab", which shares the text "/mnt/a", lies under "/".
    EXPECT_EQ(VolumeOf("/mnt/a", volumes)->mountPath, "/mnt/a");
    EXPECT_EQ(VolumeOf("/mnt/a/b/c", volumes)->mountPath, "/mnt/a");
    EXPECT_EQ(VolumeOf("/mnt/ab", volumes)->mountPath, "/");
    EXPECT_EQ(VolumeOf("/", volumes)->mountPath, "/");
    EXPECT_EQ(VolumeOf("/mnt/a/b", {{"/mnt/a", DriveType::RamDisk, {}, {}}})->mountPath, "/mnt/a");
    // With no "/" volume, a path outside every mount gives nullptr, so callers must check before
    // dereferencing.
    EXPECT_EQ(VolumeOf("/home", {{"/mnt/a", DriveType::RamDisk, {}, {}}}), nullptr);
}

TEST(ThisMachine, HasItsRootAmongItsVolumes)
{
    // Reads this machine's real mount table, so the result depends on the host; the test asserts
    // only what any table should give, a Fixed root first.
    const std::vector<Volume> volumes = ReadVolumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].mountPath, "/");
    EXPECT_EQ(volumes[0].type, DriveType::Fixed);
}

}  // namespace

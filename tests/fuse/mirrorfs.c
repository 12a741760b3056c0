/*
 * A FUSE file system for tests: it shows the files of a backing directory
 * under its mount point, one to one, so that the same file has two names the
 * system does not see as one (another device and inode through the mount).
 * While the backing directory holds a file named ".fail-flush", every flush
 * (the file system's part of each close) fails with EIO, as a network or FUSE
 * file system reports a write it could not store; while it holds
 * ".fail-read", every read past the first 2 MiB of a file fails with EIO, as
 * a failing disk does; while it holds ".slow-write", every write takes a
 * tenth of a second more, as a slow stick or network share does.
 *
 *   zorvaku_mirrorfs BACKING MOUNTPOINT
 *
 * Runs in the foreground until unmounted.
 */

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* Backing;
/* Mixed into every inode number: each mount gives files identities of its
 * own, as a stick plugged in again or an overlay after a reboot does. */
static ino_t Salt;

/* The backing path of path, in buffer. */
static const char* Real(const char* path, char buffer[PATH_MAX])
{
    snprintf(buffer, PATH_MAX, "%s%s", Backing, path);
    return buffer;
}

static int Result(int result)
{
    return result < 0 ? -errno : result;
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* config)
{
    (void)conn;
    config->use_ino = 1;        /* inode numbers of the mount's own (see Salt) */
    config->direct_io = 1;      /* every read and write reaches the backing file at once */
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    /* A file removed just after its last close goes at once: the kernel
       tells the close to the file system after close() has returned, and
       without this the removal would find it still open and keep it, hidden
       as .fuse_hidden..., until the close arrives. */
    config->hard_remove = 1;
    return NULL;
}

static int GetAttr(const char* path, struct stat* status, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    const int result = file ? Result(fstat((int)file->fh, status)) : Result(lstat(Real(path, real), status));
    status->st_ino ^= Salt;
    return result;
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
    enum fuse_readdir_flags flags)
{
    (void)offset, (void)file, (void)flags;
    char real[PATH_MAX];
    DIR* dir = opendir(Real(path, real));
    if (!dir)
        return -errno;
    for (struct dirent* entry; (entry = readdir(dir));)
        fill(buffer, entry->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int Open(const char* path, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    const int fd = open(Real(path, real), file->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    const int fd = open(Real(path, real), file->flags, mode);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

/* The backing directory holds the marker file name. */
static int Marked(const char* name)
{
    char marker[PATH_MAX];
    snprintf(marker, sizeof marker, "%s/%s", Backing, name);
    return access(marker, F_OK) == 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    if (offset + (off_t)size > (off_t)2 << 20 && Marked(".fail-read"))
        return -EIO;
    return Result((int)pread((int)file->fh, buffer, size, offset));
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    if (Marked(".slow-write"))
        usleep(100000);
    return Result((int)pwrite((int)file->fh, buffer, size, offset));
}

static int Flush(const char* path, struct fuse_file_info* file)
{
    (void)path, (void)file;
    return Marked(".fail-flush") ? -EIO : 0;
}

static int Release(const char* path, struct fuse_file_info* file)
{
    (void)path;
    close((int)file->fh);
    return 0;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (file)
        return Result(ftruncate((int)file->fh, size));
    return Result(truncate(Real(path, real), size));
}

static int Unlink(const char* path)
{
    char real[PATH_MAX];
    return Result(unlink(Real(path, real)));
}

static int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (file)
        return Result(futimens((int)file->fh, times));
    return Result(utimensat(AT_FDCWD, Real(path, real), times, AT_SYMLINK_NOFOLLOW));
}

static int Chmod(const char* path, mode_t mode, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (file)
        return Result(fchmod((int)file->fh, mode));
    return Result(chmod(Real(path, real), mode));
}

static int Rename(const char* from, const char* to, unsigned int flags)
{
    char realFrom[PATH_MAX], realTo[PATH_MAX];
    if (flags)
        return -EINVAL;
    return Result(rename(Real(from, realFrom), Real(to, realTo)));
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
        return 64;
    }
    static char backing[PATH_MAX];
    if (!realpath(argv[1], backing)) {
        perror(argv[1]);
        return 66;
    }
    Backing = backing;
    Salt = (ino_t)getpid() << 24 ^ (ino_t)time(NULL);
    static const struct fuse_operations operations = {
        .getattr = GetAttr,
        .unlink = Unlink,
        .rename = Rename,
        .chmod = Chmod,
        .truncate = Truncate,
        .open = Open,
        .read = Read,
        .write = Write,
        .flush = Flush,
        .release = Release,
        .readdir = ReadDir,
        .init = Init,
        .create = Create,
        .utimens = Utimens,
    };
    char* arguments[] = {argv[0], "-f", "-s", "-o", "fsname=zorvaku-mirror", argv[2], NULL};
    return fuse_main(6, arguments, &operations, NULL);
}

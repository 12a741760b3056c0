/*
 * A FUSE file system for tests that keeps what a disk would still hold after
 * a power cut. Every operation goes straight through to a backing directory,
 * so that while it is mounted the files look as the page cache shows them:
 * every read sees every write. Beside that it keeps the durable state: all
 * the backing directory held at mount, and afterwards only what was made
 * durable on the strictest POSIX reading:
 *   - a file's contents and length, by fsync or fdatasync of that file;
 *   - the names in a directory, by fsync of that directory, which makes its
 *     whole current set of entries durable at once (a rename between two
 *     directories needs both synced, one for each side).
 * Nothing else persists or orders anything. At unmount the power is cut, and
 * the backing directory is rebuilt to what the crash state (--crash) keeps:
 *   - lost, the default: exactly the durable state, every durable name there
 *     (hard links as links) with its file's durable contents (empty when
 *     never synced), and nothing else;
 *   - kept: everything as it was when the power went, as if every write had
 *     reached the disk: the backing directory stays as it is;
 *   - prefix: every name as it was when the power went, and each regular
 *     file with the start of what it held then, as a disk that had stored
 *     some of its pages written since the last sync, in order: where its
 *     durable contents (empty when never synced) are a prefix of what it
 *     held, what it held cut to its durable length plus half of the bytes
 *     added since, rounded down to a multiple of 4096 bytes but never below
 *     the durable length; where they are not (it was rewritten or cut short
 *     since its last sync), its durable contents, as lost keeps them.
 *
 *   zorvaku_powercutfs [--crash lost|kept|prefix] [--cut-after OP:TEXT:N] [--cut-before OP:TEXT:N]
 *                      [--fail OP:TEXT:N]... BACKING STATE MOUNTPOINT
 *
 * --cut-after cuts the power right after the N-th successful operation OP on
 * a path inside the mount ("/dir/name") containing TEXT, any path when TEXT
 * is empty; --cut-before right before the N-th one asked for, which then
 * fails with EIO and is not done. OP is one of write, create, mknod, unlink,
 * rename, link, truncate, fsync (an fsync or fdatasync of a file), fsyncdir,
 * mkdir, release, open; a rename or link matches on either name, an
 * operation on an open file on the name it has now (none once unlinked).
 * Each FUSE request counts once: a write(2) of more than about 1 MiB, the
 * kernel's largest request, is several. SIGUSR1 cuts the power at once. When
 * the power goes, "cut" is printed on standard output, the only thing ever
 * printed there; from then on every operation fails with EIO and changes
 * nothing, and the unmount rebuilds BACKING from the state at the cut, in
 * every crash state alike. STATE is an empty directory for the durable
 * copies of files' contents. Runs in the foreground until unmounted.
 *
 * --fail makes the N-th operation OP asked for on a path containing TEXT
 * fail with EIO and make nothing durable, as a disk that could not store a
 * flush, the power staying on and every other operation going on as ever.
 * OP is fsync (an fsync(2) of a file), fdatasync (an fdatasync(2) of a file)
 * or fsyncdir (either call on a directory). It may be given several times,
 * each counting on its own; an operation the power stops first is not
 * counted.
 *
 * An open file unlinked is gone from its directory at once, as on a disk,
 * and reads, writes and syncs on it work; only stat of it fails (ESTALE), as
 * libfuse has no path to ask for it with.
 */

#define _GNU_SOURCE /* renameat2 */
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <fuse.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "points.h"

static const char* Backing;
static const char* State;

/* A file, directory, symbolic link or FIFO, under the identity this file
 * system gives it: its index in Nodes. Links and renames keep it. The backing
 * inode number cannot be the identity, as the backing file system hands the
 * number of an unlinked file to the next new one. */
struct Node {
    ino_t ino;           /* its backing inode number; 0 once a newer node has it */
    mode_t mode;         /* type and permissions */
    char* target;        /* a symbolic link's target */
    const char* rebuilt; /* the first path the rebuild made it under */
    int settled;         /* its contents were cut to what the prefix crash state keeps */
};
static struct Node* Nodes;
static size_t NodeCount;
static size_t Root;

/* A durable directory entry: name in directory parent is node child. */
struct Entry {
    size_t parent, child;
    char* name;
};
static struct Entry* Entries;
static size_t EntryCount;

/* An open file or directory: its backing descriptor, and its path in the mount for the cut points, kept
 * up to date across renames (NULL once removed). libfuse gives no path to the operations on an open file,
 * as an unlinked one has none. */
struct Handle {
    int fd;
    char* path;
    struct Handle* next;
};
static struct Handle* Handles;

/* Where the power goes off. */
static struct Point CutAfter, CutBefore;
static volatile sig_atomic_t Off;
static int RebuildFailed;

/* What the rebuild at unmount keeps of what was not made durable. */
static enum { CrashLost, CrashKept, CrashPrefix } Crash = CrashLost;

/* The syncs that fail (--fail). */
enum { MaxFails = 16 };
static struct Point Fails[MaxFails];
static size_t FailCount;

/* array made room for count + 1 elements of size bytes; ends the program when memory runs out. */
static void* Grown(void* array, size_t count, size_t size)
{
    void* grown = realloc(array, (count + 1) * size);
    if (!grown)
        abort();
    return grown;
}

/* A copy of text that the program keeps. */
static char* Kept(const char* text)
{
    char* copy = strdup(text);
    if (!copy)
        abort();
    return copy;
}

/* The backing path of path, in buffer. */
static const char* Real(const char* path, char buffer[PATH_MAX])
{
    snprintf(buffer, PATH_MAX, "%s%s", Backing, path);
    return buffer;
}

/* Where the durable contents of node are kept, in buffer. */
static const char* Durable(size_t node, char buffer[PATH_MAX])
{
    snprintf(buffer, PATH_MAX, "%s/%zu", State, node);
    return buffer;
}

static int Result(int result)
{
    return result < 0 ? -errno : result;
}

/* A new identity for the file now at backing inode ino: whatever had that number before is gone. */
static size_t NewNode(ino_t ino, mode_t mode)
{
    for (size_t i = 0; i < NodeCount; ++i)
        if (Nodes[i].ino == ino)
            Nodes[i].ino = 0;
    Nodes = Grown(Nodes, NodeCount, sizeof *Nodes);
    Nodes[NodeCount] = (struct Node){.ino = ino, .mode = mode};
    return NodeCount++;
}

/* The identity of the backing file status describes, its mode brought up to date. */
static size_t NodeOf(const struct stat* status)
{
    size_t node = 0;
    while (node < NodeCount && Nodes[node].ino != status->st_ino)
        ++node;
    if (node == NodeCount)
        return NewNode(status->st_ino, status->st_mode);
    Nodes[node].mode = status->st_mode;
    return node;
}

/* result, after giving the backing file real, just made, a new identity when result is success. */
static int Created(const char* real, int result)
{
    struct stat status;
    if (result == 0 && lstat(real, &status) == 0)
        NewNode(status.st_ino, status.st_mode);
    return result;
}

/* Writes what from holds, from its start, to the empty file to at its start; from -1 holds nothing.
 * 0 or -EIO. */
static int CopyTo(int from, int to)
{
    char buffer[1 << 16];
    ssize_t n = 0;
    for (off_t offset = 0; from >= 0 && (n = pread(from, buffer, sizeof buffer, offset)) > 0; offset += n)
        if (pwrite(to, buffer, (size_t)n, offset) != n)
            return -EIO;
    return n == 0 ? 0 : -EIO;
}

/* Copies what from holds, from its start, to path with permissions mode, replacing what path held; from
 * -1 gives an empty file. 0 or -EIO. */
static int CopyInto(int from, const char* path, mode_t mode)
{
    const int to = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
    if (to < 0)
        return -EIO;
    const int copied = CopyTo(from, to);
    return close(to) == 0 && copied == 0 ? 0 : -EIO;
}

/* Makes the contents and length of the open backing file fd durable: a copy in STATE under its identity. */
static int SyncContents(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return -errno;
    const size_t node = NodeOf(&status);
    /* Reopened for reading, as fd may be open for writing only; this works for an unlinked file too. */
    char self[64], durable[PATH_MAX];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int readable = open(self, O_RDONLY | O_CLOEXEC);
    if (readable < 0)
        return -errno;
    const int result = CopyInto(readable, Durable(node, durable), 0600);
    close(readable);
    return result;
}

/* The directory open as fd, read from its start (fd stays open). NULL with errno on failure. */
static DIR* Reopened(int fd)
{
    const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own >= 0 ? fdopendir(own) : NULL;
    if (!dir && own >= 0) {
        const int error = errno;
        close(own);
        errno = error;
    }
    return dir;
}

/* Makes the entries the backing directory open as fd holds now its durable entries, in place of those it
 * had durably, and gives its identity in *directory. 0 or -errno. */
static int SyncDirectory(int fd, size_t* directory)
{
    struct stat status;
    DIR* dir = Reopened(fd);
    if (!dir || fstat(fd, &status) != 0) {
        const int error = errno;
        if (dir)
            closedir(dir);
        return -error;
    }
    const size_t parent = NodeOf(&status);
    size_t kept = 0;
    for (size_t i = 0; i < EntryCount; ++i) {
        if (Entries[i].parent == parent)
            free(Entries[i].name);
        else
            Entries[kept++] = Entries[i];
    }
    EntryCount = kept;
    for (struct dirent* entry; (entry = readdir(dir));) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")
            || fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const size_t child = NodeOf(&status);
        char target[PATH_MAX];
        const ssize_t length = S_ISLNK(status.st_mode) ? readlinkat(fd, entry->d_name, target, PATH_MAX - 1) : -1;
        if (length >= 0) {
            target[length] = '\0';
            free(Nodes[child].target);
            Nodes[child].target = Kept(target);
        }
        Entries = Grown(Entries, EntryCount, sizeof *Entries);
        Entries[EntryCount++] = (struct Entry){.parent = parent, .child = child, .name = Kept(entry->d_name)};
    }
    closedir(dir);
    if (directory)
        *directory = parent;
    return 0;
}

/* Takes everything under the backing directory real as durable: its entries, those of every directory
 * under it, and every file's contents. Gives its identity in *directory. 0 or -errno. */
static int TakeAsDurable(const char* real, size_t* directory)
{
    size_t parent;
    const int fd = open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int result = fd < 0 ? -errno : SyncDirectory(fd, &parent);
    if (fd >= 0)
        close(fd);
    for (size_t i = 0; i < EntryCount && result == 0; ++i) {
        if (Entries[i].parent != parent)
            continue;
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", real, Entries[i].name);
        const mode_t mode = Nodes[Entries[i].child].mode;
        if (S_ISDIR(mode)) {
            result = TakeAsDurable(path, NULL);
        } else if (S_ISREG(mode)) {
            const int file = open(path, O_RDONLY | O_CLOEXEC);
            result = file < 0 ? -errno : SyncContents(file);
            if (file >= 0)
                close(file);
        }
    }
    if (directory && result == 0)
        *directory = parent;
    return result;
}

/* Cuts the power: from now on nothing changes. Says so once on standard output. */
static void PowerCut(void)
{
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, &previous);
    if (!Off) {
        Off = 1;
        fputs("cut\n", stdout);
        fflush(stdout);
    }
    sigprocmask(SIG_SETMASK, &previous, NULL);
}

/* SIGUSR1: the power goes off at once (between two operations, this one being single-threaded). */
static void OnSignal(int signal)
{
    (void)signal;
    if (!Off) {
        Off = 1;
        const ssize_t written = write(STDOUT_FILENO, "cut\n", 4);
        (void)written;
    }
}

/* Whether operation op on path (and other) must fail with EIO: the power is off, or goes off right before it. */
static int Stopped(const char* op, const char* path, const char* other)
{
    if (!Off && Reached(&CutBefore, op, path, other))
        PowerCut();
    return Off;
}

/* result, the power going off after it when it is the success of the operation the cut waits for. */
static int Done(const char* op, const char* path, const char* other, int result)
{
    if (result >= 0 && !Off && Reached(&CutAfter, op, path, other))
        PowerCut();
    return result;
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* config)
{
    (void)conn;
    config->use_ino = 0;        /* inode numbers of the mount's own */
    config->direct_io = 1;      /* every read and write reaches the backing file at once */
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    /* An unlinked open file is gone from its directory at once, as on a disk, not renamed to a hidden
     * name there until closed (which a fsyncdir would keep, and which lets RENAME_NOREPLACE replace an
     * open file). What is done on an open file then comes with no path, and goes by its handle. */
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    return NULL;
}

static struct Handle* HandleOf(const struct fuse_file_info* file)
{
    return (struct Handle*)(uintptr_t)file->fh;
}

/* Keeps the backing descriptor fd, open as path, in file's handle. Returns 0, or -errno when fd is not one. */
static int Opened(struct fuse_file_info* file, const char* path, int fd)
{
    if (fd < 0)
        return -errno;
    struct Handle* handle = Grown(NULL, 0, sizeof *handle);
    *handle = (struct Handle){.fd = fd, .path = Kept(path), .next = Handles};
    Handles = handle;
    file->fh = (uint64_t)(uintptr_t)handle;
    return 0;
}

/* Closes the backing descriptor of file and forgets its handle. */
static void Closed(struct fuse_file_info* file)
{
    struct Handle* handle = HandleOf(file);
    struct Handle** link = &Handles;
    while (*link != handle)
        link = &(*link)->next;
    *link = handle->next;
    close(handle->fd);
    free(handle->path);
    free(handle);
}

/* Brings the paths of open files up to date after from, and what was under it, became to; or was removed
 * (to NULL). */
static void Moved(const char* from, const char* to)
{
    const size_t length = strlen(from);
    for (struct Handle* handle = Handles; handle; handle = handle->next) {
        const char* path = handle->path;
        if (!path || strncmp(path, from, length) != 0 || (path[length] != '\0' && path[length] != '/'))
            continue;
        char* moved = NULL;
        if (to && asprintf(&moved, "%s%s", to, path + length) < 0)
            abort();
        free(handle->path);
        handle->path = moved;
    }
}

static int GetAttr(const char* path, struct stat* status, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (Off)
        return -EIO;
    if (file)
        return Result(fstat(HandleOf(file)->fd, status));
    return Result(lstat(Real(path, real), status));
}

static int OpenDir(const char* path, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    return Off ? -EIO : Opened(file, path, open(Real(path, real), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
    enum fuse_readdir_flags flags)
{
    (void)path, (void)offset, (void)flags;
    if (Off)
        return -EIO;
    DIR* dir = Reopened(HandleOf(file)->fd);
    if (!dir)
        return -errno;
    for (struct dirent* entry; (entry = readdir(dir));)
        fill(buffer, entry->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* file)
{
    (void)path;
    Closed(file);
    return 0;
}

static int Open(const char* path, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (Stopped("open", path, NULL))
        return -EIO;
    return Done("open", path, NULL, Opened(file, path, open(Real(path, real), file->flags & ~O_NOFOLLOW)));
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    struct stat status;
    if (Stopped("create", path, NULL))
        return -EIO;
    /* Only a file this call makes gets a new identity: without O_EXCL, open also opens one already
     * there (put in the backing directory behind the mount's back). */
    const int existed = lstat(Real(path, real), &status) == 0;
    const int fd = open(real, file->flags, mode);
    if (fd >= 0 && !existed && fstat(fd, &status) == 0)
        NewNode(status.st_ino, status.st_mode);
    return Done("create", path, NULL, Opened(file, path, fd));
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    if (Off)
        return -EIO;
    return Result((int)pread(HandleOf(file)->fd, buffer, size, offset));
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    const struct Handle* handle = HandleOf(file);
    if (Stopped("write", handle->path, NULL))
        return -EIO;
    return Done("write", handle->path, NULL, Result((int)pwrite(handle->fd, buffer, size, offset)));
}

/* A close stores nothing: only a sync makes anything durable. */
static int Flush(const char* path, struct fuse_file_info* file)
{
    (void)path, (void)file;
    return Off ? -EIO : 0;
}

/* Closes the backing file even with the power off: that changes nothing the rebuild keeps. */
static int Release(const char* path, struct fuse_file_info* file)
{
    (void)path;
    const struct Handle* handle = HandleOf(file);
    const int result = Stopped("release", handle->path, NULL) ? -EIO : Done("release", handle->path, NULL, 0);
    Closed(file);
    return result;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (file)
        path = HandleOf(file)->path;
    if (Stopped("truncate", path, NULL))
        return -EIO;
    return Done("truncate", path, NULL,
        Result(file ? ftruncate(HandleOf(file)->fd, size) : truncate(Real(path, real), size)));
}

static int Unlink(const char* path)
{
    char real[PATH_MAX];
    if (Stopped("unlink", path, NULL))
        return -EIO;
    const int result = Done("unlink", path, NULL, Result(unlink(Real(path, real))));
    if (result == 0)
        Moved(path, NULL);
    return result;
}

static int Rmdir(const char* path)
{
    char real[PATH_MAX];
    const int result = Off ? -EIO : Result(rmdir(Real(path, real)));
    if (result == 0)
        Moved(path, NULL);
    return result;
}

/* Renames, or with RENAME_NOREPLACE refuses an existing target; an exchange is refused (EINVAL). */
static int Rename(const char* from, const char* to, unsigned int flags)
{
    char realFrom[PATH_MAX], realTo[PATH_MAX];
    if (Stopped("rename", from, to))
        return -EIO;
    if (flags & ~RENAME_NOREPLACE)
        return -EINVAL;
    struct stat status;
    const int result = Done("rename", from, to,
        Result(renameat2(AT_FDCWD, Real(from, realFrom), AT_FDCWD, Real(to, realTo), flags)));
    /* from is still there when renamed to itself or to another link of its file: nothing moved. */
    if (result == 0 && lstat(realFrom, &status) != 0) {
        Moved(to, NULL);
        Moved(from, to);
    }
    return result;
}

static int Link(const char* from, const char* to)
{
    char realFrom[PATH_MAX], realTo[PATH_MAX];
    if (Stopped("link", from, to))
        return -EIO;
    return Done("link", from, to, Result(link(Real(from, realFrom), Real(to, realTo))));
}

static int Symlink(const char* target, const char* path)
{
    char real[PATH_MAX];
    return Off ? -EIO : Created(real, Result(symlink(target, Real(path, real))));
}

static int ReadLink(const char* path, char* buffer, size_t size)
{
    char real[PATH_MAX];
    if (Off)
        return -EIO;
    const ssize_t length = readlink(Real(path, real), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

static int Mknod(const char* path, mode_t mode, dev_t device)
{
    char real[PATH_MAX];
    if (Stopped("mknod", path, NULL))
        return -EIO;
    return Done("mknod", path, NULL, Created(real, Result(mknod(Real(path, real), mode, device))));
}

static int Mkdir(const char* path, mode_t mode)
{
    char real[PATH_MAX];
    if (Stopped("mkdir", path, NULL))
        return -EIO;
    return Done("mkdir", path, NULL, Created(real, Result(mkdir(Real(path, real), mode))));
}

static int Chmod(const char* path, mode_t mode, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (Off)
        return -EIO;
    if (file)
        return Result(fchmod(HandleOf(file)->fd, mode));
    return Result(chmod(Real(path, real), mode));
}

static int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (Off)
        return -EIO;
    if (file)
        return Result(futimens(HandleOf(file)->fd, times));
    return Result(utimensat(AT_FDCWD, Real(path, real), times, AT_SYMLINK_NOFOLLOW));
}

/* fsync and fdatasync alike make the file's contents and length durable, and nothing else. To the cut
 * points both are fsync; to --fail each is its own. */
static int Fsync(const char* path, int dataOnly, struct fuse_file_info* file)
{
    (void)path;
    const struct Handle* handle = HandleOf(file);
    if (Stopped("fsync", handle->path, NULL)
        || ReachedAny(Fails, FailCount, dataOnly ? "fdatasync" : "fsync", handle->path, NULL))
        return -EIO;
    return Done("fsync", handle->path, NULL, SyncContents(handle->fd));
}

/* Makes the directory's current entries durable, all at once. */
static int FsyncDir(const char* path, int dataOnly, struct fuse_file_info* file)
{
    (void)path, (void)dataOnly;
    const struct Handle* handle = HandleOf(file);
    if (Stopped("fsyncdir", handle->path, NULL) || ReachedAny(Fails, FailCount, "fsyncdir", handle->path, NULL))
        return -EIO;
    return Done("fsyncdir", handle->path, NULL, SyncDirectory(handle->fd, NULL));
}

static int StatFs(const char* path, struct statvfs* status)
{
    char real[PATH_MAX];
    return Off ? -EIO : Result(statvfs(Real(path, real), status));
}

static int Remove(const char* path, const struct stat* status, int type, struct FTW* where)
{
    (void)status, (void)type;
    if (where->level > 0 && remove(path) != 0) {
        perror(path);
        RebuildFailed = 1;
    }
    return 0;
}

/* Makes the durable entries of directory node parent in the backing directory real, and those of each
 * directory among them. A file's second name becomes a link to its first. A directory durable under
 * two names (moved, and synced on one side only) is made under the first only. */
static void Rebuild(size_t parent, const char* real)
{
    for (size_t i = 0; i < EntryCount; ++i) {
        if (Entries[i].parent != parent)
            continue;
        const size_t child = Entries[i].child;
        struct Node* node = &Nodes[child];
        char path[PATH_MAX], durable[PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", real, Entries[i].name);
        int made = 0;
        if (node->rebuilt && S_ISDIR(node->mode)) {
            continue;
        } else if (node->rebuilt) {
            made = link(node->rebuilt, path) == 0;
        } else if (S_ISDIR(node->mode)) {
            made = mkdir(path, 0700) == 0;
            node->rebuilt = Kept(path);
            if (made) {
                Rebuild(child, path);
                made = chmod(path, node->mode & 07777) == 0;
            }
        } else if (S_ISREG(node->mode)) {
            const int from = open(Durable(child, durable), O_RDONLY | O_CLOEXEC);
            if (from >= 0 || errno == ENOENT)  /* no durable copy: never synced, empty */
                made = CopyInto(from, path, node->mode) == 0;
            if (from >= 0)
                close(from);
        } else if (S_ISLNK(node->mode)) {
            made = node->target && symlink(node->target, path) == 0;
        } else if (S_ISFIFO(node->mode)) {
            made = mkfifo(path, node->mode & 07777) == 0;
        }
        if (!made) {
            fprintf(stderr, "zorvaku_powercutfs: cannot rebuild %s\n", path);
            RebuildFailed = 1;
        } else if (!node->rebuilt) {
            node->rebuilt = Kept(path);
        }
    }
}

/* Whether the first length bytes of the files a and b are the same. */
static int SameStart(int a, int b, off_t length)
{
    char one[1 << 16], other[1 << 16];
    for (off_t offset = 0; offset < length;) {
        const size_t size = length - offset < (off_t)sizeof one ? (size_t)(length - offset) : sizeof one;
        const ssize_t n = pread(a, one, size, offset);
        if (n <= 0 || pread(b, other, (size_t)n, offset) != n || memcmp(one, other, (size_t)n) != 0)
            return 0;
        offset += n;
    }
    return 1;
}

/* The regular file path, of permissions mode, open for reading and writing, even where mode lets its
 * owner do neither (a file made read-only): they are lifted for the open and put back. */
static int OpenToSettle(const char* path, mode_t mode)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && chmod(path, (mode & 07777) | S_IRUSR | S_IWUSR) == 0) {
        fd = open(path, O_RDWR | O_CLOEXEC);
        chmod(path, mode & 07777);
    }
    return fd;
}

/* For nftw, with --crash prefix: cuts each regular file to the part of what it holds that the prefix crash
 * state keeps (see the head comment), once for each file whatever its number of names. The kept length
 * is rounded down to whole pages of 4096 bytes, as the page cache reaches a disk a page at a time. */
static int SettlePrefix(const char* path, const struct stat* status, int type, struct FTW* where)
{
    (void)where;
    if (type != FTW_F || !S_ISREG(status->st_mode))
        return 0;
    const size_t node = NodeOf(status);
    if (Nodes[node].settled)
        return 0;
    Nodes[node].settled = 1;
    char durable[PATH_MAX];
    const int from = open(Durable(node, durable), O_RDONLY | O_CLOEXEC); /* none: never synced, empty */
    const int file = from >= 0 || errno == ENOENT ? OpenToSettle(path, status->st_mode) : -1;
    struct stat was = {.st_size = 0};
    int done = file >= 0 && (from < 0 || fstat(from, &was) == 0);
    if (done && was.st_size <= status->st_size && SameStart(from, file, was.st_size)) {
        const off_t kept = (was.st_size + (status->st_size - was.st_size) / 2) / 4096 * 4096;
        done = ftruncate(file, kept > was.st_size ? kept : was.st_size) == 0;
    } else if (done) {
        done = ftruncate(file, 0) == 0 && CopyTo(from, file) == 0;
    }
    if (file >= 0 && close(file) != 0)
        done = 0;
    if (from >= 0)
        close(from);
    if (!done) {
        fprintf(stderr, "zorvaku_powercutfs: cannot cut %s to what it keeps\n", path);
        RebuildFailed = 1;
    }
    return 0;
}

/* The power cut, at unmount: the backing directory becomes what the crash state keeps. */
static void Destroy(void* data)
{
    (void)data;
    if (Crash == CrashKept)
        return;
    if (Crash == CrashPrefix) {
        if (nftw(Backing, SettlePrefix, 16, FTW_PHYS) != 0)
            RebuildFailed = 1;
        return;
    }
    if (nftw(Backing, Remove, 16, FTW_DEPTH | FTW_PHYS) != 0)
        RebuildFailed = 1;
    Nodes[Root].rebuilt = Backing;
    Rebuild(Root, Backing);
}

/* Takes the crash state named name; 0 when name is none. */
static int ParseCrash(const char* name)
{
    static const char* const names[] = {[CrashLost] = "lost", [CrashKept] = "kept", [CrashPrefix] = "prefix"};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
        if (!strcmp(name, names[i])) {
            Crash = i;
            return 1;
        }
    return 0;
}

/* Whether directory has no entries. */
static int Empty(const char* directory)
{
    DIR* dir = opendir(directory);
    int empty = dir != NULL;
    for (struct dirent* entry; empty && (entry = readdir(dir));)
        empty = !strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..");
    if (dir)
        closedir(dir);
    return empty;
}

int main(int argc, char** argv)
{
    static const char* const cuttable[] = {"write", "create", "mknod", "unlink", "rename", "link", "truncate", "fsync",
        "fsyncdir", "mkdir", "release", "open", NULL};
    static const char* const syncs[] = {"fsync", "fdatasync", "fsyncdir", NULL};
    int i = 1, understood = 1;
    for (; understood && i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const char* option = argv[i];
        char* value = argv[i + 1];
        if (!strcmp(option, "--cut-after"))
            understood = ParsePoint(value, cuttable, &CutAfter);
        else if (!strcmp(option, "--cut-before"))
            understood = ParsePoint(value, cuttable, &CutBefore);
        else if (!strcmp(option, "--fail"))
            understood = FailCount < MaxFails && ParsePoint(value, syncs, &Fails[FailCount++]);
        else if (!strcmp(option, "--crash"))
            understood = ParseCrash(value);
        else
            understood = 0;
    }
    if (!understood || argc - i != 3 || argv[i][0] == '-') {
        fprintf(stderr,
            "usage: %s [--crash lost|kept|prefix] [--cut-after OP:TEXT:N] [--cut-before OP:TEXT:N] "
            "[--fail OP:TEXT:N]... BACKING STATE MOUNTPOINT\n",
            argv[0]);
        return 64;
    }
    static char backing[PATH_MAX], state[PATH_MAX];
    if (!realpath(argv[i], backing) || !realpath(argv[i + 1], state)) {
        perror(backing[0] ? argv[i + 1] : argv[i]);
        return 66;
    }
    if (!Empty(state)) {
        fprintf(stderr, "zorvaku_powercutfs: %s is not an empty directory\n", state);
        return 64;
    }
    Backing = backing;
    State = state;
    const int taken = TakeAsDurable(Backing, &Root);
    if (taken != 0) {
        fprintf(stderr, "zorvaku_powercutfs: cannot take %s as durable: %s\n", Backing, strerror(-taken));
        return 66;
    }
    struct sigaction action = {.sa_handler = OnSignal, .sa_flags = SA_RESTART};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, NULL);

    static const struct fuse_operations operations = {
        .getattr = GetAttr,
        .readlink = ReadLink,
        .mknod = Mknod,
        .mkdir = Mkdir,
        .unlink = Unlink,
        .rmdir = Rmdir,
        .symlink = Symlink,
        .rename = Rename,
        .link = Link,
        .chmod = Chmod,
        .truncate = Truncate,
        .open = Open,
        .read = Read,
        .write = Write,
        .statfs = StatFs,
        .flush = Flush,
        .release = Release,
        .fsync = Fsync,
        .opendir = OpenDir,
        .readdir = ReadDir,
        .releasedir = ReleaseDir,
        .fsyncdir = FsyncDir,
        .init = Init,
        .destroy = Destroy,
        .create = Create,
        .utimens = Utimens,
    };
    char* arguments[] = {argv[0], "-f", "-s", "-o", "fsname=zorvaku-powercut", argv[i + 2], NULL};
    const int status = fuse_main(6, arguments, &operations, NULL);
    return status ? status : RebuildFailed;
}

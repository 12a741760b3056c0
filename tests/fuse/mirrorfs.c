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
 *   zorvaku_mirrorfs [--fail OP:TEXT:N]... [--hold OP:TEXT:N]... [--no-locks] [--no-sync] BACKING MOUNTPOINT
 *
 * --fail makes the N-th operation OP on a path inside the mount
 * ("/dir/name") containing TEXT, any path when TEXT is empty, fail with EIO
 * without being done, as a disk that could not store a flush; everything
 * else goes on as ever. OP is fsync (an fsync(2) of a file), fdatasync (an
 * fdatasync(2) of a file) or fsyncdir (either call on a directory).
 *
 * --hold holds the file system right after the N-th operation OP that
 * succeeds on a path containing TEXT; OP is one of open, read, write,
 * create, rename, unlink, truncate, release, fsync, fdatasync, fsyncdir,
 * flock. That operation is done and answered; then "held" is printed on
 * standard output, the only thing ever printed there, and no further
 * request is taken from the kernel until SIGUSR1 comes: every other
 * operation on the mount, by any process, waits not begun. SIGUSR1 at any
 * other time does nothing. Requests are served one at a time, each answered
 * before the next is taken, so that nothing passes a hold.
 *
 * Both options may be given several times, each counting on its own. Each
 * FUSE request counts once: a write(2) of more than about 1 MiB, the
 * kernel's largest request, is several. A rename matches on either name, an
 * operation on an open file on the name it has now (none once unlinked,
 * which only an empty TEXT matches).
 *
 * It makes no hard links (link(2) fails with EPERM, as on a file system
 * without them): libfuse's path interface would show a second name as
 * another file to the kernel, and an open file whose first name was then
 * removed could no longer be stat'ed (ESTALE), which no disk does.
 *
 * flock(2) locks on files of the mount are kept by the kernel, apart from
 * any taken on the same files through the backing directory. --no-locks
 * makes every flock(2) on a file of the mount fail with ENOLCK, as on a
 * network share without a lock service. With a flock hold the file system
 * has to see the locks, and keeps them itself by the kernel's rules (one
 * lock per open file, shared or exclusive, given up by LOCK_UN or the last
 * close of that open file, a change of kind giving up the old lock first)
 * but one: a flock that would have to wait fails at once with EWOULDBLOCK,
 * as a wait would hold up every other operation.
 *
 * --no-sync makes every fsync(2) and fdatasync(2) of a file fail with
 * EINVAL, as on a file system that cannot sync a file.
 *
 * Runs in the foreground until unmounted.
 */

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "points.h"

static const char* Backing;
/* Mixed into every inode number: each mount gives files identities of its
 * own, as a stick plugged in again or an overlay after a reboot does. */
static ino_t Salt;

enum { MaxPoints = 16 };
static struct Point Fails[MaxPoints], Holds[MaxPoints];
static size_t FailCount, HoldCount;
static int NoLocks;
static int NoSync;
/* A --hold point was reached: the request loop holds once the answer is out. */
static int Holding;
/* SIGUSR1 came since the hold began. */
static volatile sig_atomic_t Released;

/* A flock lock the file system keeps itself (with a flock hold): the open file whose backing descriptor
 * is fd holds it on the backing file dev and ino. */
struct Lock {
    dev_t dev;
    ino_t ino;
    int fd;
    int exclusive;
};
enum { MaxLocks = 256 };
static struct Lock Locks[MaxLocks];
static size_t LockCount;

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

/* Whether operation op on path must fail (a --fail point), counting it. */
static int Failing(const char* op, const char* path)
{
    return ReachedAny(Fails, FailCount, op, path, NULL);
}

/* result, a hold beginning after it when it is the success a --hold point waits for. The request loop
 * says "held" once the answer has gone back. */
static int Done(const char* op, const char* path, const char* other, int result)
{
    if (result >= 0 && ReachedAny(Holds, HoldCount, op, path, other)) {
        Released = 0;
        Holding = 1;
    }
    return result;
}

static void OnSignal(int signal)
{
    (void)signal;
    Released = 1;
}

/* Says "held" and waits for SIGUSR1, which may come any time after the line is out. */
static void Hold(void)
{
    sigset_t release, previous, waiting;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    sigprocmask(SIG_BLOCK, &release, &previous);
    fputs("held\n", stdout);
    fflush(stdout);
    waiting = previous;
    sigdelset(&waiting, SIGUSR1);
    while (!Released)
        sigsuspend(&waiting);
    sigprocmask(SIG_SETMASK, &previous, NULL);
    Holding = 0;
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* config)
{
    config->use_ino = 1;        /* inode numbers of the mount's own (see Salt) */
    config->direct_io = 1;      /* every read and write reaches the backing file at once */
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    /* A file removed just after its last close goes at once: the kernel
       tells the close to the file system after close() has returned, and
       without this the removal would find it still open and keep it, hidden
       as .fuse_hidden..., until the close arrives. */
    config->hard_remove = 1;
    /* The kernel keeps flock locks itself unless the file system asks to see them. */
    int flockHeld = 0;
    for (size_t i = 0; i < HoldCount; ++i)
        flockHeld |= !strcmp(Holds[i].op, "flock");
    if ((NoLocks || flockHeld) && (conn->capable & FUSE_CAP_FLOCK_LOCKS))
        conn->want |= FUSE_CAP_FLOCK_LOCKS;
    else
        conn->want &= ~FUSE_CAP_FLOCK_LOCKS;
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
    return Done("open", path, NULL, 0);
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    const int fd = open(Real(path, real), file->flags, mode);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return Done("create", path, NULL, 0);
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
    if (offset + (off_t)size > (off_t)2 << 20 && Marked(".fail-read"))
        return -EIO;
    return Done("read", path, NULL, Result((int)pread((int)file->fh, buffer, size, offset)));
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    if (Marked(".slow-write"))
        usleep(100000);
    return Done("write", path, NULL, Result((int)pwrite((int)file->fh, buffer, size, offset)));
}

static int Flush(const char* path, struct fuse_file_info* file)
{
    (void)path, (void)file;
    return Marked(".fail-flush") ? -EIO : 0;
}

/* Gives up the flock lock the open file whose backing descriptor is fd holds, if any. */
static void Unlock(int fd)
{
    size_t kept = 0;
    for (size_t i = 0; i < LockCount; ++i)
        if (Locks[i].fd != fd)
            Locks[kept++] = Locks[i];
    LockCount = kept;
}

static int Release(const char* path, struct fuse_file_info* file)
{
    Unlock((int)file->fh);  /* before the number can go to another open file */
    close((int)file->fh);
    return Done("release", path, NULL, 0);
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file)
{
    char real[PATH_MAX];
    if (file)
        return Done("truncate", path, NULL, Result(ftruncate((int)file->fh, size)));
    return Done("truncate", path, NULL, Result(truncate(Real(path, real), size)));
}

static int Unlink(const char* path)
{
    char real[PATH_MAX];
    return Done("unlink", path, NULL, Result(unlink(Real(path, real))));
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
    return Done("rename", from, to, Result(rename(Real(from, realFrom), Real(to, realTo))));
}

/* fsync and fdatasync go to the backing file as they came. */
static int Fsync(const char* path, int dataOnly, struct fuse_file_info* file)
{
    const char* op = dataOnly ? "fdatasync" : "fsync";
    if (Failing(op, path))
        return -EIO;
    if (NoSync)
        return -EINVAL;
    return Done(op, path, NULL, Result(dataOnly ? fdatasync((int)file->fh) : fsync((int)file->fh)));
}

/* A sync of a directory goes to the backing directory, opened for it (the kernel opens the mount's
 * directories without the file system). */
static int FsyncDir(const char* path, int dataOnly, struct fuse_file_info* file)
{
    (void)file;
    char real[PATH_MAX];
    if (Failing("fsyncdir", path))
        return -EIO;
    const int fd = open(Real(path, real), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int result = Result(dataOnly ? fdatasync(fd) : fsync(fd));
    close(fd);
    return Done("fsyncdir", path, NULL, result);
}

/* Asked only with --no-locks or a flock hold (see Init). */
static int Flock(const char* path, struct fuse_file_info* file, int op)
{
    if (NoLocks)
        return -ENOLCK;
    const int fd = (int)file->fh;
    struct stat status;
    if (fstat(fd, &status) != 0)
        return -errno;
    Unlock(fd);
    if (op & (LOCK_SH | LOCK_EX)) {
        const int exclusive = (op & LOCK_EX) != 0;
        for (size_t i = 0; i < LockCount; ++i)
            if (Locks[i].dev == status.st_dev && Locks[i].ino == status.st_ino && (exclusive || Locks[i].exclusive))
                return -EWOULDBLOCK;
        if (LockCount == MaxLocks)
            return -ENOLCK;
        Locks[LockCount++] = (struct Lock){.dev = status.st_dev, .ino = status.st_ino, .fd = fd, .exclusive = exclusive};
    }
    return Done("flock", path, NULL, 0);
}

/* Serves the kernel's requests one at a time until the file system is unmounted or told to end, each
 * answered before the next is taken, and after a held one none until SIGUSR1. 0, or 1 on an error. */
static int Serve(struct fuse_session* session)
{
    struct fuse_buf request = {.mem = NULL};
    int result = 0;
    while (!fuse_session_exited(session)) {
        result = fuse_session_receive_buf(session, &request);
        if (result == -EINTR)
            continue;
        if (result <= 0)
            break;
        fuse_session_process_buf(session, &request);
        if (Holding)
            Hold();
    }
    free(request.mem);
    return result < 0;
}

int main(int argc, char** argv)
{
    static const char* const syncs[] = {"fsync", "fdatasync", "fsyncdir", NULL};
    static const char* const holdable[] = {"open", "read", "write", "create", "rename", "unlink", "truncate", "release",
        "fsync", "fdatasync", "fsyncdir", "flock", NULL};
    int i = 1, understood = 1;
    while (understood && i < argc && argv[i][0] == '-') {
        if (!strcmp(argv[i], "--no-locks")) {
            NoLocks = 1;
            i += 1;
        } else if (!strcmp(argv[i], "--no-sync")) {
            NoSync = 1;
            i += 1;
        } else if (!strcmp(argv[i], "--fail") && i + 1 < argc && FailCount < MaxPoints) {
            understood = ParsePoint(argv[i + 1], syncs, &Fails[FailCount++]);
            i += 2;
        } else if (!strcmp(argv[i], "--hold") && i + 1 < argc && HoldCount < MaxPoints) {
            understood = ParsePoint(argv[i + 1], holdable, &Holds[HoldCount++]);
            i += 2;
        } else {
            understood = 0;
        }
    }
    if (!understood || argc - i != 2) {
        fprintf(stderr, "usage: %s [--fail OP:TEXT:N]... [--hold OP:TEXT:N]... [--no-locks] [--no-sync] BACKING MOUNTPOINT\n",
            argv[0]);
        return 64;
    }
    static char backing[PATH_MAX], mountpoint[PATH_MAX];
    if (!realpath(argv[i], backing) || !realpath(argv[i + 1], mountpoint)) {
        perror(backing[0] ? argv[i + 1] : argv[i]);
        return 66;
    }
    Backing = backing;
    Salt = (ino_t)getpid() << 24 ^ (ino_t)time(NULL);
    struct sigaction action = {.sa_handler = OnSignal, .sa_flags = SA_RESTART};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, NULL);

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
        .fsync = Fsync,
        .readdir = ReadDir,
        .fsyncdir = FsyncDir,
        .init = Init,
        .create = Create,
        .utimens = Utimens,
        .flock = Flock,
    };
    /* fuse_main, but with a request loop of this file system's own, for the holds. */
    char* arguments[] = {argv[0], "-o", "fsname=zorvaku-mirror", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, arguments);
    struct fuse* fuse = fuse_new(&args, &operations, sizeof operations, NULL);
    if (!fuse)
        return 1;
    int status = 1;
    if (fuse_mount(fuse, mountpoint) == 0) {
        struct fuse_session* session = fuse_get_session(fuse);
        if (fuse_set_signal_handlers(session) == 0) {
            status = Serve(session);
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(fuse);
    }
    fuse_destroy(fuse);
    fuse_opt_free_args(&args);
    return status;
}

// The steps of the board's lock over POSIX (the protocol: src/lock.cpp). A
// file is made with O_CREAT | O_EXCL, which DOS's function 5Bh matches, so
// that the DOS and the Linux program can share one board folder.
//
// No file of the lock is kept open: Samba refuses to remove a file that a
// client holds open, and a stalled holder must stay breakable on every share.
// What a handle stands for is kept in its slot instead: the path that the
// making resolved, the content on the disk and the time it was made. The
// calls on a file of this run's take it from there, with no name to resolve
// again, and a signal's way out removes what the slots hold. The ending
// signals wait while a file is made, renewed or removed, so that what is kept
// always matches what is on the disk. The run's work file is kept too.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../platform.h"
#include "fault.h"
#include "posix.h"

namespace {

const size_t path_size = 4096;
// The pause after which a new lock must still bear its mark, as on DOS. Also
// on a local folder: a node on another machine whose create is not exclusive
// there (an SMB client, a DOS network server, DOSBox) may have made the lock
// in the same moment, and only the run whose mark stands holds it.
const uint16_t confirm_pause = 100;  // milliseconds
// A network share can answer a create that lost the race to another machine
// with another error than EEXIST (sshfs: EPERM), also when the other's lock
// is gone again by the time it is looked at: such a create is tried again.
const int create_attempts = 3;
// A share that restarts refuses creates for some seconds: such a refusal is
// busy, so that the waiter tries again, for up to this many seconds in a row.
const time_t refusals_for = 30;
timespec refused_since;  // tv_sec 0: the last create was not refused

// True when error is one that a server gives while it restarts or its link
// is down, for refusals_for seconds of refusals in a row.
bool passing(int error) {
    const int passing_errors[] = {EIO,          ENOTCONN,   ETIMEDOUT, EBUSY,        EAGAIN,   ESTALE,
                                  ECONNABORTED, ECONNRESET, EHOSTDOWN, EHOSTUNREACH, ENETDOWN, ENETUNREACH};
    bool listed = false;
    for (int e : passing_errors)
        listed = listed || e == error;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!listed)
        return false;
    if (refused_since.tv_sec == 0)
        refused_since = now;
    return now.tv_sec - refused_since.tv_sec < refusals_for;
}

}  // namespace

struct plat_lock_slot {
    char path[path_size];  // empty: the slot is free
    uint8_t content[plat_mark_size];
    timespec made;  // when, on the monotonic clock
};

namespace {

// The lock and its life file, and one more for a lock whose giving back
// failed, kept until the next making.
plat_lock_slot made[3];
char work_path[path_size];

// Holds back every signal that can be held back while what is kept and what
// is on the disk change together; the signal is handled after.
struct quiet {
    sigset_t before;
    quiet() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
    }
    ~quiet() {
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
};

// Opens path with flags (a mode for a new file), never following a link,
// again when a signal cut the call short. Async-signal-safe.
int open_path(const char *path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The mode of a new file of the lock at path: read and write for its owner,
// and read for whoever VELMAR.DAT (or, without one, the board folder) lets
// read, whatever the umask: a node of another user must be able to judge a
// dead lock.
mode_t lock_mode(const char *path) {
    char other[path_size];
    const char *slash = strrchr(path, '/');
    size_t folder = slash ? static_cast<size_t>(slash - path) : 0;
    const char *const data[] = {"/VELMAR.DAT", "/velmar.dat", "/."};
    for (const char *base : data) {
        if (folder + strlen(base) + 1 > sizeof other)
            break;
        if (folder == 0)
            snprintf(other, sizeof other, ".%s", base);
        else
            snprintf(other, sizeof other, "%.*s%s", static_cast<int>(folder), path, base);
        struct stat info;
        if (stat(other, &info) == 0)
            return static_cast<mode_t>(0600 | (info.st_mode & 0444));
    }
    return 0600;
}

// Writes size bytes at the start of fd: 0, or the errno of the failure
// (ENOSPC for a write that fell short). Async-signal-safe.
int write_all(int fd, const uint8_t *bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Reads up to size bytes of the regular file fd: as far as the length it has
// when it is opened goes, without a read more to hear an end already
// reached. Async-signal-safe.
plat_status read_fd(int fd, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return posix_failed(errno);
    if (!S_ISREG(info.st_mode))
        return posix_failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    while (*got < size) {
        ssize_t n = read(fd, bytes + *got, size - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return posix_failed(errno);
        if (n == 0)
            break;
        *got = static_cast<uint16_t>(*got + n);
        if (*got >= info.st_size)
            break;
    }
    return plat_ok;
}

// Reads up to size bytes of the regular file at path. Async-signal-safe.
plat_status read_content(const char *path, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    int fd = open_path(path, O_RDONLY | O_NONBLOCK);
    // A link in a lock's place is no lock of this run's, nor of any: it
    // reads as nothing.
    if (fd < 0 && errno == ELOOP)
        return plat_ok;
    if (fd < 0)
        return errno == ENOENT ? plat_missing : posix_failed(errno);
    plat_status status = read_fd(fd, bytes, size, got);
    close(fd);
    return status;
}

bool holds(const uint8_t *seen, uint16_t got, const uint8_t *expected, uint16_t size) {
    return got == size && memcmp(seen, expected, size) == 0;
}

// What a create of path that failed with error met, the file there looked
// at: plat_busy for another run's lock, plat_missing for none after a create
// that lost a race to it (a share can answer so: tried again), else the
// failure.
plat_status refused_create(const char *path, int error) {
    struct stat info;
    if (lstat(path, &info) != 0) {
        if (errno != ENOENT)
            return posix_failed(errno);
        return error == EEXIST || error == EPERM ? plat_missing : posix_failed(error);
    }
    if (!S_ISREG(info.st_mode)) {
        // Said by what it is, for the message.
        if (S_ISDIR(info.st_mode))
            return posix_failed(EISDIR);
        posix_not_regular();
        return plat_failed;
    }
    // A create that the share refused can leave an empty file behind: one
    // that holds nothing is taken for that, and goes, and the refusal is
    // said. Another run's lock holds its mark.
    if (error != EEXIST && error != EPERM && info.st_size == 0) {
        unlink(path);
        return posix_failed(error);
    }
    return plat_busy;
}

// Makes the file name new at *fd, its path resolved into path. Another run's
// lock is a regular file. Anything else put there (a link, a FIFO, a
// directory) is never taken for one, waited on or removed as stale: the lock
// cannot be made. One gone again since was given back: busy, so that the
// next try takes it.
plat_status create_new(const char *name, char *path, int *fd) {
    if (!posix_resolve(name, true, path, path_size))
        return posix_failed(ENAMETOOLONG);
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        *fd = open_path(path, O_RDWR | O_CREAT | O_EXCL);
        if (*fd >= 0)
            return plat_ok;
        int error = errno;
        if (passing(error))
            return plat_busy;
        if (error == ENOENT && attempt == 0) {
            if (!posix_resolve(name, true, path, path_size))
                return posix_failed(ENAMETOOLONG);
            continue;
        }
        plat_status status = refused_create(path, error);
        if (status != plat_missing)
            return status;
    }
    return posix_failed(EEXIST);
}

// As plat_check says, with the path from the making: the open, the look that
// the file there is a regular one (and how long), one read and the close.
// Neither an inode number nor a time stamp says that the file is still this
// run's (inodes are reused; shares make them up): only its content does.
plat_status bears(const plat_lock_slot *file, const uint8_t *mark) {
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    plat_status status = read_content(file->path, seen, sizeof seen, &got);
    return status == plat_ok && !holds(seen, got, mark, plat_mark_size) ? plat_busy : status;
}

}  // namespace

plat_status plat_lock(const char *name, const uint8_t *mark, plat_lock_file *file) {
    *file = nullptr;
    plat_status fault = posix_fault(op_lock);
    if (fault != plat_ok)
        return fault;
    plat_lock_slot *slot = nullptr;
    for (plat_lock_slot &m : made)
        if (!slot && m.path[0] == '\0')
            slot = &m;
    if (!slot)
        return posix_failed(ENFILE);
    char path[path_size];
    int fd = -1;
    quiet hold;
    plat_status status = create_new(name, path, &fd);
    if (status != plat_ok)
        return status;
    refused_since.tv_sec = 0;
    // Through an SMB client (smbnetfs) a create that raced a local one can
    // succeed on the file that the other made: content already there is
    // another run's lock, left to it.
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_size != 0) {
        close(fd);
        return plat_busy;
    }
    // A share that keeps no modes refuses this: the umask's then stands.
    if (fchmod(fd, lock_mode(path)) != 0) {
    }
    int error = write_all(fd, mark, plat_mark_size);
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(path);
        return posix_failed(error);
    }
    memcpy(slot->content, mark, plat_mark_size);
    memcpy(slot->path, path, strlen(path) + 1);
    clock_gettime(CLOCK_MONOTONIC, &slot->made);
    *file = slot;
    return plat_ok;
}

// Another machine whose create also succeeded has truncated the file or
// written its own mark by now; its lock is never removed. The time since the
// making may have gone into the lookup, which only reads.
plat_status plat_confirm(plat_lock_file file, const uint8_t *mark) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long since =
        (now.tv_sec - file->made.tv_sec) * 1000LL + (now.tv_nsec - file->made.tv_nsec) / 1000000;
    if (since < confirm_pause)
        plat_pause(static_cast<uint16_t>(since < 0 ? confirm_pause : confirm_pause - since));
    quiet hold;
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    plat_status status = read_content(file->path, seen, sizeof seen, &got);
    if (status == plat_ok && holds(seen, got, mark, plat_mark_size))
        return plat_ok;
    // Filled by nobody (a write answered as done that never landed): it goes.
    if (status == plat_ok && got == 0 && unlink(file->path) == 0)
        return posix_failed(ENOSPC);
    return plat_busy;
}

plat_status plat_check(plat_lock_file file, const uint8_t *mark) {
    plat_status fault = posix_fault(op_peek);
    if (fault != plat_ok)
        return fault;
    return bears(file, mark);
}

plat_status plat_renew(plat_lock_file file, const uint8_t *held, const uint8_t *next) {
    plat_status fault = posix_fault(op_renew);
    if (fault != plat_ok)
        return fault;
    quiet hold;
    int fd = open_path(file->path, O_RDWR);
    if (fd < 0)
        return errno == ENOENT ? plat_missing : posix_failed(errno);
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    plat_status status = read_fd(fd, seen, sizeof seen, &got);
    if (status == plat_ok && !holds(seen, got, held, plat_mark_size))
        status = plat_busy;
    if (status == plat_ok) {
        int error = write_all(fd, next, plat_mark_size);
        if (error != 0)
            status = posix_failed(error);
    }
    if (close(fd) != 0 && status == plat_ok)
        status = posix_failed(errno);
    // What a signal's way out removes follows the content on the disk.
    if (status == plat_ok)
        memcpy(const_cast<plat_lock_slot *>(file)->content, next, plat_mark_size);
    return status;
}

void plat_forget(plat_lock_file file) {
    if (file == nullptr)
        return;
    quiet hold;
    const_cast<plat_lock_slot *>(file)->path[0] = '\0';
}

plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    plat_status fault = posix_fault(op_peek);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!posix_resolve(name, false, path, sizeof path))
        return plat_missing;
    return read_content(path, bytes, size, got);
}

void plat_work_file(const char *name) {
    char path[path_size];
    bool named = name != nullptr && posix_resolve(name, true, path, sizeof path);
    quiet hold;
    if (named)
        memcpy(work_path, path, strlen(path) + 1);
    else
        work_path[0] = '\0';
}

void posix_release_lock() {
    if (work_path[0] != '\0')
        unlink(work_path);
    work_path[0] = '\0';
    // The life file first, as a giving back does; each only while it still
    // holds what this run wrote (async-signal-safe: no renaming aside here,
    // where no name of the run's own is known).
    for (int i = 2; i >= 0; --i) {
        plat_lock_slot &m = made[i];
        uint8_t seen[plat_mark_size + 1];
        uint16_t got;
        if (m.path[0] != '\0' && read_content(m.path, seen, sizeof seen, &got) == plat_ok &&
            holds(seen, got, m.content, plat_mark_size))
            unlink(m.path);
        m.path[0] = '\0';
    }
}

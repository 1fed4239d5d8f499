// The steps of the board's lock over POSIX (the protocol: src/lock.cpp). A
// file is made with O_CREAT | O_EXCL, which DOS's function 5Bh matches, so
// that the DOS and the Linux program can share one board folder.
//
// No file of the lock is kept open: Samba refuses to remove a file that a
// client holds open, and a stalled holder must stay breakable on every share.
// The path and the content of each file this process made and has not
// removed (the lock and its life file) are kept, for a
// signal's way out. The ending signals wait while a file is made, renewed or
// removed, so that what is kept always matches what is on the disk. The
// run's work file is kept too.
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

struct made_file {
    char path[path_size];  // empty: the slot is free
    uint8_t content[plat_mark_size];
    timespec made;  // when, on the monotonic clock
};

// The lock and its life file, and one more for a file that a renewal made.
made_file made[3];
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

made_file *slot_of(const char *path) {
    for (made_file &m : made)
        if (m.path[0] != '\0' && strcmp(m.path, path) == 0)
            return &m;
    return nullptr;
}

// The path of a file this process made, else the name resolved.
bool path_of(const char *name, bool for_create, char *path) {
    if (!posix_resolve(name, for_create, path, path_size))
        return false;
    for (made_file &m : made)
        if (m.path[0] != '\0' && strcasecmp(m.path, path) == 0) {
            memcpy(path, m.path, strlen(m.path) + 1);
            break;
        }
    return true;
}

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

// Reads up to size bytes of the regular file fd. Async-signal-safe.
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

}  // namespace

plat_status plat_lock(const char *name, const uint8_t *mark) {
    plat_status fault = posix_fault(op_lock);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!posix_resolve(name, true, path, sizeof path))
        return posix_failed(ENAMETOOLONG);
    quiet hold;
    // Another run's lock is a regular file. Anything else put there (a
    // link, a FIFO, a directory) is never taken for one, waited on or removed
    // as stale: the lock cannot be made. One gone again since was given back:
    // busy, so that the next try takes it.
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        if (attempt == create_attempts)
            return posix_failed(EEXIST);
        fd = open_path(path, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0)
            break;
        int error = errno;
        if (passing(error))
            return plat_busy;
        if (error == ENOENT && attempt == 0) {
            if (!posix_resolve(name, true, path, sizeof path))
                return posix_failed(ENAMETOOLONG);
            continue;
        }
        struct stat info;
        if (lstat(path, &info) != 0) {
            if (errno != ENOENT)
                return posix_failed(errno);
            if (error == EEXIST || error == EPERM)
                continue;
            return posix_failed(error);
        }
        if (!S_ISREG(info.st_mode)) {
            // Said by what it is, for the message.
            if (S_ISDIR(info.st_mode))
                return posix_failed(EISDIR);
            posix_not_regular();
            return plat_failed;
        }
        // A create that the share refused (Samba's force user) can leave an
        // empty file behind: one that holds nothing is taken for that, and
        // goes, and the refusal is said. Another run's lock holds its mark.
        if (error != EEXIST && error != EPERM && info.st_size == 0) {
            unlink(path);
            return posix_failed(error);
        }
        return plat_busy;
    }
    // Through an SMB client (smbnetfs) a create that raced a local one can
    // succeed on the file that the other made: content already there is
    // another run's lock, left to it.
    refused_since.tv_sec = 0;
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_size != 0) {
        close(fd);
        return plat_busy;
    }
    // A slot whose file is gone, or holds another's content, is free again:
    // the program removes its files through plat_rename and plat_delete.
    made_file *slot = slot_of(path);
    for (made_file &m : made) {
        uint8_t seen[plat_mark_size + 1];
        uint16_t got;
        if (!slot && m.path[0] != '\0' &&
            (read_content(m.path, seen, sizeof seen, &got) != plat_ok ||
             !holds(seen, got, m.content, plat_mark_size)))
            m.path[0] = '\0';
        if (!slot && m.path[0] == '\0')
            slot = &m;
    }
    // A share that keeps no modes refuses this: the umask's then stands.
    if (fchmod(fd, lock_mode(path)) != 0) {
    }
    int error = slot ? write_all(fd, mark, plat_mark_size) : ENFILE;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(path);
        return posix_failed(error);
    }
    memcpy(slot->content, mark, plat_mark_size);
    memcpy(slot->path, path, strlen(path) + 1);
    clock_gettime(CLOCK_MONOTONIC, &slot->made);
    return plat_ok;
}

// Another machine whose create also succeeded has truncated the file or
// written its own mark by now; its lock is never removed. The time since the
// making may have gone into the lookup, which only reads.
plat_status plat_confirm(const char *name, const uint8_t *mark) {
    char path[path_size];
    made_file *slot = path_of(name, false, path) ? slot_of(path) : nullptr;
    if (!slot)
        return plat_busy;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long since =
        (now.tv_sec - slot->made.tv_sec) * 1000LL + (now.tv_nsec - slot->made.tv_nsec) / 1000000;
    if (since < confirm_pause)
        plat_pause(static_cast<uint16_t>(since < 0 ? confirm_pause : confirm_pause - since));
    quiet hold;
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    plat_status status = read_content(path, seen, sizeof seen, &got);
    if (status == plat_ok && holds(seen, got, mark, plat_mark_size))
        return plat_ok;
    slot->path[0] = '\0';
    // Filled by nobody (a write answered as done that never landed): it goes.
    if (status == plat_ok && got == 0 && unlink(path) == 0)
        return posix_failed(ENOSPC);
    return plat_busy;
}

plat_status plat_renew(const char *name, const uint8_t *held, const uint8_t *next) {
    plat_status fault = posix_fault(op_renew);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!path_of(name, false, path))
        return posix_failed(ENAMETOOLONG);
    quiet hold;
    int fd = open_path(path, O_RDWR);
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
    made_file *slot = slot_of(path);
    if (status == plat_ok && slot)
        memcpy(slot->content, next, plat_mark_size);
    return status;
}

plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    plat_status fault = posix_fault(op_peek);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!path_of(name, false, path))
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
        made_file &m = made[i];
        uint8_t seen[plat_mark_size + 1];
        uint16_t got;
        if (m.path[0] != '\0' && read_content(m.path, seen, sizeof seen, &got) == plat_ok &&
            holds(seen, got, m.content, plat_mark_size))
            unlink(m.path);
        m.path[0] = '\0';
    }
}

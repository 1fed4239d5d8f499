// The board's lock over POSIX: a file created with O_CREAT | O_EXCL, which
// DOS's function 5Bh matches, so that the DOS and the Linux program can share
// one board folder. The file holds the holder's mark.
//
// The path, the mark and an open descriptor of every lock this process holds
// (the board's lock, and for a moment the guard of a break) are kept. A
// renewal writes through that descriptor, and a renewal, a giving back or a
// signal's way out touches the lock only while its path still names that
// same file (device and inode) and the file still holds this run's mark: a
// lock that was broken and made again by another run is another file, never
// written into or removed. The ending signals wait while a lock is made,
// renewed or given back, so that what is kept always matches what is on the
// disk. The run's work file is kept too.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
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

struct held_lock {
    char path[path_size];  // empty: the slot is free
    uint8_t mark[plat_mark_size];
    int fd;         // the file made, open for writing; -1 once closed for the removal
    timespec made;  // when, on the monotonic clock
};

// The board's lock and the guard of a break.
held_lock held[2] = {{"", {}, -1, {}}, {"", {}, -1, {}}};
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

held_lock *slot_of(const char *path) {
    for (held_lock &h : held)
        if (h.path[0] != '\0' && strcmp(h.path, path) == 0)
            return &h;
    return nullptr;
}

held_lock *free_slot() {
    for (held_lock &h : held)
        if (h.path[0] == '\0')
            return &h;
    return nullptr;
}

// The path as spelled, backslashes as slashes: both programs spell the lock
// the same, so it is first made under that name; only a folder that is not
// there in that spelling is looked up without regard to case.
bool spelled(const char *name, char *path) {
    size_t length = strlen(name);
    if (length + 1 > path_size)
        return false;
    for (size_t i = 0; i <= length; ++i)
        path[i] = name[i] == '\\' ? '/' : name[i];
    return true;
}

// The path of a lock this process holds, else the name resolved.
bool path_of(const char *name, char *path) {
    char as_spelled[path_size];
    if (spelled(name, as_spelled)) {
        if (slot_of(as_spelled)) {
            memcpy(path, as_spelled, strlen(as_spelled) + 1);
            return true;
        }
    }
    for (held_lock &h : held) {
        char resolved[path_size];
        if (h.path[0] != '\0' && posix_resolve(name, false, resolved, sizeof resolved) &&
            strcmp(resolved, h.path) == 0) {
            memcpy(path, h.path, strlen(h.path) + 1);
            return true;
        }
    }
    return posix_resolve(name, false, path, path_size);
}

// Opens path with flags (a mode for a new file), never following a link,
// again when a signal cut the call short. Async-signal-safe.
int open_path(const char *path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Creates path new, for reading and writing; O_EXCL never follows a link.
int make_new_rw(const char *path) {
    return open_path(path, O_RDWR | O_CREAT | O_EXCL);
}

bool write_all(int fd, const uint8_t *bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to size bytes of the regular file at path. Async-signal-safe.
plat_status read_content(const char *path, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    int fd = open_path(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? plat_missing : plat_failed;
    struct stat info;
    bool done = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (done && *got < size) {
        ssize_t n = read(fd, bytes + *got, size - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            done = false;
        if (n <= 0)
            break;
        *got = static_cast<uint16_t>(*got + n);
    }
    close(fd);
    return done ? plat_ok : plat_failed;
}

// True when the file at path holds exactly mark. Async-signal-safe.
bool bears(const char *path, const uint8_t *mark) {
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    return read_content(path, seen, sizeof seen, &got) == plat_ok && got == plat_mark_size &&
           memcmp(seen, mark, plat_mark_size) == 0;
}

// plat_ok when the lock of slot is still the file this run made and holds
// mark; plat_missing when nothing is at its path, plat_busy when another
// file or another mark is. Async-signal-safe.
plat_status own(const held_lock &slot, const uint8_t *mark) {
    struct stat made, there;
    if (lstat(slot.path, &there) != 0)
        return errno == ENOENT ? plat_missing : plat_failed;
    if (slot.fd < 0)
        return bears(slot.path, mark) ? plat_ok : plat_busy;
    if (fstat(slot.fd, &made) != 0)
        return plat_failed;
    if (made.st_dev != there.st_dev || made.st_ino != there.st_ino)
        return plat_busy;
    uint8_t seen[plat_mark_size + 1];
    ssize_t n;
    do {
        n = pread(slot.fd, seen, sizeof seen, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return plat_failed;
    return n == plat_mark_size && memcmp(seen, mark, plat_mark_size) == 0 ? plat_ok : plat_busy;
}

void forget(held_lock *slot) {
    if (slot->fd >= 0)
        close(slot->fd);
    slot->fd = -1;
    slot->path[0] = '\0';
}

}  // namespace

namespace {

// Makes the lock file and keeps it in *made: plat_lock before a
// confirmation.
plat_status make_lock(const char *name, const uint8_t *mark, held_lock **made) {
    plat_status fault = posix_fault(op_lock);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!posix_resolve(name, true, path, sizeof path))
        return plat_failed;
    quiet hold;
    // Another run's lock is a regular file. Anything else put there (a
    // link, a FIFO, a directory) is never taken for one, waited on or removed
    // as stale: the lock cannot be made. One gone again since was given back:
    // busy, so that the next try takes it. A network share can answer a
    // create that lost the race to another machine with another error than
    // EEXIST (sshfs: EPERM), also when the other's lock is gone again by the
    // time it is looked at: such a create is tried once more.
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        if (attempt == 3)
            return plat_failed;
        fd = make_new_rw(path);
        if (fd >= 0)
            break;
        int error = errno;
        if (error == ENOENT && attempt == 0) {
            if (!posix_resolve(name, true, path, sizeof path))
                return plat_failed;
            continue;
        }
        struct stat info;
        if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
            // Said by what it is, for the message.
            if (S_ISDIR(info.st_mode))
                errno = EISDIR;
            else
                posix_not_regular();
            return plat_failed;
        }
        if (lstat(path, &info) == 0)
            return plat_busy;
        if (errno != ENOENT)
            return plat_failed;
        if (error == EEXIST)
            return plat_busy;
    }
    // Through an SMB client (smbnetfs) a create that raced a local one can
    // succeed on the file that the other made: content already there is
    // another run's lock, left to it.
    struct stat made_info;
    if (fstat(fd, &made_info) == 0 && made_info.st_size != 0) {
        close(fd);
        return plat_busy;
    }
    held_lock *slot = slot_of(path);
    if (slot)
        forget(slot);
    else
        slot = free_slot();
    if (!slot || !write_all(fd, mark, plat_mark_size)) {
        close(fd);
        unlink(path);
        return plat_failed;
    }
    memcpy(slot->mark, mark, plat_mark_size);
    slot->fd = fd;
    memcpy(slot->path, path, strlen(path) + 1);
    *made = slot;
    return plat_ok;
}

}  // namespace

plat_status plat_lock(const char *name, const uint8_t *mark) {
    held_lock *slot;
    plat_status status = make_lock(name, mark, &slot);
    if (status == plat_ok)
        clock_gettime(CLOCK_MONOTONIC, &slot->made);
    return status;
}

// Another machine whose create also succeeded has truncated the file or
// written its own mark by now; its lock is never removed. The time since the
// making may have gone into the lookup, which only reads.
plat_status plat_confirm(const char *name, const uint8_t *mark) {
    char path[path_size];
    held_lock *slot = path_of(name, path) ? slot_of(path) : nullptr;
    if (!slot || slot->fd < 0)
        return plat_busy;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long since =
        (now.tv_sec - slot->made.tv_sec) * 1000LL + (now.tv_nsec - slot->made.tv_nsec) / 1000000;
    if (since < confirm_pause)
        plat_pause(static_cast<uint16_t>(since < 0 ? confirm_pause : confirm_pause - since));
    quiet hold;
    if (own(*slot, mark) == plat_ok)
        return plat_ok;
    forget(slot);
    return plat_busy;
}

plat_status plat_renew(const char *name, const uint8_t *held, const uint8_t *next) {
    plat_status fault = posix_fault(op_renew);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!path_of(name, path))
        return plat_failed;
    held_lock *slot = slot_of(path);
    if (!slot || slot->fd < 0)
        return plat_failed;
    quiet hold;
    plat_status status = own(*slot, held);
    if (status != plat_ok)
        return status;
    if (!write_all(slot->fd, next, plat_mark_size))
        return plat_failed;
    memcpy(slot->mark, next, plat_mark_size);
    return plat_ok;
}

plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    plat_status fault = posix_fault(op_peek);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!path_of(name, path))
        return plat_missing;
    return read_content(path, bytes, size, got);
}

plat_status plat_unlock(const char *name, const uint8_t *mark) {
    plat_status fault = posix_fault(op_unlock);
    if (fault != plat_ok)
        return fault;
    // The lock this run made is removed by the path it was made under.
    char path[path_size];
    if (!path_of(name, path))
        return plat_failed;
    quiet hold;
    held_lock *slot = slot_of(path);
    plat_status status = slot ? own(*slot, mark) : bears(path, mark) ? plat_ok : plat_busy;
    if (status == plat_failed)
        return status;
    if (status != plat_ok) {
        if (slot)
            forget(slot);
        return status;
    }
    // Closed first: an SMB client may refuse to remove a file that is open.
    if (slot) {
        close(slot->fd);
        slot->fd = -1;
    }
    if (unlink(path) != 0 && errno != ENOENT)
        return plat_failed;
    if (slot)
        forget(slot);
    return plat_ok;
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
    for (held_lock &h : held) {
        if (h.path[0] != '\0' && own(h, h.mark) == plat_ok)
            unlink(h.path);
        forget(&h);
    }
}

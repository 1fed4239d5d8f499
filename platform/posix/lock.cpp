// The board's lock over POSIX: a file created with O_CREAT | O_EXCL, which
// DOS's function 5Bh matches, so that the DOS and the Linux program can share
// one board folder. The file holds the holder's mark.
//
// The path and the mark of every lock this process holds (the board's lock,
// and for a moment the guard of a break) are kept, so that a signal that ends
// the program can still remove them, and only while they still hold this
// run's mark: a lock that another run took over is never removed. The ending
// signals wait while a lock is made, renewed or given back, so that what is
// kept always matches what is on the disk. The run's work file is kept too.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "fault.h"
#include "posix.h"

namespace {

const size_t path_size = 4096;

struct held_lock {
    char path[path_size];  // empty: the slot is free
    uint8_t mark[plat_mark_size];
};

// The board's lock and the guard of a break.
held_lock held[2];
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

// Creates path new; O_EXCL never follows a link.
int make_new(const char *path) {
    return open_path(path, O_WRONLY | O_CREAT | O_EXCL);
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

}  // namespace

plat_status plat_lock(const char *name, const uint8_t *mark) {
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
        fd = make_new(path);
        if (fd >= 0)
            break;
        int error = errno;
        if (error == ENOENT && attempt == 0) {
            if (!posix_resolve(name, true, path, sizeof path))
                return plat_failed;
            continue;
        }
        struct stat info;
        if (lstat(path, &info) == 0)
            return S_ISREG(info.st_mode) ? plat_busy : plat_failed;
        if (errno != ENOENT)
            return plat_failed;
        if (error == EEXIST)
            return plat_busy;
    }
    held_lock *slot = slot_of(path);
    if (!slot)
        slot = free_slot();
    if (!slot || !write_all(fd, mark, plat_mark_size)) {
        close(fd);
        unlink(path);
        return plat_failed;
    }
    close(fd);
    memcpy(slot->mark, mark, plat_mark_size);
    memcpy(slot->path, path, strlen(path) + 1);
    return plat_ok;
}

plat_status plat_renew(const char *name, const uint8_t *mark) {
    plat_status fault = posix_fault(op_renew);
    if (fault != plat_ok)
        return fault;
    char path[path_size];
    if (!path_of(name, path))
        return plat_failed;
    held_lock *slot = slot_of(path);
    if (!slot)
        return plat_failed;
    quiet hold;
    int fd = open_path(path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return plat_failed;
    struct stat info;
    bool done = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && write_all(fd, mark, plat_mark_size);
    close(fd);
    if (done)
        memcpy(slot->mark, mark, plat_mark_size);
    return done ? plat_ok : plat_failed;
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

plat_status plat_unlock(const char *name) {
    plat_status fault = posix_fault(op_unlock);
    if (fault != plat_ok)
        return fault;
    // The lock this run made is removed by the path it was made under.
    char path[path_size];
    if (!path_of(name, path))
        return plat_failed;
    quiet hold;
    if (unlink(path) != 0 && errno != ENOENT)
        return plat_failed;
    if (held_lock *slot = slot_of(path))
        slot->path[0] = '\0';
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
        if (h.path[0] != '\0' && bears(h.path, h.mark))
            unlink(h.path);
        h.path[0] = '\0';
    }
}

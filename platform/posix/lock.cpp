// The board's lock over POSIX: a file created with O_CREAT | O_EXCL, which
// DOS's function 5Bh matches, so that the DOS and the Linux program can share
// one board folder. The path of the lock this process holds is kept, so that
// a signal that ends the program can still remove it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../platform.h"
#include "fault.h"
#include "posix.h"

namespace {

const size_t path_size = 4096;

// The lock this process holds; empty when it holds none.
char held[path_size];

// Creates path new; O_EXCL never follows a link.
int make_new(const char *path) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

plat_status plat_lock(const char *name) {
    plat_status fault = posix_fault(op_lock);
    if (fault != plat_ok)
        return fault;
    // Both programs spell the lock VELMAR.LCK, so it is first made under the
    // name as spelled; only a folder that is not there in that spelling is
    // looked up without regard to case.
    char path[path_size];
    size_t length = strlen(name);
    if (length + 1 > sizeof path)
        return plat_failed;
    for (size_t i = 0; i <= length; ++i)
        path[i] = name[i] == '\\' ? '/' : name[i];
    int fd = make_new(path);
    if (fd < 0 && errno == ENOENT) {
        if (!posix_resolve(name, true, path, sizeof path))
            return plat_failed;
        fd = make_new(path);
    }
    if (fd < 0 && errno == EEXIST) {
        // Another run's lock is a regular file. Anything else put there
        // (a link, a FIFO, a directory) is never taken for one, waited on or
        // removed as stale: the lock cannot be made. One gone again since
        // was given back: busy, so that the next try takes it.
        struct stat info;
        if (lstat(path, &info) != 0)
            return errno == ENOENT ? plat_busy : plat_failed;
        return S_ISREG(info.st_mode) ? plat_busy : plat_failed;
    }
    if (fd < 0)
        return plat_failed;
    close(fd);
    memcpy(held, path, strlen(path) + 1);
    return plat_ok;
}

plat_status plat_unlock(const char *name) {
    plat_status fault = posix_fault(op_unlock);
    if (fault != plat_ok)
        return fault;
    // The lock this run made is removed by the path it was made under.
    char path[path_size];
    if (held[0] != '\0')
        memcpy(path, held, strlen(held) + 1);
    else if (!posix_resolve(name, false, path, sizeof path))
        return plat_failed;
    if (unlink(path) != 0 && errno != ENOENT)
        return plat_failed;
    held[0] = '\0';
    return plat_ok;
}

plat_status plat_file_age(const char *name, int32_t *seconds) {
    *seconds = 0;
    char path[path_size];
    struct stat info;
    if (!posix_resolve(name, false, path, sizeof path) || lstat(path, &info) != 0)
        return plat_failed;
    *seconds = static_cast<int32_t>(time(nullptr) - info.st_mtime);
    return plat_ok;
}

void posix_release_lock() {
    if (held[0] != '\0')
        unlink(held);
    held[0] = '\0';
}

// The replacement of a file on POSIX: rename() puts the work file over the
// target in one step, so the target holds its old or its new content at
// every moment; syncing the directory then makes the new name durable. The
// caller has already synced the work file. Nothing needs to be put aside.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "../platform.h"
#include "fault.h"
#include "posix.h"

namespace {

const size_t path_size = 4096;

// Syncs the directory that holds path.
void sync_directory(const char *path) {
    char directory[path_size];
    snprintf(directory, sizeof directory, "%s", path);
    char *slash = strrchr(directory, '/');
    if (slash == nullptr)
        snprintf(directory, sizeof directory, ".");
    else if (slash == directory)
        slash[1] = '\0';
    else
        *slash = '\0';
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
}

}  // namespace

plat_status plat_replace(const char *work, const char *target, const char *) {
    plat_status fault = posix_fault(op_rename);
    if (fault != plat_ok)
        return fault;
    char work_path[path_size];
    char target_path[path_size];
    if (!posix_resolve(work, false, work_path, sizeof work_path) ||
        !posix_resolve(target, true, target_path, sizeof target_path))
        return plat_failed;
    if (rename(work_path, target_path) != 0)
        return plat_failed;
    // The new content is in place once rename() has returned: a directory
    // that cannot be synced does not undo that, so it is not a failure.
    sync_directory(target_path);
    return plat_ok;
}

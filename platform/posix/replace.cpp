// The replacement of a file on POSIX: rename() puts the work file over the
// target in one step, so the target holds its old or its new content at
// every moment; syncing the directory then makes the new name durable. The
// caller has already synced the work file. Nothing needs to be put aside.
//
// The work file first takes the target's permission bits and, where the
// process may, its owner and group, so that a rewrite leaves the file to
// whoever it belonged to. It never takes the set-user-ID, set-group-ID or
// sticky bit: on a folder that others may write, the file in place may be
// another user's program, which the rewrite would otherwise hand the rights
// of the run's user. A target that is a link or no regular file is never
// replaced: rename() would put a plain file in place of the link.
// A target whose mode has no write bit is refused, before anything moves.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "fault.h"
#include "posix.h"

namespace {

const size_t path_size = 4096;

// The last replacement could not give the new file the old one's owner
// and group.
bool owner_lost;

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
    int fd = posix_open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
}

// Gives the work file at work_path the mode, owner and group that the new
// file must have: the target's permission bits, owner and group (as lstat
// found them, in *target), or, with no target yet, the mode of any new file
// and the process's own owner. Taking the owner or the group is not for
// every process: a refusal for want of permission leaves the work file's
// own, and sets owner_lost. 0, or the errno of what failed.
int take_over(const char *work_path, const struct stat *target) {
    int fd = posix_open(work_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat work;
    bool done = fstat(fd, &work) == 0;
    int error = done ? 0 : errno;
    if (done && !S_ISREG(work.st_mode)) {
        done = false;
        error = EISDIR;
    }
    mode_t mode = posix_new_file_mode();
    if (done && target) {
        mode = target->st_mode & 0777;
        if (work.st_uid != target->st_uid || work.st_gid != target->st_gid) {
            if (fchown(fd, target->st_uid, target->st_gid) != 0) {
                if (errno != EPERM)
                    done = false;
                else if (fchown(fd, static_cast<uid_t>(-1), target->st_gid) != 0 && errno != EPERM)
                    done = false;
                if (!done)
                    error = errno;
            }
            struct stat after;
            owner_lost = done && (fstat(fd, &after) != 0 || after.st_uid != target->st_uid ||
                                  after.st_gid != target->st_gid);
        }
    }
    if (done && fchmod(fd, mode) != 0)
        error = errno;
    close(fd);
    return error;
}

}  // namespace

plat_status plat_replace(const char *work, const char *target, const char *) {
    owner_lost = false;
    plat_status fault = posix_fault(op_rename);
    if (fault != plat_ok)
        return posix_name_failed(errno);
    char work_path[path_size];
    char target_path[path_size];
    if (!posix_resolve(work, false, work_path, sizeof work_path) ||
        !posix_resolve(target, true, target_path, sizeof target_path))
        return posix_name_failed(ENAMETOOLONG);
    struct stat target_info;
    bool have_target = lstat(target_path, &target_info) == 0;
    if (!have_target && errno != ENOENT)
        return posix_name_failed(errno);
    if (have_target && !S_ISREG(target_info.st_mode))
        return posix_name_failed(S_ISDIR(target_info.st_mode) ? EISDIR : posix_cause_not_regular);
    // A target without a write bit is the sysop's word that it stays as it
    // is, for root too, as DOS keeps a read-only file.
    if (have_target && (target_info.st_mode & 0222) == 0)
        return posix_name_failed(EACCES);
    int error = take_over(work_path, have_target ? &target_info : nullptr);
    if (error != 0)
        return posix_name_failed(error);
    if (rename(work_path, target_path) != 0)
        return posix_name_failed(errno);
    // The new content is in place once rename() has returned: a directory
    // that cannot be synced does not undo that, so it is not a failure.
    sync_directory(target_path);
    return plat_ok;
}

bool plat_owner_kept() {
    return !owner_lost;
}

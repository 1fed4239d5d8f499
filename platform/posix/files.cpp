// The raw file operations over POSIX. Names are DOS names: a backslash
// separates directories, and a name that does not exist as spelled is found
// without regard to case, as DOS would find it. Errors are mapped here, where
// they enter: a full disk or a short write is plat_full, anything else
// plat_failed; an interrupted call is retried. Each failure records its cause
// where it is met (plat_reason in platform.h says which failures of a
// clean-up record nothing).
//
// Every operation first asks posix_fault(), so that test builds can turn it
// into a failure. This file holds no console or port state: the tests link
// it with their own.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "fault.h"
#include "posix.h"

namespace {

// The program holds three files at most; the rest is room to spare.
const int file_slots = 16;
const size_t path_size = 4096;
// The file by whose spelling a folder's new files are named.
const char board_file[] = "MESSAGES.RA";

// Descriptor of each open handle, -1 for a free slot.
int open_fds[file_slots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Per slot: created by plat_create_new, and written to since.
bool made_new[file_slots];
bool written[file_slots];
// Per slot: where the next read or write goes, by pread and pwrite, so that
// a positioning is only noted and costs no call of its own; -1 for a file
// written at its end (plat_append), whose descriptor's own offset counts.
off_t position[file_slots];
// Per slot: the file's length as this run last knew it (at the open, or as
// its own writes and cuts left it).
off_t length_seen[file_slots];

// Causes of this layer's own, for failures that no errno names.
const int short_write = -1;   // a write that moved nothing, without an error
const int beyond_reach = -2;  // a file of 4 GiB or more: no DOS file is so long
const int not_regular = posix_cause_not_regular;
const int dropped = -4;  // a file that holds less than its writes took

// The cause of the failure that plat_reason says: an errno value or one of
// the codes above; 0 before any failure.
int cause;
// A cause was recorded since the last open that succeeded. Without one, the
// failure to say is one whose code left its cause in errno alone (the
// lock's, until it records its own).
bool recorded;
// A call other than an open failed since the last open that succeeded: a
// delete, rename or replacement by name is then that failure's clean-up.
bool after_failure;
// Per slot: a call on the open file failed: the calls on it after that (a
// read back, a cut, the close) are its clean-up.
bool slot_failed[file_slots];

// The failure of an open: its cause always stands.
plat_file open_failed(int error) {
    cause = error;
    recorded = true;
    return plat_no_file;
}

// The failure of a call on an open file: recorded unless the file had already
// failed.
plat_status file_failed(plat_file file, int error, plat_status outcome = plat_failed) {
    if (file >= 0 && file < file_slots) {
        if (slot_failed[file])
            return outcome;
        slot_failed[file] = true;
    }
    cause = error;
    recorded = true;
    after_failure = true;
    return outcome;
}

// The failure of a delete, a rename or a replacement: recorded unless it is
// the clean-up of a failure since the last open.
plat_status name_failed(int error) {
    if (!after_failure) {
        cause = error;
        recorded = true;
    }
    after_failure = true;
    return plat_failed;
}

int descriptor(plat_file file) {
    if (file < 0 || file >= file_slots)
        return -1;
    return open_fds[file];
}

bool exists(const char *path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

// Appends a component to path (which holds used bytes): false when it does
// not fit.
bool append(char *path, size_t size, size_t *used, const char *part, size_t length) {
    bool slash = *used > 0 && path[*used - 1] != '/';
    if (*used + (slash ? 1 : 0) + length + 1 > size)
        return false;
    if (slash)
        path[(*used)++] = '/';
    memcpy(path + *used, part, length);
    *used += length;
    path[*used] = '\0';
    return true;
}

// Finds in directory (a path, "" for the current one) an entry that equals
// part without regard to case; copies its name into found. Of several such
// entries the least in byte order is taken, so that the choice does not
// depend on the order of the directory. The program sets no locale, so
// strcasecmp and tolower fold A-Z alone, as DOS names are folded.
bool find_ignoring_case(const char *directory, const char *part, char *found, size_t size) {
    DIR *dir = opendir(*directory ? directory : ".");
    if (dir == nullptr)
        return false;
    bool any = false;
    while (dirent *entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, part) != 0)
            continue;
        if (strlen(entry->d_name) >= size)
            continue;
        if (!any || strcmp(entry->d_name, found) < 0)
            snprintf(found, size, "%s", entry->d_name);
        any = true;
    }
    closedir(dir);
    return any;
}

// True when the folder's board files are spelled in lower case: its
// MESSAGES.RA, found in any case, has no upper-case letter. A folder served
// by a DOS network redirector that lowercases every name is such a folder,
// and whatever the DOS nodes make there is in lower case.
bool lower_case_folder(const char *directory) {
    char found[256];
    if (!find_ignoring_case(directory, board_file, found, sizeof found))
        return false;
    for (const char *c = found; *c; ++c)
        if (*c >= 'A' && *c <= 'Z')
            return false;
    return true;
}

// True when nothing but slashes follows: the component before rest is the
// name's last.
bool only_slashes(const char *rest) {
    while (*rest == '/')
        ++rest;
    return *rest == '\0';
}

// Appends part, a component of a name, to path (which holds used bytes): as
// spelled when it is there so, else in whatever case the directory holds it.
// *there is false when the directory holds it in no case: a new_file is then
// named in the case of the folder's board files, so that a node that
// lowercases every name finds it, and its own lock is this one. False when
// it does not fit.
bool append_component(char *path, size_t size, size_t *used, char *part, bool new_file, bool *there) {
    size_t before = *used;
    *there = true;
    if (!append(path, size, used, part, strlen(part)))
        return false;
    if (exists(path))
        return true;
    path[before] = '\0';
    *used = before;
    char found[256];
    *there = find_ignoring_case(path, part, found, sizeof found);
    if (!*there && new_file && lower_case_folder(path)) {
        for (char *c = part; *c; ++c)
            *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    }
    const char *use = *there ? found : part;
    return append(path, size, used, use, strlen(use));
}

// Builds path from spelled (slashes only) component by component, for
// posix_resolve.
bool walk(const char *spelled, bool for_create, char *path, size_t size) {
    size_t used = 0;
    path[0] = '\0';
    if (spelled[0] == '/') {
        path[used++] = '/';
        path[used] = '\0';
    }
    const char *at = spelled;
    for (;;) {
        while (*at == '/')
            ++at;
        if (*at == '\0')
            return true;
        const char *end = strchr(at, '/');
        size_t part_length = end ? static_cast<size_t>(end - at) : strlen(at);
        char part[256];
        if (part_length >= sizeof part)
            return false;
        memcpy(part, at, part_length);
        part[part_length] = '\0';
        bool new_file = for_create && only_slashes(at + part_length);
        bool there;
        if (!append_component(path, size, &used, part, new_file, &there))
            return false;
        // Not found in any case: a missing directory, or the new file
        // itself. Either way the rest stays as spelled and the operation
        // fails or creates as it will.
        if (!there && !new_file) {
            const char *tail = at + part_length;
            return *tail == '\0' || append(path, size, &used, tail + 1, strlen(tail + 1));
        }
        at += part_length;
    }
}

// The flags of open() for mode, and in *permissions the mode of a file that
// the open makes. A file that is written is never reached through a link.
// The open never waits (a FIFO would, for its other side).
int open_flags(plat_mode mode, mode_t *permissions) {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    *permissions = 0666;
    switch (mode) {
    case plat_read_only:
        flags |= O_RDONLY;
        break;
    case plat_update:
        flags |= O_RDWR | O_NOFOLLOW;
        break;
    case plat_create_new:
        // No access for others while it is written: a work file gets the
        // mode of the file that it replaces only in plat_replace.
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        *permissions = 0600;
        break;
    case plat_append:
        // Open for reading too and positioned at the end once opened, never
        // O_APPEND: an SMB client (smbnetfs) answers O_APPEND, and a write
        // at the end of a file open for writing alone, with EIO, and other
        // calls with EIO for a while after. Under the board's lock no other
        // node moves the end meanwhile.
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
        break;
    }
    return flags;
}

// Opens the DOS name: a file that must be there as spelled first; only a
// name that is not there so is looked up without regard to case (a file
// made must take the spelling of one there in another case, so it is looked
// up first). The descriptor, or -1 with the cause in errno.
int open_name(const char *name, bool creating, int flags, mode_t permissions) {
    char path[path_size];
    int fd = -1;
    bool tried = !creating && posix_spell(name, path, sizeof path);
    if (tried)
        fd = posix_open_trusted(path, flags, permissions);
    if (fd >= 0 || (tried && errno != ENOENT && errno != ENOTDIR))
        return fd;
    char found[path_size];
    int first = errno;
    if (!posix_resolve(name, creating, found, sizeof found)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (tried && strcmp(found, path) == 0) {
        errno = first;
        return -1;
    }
    return posix_open_trusted(found, flags, permissions);
}

// 0 when fd, opened in mode, is a regular file (positioned at its end for
// plat_append), its status in *info; else the cause, fd closed. A FIFO, a
// device or a directory is no file to DOS.
int keep_regular(int fd, plat_mode mode, struct stat *info) {
    // O_NONBLOCK stays: it changes nothing for a regular file.
    if (fstat(fd, info) == 0 && S_ISREG(info->st_mode) &&
        (mode != plat_append || lseek(fd, 0, SEEK_END) >= 0))
        return 0;
    // What is no regular file says what it is, for the message.
    int error = info->st_mode == 0 || S_ISREG(info->st_mode) ? errno : S_ISDIR(info->st_mode) ? EISDIR : 0;
    close(fd);
    return error == 0 ? not_regular : error;
}

}  // namespace

bool posix_spell(const char *name, char *path, size_t size) {
    size_t length = strlen(name);
    if (length + 1 > size)
        return false;
    for (size_t i = 0; i <= length; ++i)
        path[i] = name[i] == '\\' ? '/' : name[i];
    return true;
}

bool posix_resolve(const char *name, bool for_create, char *path, size_t size) {
    char spelled[path_size];
    if (strlen(name) + 1 > size || !posix_spell(name, spelled, sizeof spelled))
        return false;
    if (spelled[0] == '\0' || exists(spelled)) {
        memcpy(path, spelled, strlen(spelled) + 1);
        return true;
    }
    // Each component as spelled when it is there, else in whatever case the
    // directory holds it.
    return walk(spelled, for_create, path, size);
}

plat_file plat_open(const char *name, plat_mode mode) {
    bool creating = mode == plat_create_new || mode == plat_append;
    if (posix_fault(creating ? op_create : op_open) != plat_ok)
        return open_failed(errno);
    int slot = 0;
    while (slot < file_slots && open_fds[slot] >= 0)
        ++slot;
    if (slot == file_slots)
        return open_failed(EMFILE);
    mode_t permissions;
    int flags = open_flags(mode, &permissions);
    int fd = open_name(name, creating, flags, permissions);
    if (fd < 0)
        return open_failed(errno);
    struct stat info = {};
    int error = keep_regular(fd, mode, &info);
    if (error != 0)
        return open_failed(error);
    open_fds[slot] = fd;
    slot_failed[slot] = false;
    after_failure = false;
    recorded = false;
    made_new[slot] = mode == plat_create_new;
    written[slot] = false;
    position[slot] = mode == plat_append ? -1 : 0;
    length_seen[slot] = info.st_size;
    return static_cast<plat_file>(slot);
}

plat_status plat_read(plat_file file, void *buffer, uint16_t size, uint16_t *got) {
    *got = 0;
    plat_status fault = posix_fault(op_read);
    if (fault != plat_ok)
        return file_failed(file, errno, fault);
    int fd = descriptor(file);
    if (fd < 0)
        return file_failed(file, EBADF);
    // A short count is the end of the file only when read says 0, or where
    // the read reached the length the file had: fill the buffer as far as
    // the file goes, without a read more to hear an end already reached.
    uint8_t *into = static_cast<uint8_t *>(buffer);
    while (*got < size) {
        ssize_t n = position[file] < 0 ? read(fd, into + *got, size - *got)
                                       : pread(fd, into + *got, size - *got, position[file]);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return file_failed(file, errno);
        if (n == 0)
            break;
        *got = static_cast<uint16_t>(*got + n);
        if (position[file] >= 0) {
            position[file] += n;
            if (position[file] >= length_seen[file])
                break;
        }
    }
    return plat_ok;
}

plat_status plat_write(plat_file file, const void *buffer, uint16_t size) {
    // An injected plat_full is a short write that moved nothing.
    plat_status fault = posix_fault(op_write);
    if (fault != plat_ok)
        return file_failed(file, errno, fault);
    int fd = descriptor(file);
    if (fd < 0)
        return file_failed(file, EBADF);
    written[file] = true;
    const uint8_t *from = static_cast<const uint8_t *>(buffer);
    uint16_t done = 0;
    while (done < size) {
        ssize_t n = position[file] < 0 ? write(fd, from + done, size - done)
                                       : pwrite(fd, from + done, size - done, position[file]);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return file_failed(
                file, errno, errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? plat_full : plat_failed);
        if (n == 0)
            return file_failed(file, short_write, plat_full);
        done = static_cast<uint16_t>(done + n);
        if (position[file] >= 0) {
            position[file] += n;
            if (position[file] > length_seen[file])
                length_seen[file] = position[file];
        }
    }
    return plat_ok;
}

plat_status plat_seek(plat_file file, uint32_t offset) {
    plat_status fault = posix_fault(op_seek);
    if (fault != plat_ok)
        return file_failed(file, errno, fault);
    if (descriptor(file) < 0)
        return file_failed(file, EBADF);
    position[file] = static_cast<off_t>(offset);
    return plat_ok;
}

plat_status plat_seek_end(plat_file file, uint32_t *length) {
    *length = 0;
    plat_status fault = posix_fault(op_seek);
    if (fault != plat_ok)
        return file_failed(file, errno, fault);
    int fd = descriptor(file);
    if (fd < 0)
        return file_failed(file, EBADF);
    off_t end = lseek(fd, 0, SEEK_END);
    if (end >= 0) {
        length_seen[file] = end;
        if (position[file] >= 0)
            position[file] = end;
    }
    if (end < 0)
        return file_failed(file, errno);
    // lseek gave no error: the length is only more than a DOS file can have.
    if (end > static_cast<off_t>(UINT32_MAX))
        return file_failed(file, beyond_reach);
    *length = static_cast<uint32_t>(end);
    return plat_ok;
}

// Asks the fault injector as a write: it changes the file.
plat_status plat_truncate(plat_file file, uint32_t length) {
    plat_status fault = posix_fault(op_write);
    if (fault != plat_ok)
        return file_failed(file, errno, fault);
    int fd = descriptor(file);
    if (fd < 0)
        return file_failed(file, EBADF);
    int result;
    do {
        result = ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0 || lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0)
        return file_failed(file, errno);
    length_seen[file] = static_cast<off_t>(length);
    if (position[file] >= 0)
        position[file] = static_cast<off_t>(length);
    return plat_ok;
}

plat_status plat_sync(plat_file file) {
    plat_status fault = posix_fault(op_sync);
    if (fault != plat_ok)
        return file_failed(file, errno, fault);
    int fd = descriptor(file);
    if (fd < 0)
        return file_failed(file, EBADF);
    int result;
    do {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return plat_ok;
    return file_failed(file, errno, errno == ENOSPC || errno == EDQUOT ? plat_full : plat_failed);
}

plat_status plat_close(plat_file file) {
    // An injected failure still closes the file, as close() does on EIO.
    plat_status fault = posix_fault(op_close);
    int injected = errno;
    int fd = descriptor(file);
    if (fd < 0)
        return file_failed(file, EBADF);
    open_fds[file] = -1;
    // A file made new and closed empty holds nothing to keep from others:
    // it gets the mode that any new file gets (the data file made before
    // its first rewrite, whose mode the rewrite then keeps).
    bool opened_up = !made_new[file] || written[file] || fchmod(fd, posix_new_file_mode()) == 0;
    int chmod_error = errno;
    // close() is not retried on EINTR: on Linux the descriptor is gone.
    int result = close(fd);
    if (fault != plat_ok)
        return file_failed(file, injected, fault);
    if (!opened_up)
        return file_failed(file, chmod_error);
    if (result != 0 && errno != EINTR)
        return file_failed(file, errno, errno == ENOSPC || errno == EDQUOT ? plat_full : plat_failed);
    return plat_ok;
}

plat_status plat_delete(const char *name) {
    plat_status fault = posix_fault(op_delete);
    if (fault != plat_ok)
        return name_failed(errno);
    char path[path_size];
    // Only a regular file: a link, a FIFO or a device in place of the file
    // stays as it is, and the caller's next step fails on it.
    if (!posix_resolve(name, false, path, sizeof path))
        return name_failed(ENAMETOOLONG);
    struct stat info;
    if (lstat(path, &info) != 0)
        return name_failed(errno);
    if (!S_ISREG(info.st_mode))
        return name_failed(S_ISDIR(info.st_mode) ? EISDIR : not_regular);
    if (unlink(path) != 0)
        return name_failed(errno);
    return plat_ok;
}

plat_status plat_rename(const char *from, const char *to) {
    plat_status fault = posix_fault(op_rename);
    if (fault != plat_ok)
        return name_failed(errno);
    char old_path[path_size];
    char new_path[path_size];
    if (!posix_resolve(from, false, old_path, sizeof old_path) ||
        !posix_resolve(to, true, new_path, sizeof new_path))
        return name_failed(ENAMETOOLONG);
    // Only a regular file moves: a link put there would become the board's
    // file. The target may exist in another case: to DOS that is the same
    // name.
    struct stat info;
    if (lstat(old_path, &info) != 0)
        return name_failed(errno);
    if (!S_ISREG(info.st_mode))
        return name_failed(S_ISDIR(info.st_mode) ? EISDIR : not_regular);
    if (exists(new_path))
        return name_failed(EEXIST);
    if (renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) == 0)
        return plat_ok;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return name_failed(errno);
    // No RENAME_NOREPLACE on this file system: a new link fails when the
    // target exists, where rename() would replace it.
    if (link(old_path, new_path) == 0) {
        if (unlink(old_path) == 0)
            return plat_ok;
        int error = errno;
        unlink(new_path);
        return name_failed(error);
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return name_failed(errno);
    // Neither (a file system without hard links): checked just above that
    // the target is not there, which is the best it allows.
    if (exists(new_path))
        return name_failed(EEXIST);
    if (rename(old_path, new_path) != 0)
        return name_failed(errno);
    return plat_ok;
}

mode_t posix_new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int posix_open(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

plat_status plat_kept(const char *name, uint32_t length) {
    plat_file file = plat_open(name, plat_read_only);
    if (file == plat_no_file)
        return plat_failed;
    uint32_t size = 0;
    plat_status status = plat_seek_end(file, &size);
    if (status == plat_ok && size < length)
        status = file_failed(file, dropped, plat_full);
    plat_close(file);
    return status;
}

void plat_close_all() {
    for (int slot = 0; slot < file_slots; ++slot) {
        if (open_fds[slot] >= 0) {
            close(open_fds[slot]);
            open_fds[slot] = -1;
        }
    }
}

// The look of plat_writable: lstat, and access with this user's rights.
plat_status plat_writable(const char *name, bool replace) {
    char path[path_size];
    if (!posix_resolve(name, true, path, sizeof path))
        return posix_failed(ENAMETOOLONG);
    struct stat info;
    if (lstat(path, &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return posix_failed(not_regular);
        // A mode without any write bit is the sysop's word that the file
        // stays as it is, for root too (plat_replace refuses it so).
        if (replace && (info.st_mode & 0222) == 0)
            return plat_read_only_file;
        // A replacement keeps the old file's mode, which does not count: an
        // immutable file (EPERM, root included) can be neither written nor
        // replaced.
        if (access(path, W_OK) != 0) {
            if (errno == EPERM || errno == EROFS || (errno == EACCES && !replace))
                return plat_read_only_file;
            if (!replace)
                return posix_failed(errno);
        } else if (!replace) {
            return plat_ok;
        }
    } else if (errno != ENOENT) {
        return posix_failed(errno);
    } else if (!replace) {
        return plat_ok;
    }
    // The replacement is a new file of the folder, renamed over the old one.
    char *slash = strrchr(path, '/');
    if (slash)
        slash[slash == path] = '\0';
    if (access(slash ? path : ".", W_OK | X_OK) == 0)
        return plat_ok;
    return errno == EROFS ? plat_read_only_file : posix_failed(errno);
}

// No drive letters here.
char plat_drive_alias(char) {
    return 0;
}

void plat_current_folder(char *folder, uint16_t size) {
    if (!getcwd(folder, size))
        folder[0] = '\0';
}

bool plat_folder_there(const char *name) {
    char path[path_size];
    if (!posix_resolve(name, false, path, sizeof path))
        return true;
    char *slash = strrchr(path, '/');
    if (!slash)
        return true;
    // The root keeps its slash.
    slash[slash == path] = '\0';
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

plat_status posix_failed(int cause_now) {
    cause = cause_now;
    recorded = true;
    errno = cause_now;
    return plat_failed;
}

void posix_forget_reason() {
    cause = 0;
    recorded = false;
    after_failure = false;
    for (bool &failed : slot_failed)
        failed = false;
}

plat_status posix_name_failed(int cause_now) {
    return name_failed(cause_now);
}

void posix_not_regular() {
    cause = not_regular;
    recorded = true;
}

// The words of the recorded cause. No text of strerror holds a '%'.
const char *plat_reason(uint16_t *number) {
    static char line[160];
    *number = 0;
    line[0] = '\0';
    int code = recorded ? cause : errno;
    switch (code) {
    case 0:
        break;
    case short_write:
        snprintf(line, sizeof line, "Linux wrote nothing and gave no error: is the disk full?\n");
        break;
    case beyond_reach:
        snprintf(line, sizeof line,
                 "Linux says nothing: the file is 4 GiB or more, too long for a DOS file\n");
        break;
    case not_regular:
        snprintf(line, sizeof line, "Linux says: not a regular file\n");
        break;
    case dropped:
        snprintf(line, sizeof line,
                 "Linux says nothing, but the file holds less than was written: is the disk full?\n");
        break;
    default:
        snprintf(line, sizeof line, "Linux says: %s\n", strerror(code));
        break;
    }
    return line;
}

plat_cause plat_reason_kind() {
    switch (recorded ? cause : errno) {
    case 0:
        return plat_cause_none;
    // No regular file of the name: none at all, or something else in its
    // place (a directory, a FIFO or a device).
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case not_regular:
        return plat_cause_missing;
    // A link where a file is written is refused, whatever it leads to; so
    // is a file of a second name (trust.cpp).
    case ELOOP:
    case EMLINK:
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return plat_cause_refused;
    default:
        return plat_cause_other;
    }
}

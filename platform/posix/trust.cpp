// What the door trusts on a shared machine. A board folder is often
// writable by a group (the nodes, a second sysop, a file-area program), and
// whoever may write a folder may put links there. So the path of every file
// that the layer opens is walked here one component at a time, from
// descriptors, and never left to the kernel to follow:
//
// - A symbolic link is followed only where its owner may send the door
//   there: when it lies in a folder that no one but the folder's owner may
//   write, or when it belongs to the run's user or to the folder's owner
//   (the kernel's protected_symlinks rule for sticky world-writable
//   folders, applied to every folder that a group or others may write).
//   Anything else is refused with EACCES, as the kernel refuses it.
// - A file written in place (opened for writing, not made new) has one name:
//   with more than one hard link it is refused with EMLINK, for a link made
//   to another file (fs.protected_hardlinks=0) would have the door write
//   that file. A file only read is refused so too where others may write
//   its folder, for it may be a link to a private file of the run's user.
//
// Each step opens the next folder with O_NOFOLLOW from the one before, and
// the file itself with O_NOFOLLOW, so that a link put in place between the
// check and the open fails the open instead of being followed. A refusal is
// said on the screen as it happens: the lookup takes a data file that it
// cannot open for none, and says nothing of its own.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

const size_t path_size = 4096;
// As the kernel's own limit of links followed in one lookup.
const int most_links = 40;

const char foreign_link[] = "Linux: %s is a link of another user's: not followed.\n";
const char foreign_folder_link[] =
    "Linux: %s is reached through %s, a link of another user's: not followed.\n";
const char second_name[] = "Linux: %s has %d names: a board's file has one.\n";

// Says a refusal on the screen, the names in it as the log shows them; the
// same refusal once, when an operation opens its file twice to say why.
void tell(const char *line) {
    static char told[700];
    if (strcmp(line, told) == 0)
        return;
    snprintf(told, sizeof told, "%s", line);
    char shown[sizeof told];
    size_t length = 0;
    for (const char *c = line; *c && length + 1 < sizeof shown; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        bool control = (byte < ' ' && byte != '\n') || (byte >= 0x7f && byte <= 0x9f);
        shown[length++] = control ? '?' : *c;
    }
    plat_screen_write(shown, length);
}

// The folder may be written by others than its owner.
bool shared(int folder) {
    struct stat info;
    return fstat(folder, &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// True when the link, as lstat found it in folder, may be followed.
bool may_follow(int folder, const struct stat *link) {
    struct stat info;
    if (fstat(folder, &info) != 0)
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || link->st_uid == geteuid() ||
           link->st_uid == info.st_uid;
}

int open_at(int folder, const char *name, int flags, mode_t mode) {
    int fd;
    do {
        fd = openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int start_folder(bool absolute) {
    return open_at(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

// Fails with cause, closing folder.
int refuse(int folder, int cause) {
    if (folder >= 0)
        close(folder);
    errno = cause;
    return -1;
}

// Opens the last component, name, in folder, and checks its links; path is
// the whole, for the screen.
int open_last(int folder, const char *name, int flags, mode_t mode, const char *path) {
    int fd = open_at(folder, name, flags | O_NOFOLLOW, mode);
    if (fd < 0)
        return refuse(folder, errno);
    struct stat info;
    bool in_place = (flags & O_ACCMODE) != O_RDONLY && !(flags & O_EXCL);
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1 && (in_place || shared(folder))) {
        close(fd);
        char line[700];
        snprintf(line, sizeof line, second_name, path, static_cast<int>(info.st_nlink));
        tell(line);
        return refuse(folder, EMLINK);
    }
    close(folder);
    return fd;
}

}  // namespace

int posix_open_trusted(const char *path, int flags, mode_t mode) {
    // The components still to walk: the path, and the targets of the links
    // met ahead of what is left of it.
    char rest[path_size];
    size_t length = strlen(path);
    if (length == 0)
        return refuse(-1, ENOENT);
    if (length >= sizeof rest)
        return refuse(-1, ENAMETOOLONG);
    memcpy(rest, path, length + 1);
    int folder = start_folder(rest[0] == '/');
    if (folder < 0)
        return -1;
    int links = 0;
    char *at = rest;
    for (;;) {
        while (*at == '/')
            ++at;
        if (*at == '\0')
            return open_last(folder, ".", flags & ~(O_CREAT | O_EXCL), mode, path);
        char *end = strchr(at, '/');
        char *next = end ? end : at + strlen(at);
        while (*next == '/')
            ++next;
        bool last = *next == '\0';
        if (end)
            *end = '\0';
        char name[256];
        size_t name_length = strlen(at);
        if (name_length >= sizeof name)
            return refuse(folder, ENAMETOOLONG);
        memcpy(name, at, name_length + 1);
        at = next;

        struct stat info;
        if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A file to be made is not there yet.
            if (last && errno == ENOENT && (flags & O_CREAT))
                return open_last(folder, name, flags, mode, path);
            return refuse(folder, errno);
        }
        if (S_ISLNK(info.st_mode)) {
            // Never followed: the open says what the system says of it
            // (ELOOP, or EEXIST for a file to be made new).
            if (last && (flags & O_NOFOLLOW))
                return open_last(folder, name, flags, mode, path);
            if (!may_follow(folder, &info)) {
                char line[700];
                if (last)
                    snprintf(line, sizeof line, foreign_link, path);
                else
                    snprintf(line, sizeof line, foreign_folder_link, path, name);
                tell(line);
                return refuse(folder, EACCES);
            }
            if (++links > most_links)
                return refuse(folder, ELOOP);
            char target[path_size];
            ssize_t got = readlinkat(folder, name, target, sizeof target);
            if (got < 0)
                return refuse(folder, errno);
            if (static_cast<size_t>(got) >= sizeof target)
                return refuse(folder, ENAMETOOLONG);
            size_t left = strlen(at);
            if (static_cast<size_t>(got) + 1 + left + 1 > sizeof rest)
                return refuse(folder, ENAMETOOLONG);
            // The target, then what was left after the link.
            memmove(rest + got + 1, at, left + 1);
            memcpy(rest, target, static_cast<size_t>(got));
            rest[got] = '/';
            at = rest;
            if (target[0] == '/') {
                close(folder);
                if ((folder = start_folder(true)) < 0)
                    return -1;
            }
            continue;
        }
        if (last)
            return open_last(folder, name, flags, mode, path);
        int inner = open_at(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (inner < 0)
            return refuse(folder, errno);
        close(folder);
        folder = inner;
    }
}

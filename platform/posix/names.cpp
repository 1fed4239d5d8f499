// The board's names on POSIX: files of one name in two letter cases, and the
// mount that the board folder lies on.
//
// A FUSE client's cache options live in its program, not in the kernel: the
// mount table (/proc/self/mountinfo) names the file system, and the program
// that serves the mount is found by its command line, which names the mount
// point. Where the program cannot be found (another user's, hidden), the
// mount counts as fresh.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

const size_t path_size = 4096;

// Splits path at its last slash: the folder ("." for none) and the name.
const char *split(char *path, const char **base) {
    char *slash = strrchr(path, '/');
    if (!slash) {
        *base = path;
        return ".";
    }
    *slash = '\0';
    *base = slash + 1;
    return slash == path ? "/" : path;
}

// The mount table's escapes (\040 for a blank) undone in place.
void unescape(char *text) {
    char *to = text;
    for (const char *from = text; *from; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] && from[3]) {
            *to = static_cast<char>((from[1] - '0') * 64 + (from[2] - '0') * 8 + (from[3] - '0'));
            from += 4;
        } else {
            *to = *from++;
        }
    }
    *to = '\0';
}

// The mount point and file system type of the mount of device, from the
// mount table; false when it is not there.
bool find_mount(dev_t device, char *point, size_t point_size, char *type, size_t type_size) {
    FILE *table = fopen("/proc/self/mountinfo", "re");
    if (!table)
        return false;
    char line[path_size + 512];
    bool found = false;
    char wanted[32];
    snprintf(wanted, sizeof wanted, "%u:%u", major(device), minor(device));
    while (!found && fgets(line, sizeof line, table)) {
        // id parent major:minor root point options [optional...] - type source super
        char *fields[5];
        char *save = nullptr;
        char *at = line;
        int n = 0;
        for (; n < 5 && (fields[n] = strtok_r(at, " \n", &save)); ++n)
            at = nullptr;
        if (n < 5 || strcmp(fields[2], wanted) != 0)
            continue;
        char *field;
        while ((field = strtok_r(nullptr, " \n", &save)) && strcmp(field, "-") != 0) {
        }
        char *kind = field ? strtok_r(nullptr, " \n", &save) : nullptr;
        if (!kind)
            continue;
        unescape(fields[4]);
        snprintf(point, point_size, "%s", fields[4]);
        snprintf(type, type_size, "%s", kind);
        found = true;
    }
    fclose(table);
    return found;
}

// The cache option among the -o options of one argument (a list split by
// commas), or null: kernel_cache keeps a file's content over every open;
// auto_cache keeps it while the cached size and time agree, which with
// attribute caching (attr_timeout not 0, 1 s unless set) they do after a
// rename of a file of the same size.
const char *kernel_cache = "kernel_cache";
const char *auto_cache = "auto_cache";

const char *cache_of(const char *const *options, int count) {
    bool automatic = false;
    bool attributes_cached = true;
    for (int i = 0; i < count; ++i) {
        char list[path_size];
        snprintf(list, sizeof list, "%s", options[i]);
        char *save = nullptr;
        for (char *option = strtok_r(list, ",", &save); option; option = strtok_r(nullptr, ",", &save)) {
            if (strcmp(option, kernel_cache) == 0)
                return kernel_cache;
            if (strcmp(option, auto_cache) == 0)
                automatic = true;
            if (strncmp(option, "attr_timeout=", 13) == 0)
                attributes_cached = strtod(option + 13, nullptr) != 0;
        }
    }
    return automatic && attributes_cached ? auto_cache : nullptr;
}

// True when argument, a path, names the folder point.
bool names_point(const char *argument, const char *point) {
    if (argument[0] == '-')
        return false;
    char real[PATH_MAX];
    return strcmp(argument, point) == 0 || (realpath(argument, real) && strcmp(real, point) == 0);
}

// The cache option of the program that serves the FUSE mount at point: a
// process whose command line names point and whose program's name is
// subtype ("smbnetfs" for fuse.smbnetfs; any for plain fuse).
const char *served_cache(const char *point, const char *subtype) {
    DIR *processes = opendir("/proc");
    if (!processes)
        return nullptr;
    const char *cache = nullptr;
    while (dirent *entry = readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char name[300];
        snprintf(name, sizeof name, "/proc/%s/cmdline", entry->d_name);
        FILE *file = fopen(name, "re");
        if (!file)
            continue;
        static char line[65536];
        size_t length = fread(line, 1, sizeof line - 1, file);
        fclose(file);
        line[length] = '\0';
        // The arguments, each ended by a zero.
        const char *arguments[256];
        int count = 0;
        for (size_t at = 0; at < length && count < 256; at += strlen(line + at) + 1)
            arguments[count++] = line + at;
        if (count == 0)
            continue;
        const char *program = strrchr(arguments[0], '/');
        program = program ? program + 1 : arguments[0];
        if (*subtype && strcmp(program, subtype) != 0)
            continue;
        bool serves = false;
        const char *options[256];
        int option_count = 0;
        for (int i = 1; i < count; ++i) {
            serves = serves || names_point(arguments[i], point);
            if (strcmp(arguments[i], "-o") == 0 && i + 1 < count)
                options[option_count++] = arguments[++i];
            else if (strncmp(arguments[i], "-o", 2) == 0)
                options[option_count++] = arguments[i] + 2;
        }
        if (serves && (cache = cache_of(options, option_count)) != nullptr)
            break;
    }
    closedir(processes);
    return cache;
}

}  // namespace

bool plat_twins(const char *name, char *first, char *second, uint16_t size) {
    char path[path_size];
    if (!posix_resolve(name, false, path, sizeof path))
        return false;
    const char *base;
    const char *folder = split(path, &base);
    DIR *dir = opendir(folder);
    if (!dir)
        return false;
    // The two least in byte order, so that the answer does not depend on the
    // order of the directory.
    char found[2][256] = {"", ""};
    int count = 0;
    while (dirent *entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, base) != 0 || strlen(entry->d_name) >= sizeof found[0])
            continue;
        const char *spelled = entry->d_name;
        if (count == 0 || strcmp(spelled, found[0]) < 0) {
            memcpy(found[1], found[0], sizeof found[1]);
            snprintf(found[0], sizeof found[0], "%s", spelled);
        } else if (count == 1 || strcmp(spelled, found[1]) < 0) {
            snprintf(found[1], sizeof found[1], "%s", spelled);
        }
        ++count;
    }
    closedir(dir);
    if (count < 2)
        return false;
    // Each behind the folder as the name gives it.
    size_t kept = strlen(name);
    while (kept > 0 && name[kept - 1] != '\\' && name[kept - 1] != '/')
        --kept;
    snprintf(first, size, "%.*s%s", static_cast<int>(kept), name, found[0]);
    snprintf(second, size, "%.*s%s", static_cast<int>(kept), name, found[1]);
    return true;
}

const char *plat_stale_mount(const char *name) {
    char path[path_size];
    if (!posix_resolve(name, false, path, sizeof path))
        return nullptr;
    const char *base;
    const char *folder = split(path, &base);
    struct stat info;
    if (stat(folder, &info) != 0)
        return nullptr;
    char point[path_size];
    char type[256];
    if (!find_mount(info.st_dev, point, sizeof point, type, sizeof type))
        return nullptr;
    if (strcmp(type, "fuse") != 0 && strncmp(type, "fuse.", 5) != 0)
        return nullptr;
    return served_cache(point, type[4] == '.' ? type + 5 : "");
}

// Files of the DOS program through DOS handles (interrupt 21h). Every handle
// that plat_open gives out is kept in a table until it is closed, so that
// plat_close_all can close whatever a failure left open. DOS errors end here:
// the program sees only plat_ok, plat_full and plat_failed.
#include "../platform.h"
#include "failure.h"
#include "names.h"
#include "services.h"

namespace {

// The program holds at most four files at once (its two streams, the log
// and the lock at a failure's end, or MESSAGES.RA); the rest is room to spare.
const int handle_slots = 8;
const uint8_t access_read = 0;
const uint8_t access_write = 1;
const uint8_t access_read_write = 2;
// DOS 3.30 brought function 68h. Before it an unknown function returns
// AL = 0 without carry, which would look like a commit that never happened.
const uint16_t first_commit_version = 3 << 8 | 30;

// A handle plus one; 0 is a free slot.
uint16_t open_handles[handle_slots];
// The last write that DOS answered fell short: the disk is full.
bool full;

bool remember(uint16_t handle) {
    for (int i = 0; i < handle_slots; ++i) {
        if (open_handles[i] == 0) {
            open_handles[i] = static_cast<uint16_t>(handle + 1);
            return true;
        }
    }
    return false;
}

void forget(uint16_t handle) {
    for (int i = 0; i < handle_slots; ++i) {
        if (open_handles[i] == handle + 1)
            open_handles[i] = 0;
    }
}

bool has_commit() {
    uint16_t v = dos::version();
    uint16_t version = static_cast<uint16_t>((v & 0xFF) << 8 | v >> 8);
    return version >= first_commit_version;
}

}  // namespace

plat_file plat_open(const char *name, plat_mode mode) {
    uint16_t handle = 0;
    bool failed = true;
    switch (mode) {
    case plat_read_only:
        failed = dos::open(name, access_read, &handle);
        break;
    case plat_update:
        failed = dos::open(name, access_read_write, &handle);
        break;
    case plat_create_new:
        // A file that the server lists but cannot open (its name in
        // another case) is there: a second one is never made beside it.
        if (dos_listed(name, false))
            return dos_failed(80), plat_no_file;
        failed = dos::create_new(name, &handle);
        break;
    case plat_append:
        failed = dos::open(name, access_write, &handle);
        if (failed)
            failed = dos::create_new(name, &handle);
        uint32_t end;
        if (!failed && dos::seek_end(handle, &end)) {
            dos::close(handle);
            failed = true;
        }
        break;
    }
    if (failed)
        return plat_no_file;
    if (!remember(handle)) {
        dos::close(handle);
        return plat_no_file;
    }
    return static_cast<plat_file>(handle);
}

plat_status plat_read(plat_file file, void *buffer, uint16_t size, uint16_t *got) {
    uint16_t count;
    *got = 0;
    if (dos::read(static_cast<uint16_t>(file), buffer, size, &count))
        return plat_failed;
    *got = count;
    return plat_ok;
}

plat_status plat_write(plat_file file, const void *buffer, uint16_t size) {
    if (size == 0)
        return plat_ok;
    uint16_t count;
    if (dos::write(static_cast<uint16_t>(file), buffer, size, &count))
        return plat_failed;
    // DOS reports a full disk as a short write with the carry flag clear,
    // and keeps no code for it.
    full = count != size;
    return full ? plat_full : plat_ok;
}

plat_status plat_seek(plat_file file, uint32_t offset) {
    return dos::seek(static_cast<uint16_t>(file), offset) ? plat_failed : plat_ok;
}

plat_status plat_seek_end(plat_file file, uint32_t *length) {
    return dos::seek_end(static_cast<uint16_t>(file), length) ? plat_failed : plat_ok;
}

// Function 40h with CX = 0 sets the file's length to its position.
plat_status plat_truncate(plat_file file, uint32_t length) {
    uint16_t handle = static_cast<uint16_t>(file);
    uint16_t count;
    if (dos::seek(handle, length) || dos::write(handle, "", 0, &count))
        return plat_failed;
    return plat_ok;
}

// Without function 68h, closing a duplicate of the handle makes DOS write
// the file's buffers and directory entry while the file stays open.
plat_status plat_sync(plat_file file) {
    uint16_t handle = static_cast<uint16_t>(file);
    if (has_commit() && !dos::commit(handle))
        return plat_ok;
    uint16_t copy;
    if (dos::duplicate(handle, &copy))
        return plat_failed;
    return dos::close(copy) ? plat_failed : plat_ok;
}

plat_status plat_close(plat_file file) {
    uint16_t handle = static_cast<uint16_t>(file);
    forget(handle);
    return dos::close(handle) ? plat_failed : plat_ok;
}

plat_status plat_delete(const char *name) {
    return dos::remove(name) ? plat_failed : plat_ok;
}

plat_status plat_rename(const char *from, const char *to) {
    return dos::rename(from, to) ? plat_failed : plat_ok;
}

void plat_close_all() {
    for (int i = 0; i < handle_slots; ++i) {
        if (open_handles[i] != 0) {
            dos::close(static_cast<uint16_t>(open_handles[i] - 1));
            open_handles[i] = 0;
        }
    }
}

namespace {

// DOS's common error codes, each a byte (in octal) ahead of its words, and
// a zero byte at the end; 112, a full disk too, is said as 39. A code above 255 matches
// none.
const char reasons[] =
    "\002file not found\0"
    "\003path not found\0"
    "\004too many open files\0"
    "\005access denied\0"
    "\006invalid handle\0"
    "\017invalid drive\0"
    "\023write-protected\0"
    "\025drive not ready\0"
    "\035write fault\0"
    "\036read fault\0"
    "\040sharing violation\0"
    "\041lock violation\0"
    "\047disk full\0"
    "\120file exists\0"
    "\123critical error\0";
char reason_line[40] = "DOS error %d";

}  // namespace

// Until every call records its own cause, DOS's code of the call that failed
// last is the reason.
plat_status dos_failed(uint16_t) {
    return plat_failed;
}

// DOS keeps the code of the call that failed last; a critical error that its
// handler failed keeps its own (19 for a write-protected disk).
const char *plat_reason(uint16_t *number) {
    uint16_t code = full ? 39 : dos_critical_cause(dos::extended_error());
    *number = code;
    if (code == 0)
        return "";
    char *to = reason_line + 12;
    if (code == 112)
        code = 39;
    const char *at = reasons;
    while (*at && static_cast<uint8_t>(*at) != code) {
        while (*at++) {
        }
    }
    if (*at++) {
        *to++ = ':';
        *to++ = ' ';
        while (*at)
            *to++ = *at++;
    }
    *to++ = '\n';
    *to = '\0';
    return reason_line;
}

// Function 440Eh gives for each letter the letter that its device answers to
// now: a drive whose device answers also to an earlier letter is a second
// name of that one.
char plat_drive_alias(char letter) {
    uint8_t drive = static_cast<uint8_t>((letter | 0x20) - 'a' + 1);
    uint8_t owner;
    if (static_cast<uint8_t>(drive - 1) >= 26 || dos::drive_owner(drive, &owner) || owner == 0)
        return 0;
    for (uint8_t other = 1; other < drive; ++other) {
        uint8_t seen;
        if (!dos::drive_owner(other, &seen) && seen == owner)
            return static_cast<char>('A' + other - 1);
    }
    return 0;
}

void plat_current_folder(char *folder, uint16_t) {
    folder[0] = static_cast<char>('A' + dos::current_drive());
    folder[1] = ':';
    folder[2] = '\\';
    if (dos::current_folder(folder + 3))
        folder[0] = '\0';
}

bool plat_folder_there(const char *name) {
    uint16_t error;
    uint16_t attribute;
    return !dos::attributes(name, &error, &attribute) || error != 3;
}

// A file that DOS cannot write has the read-only attribute; the folder of a
// new one takes it unless its disk refuses, which only a write shows.
plat_status plat_writable(const char *name, bool) {
    uint16_t error;
    uint16_t attribute;
    if (dos::attributes(name, &error, &attribute))
        return error == 2 ? plat_ok : plat_failed;
    return attribute & 1 ? plat_read_only_file : plat_ok;
}

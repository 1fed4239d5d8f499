// Files of the DOS program through DOS handles (interrupt 21h). Every handle
// that plat_open gives out is kept in a table until it is closed, so that
// plat_close_all can close whatever a failure left open. DOS errors end here:
// the program sees only plat_ok, plat_full and plat_failed, and each failure
// records its code where it is met, for plat_reason (whose contract says
// which failures of a clean-up record nothing).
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

// DOS's code for a full disk, which a write that falls short is given: DOS
// answers it with the carry flag clear and keeps no code for it.
const uint16_t error_disk_full = 39;
// A handle plus one; 0 is a free slot.
uint16_t open_handles[handle_slots];
// By handle (DOS gives the lowest free number): a call on it failed; the
// calls on it after that are its clean-up.
const uint16_t handles_watched = 32;
bool handle_failed[handles_watched];

// The code of the failure that plat_reason says; 0 before any failure.
uint16_t cause;
// A cause was recorded since the last open that succeeded. Without one, the
// failure to say is one whose code left its cause to function 59h alone (the
// lock's, until it records its own).
bool recorded;
// A call other than an open failed since the last open that succeeded.
bool after_failure;

[[gnu::noinline]] void record(uint16_t code) {
    // A call that a critical error failed: the cause its handler kept.
    cause = dos_critical_taken(code);
    recorded = true;
}

plat_file open_failed(uint16_t code) {
    record(code);
    return plat_no_file;
}

// The failure of a call on an open file: recorded unless the file had
// already failed.
[[gnu::noinline]] plat_status file_failed(uint16_t handle, uint16_t code, plat_status outcome = plat_failed) {
    bool *failed = handle < handles_watched ? &handle_failed[handle] : &after_failure;
    if (!*failed)
        record(code);
    *failed = true;
    after_failure = true;
    return outcome;
}

// The failure of a delete or rename: recorded unless it is the clean-up of a
// failure since the last open.
[[gnu::noinline]] plat_status name_failed(uint16_t code) {
    if (!after_failure)
        record(code);
    after_failure = true;
    return plat_failed;
}

bool remember(uint16_t handle) {
    for (int i = 0; i < handle_slots; ++i) {
        if (open_handles[i] == 0) {
            open_handles[i] = static_cast<uint16_t>(handle + 1);
            if (handle < handles_watched)
                handle_failed[handle] = false;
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
        if (!failed) {
            uint16_t code = dos::seek_end(handle, &end);
            if (code != 0) {
                dos::close(handle);
                failed = true;
                handle = code;
            }
        }
        break;
    }
    // A failed call left its code where the handle would have been.
    if (failed)
        return open_failed(handle);
    if (!remember(handle)) {
        dos::close(handle);
        return open_failed(4);  // too many open files
    }
    recorded = false;
    after_failure = false;
    return static_cast<plat_file>(handle);
}

plat_status plat_read(plat_file file, void *buffer, uint16_t size, uint16_t *got) {
    uint16_t count;
    *got = 0;
    if (dos::read(static_cast<uint16_t>(file), buffer, size, &count))
        return file_failed(static_cast<uint16_t>(file), count);
    *got = count;
    return plat_ok;
}

plat_status plat_write(plat_file file, const void *buffer, uint16_t size) {
    if (size == 0)
        return plat_ok;
    uint16_t count;
    uint16_t handle = static_cast<uint16_t>(file);
    if (dos::write(handle, buffer, size, &count))
        return file_failed(handle, count);
    // DOS reports a full disk as a short write with the carry flag clear.
    return count != size ? file_failed(handle, error_disk_full, plat_full) : plat_ok;
}

plat_status plat_seek(plat_file file, uint32_t offset) {
    uint16_t handle = static_cast<uint16_t>(file);
    uint16_t code = dos::seek(handle, offset);
    return code != 0 ? file_failed(handle, code) : plat_ok;
}

plat_status plat_seek_end(plat_file file, uint32_t *length) {
    uint16_t handle = static_cast<uint16_t>(file);
    uint16_t code = dos::seek_end(handle, length);
    return code != 0 ? file_failed(handle, code) : plat_ok;
}

// Function 40h with CX = 0 sets the file's length to its position.
plat_status plat_truncate(plat_file file, uint32_t length) {
    uint16_t handle = static_cast<uint16_t>(file);
    uint16_t count;
    uint16_t code = dos::seek(handle, length);
    if (code != 0)
        return file_failed(handle, code);
    if (dos::write(handle, "", 0, &count))
        return file_failed(handle, count);
    return plat_ok;
}

// Without function 68h, closing a duplicate of the handle makes DOS write
// the file's buffers and directory entry while the file stays open.
plat_status plat_sync(plat_file file) {
    uint16_t handle = static_cast<uint16_t>(file);
    if (has_commit() && dos::commit(handle) == 0)
        return plat_ok;
    uint16_t copy;
    if (dos::duplicate(handle, &copy))
        return file_failed(handle, copy);
    uint16_t code = dos::close(copy);
    return code != 0 ? file_failed(handle, code) : plat_ok;
}

plat_status plat_close(plat_file file) {
    uint16_t handle = static_cast<uint16_t>(file);
    uint16_t code = dos::close(handle);
    plat_status status = code != 0 ? file_failed(handle, code) : plat_ok;
    forget(handle);
    return status;
}

plat_status plat_delete(const char *name) {
    uint16_t code = dos::remove(name);
    return code != 0 ? name_failed(code) : plat_ok;
}

plat_status plat_rename(const char *from, const char *to) {
    uint16_t code = dos::rename(from, to);
    return code != 0 ? name_failed(code) : plat_ok;
}

plat_status plat_kept(const char *name, uint32_t length) {
    plat_file file = plat_open(name, plat_read_only);
    if (file == plat_no_file)
        return plat_failed;
    uint32_t size = 0;
    plat_status status = plat_seek_end(file, &size);
    if (status == plat_ok && size < length)
        status = file_failed(static_cast<uint16_t>(file), error_disk_full, plat_full);
    plat_close(file);
    return status;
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

plat_status dos_failed(uint16_t code) {
    record(code);
    return plat_failed;
}

// The recorded code; without one, DOS's code of the call that failed last
// (a critical error that its handler failed keeps its own there: 19 for a
// write-protected disk).
const char *plat_reason(uint16_t *number) {
    uint16_t code = recorded ? cause : dos_critical_cause(dos::extended_error());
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

// The folder itself is looked at: DOSBox answers a file in a host folder
// that was removed as "file not found", never as "path not found".
bool plat_folder_there(const char *name) {
    char folder[201];
    uint16_t end = 0;
    for (uint16_t i = 0; name[i] && i < sizeof folder - 1; ++i) {
        folder[i] = name[i];
        if (name[i] == '\\')
            end = i;
    }
    // No folder named, or a drive's root (C:\): there.
    if (end == 0 || (end == 2 && folder[1] == ':'))
        return true;
    folder[end] = '\0';
    uint16_t error;
    uint16_t attribute;
    return !dos::attributes(folder, &error, &attribute) || (error != 2 && error != 3);
}

// A file that DOS cannot write has the read-only attribute; the folder of a
// new one takes it unless its disk refuses, which only a write shows.
plat_status plat_writable(const char *name, bool) {
    uint16_t error;
    uint16_t attribute;
    if (dos::attributes(name, &error, &attribute))
        return error == 2 ? plat_ok : dos_failed(error);
    return attribute & 1 ? plat_read_only_file : plat_ok;
}

// Not there: 2 (file) and 3 (path); refused: 5 (access denied), 19
// (write-protected), 32 and 33 (sharing and lock violations).
plat_cause plat_reason_kind() {
    uint16_t code = cause;
    if (code == 0)
        return plat_cause_none;
    if (code == 2 || code == 3)
        return plat_cause_missing;
    return code == 5 || code == 19 || code == 32 || code == 33 ? plat_cause_refused : plat_cause_other;
}

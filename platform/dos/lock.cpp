// The steps of the board's lock on DOS (the protocol: src/lock.cpp). A file
// of the lock is made by function 5Bh, which fails when the file exists, as
// O_CREAT | O_EXCL does on Linux, so that both programs can share one board
// folder. No DOS handle is kept past a call: one to a file that another run
// removed would write into clusters that FAT has given back, and the
// redirector's server opens the file by name for every read and write
// anyway. So a handle of the lock's (plat_lock_file) is the name that the
// file was made with, which the caller keeps, and every call on it opens the
// file by that name; nothing else is kept per file.
//
// DOSBox's function 5Bh on a folder of the host is two steps, not one: it
// looks for the file and then creates it, truncating one that appeared in
// between. Two instances that try at one moment both "create" the lock. So
// the run that made the file writes its mark into it and, after a pause far
// longer than a racer takes from its create to its mark (plat_confirm),
// reads it back: a racer has truncated it or written its own over it. Only
// the run whose mark stands holds the lock; the others wait as for any lock,
// and never remove it.
#include "../platform.h"
#include "../scan.h"
#include "failure.h"
#include "services.h"

namespace {

// DOS's error codes for a file or folder that is not there, for a file that
// already exists, and the program's own for a write that fell short.
const uint16_t error_file_not_found = 0x02;
const uint16_t error_path_not_found = 0x03;
const uint16_t error_file_exists = 0x50;
const uint16_t error_short_write = 39;
const uint8_t access_read = 0;
const uint8_t access_read_write = 2;
// A mark is read back once the BIOS tick count has moved on three times
// since it was written: at least 110 ms. (The benches' NOWAIT.COM reads it
// back at once, to show what the wait costs.)
#ifdef VELMAR_NO_CONFIRM_WAIT
const uint32_t mark_check_ticks = 0;
#else
const uint32_t mark_check_ticks = 3;
#endif

uint32_t made_at;  // the tick count when plat_lock wrote its mark
// Through an SMB share a lock that another node has just removed stays until
// every client that read it has closed it, and a create meanwhile is refused
// (DOSBox on smbnetfs: EINVAL); a server that restarts refuses every call for
// some seconds. Such a refusal is busy, so that the waiter looks again; only
// refusals that go on for 30 s in a row (546 ticks) are a failure.
const uint32_t refusals_for = 546;
bool refusing;
uint32_t refused_since;

// A refusal with DOS's code: busy while refusals have not gone on for long.
plat_status refused(uint16_t code) {
    uint32_t now = dos::peek32(0x40, 0x6C);
    if (!refusing) {
        refusing = true;
        refused_since = now;
    }
    if (now - refused_since < refusals_for)
        return plat_busy;
    return code ? dos_failed(code) : plat_failed;
}
// A create-new that failed other than with "exists" may still have made the
// file (a share that refuses the create, a redirector's server that takes it
// in late): the next look that finds an empty file takes it as this run's.
bool create_pending;
// The network redirector answers a call that its server never answered as
// "file not found", a look and a create alike: only a question that its
// server must answer (the drive's free space, function 36h) tells that it
// answers again.
// A run whose create may still land waits for that, at most this many
// pauses of at least 600 ms (11 ticks) each: a minute, and the questions.
const uint8_t unanswered_pauses = 100;
const uint16_t error_not_ready = 21;

bool answers(const char *name) {
    // A letter's low five bits are its drive's number: 6 for F and f.
    return dos::sector_bytes(name[1] == ':' ? name[0] & 0x1F : 0) != 0;
}

bool missing(uint16_t code) {
    return code == error_file_not_found || code == error_path_not_found;
}

const char *name_of(plat_lock_file file) {
    return reinterpret_cast<const char *>(file);
}

plat_status read_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    uint16_t handle_or_error;
    if (dos::open(name, access_read, &handle_or_error))
        return missing(handle_or_error) ? plat_missing : dos_failed(handle_or_error);
    uint16_t handle = handle_or_error;
    plat_status status = plat_ok;
    uint16_t count_or_error;
    if (dos::read(handle, bytes, size, &count_or_error))
        status = dos_failed(count_or_error);
    else
        *got = count_or_error;
    dos::close(handle);
    return status;
}

// True when the got bytes seen are exactly the mark expected.
bool holds(const uint8_t *seen, uint16_t got, const uint8_t *expected) {
    return got == plat_mark_size &&
           scan_same(reinterpret_cast<const char *>(seen), reinterpret_cast<const char *>(expected),
                     plat_mark_size) == plat_mark_size;
}

// Writes mark at the start of the file name, which must exist: one open by
// name, the write, the close.
plat_status write_mark(const char *name, const uint8_t *mark) {
    uint16_t handle_or_error;
    if (dos::open(name, access_read_write, &handle_or_error))
        return missing(handle_or_error) ? plat_missing : dos_failed(handle_or_error);
    uint16_t handle = handle_or_error;
    plat_status status = plat_ok;
    uint16_t count_or_error;
    if (dos::write(handle, mark, plat_mark_size, &count_or_error))
        status = dos_failed(count_or_error);
    else if (count_or_error != plat_mark_size)
        status = dos_failed(error_short_write);
    if (dos::close(handle) && status == plat_ok)
        status = dos_failed(0);
    return status;
}

// As plat_check says, at once; *got the bytes that the file held.
plat_status bears(const char *name, const uint8_t *mark, uint16_t *got) {
    uint8_t seen[plat_mark_size + 1];
    plat_status status = read_content(name, seen, sizeof seen, got);
    return status == plat_ok && !holds(seen, *got, mark) ? plat_busy : status;
}

}  // namespace

// A lock that is there is busy without a create-new: a server whose
// create-new truncates a file that exists never takes a live lock so. A look
// that fails is no "nothing there": it is said, and the next try looks again.
// While a create that may still land is pending on a server that does not
// answer, the run waits here for it to answer again, and then takes the
// empty file that the create made as its own: no run ends with a create of
// its own still on its way.
plat_status plat_lock(const char *name, const uint8_t *mark, plat_lock_file *file) {
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    uint8_t pauses = 0;
look:
    plat_status there = read_content(name, seen, sizeof seen, &got);
    if (there == plat_failed)
        return refused(0);
    bool adopt = false;
    if (create_pending) {
        // The server answers again. An earlier create that landed left an
        // empty file: it is taken as made by this run (a racer's that is
        // being filled loses or wins at the read-back, as any racer).
        create_pending = false;
        adopt = there == plat_ok && got == 0;
    }
    uint16_t result;
    if (!adopt) {
        if (there != plat_missing) {
            refusing = false;
            return plat_busy;
        }
        if (dos::create_new(name, &result)) {
            if (result == error_file_exists)
                return plat_busy;
            create_pending = true;
            if (answers(name))
                return refused(result);
            do {
                if (++pauses > unanswered_pauses)
                    return dos_failed(error_not_ready);
                plat_pause(500);
            } while (!answers(name));
            refusing = false;
            goto look;
        }
        dos::close(result);
    }
    refusing = false;
    if (write_mark(name, mark) != plat_ok) {
        // Made and not filled: removed at once, the cause kept.
        dos::remove(name);
        return plat_failed;
    }
    made_at = dos::peek32(0x40, 0x6C);
    *file = reinterpret_cast<plat_lock_file>(name);
    return plat_ok;
}

// The time since the mark was written may have gone into the lookup, which
// only reads; a count set back counts as the time having passed. A lock that
// holds nothing after the pause was filled by nobody: a write that the
// system answered as done (DOSBox on a full disk) or a racer's that did not
// land. It goes, said as a write that fell short.
plat_status plat_confirm(plat_lock_file file, const uint8_t *mark) {
    while (dos::peek32(0x40, 0x6C) - made_at < mark_check_ticks)
        plat_pause(0);
    uint16_t got;
    plat_status status = bears(name_of(file), mark, &got);
    if (status == plat_ok)
        return plat_ok;
    if (status == plat_busy && got == 0 && !dos::remove(name_of(file)))
        return dos_failed(error_short_write);
    return plat_busy;
}

plat_status plat_check(plat_lock_file file, const uint8_t *mark) {
    uint16_t got;
    return bears(name_of(file), mark, &got);
}

// One open for reading and writing (a write through a handle opened for
// reading alone is refused by DOS): the file is the run's own, so the
// comparison and the write may share it.
plat_status plat_renew(plat_lock_file file, const uint8_t *held, const uint8_t *next) {
    uint16_t handle_or_error;
    if (dos::open(name_of(file), access_read_write, &handle_or_error))
        return missing(handle_or_error) ? plat_missing : dos_failed(handle_or_error);
    uint16_t handle = handle_or_error;
    plat_status status = plat_ok;
    uint8_t seen[plat_mark_size + 1];
    uint16_t count_or_error;
    if (dos::read(handle, seen, sizeof seen, &count_or_error))
        status = dos_failed(count_or_error);
    else if (!holds(seen, count_or_error, held))
        status = plat_busy;
    else if (uint16_t error = dos::seek(handle, 0))
        status = dos_failed(error);
    else if (dos::write(handle, next, plat_mark_size, &count_or_error))
        status = dos_failed(count_or_error);
    else if (count_or_error != plat_mark_size)
        status = dos_failed(error_short_write);
    if (dos::close(handle) && status == plat_ok)
        status = dos_failed(0);
    return status;
}

// Nothing is kept per file.
void plat_forget(plat_lock_file) {}

plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    return read_content(name, bytes, size, got);
}

// The BIOS tick count and the timer chip's count within the tick, and the
// node: two DOSBox machines started at one moment have the same count and
// the same timer, and only what tells their nodes apart makes their marks
// (and so their work files' names, made from the first three bytes against
// the next three) differ.
void plat_unique(uint8_t *bytes, uint16_t size, uint32_t node) {
    uint32_t ticks = dos::peek32(0x40, 0x6C);
    dos::port_out(0x43, 0x00);  // latch channel 0
    uint8_t low = dos::port_in(0x40);
    uint8_t high = dos::port_in(0x40);
    const uint8_t made[6] = {static_cast<uint8_t>(ticks ^ node),
                             static_cast<uint8_t>((ticks ^ node) >> 8),
                             static_cast<uint8_t>((ticks ^ node) >> 16),
                             static_cast<uint8_t>(ticks >> 24),
                             low,
                             high};
    for (uint16_t i = 0; i < size; ++i)
        bytes[i] = made[i % 6];
}

// No signal ends a DOS run: nothing to remember.
void plat_work_file(const char *) {}

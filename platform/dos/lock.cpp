// The board's lock on DOS. The lock is
// a file made by function 5Bh, which fails when the file exists, as
// O_CREAT | O_EXCL does on Linux, so that both programs can share one board
// folder. It holds the holder's mark.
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
#include "services.h"

namespace {

// DOS's error codes for a file or folder that is not there, and for a file
// that already exists.
const uint16_t error_file_not_found = 0x02;
const uint16_t error_path_not_found = 0x03;
const uint16_t error_file_exists = 0x50;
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
// (DOSBox on smbnetfs: EINVAL); a DOS network server that opens a file anew
// for every read fails the look at a lock that is being removed. Such a
// refusal is busy, so that the waiter looks again; only refusals that go on
// through several tries in a row are a failure.
const uint8_t refusals_allowed = 8;
uint8_t refusals;

plat_status read_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    uint16_t handle;
    if (dos::open(name, 0, &handle))
        return handle == error_file_not_found || handle == error_path_not_found ? plat_missing : plat_failed;
    bool failed = dos::read(handle, bytes, size, got);
    dos::close(handle);
    return failed ? plat_failed : plat_ok;
}

// plat_ok when the got bytes seen are exactly mark, else plat_busy.
plat_status matches(const uint8_t *seen, uint16_t got, const uint8_t *mark) {
    if (got != plat_mark_size)
        return plat_busy;
    for (uint16_t i = 0; i < plat_mark_size; ++i)
        if (seen[i] != mark[i])
            return plat_busy;
    return plat_ok;
}

// plat_ok when the file name holds exactly mark, plat_busy when it holds
// anything else.
plat_status bearing(const char *name, const uint8_t *mark) {
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    plat_status status = read_content(name, seen, sizeof seen, &got);
    return status == plat_ok ? matches(seen, got, mark) : status;
}

}  // namespace

// A lock that is there is busy without a create-new: a server whose
// create-new truncates a file that exists never takes a live lock so.
plat_status plat_lock(const char *name, const uint8_t *mark) {
    plat_status there = bearing(name, mark);
    uint16_t handle = error_file_exists;
    if (there != plat_missing || dos::create_new(name, &handle)) {
        bool refused = there == plat_failed || handle != error_file_exists;
        refusals = refused ? static_cast<uint8_t>(refusals + 1) : 0;
        return refusals > refusals_allowed ? plat_failed : plat_busy;
    }
    refusals = 0;
    uint16_t written;
    bool failed = dos::write(handle, mark, plat_mark_size, &written) || written != plat_mark_size;
    if (dos::close(handle) || failed) {
        dos::remove(name);
        return plat_failed;
    }
    made_at = dos::peek32(0x40, 0x6C);
    return plat_ok;
}

// The time since the mark was written may have gone into the lookup, which
// only reads; a count set back counts as the time having passed.
plat_status plat_confirm(const char *name, const uint8_t *mark) {
    while (dos::peek32(0x40, 0x6C) - made_at < mark_check_ticks)
        plat_pause(0);
    return bearing(name, mark) == plat_ok ? plat_ok : plat_busy;
}

// One open for reading and writing (a write through a handle opened for
// reading alone is refused by DOS), which reads the mark, compares it and
// writes the next one through the same handle. The handle is never kept
// past the call: one to a file that another run removed would write into
// clusters that FAT has given back.
plat_status plat_renew(const char *name, const uint8_t *held, const uint8_t *next) {
    uint16_t handle;
    if (dos::open(name, 2, &handle))
        return handle == error_file_not_found || handle == error_path_not_found ? plat_missing : plat_failed;
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    plat_status status = dos::read(handle, seen, sizeof seen, &got) ? plat_failed : matches(seen, got, held);
    uint16_t written;
    if (status == plat_ok && (dos::seek(handle, 0) || dos::write(handle, next, plat_mark_size, &written) ||
                              written != plat_mark_size))
        status = plat_failed;
    return dos::close(handle) ? plat_failed : status;
}

plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    return read_content(name, bytes, size, got);
}

plat_status plat_unlock(const char *name, const uint8_t *mark) {
    plat_status status = bearing(name, mark);
    if (status != plat_ok)
        return status;
    return dos::remove(name) ? plat_failed : plat_ok;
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

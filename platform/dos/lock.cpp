// The board's lock on DOS. The lock is
// a file made by function 5Bh, which fails when the file exists, as
// O_CREAT | O_EXCL does on Linux, so that both programs can share one board
// folder. It holds the holder's mark.
//
// DOSBox's function 5Bh on a folder of the host is two steps, not one: it
// looks for the file and then creates it, truncating one that appeared in
// between. Two instances that try at one moment both "create" the lock. So
// the run that made the file writes its mark into it and, after a pause far
// longer than a racer takes from its create to its mark, reads it back: a
// racer has truncated it or written its own over it. Only the run whose mark
// stands holds the lock; the others wait as for any lock, and never remove
// it.
#include "../platform.h"
#include "services.h"

namespace {

// DOS's error codes for a file or folder that is not there, and for a file
// that already exists.
const uint16_t error_file_not_found = 0x02;
const uint16_t error_path_not_found = 0x03;
const uint16_t error_file_exists = 0x50;
const uint16_t mark_check_pause = 100;  // milliseconds

// Through an SMB share a lock that another node has just removed stays until
// every client that read it has closed it, and a create meanwhile is refused
// (DOSBox on smbnetfs: EINVAL): a refusal is busy, so that the waiter looks
// again; only one that comes again at once is a failure.
bool refused;

plat_status read_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    uint16_t handle;
    if (dos::open(name, 0, &handle))
        return handle == error_file_not_found || handle == error_path_not_found ? plat_missing : plat_failed;
    bool failed = dos::read(handle, bytes, size, got);
    dos::close(handle);
    return failed ? plat_failed : plat_ok;
}

bool mark_stands(const char *name, const uint8_t *mark) {
    uint8_t seen[plat_mark_size + 1];
    uint16_t got;
    if (read_content(name, seen, sizeof seen, &got) != plat_ok || got != plat_mark_size)
        return false;
    for (uint16_t i = 0; i < plat_mark_size; ++i)
        if (seen[i] != mark[i])
            return false;
    return true;
}

}  // namespace

plat_status plat_lock(const char *name, const uint8_t *mark) {
    uint16_t handle;
    if (dos::create_new(name, &handle)) {
        bool busy = handle == error_file_exists || !refused;
        refused = handle != error_file_exists;
        return busy ? plat_busy : plat_failed;
    }
    refused = false;
    uint16_t written;
    bool failed = dos::write(handle, mark, plat_mark_size, &written) || written != plat_mark_size;
    if (dos::close(handle) || failed) {
        dos::remove(name);
        return plat_failed;
    }
    plat_pause(mark_check_pause);
    return mark_stands(name, mark) ? plat_ok : plat_busy;
}

plat_status plat_renew(const char *name, const uint8_t *mark) {
    uint16_t handle;
    if (dos::open(name, 1, &handle))
        return plat_failed;
    uint16_t written;
    bool failed = dos::write(handle, mark, plat_mark_size, &written) || written != plat_mark_size;
    return dos::close(handle) || failed ? plat_failed : plat_ok;
}

plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    return read_content(name, bytes, size, got);
}

plat_status plat_unlock(const char *name) {
    return dos::remove(name) ? plat_failed : plat_ok;
}

// The BIOS tick count and the timer chip's count within the tick: instances
// started apart run their timers out of phase, so two runs that race for the
// lock at one moment make different bytes.
void plat_unique(uint8_t *bytes, uint16_t size) {
    uint32_t ticks = dos::peek32(0x40, 0x6C);
    dos::port_out(0x43, 0x00);  // latch channel 0
    uint8_t low = dos::port_in(0x40);
    uint8_t high = dos::port_in(0x40);
    const uint8_t made[6] = {static_cast<uint8_t>(ticks),
                             static_cast<uint8_t>(ticks >> 8),
                             static_cast<uint8_t>(ticks >> 16),
                             static_cast<uint8_t>(ticks >> 24),
                             low,
                             high};
    for (uint16_t i = 0; i < size; ++i)
        bytes[i] = made[i % 6];
}

// No signal ends a DOS run: nothing to remember.
void plat_work_file(const char *) {}

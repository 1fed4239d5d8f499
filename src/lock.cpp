// The board's lock: every node of a board reads and writes the shared files
// (VELMAR.DAT and its work file, MESSAGES.RA) only while it holds VELMAR.LCK
// in full_path, and holds it only for one such access, or for a few that
// follow one another with no caller thinking in between, never while a
// caller thinks. Takings nest: the lock goes back with the outermost.
//
// A run that finds the lock waits for it. No live run holds it for long, so
// a lock older than stale_after by its time stamp was left by a run that
// died: it is removed and taken. A run that still cannot have it once
// give_up_after has passed ends with a message that names the lock file, and
// has changed nothing.
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const char lock_base[] = "VELMAR.LCK";
const int32_t stale_after = 30;
const int32_t give_up_after = stale_after + 5;
const uint16_t retry_pause = 50;

const char lock_held[] = "The board's files stay locked by another run: %s! Nothing is changed.\n";
const char cant_lock[] = "I can't create lock file: %s!\n";
const char cant_unlock[] = "I can't remove lock file: %s!\n";

char lock_name[name_field];
uint8_t depth;  // takings not yet given back; held while above 0

// Says why the lock cannot be had, on the screen and in the log.
bool refuse(const char *format) {
    report(format, lock_name);
    log_lock_failed();
    return false;
}

bool stale() {
    int32_t age;
    return plat_file_age(lock_name, &age) == plat_ok && age >= stale_after;
}

}  // namespace

bool board_try_lock() {
    if (depth > 0) {
        ++depth;
        return true;
    }
    build_name(lock_name, lock_base);
    int32_t start = plat_seconds();
    for (;;) {
        plat_status status = plat_lock(lock_name);
        if (status == plat_ok) {
            depth = 1;
            return true;
        }
        if (status != plat_busy)
            return refuse(cant_lock);
        if (stale()) {
            plat_delete(lock_name);
            continue;
        }
        if (plat_seconds() - start > give_up_after)
            return refuse(lock_held);
        plat_pause(retry_pause);
    }
}

void board_lock(uint8_t code) {
    if (!board_try_lock())
        finish(code);
}

void board_unlock() {
    if (depth == 0 || --depth > 0)
        return;
    if (plat_unlock(lock_name) != plat_ok)
        say(cant_unlock, lock_name);
}

void board_reset() {
    depth = 0;
}

void board_release(bool said) {
    if (depth > 0) {
        depth = 0;
        if (plat_unlock(lock_name) != plat_ok && said)
            say(cant_unlock, lock_name);
    }
}

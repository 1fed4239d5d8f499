// The board's lock: every node of a board reads and writes the shared files
// (VELMAR.DAT and its work file, MESSAGES.RA) only while it holds VELMAR.LCK
// in full_path, and holds it only for one such access, or for a few that
// follow one another with no caller thinking in between, never while a
// caller thinks. Takings nest: the lock goes back with the outermost.
//
// Nodes may run on machines whose clocks disagree, and any of them may stall,
// so no time stamp and no other node's clock counts. The lock holds its
// holder's mark: which run it is, and a count that the holder moves on at
// least every renew_after seconds through a long pass. A waiter judges a lock
// dead only when it has watched that same content stand for stale_after
// seconds of its own run clock. It breaks it under a second lock, the guard
// VELMAR.BRK, after reading the content once more, so that of several waiters
// only one breaks a dead lock and none breaks one taken since; a guard left
// by a run that died is judged the same way. A run that waited give_up_after
// without having the lock gives up, having changed nothing. The lock says
// nothing itself: what it met is its callers' to say.
//
// A holder that stalled may wake to find its lock broken and taken by
// another run: before each step that could harm (putting its work in place
// of VELMAR.DAT, writing folders, removing the lock) it checks that the lock
// still bears its mark. Its work file has a name of its own, made from its
// mark, so it never touches another run's; the run that breaks a dead lock
// removes the dead run's work file by the same rule.
#include "velmar.h"

#include "../platform/platform.h"
#include "../platform/scan.h"

namespace {

const char lock_base[] = "VELMAR.LCK";
const char guard_base[] = "VELMAR.BRK";
const int32_t stale_after = 30;
const int32_t give_up_after = stale_after + 5;
const int32_t renew_after = 2;
const uint16_t retry_pause = 50;
// The bytes of the run that a mark names; the rest count renewals.
const uint16_t identity_size = 6;
// Content is compared up to this many bytes: a longer one differs as well.
const uint16_t seen_size = plat_mark_size + 8;

char lock_name[name_field];
char guard_name[name_field];
uint8_t mark[plat_mark_size];
bool have_identity;
uint8_t depth;    // takings not yet given back; held while above 0
int32_t renewed;  // plat_seconds() when the mark was last written
int32_t checked;  // plat_seconds() when the mark was last found standing

// A lock file's content as a waiter watches it.
struct sight {
    uint8_t bytes[seen_size];
    uint16_t size;
    bool seen;      // the file was there at the last look
    int32_t since;  // plat_seconds() when this content was first seen
};

// Moves the mark on: the same run, one count more.
void next_mark() {
    if (!have_identity) {
        plat_unique(mark, identity_size);
        have_identity = true;
    }
    uint16_t count = static_cast<uint16_t>((mark[identity_size] | mark[identity_size + 1] << 8) + 1);
    mark[identity_size] = static_cast<uint8_t>(count);
    mark[identity_size + 1] = static_cast<uint8_t>(count >> 8);
}

bool same(const uint8_t *a, uint16_t a_size, const uint8_t *b, uint16_t b_size) {
    return a_size == b_size &&
           scan_same(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), a_size) == a_size;
}

// Looks at the file name once more: true when its content has stood as it is
// for stale_after seconds of this run's clock.
bool stands_dead(const char *name, sight *watch) {
    uint8_t bytes[seen_size];
    uint16_t got;
    if (plat_lock_content(name, bytes, sizeof bytes, &got) != plat_ok) {
        watch->seen = false;
        return false;
    }
    int32_t now = plat_seconds();
    if (!watch->seen || !same(bytes, got, watch->bytes, watch->size)) {
        __builtin_memcpy(watch->bytes, bytes, got);
        watch->size = got;
        watch->seen = true;
        watch->since = now;
        return false;
    }
    // The clock counts whole seconds, and the first look may come at the
    // end of one: only a count past stale_after is that much time, whole.
    return now - watch->since > stale_after;
}

// The work file of the run whose mark is given: VL and six hex digits made
// from the identity, .TMP.
void work_base(const uint8_t *of, char *base) {
    text_copy(base, 13, "VL000000.TMP");
    for (int i = 0; i < 6; ++i) {
        uint8_t digit = (of[i / 2] ^ of[i / 2 + 3]) >> (i % 2 ? 0 : 4) & 0x0F;
        base[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    }
}

// Under the guard, removes the lock as watch saw it dead, when it still holds
// that content, and the dead run's work file. A guard that stands dead itself
// is removed instead.
void break_lock(const sight *dead, bool guard_dead) {
    next_mark();
    plat_status status = plat_lock(guard_name, mark);
    if (status == plat_busy && guard_dead)
        plat_delete(guard_name);
    if (status != plat_ok)
        return;
    uint8_t bytes[seen_size];
    uint16_t got;
    if (plat_lock_content(lock_name, bytes, sizeof bytes, &got) == plat_ok &&
        same(bytes, got, dead->bytes, dead->size) && plat_delete(lock_name) == plat_ok &&
        got == plat_mark_size) {
        char base[13];
        char work[name_field];
        work_base(bytes, base);
        build_name(work, base);
        plat_delete(work);
    }
    plat_unlock(guard_name);
}

// plat_ok when the lock still bears this run's mark; plat_busy when another
// run's mark stands there, plat_missing when it is gone, plat_failed when it
// cannot be read.
plat_status bearing() {
    uint8_t bytes[seen_size];
    uint16_t got;
    plat_status status = plat_lock_content(lock_name, bytes, sizeof bytes, &got);
    if (status == plat_ok && !same(bytes, got, mark, plat_mark_size))
        return plat_busy;
    return status;
}

bool mine() {
    return bearing() == plat_ok;
}

// Removes the lock, unless another run has taken it over or it is gone:
// board_stays when a lock file of this run's stays.
board_outcome give_back() {
    plat_status status = bearing();
    if (status == plat_ok)
        status = plat_unlock(lock_name);
    return status == plat_failed || status == plat_full ? board_stays : board_ok;
}

}  // namespace

board_outcome board_try_lock() {
    if (depth > 0) {
        ++depth;
        return board_ok;
    }
    build_name(lock_name, lock_base);
    build_name(guard_name, guard_base);
    int32_t start = plat_seconds();
    sight lock_watch = {};
    sight guard_watch = {};
    for (;;) {
        next_mark();
        plat_status status = plat_lock(lock_name, mark);
        if (status == plat_ok) {
            depth = 1;
            renewed = checked = plat_seconds();
            return board_ok;
        }
        if (status != plat_busy)
            return board_unmade;
        // A break that could not remove the lock (a share that refuses it)
        // leaves it to be waited on as any other, up to the end of the wait.
        bool guard_dead = stands_dead(guard_name, &guard_watch);
        if (stands_dead(lock_name, &lock_watch))
            break_lock(&lock_watch, guard_dead);
        if (plat_seconds() - start > give_up_after)
            return board_held;
        plat_pause(retry_pause);
    }
}

bool board_keep() {
    int32_t now = plat_seconds();
    if (depth == 0 || now == checked)
        return true;
    checked = now;
    if (!mine())
        return false;
    if (now - renewed < renew_after)
        return true;
    next_mark();
    renewed = now;
    return plat_renew(lock_name, mark) == plat_ok;
}

bool board_holds() {
    return depth > 0 && mine();
}

const char *board_lock_name() {
    return lock_name;
}

void board_work_name(char *name) {
    char base[13];
    work_base(mark, base);
    build_name(name, base);
}

board_outcome board_unlock() {
    if (depth == 0 || --depth > 0)
        return board_ok;
    return give_back();
}

board_outcome board_release() {
    if (depth > 1)
        depth = 1;
    return board_unlock();
}

void board_reset() {
    depth = 0;
    have_identity = false;
    for (uint8_t &byte : mark)
        byte = 0;
}

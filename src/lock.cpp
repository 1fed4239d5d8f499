// The board's lock: every node of a board reads and writes the shared files
// (VELMAR.DAT and its work file, MESSAGES.RA) only while it holds VELMAR.LCK
// in full_path, and holds it only for one such access, or for a few that
// follow one another with no caller thinking in between, never while a
// caller thinks. Each such stretch is taken once and given back once (see
// driver.cpp); the steps inside it only check and renew it.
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
// Blocks of a pass between renewals (32 KiB each: 256 KiB): a pass renews
// by its progress too, so that a holder whose clock lags (an emulator
// waiting on a share) still shows that it lives.
const uint8_t renew_every = 8;
const uint16_t retry_pause = 50;
// A share may refuse the removal of a file that another client has open for
// a moment: the giving back tries again for about 2 s of retry pauses.
const uint8_t removal_tries = 40;
// The bytes of the run that a mark names; the rest count renewals.
const uint16_t identity_size = 6;
// Content is compared up to this many bytes: a longer one differs as well.
const uint16_t seen_size = plat_mark_size + 8;

char lock_name[name_field];
char guard_name[name_field];
// The file that a taking which failed names: the lock, or the guard.
const char *failed_name = lock_name;
uint8_t mark[plat_mark_size];
bool have_identity;
bool held;        // this run took the lock and has not given it back
bool confirmed;   // its mark stood when read back after the pause
uint8_t blocks;   // blocks of a pass since the mark was last renewed
int32_t renewed;  // plat_seconds() when the mark was last written

// A lock file's content as a waiter watches it.
struct sight {
    uint8_t bytes[seen_size];
    uint16_t size;
    bool seen;      // the file was there at the last look
    int32_t since;  // plat_seconds() when this content was first seen
};

// What tells this node from the other nodes of the board: its paths, its
// caller and its port. The terminators go in too, so that no two different
// sets of texts run together into one.
uint32_t node() {
    uint32_t hash = 2166136261u ^ static_cast<uint16_t>(com_assignment);
    const char *const texts[] = {full_path, door_file, user_name};
    for (const char *text : texts) {
        const char *p = text;
        do
            hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
        while (*p++ != '\0');
    }
    return hash;
}

// Moves the mark of to on: the same run, one count more.
void count_on(uint8_t *to) {
    uint16_t count = static_cast<uint16_t>((to[identity_size] | to[identity_size + 1] << 8) + 1);
    to[identity_size] = static_cast<uint8_t>(count);
    to[identity_size + 1] = static_cast<uint8_t>(count >> 8);
}

void next_mark() {
    if (!have_identity) {
        plat_unique(mark, identity_size, node());
        have_identity = true;
    }
    count_on(mark);
}

bool same(const uint8_t *a, uint16_t a_size, const uint8_t *b, uint16_t b_size) {
    return a_size == b_size &&
           scan_same(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), a_size) == a_size;
}

// Reads the content of the file name into bytes.
plat_status look(const char *name, uint8_t *bytes, uint16_t *got) {
    return plat_lock_content(name, bytes, seen_size, got);
}

// Looks at the file name once more: true when its content has stood as it is
// for stale_after seconds of this run's clock.
bool stands_dead(const char *name, sight *watch) {
    uint8_t bytes[seen_size];
    uint16_t got;
    if (look(name, bytes, &got) != plat_ok) {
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

// True when the file name holds exactly the size bytes of expected; bytes
// and *got are what it holds.
bool holds(const char *name, const uint8_t *expected, uint16_t size, uint8_t *bytes, uint16_t *got) {
    return look(name, bytes, got) == plat_ok && same(bytes, *got, expected, size);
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
// that content: first the dead run's work file, so that a run that only
// stalled and wakes at its replacement finds nothing to put in place, then
// the lock. A guard that stands dead itself (guard) is removed instead, by
// the same rule: only while it still holds what was watched. False when the
// guard cannot be made.
bool break_lock(const sight *dead, const sight *guard) {
    next_mark();
    plat_status status = plat_lock(guard_name, mark);
    if (status == plat_ok && plat_confirm(guard_name, mark) != plat_ok)
        status = plat_busy;
    uint8_t bytes[seen_size];
    uint16_t got;
    if (status == plat_busy && guard && holds(guard_name, guard->bytes, guard->size, bytes, &got))
        plat_delete(guard_name);
    if (status != plat_ok)
        return status != plat_failed;
    if (holds(lock_name, dead->bytes, dead->size, bytes, &got)) {
        if (got == plat_mark_size) {
            char base[13];
            char work[name_field];
            work_base(bytes, base);
            build_name(work, base);
            plat_delete(work);
        }
        plat_delete(lock_name);
    }
    plat_unlock(guard_name, mark);
    return true;
}

// Reads the mark of a lock just made back, once, after what is left of the
// pause: false, the lock forgotten (a racer's), when it did not stand.
bool confirm() {
    if (held && !confirmed) {
        confirmed = true;
        held = plat_confirm(lock_name, mark) == plat_ok;
    }
    return held;
}

// True when the lock still bears this run's mark.
bool mine() {
    uint8_t bytes[seen_size];
    uint16_t got;
    return holds(lock_name, mark, plat_mark_size, bytes, &got);
}

// Removes the lock, unless another run has taken it over or it is gone:
// board_stays when a lock file of this run's stays.
board_outcome give_back() {
    plat_status status;
    for (uint8_t tries = removal_tries;
         (status = plat_unlock(lock_name, mark)) == plat_failed && --tries > 0;)
        plat_pause(retry_pause);
    return status == plat_failed || status == plat_full ? board_stays : board_ok;
}

}  // namespace

board_outcome board_try_lock(bool read_first) {
    if (held) {
        if (mine())
            return board_ok;
        // Lost to another run while this one stalled: taken anew, as by
        // any run, for what comes now.
        held = false;
    }
    build_name(lock_name, lock_base);
    build_name(guard_name, guard_base);
    failed_name = lock_name;
    int32_t start = plat_seconds();
    // The content is watched once a second: a share may refuse to remove a
    // file while a waiter has it open.
    int32_t looked = start - 1;
    sight lock_watch = {};
    sight guard_watch = {};
    for (;;) {
        next_mark();
        plat_status status = plat_lock(lock_name, mark);
        if (status == plat_ok) {
            held = true;
            confirmed = false;
            blocks = 0;
            renewed = plat_seconds();
            // A racer's mark in its place: its lock, waited on as any.
            if (read_first || confirm())
                return board_ok;
        } else if (status != plat_busy) {
            return board_unmade;
        }
        int32_t now = plat_seconds();
        if (now != looked) {
            looked = now;
            // A break that could not remove the lock (a share that refuses
            // it) leaves it to be waited on as any other, up to the end of
            // the wait.
            bool guard_dead = stands_dead(guard_name, &guard_watch);
            if (stands_dead(lock_name, &lock_watch)) {
                if (!break_lock(&lock_watch, guard_dead ? &guard_watch : nullptr)) {
                    failed_name = guard_name;
                    return board_unmade;
                }
                // The lock may be free now: it is tried at once, before the
                // end of the wait is looked at (a break over a slow share
                // takes seconds).
                continue;
            }
        }
        if (now - start > give_up_after)
            return board_held;
        plat_pause(retry_pause);
    }
}

namespace {

// Renews the mark now, through a check: false when it no longer stood.
bool renew_mark(int32_t now) {
    uint8_t next[plat_mark_size];
    __builtin_memcpy(next, mark, sizeof next);
    count_on(next);
    if (plat_renew(lock_name, mark, next) != plat_ok)
        return false;
    __builtin_memcpy(mark, next, sizeof mark);
    blocks = 0;
    renewed = now;
    return true;
}

}  // namespace

bool board_keep(bool renew) {
    if (!held)
        return false;
    int32_t now = plat_seconds();
    if (!renew && now - renewed < renew_after)
        return mine();
    return renew_mark(now);
}

bool board_progress() {
    if (!held)
        return false;
    int32_t now = plat_seconds();
    if (++blocks < renew_every && now - renewed < renew_after)
        return true;
    return renew_mark(now);
}

bool board_taken() {
    return held;
}

bool board_holds() {
    return held && mine();
}

const char *board_lock_name() {
    return failed_name;
}

void board_work_name(char *name) {
    char base[13];
    work_base(mark, base);
    build_name(name, base);
}

bool board_confirmed() {
    return confirm();
}

board_outcome board_unlock() {
    if (!held)
        return board_ok;
    held = false;
    return give_back();
}

void board_reset() {
    held = false;
    have_identity = false;
    for (uint8_t &byte : mark)
        byte = 0;
}

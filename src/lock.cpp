// The board's lock, on one page. Every other place that meets the lock
// points here.
//
// Every node of a board reads and writes the shared files (VELMAR.DAT and its
// work file, MESSAGES.RA, the log) only while it holds VELMAR.LCK in
// full_path, and holds it only for one such access, or for a few that follow
// one another with no caller thinking in between. Each such stretch is taken
// once (board_wait_lock) and given back once (board_unlock); the steps inside
// it (the lookup, the rewrite, the folder pass, the log line) only check and
// renew it:
// - without an update: one stretch from the lookup to the end, taken by the
//   driver;
// - an update: the lookup alone, taken and given back by the driver; then,
//   once the last answer is given, one stretch to the end: taken by the
//   dialogue when a line is kept (the rewrite) and handed over, held, to the
//   driver (line_kept), else taken by the driver before the folder pass;
// - finish gives back the stretch that runs to the end, after the log line,
//   on every way out; a run that holds none there takes one for the log line.
// Names say the cost: board_wait_ may wait up to give_up_after seconds,
// board_check and board_renew_ look at the disk, the others read a variable.
//
// Files, all in full_path, all tiny; the platform's calls on those this run
// made take the handle that their making gave (plat_lock_file), the looks at
// other runs' files a name.
// - VELMAR.LCK, the lock: made new (create-new) with the holder's mark,
//   eight bytes (six that name the run, two that count), and never written
//   again. A mark is unique to its run.
// - VLxxxxxx.LIV, the holder's life file, named from its mark as its work
//   file VLxxxxxx.TMP is: made new beside the lock at the holder's first
//   renewal (a short stretch makes none), holding a copy of the mark whose
//   count the holder moves on at least every renew_after seconds and every
//   few blocks of a long pass. A renewal opens it by name, writes and closes
//   it: a server that writes by name (the DOS redirector's does, for every
//   write) can put those bytes into no file but this run's own, never into a
//   lock that another run made since.
// - VLxxxxxx.OFF, the run's aside name: what this run removes it first
//   renames there (a rename that never replaces a file), then reads, then
//   deletes, or renames back when it is not what this run meant to remove
//   (remove_if). So no check and delete can remove a file that another run
//   made between the two: the look is at the file that was taken away.
//
// Waiting: a waiter tries to make the lock, and about once a second looks at
// the lock and its holder's life file. Nodes' clocks disagree and are set, so
// no time stamp and no other node's clock counts, and a look credits the wait
// at most max_credit seconds (a clock stepped forward, on DOS or on the host,
// counts as that, one stepped back as nothing). A lock whose content, with
// its holder's life file (or the life file's absence), has stood unchanged
// for stale_after credited seconds is dead: empty, foreign or a mark alike.
// It is broken: its life file, its work file and the lock removed, each only
// as it was watched, through the aside name. Of several waiters that break
// one dead lock only one moves each file aside, and a lock taken since holds
// another mark and is put back (no guard: older versions' VELMAR.BRK is left
// to them). A waiter that has waited give_up_after credited seconds gives up,
// having changed nothing; a dead lock that the share would not let it remove
// is said so.
//
// The state of this run's lock, one variable:
//   lock_none    no lock: board_wait_lock may make one.
//   lock_made    made, its mark not yet read back after the pause: only
//                steps that read may run (the lookup); board_check_confirmed
//                reads it back and moves on to held, or to none (a racer's).
//   lock_held    confirmed: the steps that write may run, each after
//                board_check has found the mark still there.
//   lock_lost    another run broke it while this one stalled (the life file
//                gone, the lock not this run's): nothing more is written;
//                board_wait_lock takes the lock anew for a later stretch,
//                board_unlock removes only what still bears this run's mark.
// board_check answers false in any state but lock_held: a step that writes
// ends the run then.
//
// A holder that stalled may wake to find its lock broken: before each step
// that could harm (putting its work in place of VELMAR.DAT, writing folders)
// it renews its life file when due and then checks that the lock still bears
// its mark. A breaker removes the life file before the lock, so a holder
// that renewed after the breaker's look finds the lock gone, and one whose
// renewal found the life file gone knows its lock was broken.
#include "velmar.h"

#include "../platform/platform.h"
#include "../platform/scan.h"

namespace {

const char lock_base[] = "VELMAR.LCK";
const int16_t stale_after = 30;
const int16_t give_up_after = stale_after + 5;
// Often enough for a waiter, whose look counts at most max_credit seconds,
// and seldom enough for a far share, where each renewal costs seconds.
const int32_t renew_after = 4;
// The most that one look credits to a watch: a second of looking and three
// of margin, for a look that comes late (through a far share a look and a
// try at the lock take two to three seconds).
const int16_t max_credit = 4;
// Blocks of a pass between renewals (32 KiB each on DOS): a pass renews by
// its progress too, so that a holder whose clock lags (an emulator waiting
// on a share) still shows that it lives.
const uint8_t renew_every = 8;
const uint16_t retry_pause = 50;
// A share may refuse the removal of a file that another client has open for
// a moment, and a lock that a breaker moved aside comes back at once: the
// giving back and the holder's look try again for about 2 s and 1 s.
const uint8_t removal_tries = 40;
const uint8_t look_tries = 20;
// The bytes of the run that a mark names; the rest count renewals.
const uint16_t identity_size = 6;
// Content is compared up to this many bytes: a longer one differs as well.
const uint16_t seen_size = plat_mark_size + 8;
const uint16_t absent = 0xFFFF;  // a size: the file was not there

enum lock_state : uint8_t { lock_none, lock_made, lock_held, lock_lost };

lock_state state;
char lock_name[name_field];
// The platform's handles of the lock and of the life file (null: none),
// while this run has them to remove. The platform may open a file by the
// name it was made with, so the life file's name is kept as long.
plat_lock_file lock_file;
plat_lock_file life_file;
char life_name[name_field];
uint8_t mark[plat_mark_size];  // the lock's content, while state is not none
uint8_t life[plat_mark_size];  // the life file's content
bool have_identity;
bool unreadable;  // the last look at the lock failed (an I/O error)
bool unfilled;    // a lock this run made was filled by nobody
uint8_t blocks;   // blocks of a pass since the life file was last renewed
int32_t renewed;  // plat_seconds() when it was last renewed

// A lock file's content as a waiter watches it, then its holder's life file.
struct sight {
    uint8_t bytes[seen_size + plat_mark_size + 1];
    uint16_t size;       // absent: no file at the last look
    uint16_t life_size;  // absent: no life file (or no mark to name one)
    int16_t watched;     // seconds credited while this content stood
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
    if (++to[identity_size] == 0)
        ++to[identity_size + 1];
}

// The name in full_path of a file of the run whose mark is given: VL, six
// hex digits made from the identity, and the extension.
const char *own_name(const uint8_t *of, const char *extension, char *name) {
    char base[] = "VL000000.TMP";
    for (int i = 0; i < 3; ++i) {
        uint8_t byte = of[i] ^ of[i + 3];
        base[2 + 2 * i] = "0123456789ABCDEF"[byte >> 4];
        base[3 + 2 * i] = "0123456789ABCDEF"[byte & 0x0F];
    }
    __builtin_memcpy(base + 9, extension, 3);
    build_name(name, base);
    return name;
}

// The platform forgets the file of *file, which this run no longer has.
void drop(plat_lock_file *file) {
    plat_forget(*file);
    *file = nullptr;
}

void next_mark() {
    if (!have_identity) {
        plat_unique(mark, identity_size, node());
        have_identity = true;
    }
    count_on(mark);
}

// Reads the file name into bytes: its size, or absent when it is not there.
plat_status look(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    plat_status status = plat_lock_content(name, bytes, size, got);
    if (status == plat_missing)
        *got = absent;
    return status == plat_ok || status == plat_missing ? status : plat_failed;
}

// Looks at the lock (and, for a mark, its holder's life file) once more and
// credits credit seconds when nothing changed: true when the content has
// stood for stale_after seconds so. A look that fails credits nothing.
bool stands_dead(sight *watch, int16_t credit) {
    sight now;
    char other_name[name_field];
    if (look(lock_name, now.bytes, seen_size, &now.size) == plat_failed)
        return false;
    now.life_size = absent;
    if (now.size == plat_mark_size && look(own_name(now.bytes, "LIV", other_name), now.bytes + plat_mark_size,
                                           plat_mark_size + 1, &now.life_size) == plat_failed)
        return false;
    uint16_t length = now.size == plat_mark_size && now.life_size != absent ? plat_mark_size + now.life_size
                      : now.size == absent                                  ? 0
                                                                            : now.size;
    if (now.size != watch->size || now.life_size != watch->life_size ||
        scan_same(reinterpret_cast<const char *>(now.bytes), reinterpret_cast<const char *>(watch->bytes),
                  length) != length) {
        now.watched = 0;
        *watch = now;
        return false;
    }
    watch->watched += credit;
    // The clock counts whole seconds, and the first look may come at the
    // end of one: only a count past stale_after is that much time, whole.
    return now.size != absent && watch->watched > stale_after;
}

// Removes the file name only when it holds exactly the size bytes of
// expected: renamed to the aside name, read there, deleted when it held
// them, else renamed back (deleted when another file has taken the name
// meanwhile: its holder finds its lock gone). plat_busy when it held
// something else, plat_missing when nothing was there, plat_failed when it
// could not be moved, read or removed (put back).
plat_status remove_if(const char *name, const uint8_t *expected, uint16_t size) {
    char aside_name[name_field];
    own_name(mark, "OFF", aside_name);
    uint8_t seen[seen_size];
    uint16_t got;
    if (plat_rename(name, aside_name) != plat_ok) {
        // One left aside by a removal cut short is this run's own.
        plat_delete(aside_name);
        if (plat_rename(name, aside_name) != plat_ok)
            return look(name, seen, 1, &got) == plat_missing ? plat_missing : plat_failed;
    }
    plat_status status = look(aside_name, seen, seen_size, &got);
    if (status == plat_ok) {
        if (got != size || scan_same(reinterpret_cast<const char *>(seen),
                                     reinterpret_cast<const char *>(expected), size) != size)
            status = plat_busy;
        else if (plat_delete(aside_name) == plat_ok)
            return plat_ok;
        else
            status = plat_failed;
    }
    if (plat_rename(aside_name, name) != plat_ok)
        plat_delete(aside_name);
    return status;
}

// Removes the dead lock as watch saw it: first its holder's life file, so
// that a holder that wakes finds it gone; then the dead run's work file, so
// that a run that only stalled finds nothing to put in place; then the lock.
// Each only while it holds what was watched: a life file that moved on is a
// holder that lives, and its lock stays. False when a removal failed (a
// share that refuses it).
bool break_lock(const sight *dead) {
    char other_name[name_field];
    if (dead->size == plat_mark_size) {
        if (dead->life_size != absent) {
            plat_status status = remove_if(own_name(dead->bytes, "LIV", other_name),
                                           dead->bytes + plat_mark_size, dead->life_size);
            if (status != plat_ok && status != plat_missing)
                return status == plat_busy;
        }
        plat_delete(own_name(dead->bytes, "TMP", other_name));
    }
    plat_status status = remove_if(lock_name, dead->bytes, dead->size);
    if (status == plat_ok)
        log_note("dead lock of %d bytes broken", dead->size);
    return status != plat_failed;
}

// True when the lock still bears this run's mark. A lock that is missing is
// looked for again for a moment: another run's removal that found it not
// its own puts it back at once. A look that fails is said as unreadable.
bool mine() {
    plat_status status;
    for (uint8_t tries = look_tries; (status = plat_check(lock_file, mark)) == plat_missing && --tries > 0;)
        plat_pause(retry_pause);
    // Only another's mark or no file at all tells of another run.
    unreadable = status != plat_ok && status != plat_busy && status != plat_missing;
    return status == plat_ok;
}

// True when the life file is due for a renewal at now: renew_after seconds
// on, or the clock set back.
bool due(int32_t now) {
    return now - renewed >= renew_after || now < renewed;
}

// Renews the life file now: false, the lock lost, when it was gone or
// another's (a break removed it), or unreadable.
bool renew_life(int32_t now) {
    uint8_t next[plat_mark_size];
    __builtin_memcpy(next, life, sizeof next);
    count_on(next);
    plat_status status;
    if (life_file) {
        status = plat_renew(life_file, life, next);
    } else {
        // The first renewal makes the file; one of its name is this run's
        // own, left by a giving back that failed.
        own_name(mark, "LIV", life_name);
        status = plat_lock(life_name, next, &life_file);
        if (status == plat_busy && plat_delete(life_name) == plat_ok)
            status = plat_lock(life_name, next, &life_file);
        if (status == plat_ok && plat_check(life_file, next) != plat_ok) {
            // A disk that answers writes as done and keeps nothing of them
            // (DOSBox on a full host disk): no life file after all.
            plat_delete(life_name);
            drop(&life_file);
            status = plat_full;
        }
        // A disk too full for it (a folder pass writes in place and needs no
        // room) leaves the lock as it is: the run goes on without a life
        // file until the next renewal tries again, and the check that
        // follows still looks at the lock's mark. So does a create answered
        // as busy (a server that errs as one that restarts): the name is
        // this run's own, and no other run's file stands there.
        if (status == plat_failed || status == plat_full || status == plat_busy) {
            __builtin_memcpy(next, life, sizeof next);
            status = plat_ok;
        }
    }
    if (status == plat_failed || status == plat_full) {
        // A renewal that failed may have met a break (a server that writes
        // by name fails a write into the life file that the break removed):
        // the lock tells a lost lock from a failing disk or server.
        if (!mine() && !unreadable)
            state = lock_lost;
        else
            unreadable = true;
        return false;
    }
    unreadable = false;
    if (status != plat_ok) {
        state = lock_lost;
        return false;
    }
    __builtin_memcpy(life, next, sizeof life);
    blocks = 0;
    renewed = now;
    return true;
}

// Checks the lock after renewing the life file when due (or with renew):
// false when the run does not hold it confirmed, or lost it.
bool check(bool renew) {
    if (state != lock_held)
        return false;
    int32_t now = plat_seconds();
    if ((renew || due(now)) && !renew_life(now))
        return false;
    if (mine())
        return true;
    if (!unreadable)
        state = lock_lost;
    return false;
}

// Removes a file of this run's that holds content (remove_if), tried again
// while the share refuses it, for about removal_tries pauses.
plat_status remove_own(const char *name, const uint8_t *content) {
    plat_status status;
    for (uint8_t tries = removal_tries;
         (status = remove_if(name, content, plat_mark_size)) == plat_failed && --tries > 0;)
        plat_pause(retry_pause);
    return status;
}

// Removes the life file, if there is one, while it is this run's.
void drop_life() {
    if (life_file)
        remove_own(life_name, life);
    drop(&life_file);
}

// Removes the life file and the lock, each only while it is this run's:
// board_stays when a lock file of this run's stays. Its handle is kept then,
// up to the next making, so that a signal's way out still removes it.
board_outcome give_back() {
    drop_life();
    plat_status status = remove_own(lock_name, mark);
    state = lock_none;
    if (status == plat_failed)
        return board_stays;
    drop(&lock_file);
    return board_ok;
}

// Reads the mark of a lock just made back, once, after what is left of the
// pause: false, the lock forgotten (a racer's), when it did not stand; a
// lock filled by nobody is removed, and the next taking says so.
bool confirm() {
    if (state != lock_made)
        return state == lock_held;
    plat_status status = plat_confirm(lock_file, mark);
    if (status == plat_ok) {
        state = lock_held;
        return true;
    }
    unfilled = status == plat_failed;
    drop_life();
    drop(&lock_file);
    state = lock_none;
    return false;
}

// Makes the lock. Its life file comes with the first renewal: a stretch that
// ends within renew_after seconds and renew_every blocks (most) makes none.
plat_status make() {
    next_mark();
    // One kept since its giving back failed: this run's no longer.
    drop(&lock_file);
    plat_status status = plat_lock(lock_name, mark, &lock_file);
    if (status != plat_ok)
        return status == plat_busy ? plat_busy : plat_failed;
    __builtin_memcpy(life, mark, sizeof life);
    state = lock_made;
    blocks = 0;
    renewed = plat_seconds();
    return plat_ok;
}

}  // namespace

board_outcome board_wait_lock(bool read_first) {
    if (state == lock_held || state == lock_made) {
        if (mine())
            return board_ok;
        // Lost to another run while this one stalled: taken anew, as by
        // any run, for what comes now.
        state = lock_lost;
    }
    if (state == lock_lost)
        give_back();
    build_name(lock_name, lock_base);
    next_mark();
    if (unfilled) {
        unfilled = false;
        return board_unmade;
    }
    int32_t looked = plat_seconds();
    bool first = true;
    int16_t waited = 0;
    bool refused = false;  // a dead lock's removal was refused
    sight watch = {{}, absent, absent, 0};
    for (;;) {
        plat_status made = make();
        if (made == plat_ok) {
            // A racer's mark in its place: its lock, waited on as any.
            if (read_first || confirm())
                return board_ok;
            if (unfilled) {
                unfilled = false;
                return board_unmade;
            }
        } else if (made != plat_busy) {
            return board_unmade;
        }
        int32_t now = plat_seconds();
        if (first || now != looked) {
            int32_t step = now - looked;
            int16_t credit = first || step < 0   ? 0
                             : step > max_credit ? max_credit
                                                 : static_cast<int16_t>(step);
            first = false;
            looked = now;
            waited += credit;
            if (stands_dead(&watch, credit)) {
                // A break that could not remove the lock (a share that
                // refuses it) leaves it to be waited on as any other, and
                // tried again each second up to the end of the wait.
                refused = !break_lock(&watch);
                // The lock may be free now: it is tried at once, before the
                // end of the wait is looked at (a break over a slow share
                // takes seconds). What stands there next is watched anew,
                // whatever it holds: another run's new lock may hold the
                // same bytes (an empty one, made and not yet filled).
                if (!refused) {
                    watch.watched = 0;
                    continue;
                }
            }
        }
        if (waited > give_up_after)
            return refused ? board_stuck : board_held;
        plat_pause(retry_pause);
    }
}

bool board_check(bool renew) {
    return check(renew);
}

bool board_renew_progress() {
    if (state != lock_held && state != lock_made)
        return false;
    int32_t now = plat_seconds();
    if (++blocks < renew_every && !due(now))
        return true;
    return renew_life(now);
}

bool board_taken() {
    return state == lock_made || state == lock_held;
}

bool board_lost() {
    return state == lock_lost;
}

bool board_unreadable() {
    return unreadable;
}

const char *board_lock_name() {
    return lock_name;
}

void board_work_name(char *name) {
    own_name(mark, "TMP", name);
}

bool board_check_confirmed() {
    return confirm();
}

board_outcome board_unlock() {
    if (state == lock_none)
        return board_ok;
    return give_back();
}

void board_reset() {
    state = lock_none;
    have_identity = false;
    drop(&lock_file);
    drop(&life_file);
    unreadable = false;
    unfilled = false;
    for (uint8_t &byte : mark)
        byte = 0;
}

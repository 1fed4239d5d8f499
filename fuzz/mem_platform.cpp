/*
 * Serves the platform calls from global tables: files are entries in a store, open files are slots
 * that point at entries, and input is two queues of timed bytes that a millisecond clock releases.
 * File calls that can be made to fail pass through faulted, which counts down to an armed failure
 * or crash. Changes of names are also listed as they happen, so that power_cut can undo the latest
 * ones and mix synced with unsynced bytes. The program's exit and an armed crash both jump back to
 * the setjmp in run. Run clears none of this state, so a harness calls reset, then sets up files,
 * input and faults, then calls run.
 */
#include "mem_platform.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>

#include "platform.h"

namespace mem {
namespace {

// A deleted file keeps its entry with present false, so that handles and changes can go on
// pointing at it and an undo can bring it back. A delete followed by a create therefore leaves two
// entries of one name.
struct entry {
    std::string name;  // as normalised
    std::string data;
    bool present;
    uint32_t stamp_ms;    // when it was made or last written
    std::string durable;  // the bytes that a power cut cannot take
};

// A change of names not yet made durable: the entry's name and presence
// before it, to undo it. A joined change is one step with the one before it
// (the two halves of a rename over a file): a power cut keeps both or none.
struct change {
    entry *file;
    std::string name;
    bool present;
    bool joined;
};

// Points at the entry, not at a name, so it goes on working after the file is renamed or deleted.
// Two handles on one file share its bytes but not the position.
struct handle {
    entry *file;  // null: the handle is free
    size_t position;
    bool writable;
};

struct arrival {
    uint32_t at_ms;
    uint8_t byte;
};

const int handle_count = 20;
// Passes of a polling loop without the clock moving on or a byte taken.
const long spin_limit = 100000;
// A run that has not ended after a virtual day never will.
const uint32_t clock_limit = 24u * 3600u * 1000u;

// In the order made. The unique_ptr keeps each entry at its address when the vector grows, which
// the raw pointers in handles and changes rely on.
std::vector<std::unique_ptr<entry>> store;
// Oldest first; power_cut undoes from the back.
std::vector<change> changes;
std::vector<std::string> call_log;
std::string crash_keep;
handle handles[handle_count];
std::deque<arrival> keys;
std::deque<arrival> line_bytes;
std::string sent;
std::string screen_text;
uint32_t clock_ms;
// When plat_lock last made a lock, for the pause of plat_confirm.
uint32_t lock_made_ms;
const uint32_t confirm_pause_ms = 100;
// Counted by plat_key_waiting and plat_seconds together. A byte taken from either queue, or a call
// of moved, sets it back to 0.
long spins;
int16_t expected_port;
bool local_call;

// One per operation. Armed with 3, two calls pass and the third fails; the fourth passes again
// unless persistent is set.
struct fault {
    int countdown;  // 0: not armed
    bool persistent;
    bool crash;
    bool hit;
} faults[op_count];
// Outlasts disarm, which clears the hit flag of each operation; reset clears this one.
bool any_hit;

// The recorded cause, and the clean-up rules of plat_reason.
std::string cause_text;
plat_cause cause_kind;
// Set by a failed call on a handle or a name, cleared by the next open that succeeds. While it is
// set, name_failed keeps the cause already recorded.
bool after_failure;
// By handle number: whether a call on it has failed since it was opened. The first such failure
// supplies the cause.
bool slot_failed[handle_count];

void cause_is(const std::string &text, plat_cause kind) {
    cause_text = text;
    cause_kind = kind;
}

// A failed open replaces the cause whatever failed before, and leaves after_failure as it is.
plat_file open_failed(const std::string &text, plat_cause kind = plat_cause_other) {
    cause_is(text, kind);
    return plat_no_file;
}

// Uses the number alone, never the slot's entry, so plat_close can call it after freeing the
// handle.
plat_status file_failed(plat_file file, const std::string &text, plat_status outcome = plat_failed) {
    if (!slot_failed[file])
        cause_is(text, plat_cause_other);
    slot_failed[file] = true;
    after_failure = true;
    return outcome;
}

// Keeps a failed clean-up from hiding what led to it: when a write fails and the delete after it
// fails too, the reason still names the write.
plat_status name_failed(const std::string &text, plat_cause kind = plat_cause_other) {
    if (!after_failure)
        cause_is(text, kind);
    after_failure = true;
    return plat_failed;
}

const char not_there[] = "Memory says: no such file\n";
const char there[] = "Memory says: file exists\n";

// Points into the stack frame of run, so it must be null again before run returns. Null means that
// no run is in progress.
jmp_buf *active;
// Carries the result past longjmp, which cannot deliver a 0: setjmp would return 1 instead.
int exit_code;

// Turns c:/bbs/a.tmp into C:\BBS\A.TMP. Only ASCII letters change, and no folder is added, so a
// bare name and the same name with its path are different files.
std::string normalise(const std::string &name) {
    std::string n = name;
    for (char &c : n) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c == '/')
            c = '\\';
    }
    return n;
}

entry *find(const char *name) {
    std::string n = normalise(name);
    for (auto &e : store) {
        if (e->present && e->name == n)
            return e.get();
    }
    return nullptr;
}

// Records the entry's name and presence, before a change of them.
void changing(entry *e, bool joined = false) {
    changes.push_back(change{e, e->name, e->present, joined});
}

// Does not look for a file of that name; callers do so first. The entry starts absent and is
// recorded so, which makes undoing the change take the file away again. Its durable bytes start
// empty.
entry *make(const char *name) {
    store.push_back(
        std::unique_ptr<entry>(new entry{normalise(name), std::string(), false, clock_ms, std::string()}));
    entry *e = store.back().get();
    changing(e);
    e->present = true;
    return e;
}

void record(const std::string &what, const std::string &name, const std::string &to = std::string()) {
    call_log.push_back(what + " " + name + (to.empty() ? "" : " " + to));
}

// True when the armed fault fails this call of op.
void crash_now();

// True when the armed fault fails this call of op; an armed crash does not
// return.
struct cut_plan {
    operation op;
    int countdown;  // 0: none
    std::string name;
    size_t length;
    bool done;
} planned_cut;

// Makes the planned cut when this call of op is the one.
void cut_now(operation op) {
    // The operation is compared before the countdown falls, so calls of other operations do not
    // use it up.
    if (planned_cut.countdown > 0 && op == planned_cut.op && --planned_cut.countdown == 0) {
        entry *e = find(planned_cut.name.c_str());
        // A file already shorter is not lengthened. Only the current bytes are cut, not the
        // durable ones.
        if (e && e->data.size() > planned_cut.length)
            e->data.resize(planned_cut.length);
        planned_cut.done = true;
    }
}
void (*before_hook)(void *);
void *before_context;

// The hook runs first, so what it changes is there when the operation looks. With crash_later an
// armed crash is only reported as a failure, and the caller must call crash_now itself; plat_write
// needs this to move half its bytes first.
bool faulted(operation op, bool crash_later = false) {
    if (before_hook)
        before_hook(before_context);
    fault &f = faults[op];
    if (f.hit)
        return f.persistent;
    // Armed with 2, the first call leaves 1 and passes; the second leaves 0 and is the one hit.
    if (f.countdown == 0 || --f.countdown > 0)
        return false;
    f.hit = true;
    any_hit = true;
    if (f.crash && !crash_later)
        crash_now();
    return true;
}

// Never returns null: a number out of range or a free slot aborts. The range is tested before the
// table is indexed.
handle *open_handle(plat_file file) {
    if (file < 0 || file >= handle_count || !handles[file].file)
        broken("a file operation on a handle that is not open");
    return &handles[file];
}

// To be called after the clock has been moved on. The limit of one day is far below the 49 days at
// which the 32-bit milliseconds would wrap.
void moved() {
    spins = 0;
    check(clock_ms < clock_limit, "the run never ends: the clock ran away");
}

// Looks at the front alone, so a byte queued out of order would stay hidden behind a later one.
bool waiting(const std::deque<arrival> &queue) {
    return !queue.empty() && queue.front().at_ms <= clock_ms;
}

void check_line(int16_t port) {
    check(!local_call, "a local call touched the serial line");
    check(port == expected_port, "the serial line used a port it was not given");
}

}  // namespace

// Destroying the entries leaves pointers to them dangling, so the handles and changes must be
// emptied together with the store.
void reset() {
    store.clear();
    changes.clear();
    call_log.clear();
    crash_keep.clear();
    for (handle &h : handles)
        h = handle{nullptr, 0, false};
    keys.clear();
    line_bytes.clear();
    sent.clear();
    screen_text.clear();
    clock_ms = 0;
    lock_made_ms = 0;
    before_hook = nullptr;
    spins = 0;
    expected_port = 0;
    local_call = false;
    for (fault &f : faults)
        f = fault{0, false, false, false};
    any_hit = false;
    cause_is(std::string(), plat_cause_none);
    after_failure = false;
    planned_cut = cut_plan{op_open, 0, std::string(), 0, false};
}

void cut_at(operation op, int n, const std::string &name, size_t length) {
    planned_cut = cut_plan{op, n < 1 ? 1 : n, name, length, false};
}

bool cut_done() {
    return planned_cut.done;
}

std::string fault_reason(operation op) {
    return std::string("Memory says: ") + file_operation_name(op) + " failed\n";
}

const char *reason_line() {
    return cause_text.c_str();
}

plat_cause reason_kind() {
    return cause_kind;
}

// Is neither logged nor recorded as a change, so a power cut does not bring the file back.
void remove_file(const std::string &name) {
    if (entry *e = find(name.c_str()))
        e->present = false;
}

void put_file(const std::string &name, const std::string &bytes) {
    entry *e = find(name.c_str());
    // What the harness puts was there before the run, durable.
    if (!e) {
        e = make(name.c_str());
        // Drops the record that make has just added; otherwise a power cut could undo a file the
        // harness put.
        changes.pop_back();
    }
    e->data = bytes;
    e->durable = bytes;
}

// Points at the live bytes, so later writes show through it. It is valid until reset.
const std::string *file(const std::string &name) {
    entry *e = find(name.c_str());
    return e ? &e->data : nullptr;
}

std::vector<std::string> file_names() {
    std::vector<std::string> names;
    for (auto &e : store) {
        if (e->present)
            names.push_back(e->name);
    }
    return names;
}

int open_files() {
    int n = 0;
    for (handle &h : handles)
        n += h.file != nullptr;
    return n;
}

// Replaces what was armed for this operation, a crash included; other operations keep theirs. An n
// below 1 counts as 1.
void arm(operation op, int n, bool persistent) {
    faults[op] = fault{n < 1 ? 1 : n, persistent, false, false};
}

// There is one keep for all operations, so the last call decides it.
void arm_crash(operation op, int n, const std::string &keep) {
    faults[op] = fault{n < 1 ? 1 : n, false, true, false};
    crash_keep = keep;
}

void disarm() {
    for (fault &f : faults)
        f = fault{0, false, false, false};
}

bool fault_hit() {
    return any_hit;
}

void key(uint32_t at_ms, uint8_t byte) {
    keys.push_back(arrival{at_ms, byte});
}

void line(uint32_t at_ms, uint8_t byte) {
    line_bytes.push_back(arrival{at_ms, byte});
}

void set_port(int16_t port) {
    expected_port = port;
}

void set_local(bool local) {
    local_call = local;
}

const std::string &line_sent() {
    return sent;
}

const std::string &screen() {
    return screen_text;
}

uint32_t now_ms() {
    return clock_ms;
}

void set_now_ms(uint32_t ms) {
    clock_ms = ms;
}

void sync_directory() {
    changes.clear();
    call_log.push_back("sync directory");
}

// Works on names first, then on bytes, taking one byte of keep per choice in that order.
void power_cut(const std::string &keep) {
    size_t next = 0;
    // A choice of 0 to most from the next byte of keep.
    auto choose = [&](size_t most) {
        unsigned byte = next < keep.size() ? static_cast<uint8_t>(keep[next]) : 0u;
        ++next;
        // Scales a byte to the range: of 4 changes, 128 keeps 4 * 128 / 255 = 2 and 255 keeps all
        // 4. The wide type keeps the product from overflowing where size_t has 32 bits.
        return static_cast<size_t>(static_cast<unsigned long long>(most) * byte / 255u);
    };
    size_t kept = choose(changes.size());
    // If the cut falls between the halves of a replacement, the second half is kept too: with the
    // old target's removal at 0 and the joined rename at 1, a choice of 1 becomes 2.
    while (kept < changes.size() && changes[kept].joined)
        ++kept;
    // Newest first, so an entry changed several times ends with the name and presence it had
    // before the oldest change undone.
    for (; changes.size() > kept; changes.pop_back()) {
        changes.back().file->name = changes.back().name;
        changes.back().file->present = changes.back().present;
    }
    // Deleted entries with unsynced bytes take a choice as well, which matters when keep is
    // written by hand.
    for (auto &e : store) {
        if (e->data == e->durable)
            continue;
        size_t cut = choose(e->data.size());
        // With ABCDEF now, xy12 durable and a cut at 2, the result is AB12; with a cut at 5 it is
        // ABCDE, as nothing durable lies beyond.
        std::string after = e->data.substr(0, cut);
        if (cut < e->durable.size())
            after += e->durable.substr(cut);
        e->data = after;
        // What survived is now what the disk holds, so a second cut leaves it alone.
        e->durable = after;
    }
}

const std::vector<std::string> &calls() {
    return call_log;
}

namespace {

// Frees the handles without logging a close, applies the cut, then jumps to run. The harness thus
// finds the files as they would be after the restart.
void crash_now() {
    for (handle &h : handles)
        h.file = nullptr;
    power_cut(crash_keep);
    check(active != nullptr, "a crash outside a run");
    exit_code = crashed;
    longjmp(*active, 1);
}

}  // namespace

// The program's own codes are 0 to 255, as plat_exit takes a uint8_t, so the negative returned and
// crashed cannot be mistaken for one.
int run(void (*body)(void *), void *context) {
    check(active == nullptr, "a run inside a run");
    jmp_buf env;
    active = &env;
    // Is 0 on the way in, and 1 when plat_exit or crash_now jumps back here.
    if (setjmp(env) == 0) {
        body(context);
        active = nullptr;
        return returned;
    }
    active = nullptr;
    return exit_code;
}

void broken(const char *what) {
    fprintf(stderr, "broken invariant: %s\n", what);
    // Where the tail begins: 1000 bytes of screen give 600, and 400 or fewer give 0.
    size_t tail = screen_text.size() > 400 ? screen_text.size() - 400 : 0;
    fprintf(stderr, "screen (last 400 bytes):\n%s\n", screen_text.c_str() + tail);
    abort();
}

}  // namespace mem

using namespace mem;

// ---- Start ------------------------------------------------------------------

void plat_start() {}

int plat_ending(bool) {
    return 0;
}

// ---- Console ----------------------------------------------------------------

void plat_clear_screen() {}

int plat_key_waiting() {
    check(++spins < spin_limit, "input is polled on and on while the clock stands still");
    return waiting(keys);
}

uint8_t plat_read_key() {
    // The caller must have seen plat_key_waiting say yes; this call does not wait.
    check(waiting(keys), "a key read with none waiting");
    uint8_t byte = keys.front().byte;
    keys.pop_front();
    spins = 0;
    return byte;
}

void plat_screen_write(const char *bytes, size_t length) {
    screen_text.append(bytes, length);
}

// ---- Serial port --------------------------------------------------------------

bool plat_com_send(int16_t port, uint8_t byte) {
    check_line(port);
    sent.push_back(static_cast<char>(byte));
    return true;
}

uint8_t plat_com_receive(int16_t port) {
    check_line(port);
    check(waiting(line_bytes), "a line byte received with none waiting");
    uint8_t byte = line_bytes.front().byte;
    line_bytes.pop_front();
    spins = 0;
    return byte;
}

uint16_t plat_com_status(int16_t port) {
    check_line(port);
    return waiting(line_bytes) ? plat_data_ready : 0;
}

// ---- Clock ----------------------------------------------------------------------

int32_t plat_seconds() {
    check(++spins < spin_limit, "the clock is read on and on while it stands still");
    // Rounds down, so 1999 ms is still second 1.
    return static_cast<int32_t>(clock_ms / 1000u);
}

void plat_pause(uint16_t milliseconds) {
    clock_ms += milliseconds;
    moved();
}

void plat_local_time(plat_time *now) {
    *now = plat_time{2026, 12, 22, 6, 0, 0};
}

// From 2300 ms it goes to a key due at 2750, or to 3000 if nothing comes sooner; from exactly 3000
// it goes to 4000. So it always moves the clock on. Arrivals already due are not counted.
void plat_idle(int16_t port) {
    check(port == (local_call ? -1 : expected_port), "idle waits on the wrong source");
    uint32_t next = (clock_ms / 1000u + 1u) * 1000u;
    if (!keys.empty() && keys.front().at_ms > clock_ms && keys.front().at_ms < next)
        next = keys.front().at_ms;
    // A local call passes -1, and then line bytes do not end the wait.
    if (port >= 0 && !line_bytes.empty() && line_bytes.front().at_ms > clock_ms &&
        line_bytes.front().at_ms < next)
        next = line_bytes.front().at_ms;
    clock_ms = next;
    moved();
}

// ---- Files ------------------------------------------------------------------------

plat_file plat_open(const char *name, plat_mode mode) {
    if (faulted(op_open))
        return open_failed(fault_reason(op_open));
    int free_handle = -1;
    for (int i = 0; i < handle_count; ++i) {
        if (!handles[i].file) {
            free_handle = i;
            break;
        }
    }
    // Running out of handles aborts instead of failing the open, so a leak of handles shows up as
    // a finding.
    check(free_handle >= 0, "more files open at once than a DOS program may hold");
    entry *e = find(name);
    switch (mode) {
    case plat_read_only:
    case plat_update:
        if (!e)
            return open_failed(not_there, plat_cause_missing);
        break;
    case plat_create_new:
        if (e)
            return open_failed(there);
        e = make(name);
        break;
    case plat_append:
        if (!e)
            e = make(name);
        break;
    }
    // Only an append starts at the end; other modes start at 0.
    handles[free_handle] = handle{e, mode == plat_append ? e->data.size() : 0, mode != plat_read_only};
    // A successful open starts a new round for the reasons: failures from here on may record their
    // cause again.
    slot_failed[free_handle] = false;
    after_failure = false;
    return static_cast<plat_file>(free_handle);
}

plat_status plat_read(plat_file file, void *buffer, uint16_t size, uint16_t *got) {
    handle *h = open_handle(file);
    *got = 0;
    // Comes before the length is taken, so this very read already sees the shortened file.
    cut_now(op_read);
    if (faulted(op_read))
        return file_failed(file, fault_reason(op_read));
    const std::string &data = h->file->data;
    // A position at or past the end leaves 0, and the read succeeds with nothing got. With 10
    // bytes, position 8 and size 4 it gets 2.
    size_t left = h->position < data.size() ? data.size() - h->position : 0;
    size_t n = left < size ? left : size;
    if (n > 0)
        data.copy(static_cast<char *>(buffer), n, h->position);
    h->position += n;
    *got = static_cast<uint16_t>(n);
    return plat_ok;
}

plat_status plat_write(plat_file file, const void *buffer, uint16_t size) {
    handle *h = open_handle(file);
    check(h->writable, "a write to a file opened for reading");
    uint16_t n = size;
    // A failing write of 5 bytes still stores 2, moves the position and is logged.
    bool short_write = faulted(op_write, true);
    if (short_write)
        n = size / 2;
    std::string &data = h->file->data;
    // Fills a gap with zeros: 3 bytes in the file and 2 written at position 5 make 7, with bytes 3
    // and 4 zero.
    if (data.size() < h->position + n)
        data.resize(h->position + n, '\0');
    data.replace(h->position, n, static_cast<const char *>(buffer), n);
    h->position += n;
    h->file->stamp_ms = clock_ms;
    record("write", h->file->name);
    if (short_write && faults[op_write].crash)
        crash_now();
    return short_write ? file_failed(file, fault_reason(op_write), plat_full) : plat_ok;
}

plat_status plat_seek(plat_file file, uint32_t offset) {
    handle *h = open_handle(file);
    if (faulted(op_seek))
        return file_failed(file, fault_reason(op_seek));
    // May lie past the end. The file does not grow until something is written there.
    h->position = offset;
    return plat_ok;
}

plat_status plat_seek_end(plat_file file, uint32_t *length) {
    handle *h = open_handle(file);
    *length = 0;
    // This is the look at the length that cut_at counts; plat_seek does not count for it, though
    // both count for a fault of op_seek.
    cut_now(op_seek);
    if (faulted(op_seek))
        return file_failed(file, fault_reason(op_seek));
    h->position = h->file->data.size();
    *length = static_cast<uint32_t>(h->position);
    return plat_ok;
}

plat_status plat_truncate(plat_file file, uint32_t length) {
    handle *h = open_handle(file);
    check(h->writable, "a file opened for reading cut short");
    // Counts as a write for faults. An armed crash strikes here before anything is cut.
    if (faulted(op_write))
        return file_failed(file, fault_reason(op_write));
    // Never lengthens: of 10 bytes, length 4 leaves 4 and length 12 leaves 10.
    h->file->data.resize(length < h->file->data.size() ? length : h->file->data.size());
    h->position = length;
    h->file->stamp_ms = clock_ms;
    record("truncate", h->file->name);
    return plat_ok;
}

plat_status plat_sync(plat_file file) {
    handle *h = open_handle(file);
    if (faulted(op_sync))
        return file_failed(file, fault_reason(op_sync));
    // Makes the bytes durable but not the name: a new file can still vanish in a power cut until
    // sync_directory is called.
    h->file->durable = h->file->data;
    record("sync", h->file->name);
    return plat_ok;
}

plat_status plat_close(plat_file file) {
    handle *h = open_handle(file);
    // Logged and freed before the fault is asked for, so a close that fails has still given up its
    // handle. Closing makes no bytes durable.
    record("close", h->file->name);
    h->file = nullptr;
    return faulted(op_close) ? file_failed(file, fault_reason(op_close)) : plat_ok;
}

plat_status plat_delete(const char *name) {
    if (faulted(op_delete))
        return name_failed(fault_reason(op_delete));
    entry *e = find(name);
    if (!e)
        return name_failed(not_there, plat_cause_missing);
    changing(e);
    // The bytes stay in the entry, for handles still open on it and for an undo.
    e->present = false;
    record("delete", e->name);
    return plat_ok;
}

plat_status plat_rename(const char *from, const char *to) {
    if (faulted(op_rename))
        return name_failed(fault_reason(op_rename));
    entry *e = find(from);
    if (!e)
        return name_failed(not_there, plat_cause_missing);
    // Refuses an existing target, where rename_over replaces it.
    if (find(to))
        return name_failed(there);
    // Must come before the new name is set, as the log needs the old one.
    record("rename", e->name, normalise(to));
    changing(e);
    e->name = normalise(to);
    return plat_ok;
}

void mem::before_each(void (*what)(void *), void *context) {
    before_hook = what;
    before_context = context;
}

void mem::step_clock(int32_t ms) {
    // Going back stops at 0: from 500, a step of -800 gives 0 and one of -200 gives 300, by
    // unsigned wrap-around.
    clock_ms = ms < 0 && static_cast<uint32_t>(-ms) > clock_ms ? 0 : clock_ms + static_cast<uint32_t>(ms);
}

bool mem::rename_over(const char *work, const char *target) {
    if (faulted(op_replace)) {
        name_failed(fault_reason(op_replace));
        return false;
    }
    entry *w = find(work);
    if (!w) {
        name_failed(not_there, plat_cause_missing);
        return false;
    }
    record("replace", w->name, normalise(target));
    entry *t = find(target);
    if (t) {
        changing(t);
        t->present = false;
    }
    // Joined only when a target was taken away just before. A power cut then leaves either the old
    // target with the work file, or the replacement, never neither.
    changing(w, t != nullptr);
    w->name = normalise(target);
    return true;
}

// A handle is the name that the file was made with, as on DOS: each call
// finds the file by it.
struct plat_lock_slot {
    std::string name;  // empty: the slot is free
};

namespace {

// Their addresses are the handles given out, so they live in a fixed array.
plat_lock_slot lock_slots[3];

}  // namespace

plat_status plat_lock(const char *name, const uint8_t *mark, plat_lock_file *file) {
    *file = nullptr;
    if (faulted(op_lock)) {
        cause_is(fault_reason(op_lock), plat_cause_other);
        return plat_failed;
    }
    // Any file of that name means busy, whatever it holds, and no cause is recorded.
    if (find(name))
        return plat_busy;
    plat_lock_slot *slot = nullptr;
    for (plat_lock_slot &s : lock_slots)
        if (!slot && s.name.empty())
            slot = &s;
    if (!slot) {
        cause_is("too many files of the lock", plat_cause_other);
        return plat_failed;
    }
    // The mark is not synced, so a power cut can leave the lock's file empty, cut short or gone.
    make(name)->data.assign(reinterpret_cast<const char *>(mark), plat_mark_size);
    lock_made_ms = clock_ms;
    slot->name = name;
    *file = slot;
    return plat_ok;
}

// The content that the file name holds: plat_ok when it is mark.
plat_status bearing(entry *e, const uint8_t *mark) {
    if (!e)
        return plat_missing;
    // Compares the whole content by length, zero bytes included, so a file longer or shorter than
    // a mark is busy.
    return e->data == std::string(reinterpret_cast<const char *>(mark), plat_mark_size) ? plat_ok : plat_busy;
}

// What is left of the pause since the making, on the virtual clock, and the
// mark read back: another run (the lock harness's) may have written over it
// meanwhile. One that holds nothing was filled by nobody and goes.
plat_status plat_confirm(plat_lock_file file, const uint8_t *mark) {
    // A lock made at 1000 and confirmed at 1030 moves the clock to 1100; confirmed at 1200 it does
    // not wait.
    if (clock_ms - lock_made_ms < confirm_pause_ms) {
        clock_ms = lock_made_ms + confirm_pause_ms;
        moved();
    }
    entry *e = find(file->name.c_str());
    if (e && e->data.empty()) {
        changing(e);
        e->present = false;
        record("delete", e->name);
        cause_is(fault_reason(op_write), plat_cause_other);
        return plat_failed;
    }
    // A file that has gone missing also counts as busy here, unlike in plat_check.
    return bearing(e, mark) == plat_ok ? plat_ok : plat_busy;
}

plat_status plat_check(plat_lock_file file, const uint8_t *mark) {
    if (faulted(op_peek))
        return plat_failed;
    return bearing(find(file->name.c_str()), mark);
}

plat_status plat_renew(plat_lock_file file, const uint8_t *held, const uint8_t *next) {
    if (faulted(op_lock)) {
        cause_is(fault_reason(op_lock), plat_cause_other);
        return plat_failed;
    }
    entry *e = find(file->name.c_str());
    plat_status status = bearing(e, held);
    // Writes only over the mark still held; if another mark is there or the file is gone, nothing
    // changes and the status says which.
    if (status == plat_ok)
        e->data.assign(reinterpret_cast<const char *>(next), plat_mark_size);
    return status;
}

void plat_forget(plat_lock_file file) {
    // Frees the slot but leaves the file itself in the store.
    if (file)
        const_cast<plat_lock_slot *>(file)->name.clear();
}

plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got) {
    *got = 0;
    if (faulted(op_peek)) {
        cause_is(fault_reason(op_peek), plat_cause_other);
        return plat_failed;
    }
    entry *e = find(name);
    if (!e)
        return plat_missing;
    *got = static_cast<uint16_t>(e->data.size() < size ? e->data.size() : size);
    // Copies at most size bytes; a longer file is cut without an error.
    memcpy(bytes, e->data.data(), *got);
    return plat_ok;
}

// One run at a time: the same bytes every run.
void plat_unique(uint8_t *bytes, uint16_t size, uint32_t) {
    // Gives 0x11, 0x22 and so on to 0xFF at the 15th byte; the 16th wraps to 0x10.
    for (uint16_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
}

void plat_work_file(const char *) {}

plat_status plat_kept(const char *name, uint32_t length) {
    entry *e = find(name);
    if (!e) {
        open_failed(not_there, plat_cause_missing);
        return plat_failed;
    }
    // Tests the length alone, not the content. A shorter file is reported as a full disk.
    if (e->data.size() >= length)
        return plat_ok;
    cause_is(fault_reason(op_write), plat_cause_other);
    return plat_full;
}

// Logs no closes, meets no faults and syncs nothing.
void plat_close_all() {
    for (handle &h : handles)
        h.file = nullptr;
}

char plat_drive_alias(char) {
    return 0;
}

void plat_current_folder(char *folder, uint16_t size) {
    snprintf(folder, size, "C:\\BOARD");
}

// Every file lies in the one folder, which stays.
bool plat_folder_there(const char *) {
    return true;
}

// One case of each name, on no mount.
bool plat_twins(const char *, char *, char *, uint16_t) {
    return false;
}

const char *plat_stale_mount(const char *) {
    return nullptr;
}

// Nothing here is read-only.
plat_status plat_writable(const char *, bool) {
    return plat_ok;
}

const char *plat_reason(uint16_t *number) {
    *number = 0;
    // The text belongs to the recorded cause, so it holds only until the next cause is recorded.
    return mem::reason_line();
}

plat_cause plat_reason_kind() {
    return mem::reason_kind();
}

// ---- End ----------------------------------------------------------------------------

void plat_exit(uint8_t code) {
    // Done before the jump, so open_files gives 0 after an exit whatever the program left open.
    plat_close_all();
    check(active != nullptr, "the program ended outside a run");
    exit_code = code;
    longjmp(*active, 1);
}

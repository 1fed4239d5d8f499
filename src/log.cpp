// The run log: with a log statement, every run appends one line when it ends,
// whatever the end, so that a sysop whose board clears the screen after a
// door still finds what happened:
//
//   2026-12-22 06:22:40 | update | JOHN DOE | line kept: Hello; 171 folders written | exit 0
//
// The name and what happened come from outside (the door file, what a caller
// typed, file names): in them every control byte is written as '?', so that
// nothing in the log can steer a terminal that shows it, and every '|' as
// '/', so that the line always splits into its five fields. The line goes in
// whole or not at all: one write, and a write that falls short is taken
// back. It is written under the board's lock, so that lines of several nodes
// never mix, whenever the run may take the lock (append_locked says when);
// a run that could not have it writes its line all the same, without it: the
// line is the sysop's only word of what happened.
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const size_t what_field = 400;
const size_t log_line_field = 768;

const char no_name[] = "-";

const char *mode = "default";
bool caller_known;
bool setup_done;
bool lock_failed;
char what[what_field];

// A field of the line as the log holds it.
void clean(char *field) {
    for (char *p = field; *p; ++p)
        *p = *p == '|' ? '/' : shown(*p);
}

// Appends bytes to the log file at its end, all of them or none. The end is
// found when the file is opened, not by an append mode, which a share (SMB
// through smbnetfs) may not take; under the board's lock no other node moves
// it meanwhile.
bool append_whole(const char *bytes, uint16_t length) {
    plat_file file = plat_open(log_file, plat_append);
    if (file == plat_no_file)
        return false;
    uint32_t before;
    bool written = plat_seek_end(file, &before) == plat_ok;
    if (written && plat_write(file, bytes, length) != plat_ok) {
        plat_truncate(file, before);
        written = false;
    }
    // A disk may answer a write as done and keep nothing of it.
    return plat_close(file) == plat_ok && written && plat_kept(log_file, before + length) == plat_ok;
}

void put_two(char *at, int value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

// Fills the digits of stamp, "0000-00-00 00:00:00", with the machine's local
// date and time.
void put_stamp(char *stamp) {
    plat_time now;
    plat_local_time(&now);
    const int parts[] = {now.year / 100, now.year % 100, now.month, now.day,
                         now.hour,       now.minute,     now.second};
    const uint8_t places[] = {0, 2, 5, 8, 11, 14, 17};
    for (int i = 0; i < 7; ++i)
        put_two(stamp + places[i], parts[i]);
}

// Appends line to the log, under the board's lock where the run may take it:
// the stretch's, when the run holds one (found still its own, or taken
// anew), else a taking of the line's own, given back right after. The lock is
// taken only once the door file has been read (before that the board's
// folder may not be there, and its message would only hide the one that
// matters), and never again after the run could not have it. Where the lock
// is not taken, or cannot be had now, the line is appended without it. *lock
// is what the taking and giving back met.
bool append_locked(const char *line, board_outcome *lock) {
    bool own_taking = !board_taken();
    bool locked = setup_done && caller_known && !lock_failed && (*lock = board_wait_lock()) == board_ok;
    bool written = append_whole(line, static_cast<uint16_t>(text_length(line)));
    if (locked && own_taking)
        *lock = board_unlock();
    return written;
}

}  // namespace

void log_reset() {
    mode = "default";
    caller_known = false;
    setup_done = false;
    lock_failed = false;
    what[0] = '\0';
}

void log_mode(const char *name) {
    mode = name;
}

void log_caller_known() {
    caller_known = true;
}

void log_setup_done() {
    setup_done = true;
}

void log_lock_failed() {
    lock_failed = true;
}

void log_note(const char *format, ...) {
    char note[what_field];
    va_list args;
    va_start(args, format);
    format_list(note, sizeof note, format, args);
    va_end(args);
    // A note is no line of its own: a message's line end is dropped.
    drop_line_end(note);
    if (what[0] != '\0')
        text_append(what, sizeof what, "; ");
    text_append(what, sizeof what, note);
}

void log_replace(const char *text) {
    text_copy(what, sizeof what, text);
}

void log_failure(const char *message) {
    log_note("failed: %s", message);
}

bool log_write(uint8_t code, board_outcome *lock) {
    *lock = board_ok;
    if (log_file[0] == '\0')
        return true;
    char stamp[] = "0000-00-00 00:00:00";
    put_stamp(stamp);
    // Static: a failure deep in the program ends here, on the DOS stack.
    static char name[text_field];
    text_copy(name, sizeof name, caller_known ? user_name : no_name);
    clean(name);
    static char notes[what_field];
    text_copy(notes, sizeof notes, what);
    clean(notes);
    static char line[log_line_field];
    format_text(line, sizeof line, "%s | %s | %s | %s | exit %d\r\n", stamp, mode, name, notes, code);
    return append_locked(line, lock);
}

// The run log: with a log statement, every run appends one line when it ends,
// whatever the end, so that a sysop whose board clears the screen after a
// door still finds what happened:
//
//   2026-12-22 06:22:40 | update | JOHN DOE | line kept: Hello; 171 folders written | exit 0
//
// Only the caller's kept line comes from what a caller typed, and every
// control byte of the line is written as '?', so nothing in the log can
// steer a terminal that shows it. The line goes out in one write under the
// board's lock, so that lines of several nodes never mix.
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const size_t what_field = 400;
const size_t log_line_field = 768;

const char cant_log[] = "I can't write log file: %s!\n";
const char no_name[] = "-";

const char *mode = "default";
bool caller_known;
bool setup_done;
bool lock_failed;
char what[what_field];

void put_two(char *at, int value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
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
    if (what[0] != '\0')
        text_append(what, sizeof what, "; ");
    text_append(what, sizeof what, note);
}

void log_replace(const char *text) {
    text_copy(what, sizeof what, text);
}

bool log_empty() {
    return what[0] == '\0';
}

void log_failure(const char *message) {
    char copy[what_field];
    text_copy(copy, sizeof copy, message);
    size_t length = text_length(copy);
    if (length > 0 && copy[length - 1] == '\n')
        copy[length - 1] = '\0';
    log_note("failed: %s", copy);
}

void log_write(uint8_t code) {
    if (log_file[0] == '\0')
        return;
    plat_time now;
    plat_local_time(&now);
    char stamp[] = "0000-00-00 00:00:00";
    const int parts[] = {now.year / 100, now.year % 100, now.month, now.day,
                         now.hour,       now.minute,     now.second};
    const uint8_t places[] = {0, 2, 5, 8, 11, 14, 17};
    for (int i = 0; i < 7; ++i)
        put_two(stamp + places[i], parts[i]);
    static char line[log_line_field];
    format_text(line, sizeof line, "%s | %s | %s | %s | exit %d", stamp, mode,
                caller_known ? user_name : no_name, what, code);
    size_t length = text_length(line);
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(line[i]);
        if (c < ' ' || c == 127)
            line[i] = '?';
    }
    text_append(line, sizeof line, "\r\n");
    length = text_length(line);

    // The lock is that of the board's files: only with a whole configuration,
    // and never again after it could not be had. One the run holds already
    // is taken once more.
    bool locked = setup_done && !lock_failed && board_try_lock();
    plat_file file = plat_open(log_file, plat_append);
    bool written = file != plat_no_file;
    if (written) {
        written = plat_write(file, line, static_cast<uint16_t>(length)) == plat_ok;
        written = plat_close(file) == plat_ok && written;
    }
    if (locked)
        board_unlock();
    if (!written)
        say(cant_log, log_file);
}

// The way out: what the run says on the local screen, the failures it
// reports, and its end. The board's lock and the log only tell what they
// met; this is where it is said, so that nothing below calls back up here.
#include "velmar.h"

#include "../platform/platform.h"
#include "../platform/stream.h"

namespace {

// Room for a message with a file name of name_field characters in it.
const size_t message_field = 512;

const char lock_held[] = "The board's files stay locked by another run: %s! Nothing is changed.\n";
const char cant_lock[] = "I can't create lock file: %s!\n";
const char cant_unlock[] = "I can't remove lock file: %s!\n";
const char cant_log[] = "I can't write log file: %s!\n";
const char folder_gone[] = "Folder of lock file %s is gone!\n";
const char read_only_file[] = "File %s is read-only!\n";
const char cant_replace_file[] = "I can't replace file: %s!\n";
const char cant_read_lock[] = "I can't read lock file: %s!\n";

// Writes a message to the local screen; with logged, to the run log too.
void show(const char *format, va_list args, bool logged) {
    char message[message_field];
    format_list(message, sizeof message, format, args, true);
    plat_screen_write(message, text_length(message));
    if (logged)
        log_failure(message);
}

// The system's reason for the operation that failed, taken before the
// message that it follows is written, as a line of its own on the screen
// and a note of the log.
void why(const char *reason, uint16_t number) {
    if (*reason) {
        say(reason, number);
        log_note(reason, number);
    }
}

// Says what a taking or giving back of the board's lock met: a lock that
// cannot be had is a failure, on the screen and in the log; a lock file that
// stays is said on the screen.
void tell_board(board_outcome outcome) {
    if (outcome == board_ok)
        return;
    const char *format = outcome == board_held     ? lock_held
                         : outcome == board_unmade ? cant_lock
                                                   : cant_unlock;
    uint16_t number;
    const char *reason = plat_reason(&number);
    (outcome == board_stays ? say : report)(format, board_lock_name());
    if (outcome != board_held)
        why(reason, number);
}

}  // namespace

void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    show(format, args, false);
    va_end(args);
}

void report(const char *format, ...) {
    va_list args;
    va_start(args, format);
    show(format, args, true);
    va_end(args);
}

void fail(uint8_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    show(format, args, true);
    va_end(args);
    finish(code);
}

// The platform keeps the cause of the call that failed, across the calls
// after it and their clean-up: it is taken here, whatever ran since.
void fail_why(uint8_t code, const char *format, ...) {
    uint16_t number;
    const char *reason = plat_reason(&number);
    va_list args;
    va_start(args, format);
    show(format, args, true);
    va_end(args);
    why(reason, number);
    finish(code);
}

void fail_lost(uint8_t code, const char *format) {
    const char *lock = board_lock_name();
    // A lock that could not be read says nothing of another run.
    if (board_unreadable() && !board_lost())
        fail_why(code, cant_read_lock, lock);
    // With its folder removed no run holds the lock, nor can.
    fail(code, plat_folder_there(lock) ? format : folder_gone, lock);
}

void check_writable(const char *name, bool replace) {
    plat_status look = plat_writable(name, replace);
    if (look == plat_read_only_file)
        fail(exit_setup, read_only_file, name);
    if (look != plat_ok && replace)
        fail_why(exit_setup, cant_replace_file, name);
}

void finish(uint8_t code) {
    // The log line is written while a lock that the run holds still is.
    board_outcome lock;
    bool written = log_write(code, &lock);
    tell_board(lock);
    if (!written) {
        uint16_t number;
        const char *reason = plat_reason(&number);
        say(cant_log, log_file);
        why(reason, number);
    }
    stream_close_all();
    // The end of every stretch that runs to the end. A lock file of this
    // run's that stays is said on every way out; a lock lost to another run
    // leaves none of this run's.
    bool lost = board_lost();
    board_outcome released = board_unlock();
    if (!lost)
        tell_board(released);
    plat_exit(code);
}

void hold_board(uint8_t code, bool read_first) {
    board_outcome outcome = board_wait_lock(read_first);
    if (outcome != board_ok) {
        tell_board(outcome);
        // The log line does not wait for the lock once more.
        log_lock_failed();
        finish(code);
    }
}

void free_board() {
    tell_board(board_unlock());
}

// Velmar: the program state, the folder record and the shared helpers.
// Everything here is freestanding: no library beyond the compiler's own
// <stddef.h>, <stdint.h> and <stdarg.h>.
#ifndef VELMAR_H
#define VELMAR_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "text.h"

// ---- Sizes ------------------------------------------------------------------

// A text field of N bytes holds at most N - 1 characters and a zero.
const size_t text_field = 201;
// A line read takes at most 199 characters, its line end included.
const int line_read = 200;
// Room for a file name built from full_path (200 characters) and a base name
// of DOS's 8.3 form (12 characters).
const size_t name_field = text_field + 12;
// Characters that the origin field of a folder record holds.
const size_t origin_field = 61;
// The longest origin line that a caller can keep.
const size_t longest_line = 60;
// The longest caller's name: the name, three blanks, the longest line and
// the line end of a stored line fit one read.
const size_t longest_name = static_cast<size_t>(line_read - 1) - 3 - longest_line - 1;

// ---- Exit codes -------------------------------------------------------------

const uint8_t exit_normal = 0;
// Every other failure: the configuration (a drive letter included), the
// door file or its port, a board the run must not write (a file of one name
// in two letter cases, a stale mount, a file that a look finds could not be
// written or replaced), the data file read or made, MESSAGES.RA and its
// pass, and the lock for the lookup or the folder pass (not had, or lost).
const uint8_t exit_setup = 10;
// The caller's line is not stored: an answer ran out of time (or the local
// caller's keyboard is gone), or the rewrite of the data file failed, the
// lock for it included.
const uint8_t exit_not_stored = 11;

// A fault of the program itself, which no run meets: a test fails on it.
const uint8_t exit_fault = 12;

// ---- The folder record of MESSAGES.RA ----------------------------------------

struct Messages_RA {
    uint8_t title_length;  // 0: the folder slot is not in use
    char title[40];
    uint8_t unknown[25];
    uint8_t origin_length;
    char origin[61];
};

static_assert(sizeof(Messages_RA) == 128, "a folder record is 128 bytes");
static_assert(offsetof(Messages_RA, title_length) == 0, "title_length at 0");
static_assert(offsetof(Messages_RA, title) == 1, "title at 1");
static_assert(offsetof(Messages_RA, unknown) == 41, "unknown at 41");
static_assert(offsetof(Messages_RA, origin_length) == 66, "origin_length at 66");
static_assert(offsetof(Messages_RA, origin) == 67, "origin at 67");
static_assert(sizeof(Messages_RA::origin) == origin_field, "origin holds 61");

// ---- Program state (defined once, in state.cpp) -------------------------------

// Directory of DORINFO1.DEF, VELMAR.DAT and MESSAGES.RA; ends in a backslash
// once the configuration is read.
extern char full_path[text_field];
extern char default_origin[text_field];
// The run log named by the log statement; empty without one.
extern char log_file[text_field];
// This node's door information file as the door statement names it; empty
// without one, and the door file is DORINFO1.DEF in full_path.
extern char door_file[text_field];
// Lowest security level that may update; 0 counts as not configured.
extern int32_t allowed_security;
// Serial port index, 0 (COM1) to 8 (COM9).
extern int16_t com_assignment;
// The caller's first and last name with one space between.
extern char user_name[text_field];
extern int32_t security_value;
// A local call: the caller link uses the keyboard and screen alone.
extern uint8_t local_mode;
// Lines of the data file ahead of the caller's line; when the caller has
// none, the lines of the file.
extern int32_t user_count;
// The origin line that the folder writer writes.
extern char origin_to_use[text_field];
// Buffer for one folder record.
extern Messages_RA MRA;

// Puts every variable of the program state back to its initial value, the
// lock's and the log's too (reset.cpp).
void reset_state();

// Builds full_path followed by base into a name field.
void build_name(char *name, const char *base);

// ---- The way out (way_out.cpp) -------------------------------------------------

// Writes to the local screen alone (standard output). In the text of a %s
// (data: a name, a file name, a stored line) a control byte shows as '?'.
void say(const char *format, ...);
// A failure message, on the local screen and in the run log; %s as for say.
void report(const char *format, ...);
// The one way out on failure: the message reported, every file closed, the
// exit code.
[[noreturn]] void fail(uint8_t code, const char *format, ...);
// As fail, for a file operation that failed: its reason, which the platform
// recorded where the call failed, follows on a second line.
[[noreturn]] void fail_why(uint8_t code, const char *format, ...);
// As fail, for a lock that is no longer this run's: format names the lock
// file; a board folder that is gone is said as gone instead.
[[noreturn]] void fail_lost(uint8_t code, const char *format);
// Ends the run with code 10 when a look that changes nothing finds the file
// name marked read-only, said as such, or, with replace, finds anything else
// that keeps it from being replaced.
void check_writable(const char *name, bool replace);
// Closes every file and ends the program with code: the log line written,
// the board's lock given back.
[[noreturn]] void finish(uint8_t code);
// Takes the board's lock for a stretch; one that cannot be had is reported
// (screen and log) and ends the run with code. With read_first, as
// board_wait_lock's.
void hold_board(uint8_t code, bool read_first = false);
// Gives the stretch's lock back; a lock file of this run's that stays is
// said on the local screen.
void free_board();

// ---- The board's lock (lock.cpp) ----------------------------------------------
//
// The protocol, its files and its states are on the first page of lock.cpp.

// What a taking or a giving back of the lock met. The lock says nothing
// itself: its callers say it, through the way out.
enum board_outcome : uint8_t {
    board_ok = 0,      // taken; or given back (gone, or left to the run that took it over)
    board_held = 1,    // not taken: another run held it for as long as a run waits
    board_unmade = 2,  // not taken: the lock file cannot be made (or was filled by nobody)
    board_stays = 3,   // given back, but this run's lock file could not be removed
    board_stuck = 4,   // not taken: a dead lock stood, and the share refused its removal
};

// Waits (up to 35 s of credited time) to take VELMAR.LCK in full_path.
// Called while this run holds the lock, it looks whether the lock is still
// this run's, and takes it anew when another run took it over meanwhile.
// With read_first the lock is the run's only once board_check_confirmed says
// so, which comes before any step that writes.
board_outcome board_wait_lock(bool read_first = false);
// Looks at the disk, after what is left of a pause of about 100 ms since the
// making: reads back (once) the mark of the lock taken with read_first. True
// when it stood; else the lock was a racer's and is forgotten, and nothing
// read under it counts.
bool board_check_confirmed();
// Looks at the disk, before each step that could harm (each write of a
// shared file): renews the life file with renew and when due, then checks
// that the lock still bears this run's mark. False when the lock is not held
// confirmed, another run broke it, or it could not be read
// (board_unreadable).
bool board_check(bool renew = false);
// Writes the disk now and then: after each block that a pass of VELMAR.DAT
// reads, renews the life file every few blocks and when due (no look at the
// lock: the steps that write check). False as board_check.
bool board_renew_progress();
// No look at the disk: this run made the lock and has not given it back (as
// far as it knows: board_check looks).
bool board_taken();
// No look: a check found the lock broken by another run (its life file
// gone, or another's lock in its place).
bool board_lost();
// No look: the last check could not read the lock (an I/O error), which says
// nothing of another run.
bool board_unreadable();
// The lock file's name, for messages.
const char *board_lock_name();
// Builds the name of this run's own work file (in full_path), while the lock
// is held.
void board_work_name(char *name);
// Gives the lock back, if held: board_ok, or board_stays. A lock that
// another run took over is left to it.
board_outcome board_unlock();
// Forgets the lock and this run's mark, for reset_state.
void board_reset();

// ---- The run log (log.cpp) -----------------------------------------------------

// What the log line of this run will say: the mode, whether the caller's
// name is known, whether the configuration is whole (the board's lock can be
// taken), and what happened, in notes joined by "; ".
// Back to a run that has noted nothing, for reset_state.
void log_reset();
void log_mode(const char *name);
void log_caller_known();
void log_setup_done();
void log_lock_failed();
void log_note(const char *format, ...);
void log_replace(const char *text);
// A failure message as the screen shows it.
void log_failure(const char *message);
// Appends the line to the log file, if there is one; from finish. Says
// nothing: false when the line could not be written; *lock what the log's
// taking (and, of a taking of its own, giving back) of the board's lock met.
bool log_write(uint8_t code, board_outcome *lock);

// ---- The parts of the program ------------------------------------------------

// setup.cpp
void extract_configuration();
// Returns nonzero when the door file's port line names COM0: a local call.
uint8_t extract_door_file();
// Ends the run when the door file's port is not there (a setup fault, said
// before the banner).
void check_port();
// Notes a refused update in the log; a door file without a security level
// is said on the local screen too.
void note_refused_update();

// store.cpp
// Ends the run (exit 10) before it writes anything on a board whose files
// would split or go stale: two files of one of its names in two letter
// cases, or a folder on a mount that can hand a run an old file.
void check_board();
uint8_t match_user_name();
void update_user_data_file(const char *new_origin_line);
// Ends the run when a look finds that VELMAR.DAT could not be replaced.
void check_data_file();

// folders.cpp
void apply_origin_line();
// Ends the run when MESSAGES.RA could not be opened for the pass.
void check_folders();

// link.cpp
// Back to a line on which nothing was taken or said, for reset_state.
void link_reset();
uint8_t have_byte();
uint8_t get_byte();
void print_buffer(const char *message);
// Reads one line of at most how_many - 1 characters, ended by a carriage
// return, within the time limit. Backspace and Delete erase. What is typed
// is echoed without throwing waiting input away. With printable_only (the
// origin line), control bytes, cursor and function keys and a blank as the
// first character draw the bell and are not taken.
void input(char *to_this, int16_t how_many, bool printable_only = false);

// dialogue.cpp
void allow_change_addition_of_origin(uint8_t found);
// True when the caller kept a line in the dialogue just ended: the lock that
// the dialogue took for the rewrite is then handed over, held, to the
// driver, for the folder pass and the end.
bool line_kept();

#endif

// Velmar: the program state, the folder record and the shared helpers.
// Everything here is freestanding: no library beyond the compiler's own
// <stddef.h>, <stdint.h> and <stdarg.h>.
#ifndef VELMAR_H
#define VELMAR_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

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
const uint8_t exit_setup = 10;    // configuration, door file, data file, MESSAGES.RA
const uint8_t exit_timeout = 11;  // also the work file VELMAR.TMP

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
// The last byte taken from the line was a carriage return: the line feed or
// NUL of a telnet Enter (CR LF, CR NUL) may still be to come.
extern uint8_t line_return;
// The local screen has said that the caller's line is gone.
extern uint8_t line_said;

// Puts every variable of the program state back to its initial value.
void reset_state();

// ---- Shared helpers (text.cpp) -------------------------------------------------

size_t text_length(const char *text);
// Copies text into a field of size bytes, cutting it to fit. Returns false
// when it had to cut.
bool text_copy(char *field, size_t size, const char *text);
// Appends text to the text in a field of size bytes, cutting it to fit.
// Returns false when it had to cut.
bool text_append(char *field, size_t size, const char *text);
bool text_equal(const char *a, const char *b);
// Builds full_path followed by base into a name field.
void build_name(char *name, const char *base);

// The six white-space characters: tab, line feed, vertical tab, form feed,
// carriage return and space.
bool is_white(char c);
const char *skip_white(const char *text);
// Bytes that a terminal may take for a control: 00h-1Fh, 7Fh and 80h-9Fh
// (the one-byte controls, CSI among them, of an 8-bit terminal).
bool is_control(uint8_t c);
// True when the first n characters of text equal word, with a-z taken as A-Z.
bool keyword_match(const char *text, const char *word, size_t n);
// Skips white space, one optional sign and decimal digits; the low 32 bits of
// the value. Without digits, 0. *end (when given) is set past the digits.
int32_t read_number(const char *text, const char **end = nullptr);
// The value after a keyword of n characters: the keyword and the white space
// after it skipped, copied into field, less its last character when that is a
// line end.
void take_value(char *field, size_t size, const char *text, size_t n);

// Formats %s, %d and %c (and %%) into a field of size bytes, cut to fit.
void format_text(char *field, size_t size, const char *format, ...);
void format_list(char *field, size_t size, const char *format, va_list args);

// Writes to the local screen alone (standard output). In the text of a %s
// (data: a name, a file name, a stored line) a control byte shows as '?'.
void say(const char *format, ...);
// A failure message, on the local screen and in the run log; %s as for say.
void report(const char *format, ...);
// The one way out on failure: the message reported, every file closed, the
// exit code.
[[noreturn]] void fail(uint8_t code, const char *format, ...);
// Closes every file and ends the program with code.
[[noreturn]] void finish(uint8_t code);

// ---- The board's lock (lock.cpp) ----------------------------------------------

// Takes VELMAR.LCK in full_path, waiting for another run to give it back.
// False, after a message on the local screen, when it cannot be had. Taken
// while held, it is held once more, and given back by as many unlocks.
bool board_try_lock();
// As board_try_lock, but a lock that cannot be had ends the run with code.
void board_lock(uint8_t code);
// Through a long pass under the lock, as often as it likes: once a second of
// the run's clock has passed (so after any stall) checks that the lock still
// bears this run's mark, and renews the mark when that is due. False when
// another run took the lock over or the renewal failed.
bool board_keep();
// Before a step that could harm: the lock is held and still bears this run's
// mark.
bool board_holds();
// The lock file's name, for messages.
const char *board_lock_name();
// Builds the name of this run's own work file (in full_path), while the lock
// is held.
void board_work_name(char *name);
// Gives the lock back; a lock file that stays is said on the local screen. A
// lock that another run took over is left to it.
void board_unlock();
// Gives the lock back, if held, however often it was taken: for the ways out.
// With said, a lock file that stays is said on the local screen.
void board_release(bool said);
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
bool log_empty();
// A failure message as the screen shows it.
void log_failure(const char *message);
// Appends the line to the log file, if there is one; from finish.
void log_write(uint8_t code);

// ---- The parts of the program ------------------------------------------------

// setup.cpp
void extract_configuration();
// Returns nonzero when the door file's port line names COM0: a local call.
uint8_t extract_door_file();
// Notes a refused update in the log; a door file without a security level
// is said on the local screen too.
void note_refused_update();

// store.cpp
uint8_t match_user_name();
void update_user_data_file(const char *new_origin_line);

// folders.cpp
void apply_origin_line();

// link.cpp
uint8_t have_byte();
uint8_t get_byte();
void send_byte(uint8_t byte);
void print_buffer(const char *message);
// Reads one line of at most how_many - 1 characters, ended by a carriage
// return, within the time limit. Backspace and Delete erase. What is typed
// is echoed without throwing waiting input away. With printable_only (the
// origin line), control bytes, cursor and function keys and a blank as the
// first character draw the bell and are not taken.
void input(char *to_this, int16_t how_many, bool printable_only = false);

// dialogue.cpp
void allow_change_addition_of_origin(uint8_t found);

#endif

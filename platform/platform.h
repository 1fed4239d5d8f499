// The one contract between the program (src/) and the machine under it.
// platform/posix/ and platform/dos/ each define every function below under
// the same name; the build links exactly one of them. Plain functions only.
#ifndef VELMAR_PLATFORM_H
#define VELMAR_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// ---- Start ----------------------------------------------------------------

// Sets the machine up for the run: the first call of the program, before it
// reads a key or touches a file. From here on the local keyboard echoes
// nothing and no key of it ends the run (Ctrl-C is a key like any other), and
// on POSIX the ending signals are guarded, so that every way out restores
// what the run changed.
void plat_start();

// ---- Console --------------------------------------------------------------

// Clears the local screen. Nothing goes to the caller.
void plat_clear_screen();
// Nonzero when a local key is waiting.
int plat_key_waiting();
// The next key's 8-bit code, without echo. Only called after plat_key_waiting
// answered nonzero. A cursor or function key may give 0 and then a second code.
uint8_t plat_read_key();
// Writes length bytes to the local screen (standard output, text mode: a line
// feed ends a line). The bytes appear at once; nothing is held back.
void plat_screen_write(const char *bytes, size_t length);

// ---- Serial port, by index (0 is COM1) --------------------------------------

// Bit of plat_com_status: a received byte is waiting.
const uint16_t plat_data_ready = 0x0100;

// Sends one byte on the port. Never initialises the port. False when the
// line is gone: this send, or one before it, failed or timed out. A port that
// could not be opened at all was said when first used, and answers true.
bool plat_com_send(int16_t port, uint8_t byte);
// The received byte. Only called after plat_com_status showed data ready.
uint8_t plat_com_receive(int16_t port);
// Line status in the high 8 bits (only plat_data_ready is used).
// plat_no_port for a port that is not there: its device cannot be opened, or
// the serial service lacks it.
uint16_t plat_com_status(int16_t port);
// No port's status: no byte ready, and no line status at all.
const uint16_t plat_no_port = 0x00FF;

// ---- Clock ----------------------------------------------------------------

// Whole seconds on a clock that setting the date or time cannot move.
int32_t plat_seconds();
// Waits the given number of milliseconds.
void plat_pause(uint16_t milliseconds);
// Called when no input is waiting: gives the processor back until a key or,
// for port >= 0, a byte on that port may be waiting, or at the latest until
// plat_seconds() may have moved on. Port -1 waits for the keyboard alone.
void plat_idle(int16_t port);

// The calendar date and time of the machine, in local time: for a log.
struct plat_time {
    uint16_t year;
    uint8_t month;  // 1 to 12
    uint8_t day;    // 1 to 31
    uint8_t hour;   // 0 to 23
    uint8_t minute;
    uint8_t second;
};
void plat_local_time(plat_time *now);

// ---- Files ----------------------------------------------------------------

typedef int16_t plat_file;
const plat_file plat_no_file = -1;

// Outcomes of the file operations. A failed read is never an end of file.
enum plat_status {
    plat_ok = 0,
    plat_full = 1,            // a write moved fewer bytes than asked (disk full)
    plat_failed = 2,          // any other failure
    plat_busy = 3,            // the lock file is there: another run holds the lock
    plat_missing = 4,         // the lock file is not there (plat_lock_content)
    plat_read_only_file = 5,  // the file is marked read-only (plat_writable)
};

// The values are the program's own: each side maps them to its system's.
enum plat_mode {
    plat_read_only = 0,   // existing file, read
    plat_update = 1,      // existing file, read and write, never created
    plat_create_new = 2,  // created for writing; fails when the file exists
    plat_append = 3,      // positioned at its end; created when it is not there
};

// A backslash in a name separates directories. Returns plat_no_file when
// the file cannot be opened in that mode. On POSIX only a regular file
// opens (a directory, a device or a FIFO is refused at once, never waited
// on), only plat_read_only follows a symbolic link, and a file of
// plat_create_new has no access for other users while it is written.
plat_file plat_open(const char *name, plat_mode mode);
// Reads up to size bytes at the current position. plat_ok with *got below
// size is the end of the file (0 at it); plat_failed is a read error.
plat_status plat_read(plat_file file, void *buffer, uint16_t size, uint16_t *got);
// plat_ok only when all size bytes were written.
plat_status plat_write(plat_file file, const void *buffer, uint16_t size);
// Positions the file at offset bytes from its start.
plat_status plat_seek(plat_file file, uint32_t offset);
// Positions the file at its end; *length is its length in bytes.
plat_status plat_seek_end(plat_file file, uint32_t *length);
// Cuts the file to its first length bytes and positions it there: a write
// that fell short is taken back so.
plat_status plat_truncate(plat_file file, uint32_t length);
// Makes what was written to the file durable on the disk.
plat_status plat_sync(plat_file file);
plat_status plat_close(plat_file file);
// Deletes a file; on POSIX only a regular one: anything else stays.
plat_status plat_delete(const char *name);
// Renames a file (on POSIX only a regular one); fails, changing nothing,
// when to exists (as on DOS).
plat_status plat_rename(const char *from, const char *to);
// Puts the complete file work in place of target, so that whatever happens
// target afterwards holds either its old or its new content, complete. Where
// the file system cannot rename over a file, the old target is first renamed
// to aside; a later run that finds target missing and aside present renames
// aside back (the caller does that, through plat_rename). All three names lie
// in one directory. Work first takes target's permission bits (never a
// set-user-ID, set-group-ID or sticky bit) and, where the process may, its
// owner; a target that is no regular file of its own (a link) is never
// replaced. On failure, target is unchanged and work may remain.
plat_status plat_replace(const char *work, const char *target, const char *aside);
// False when the last plat_replace put a file in place that could not be
// given the old one's owner and group (the run's user may not give a file
// away): the file is the run's own now.
bool plat_owner_kept();
// Looks, changing nothing, whether the file name could be written in place
// (plat_update) or, with replace, replaced by plat_replace. plat_ok when a
// look sees nothing in the way, a file that is not there included (a
// replacement makes it, an open says it missing); plat_read_only_file when
// the file is marked read-only (DOS's attribute; on POSIX, for a write in
// place, a mode that lets this user not write it) or lies on a read-only file
// system; plat_failed, with its reason, when something else is in the way
// (on POSIX a folder that takes no new file, or no regular file in its place).
plat_status plat_writable(const char *name, bool replace);
// plat_ok when the file name, written and closed, holds length bytes: a disk
// that takes writes and then drops them (DOSBox on a full host disk answers
// each as done) is found so. plat_full, recorded as a write that fell short,
// when it holds fewer.
plat_status plat_kept(const char *name, uint32_t length);
// Closes every file that is still open.
void plat_close_all();
// The reason for the failure of a file operation, as a line of its own: a
// format in which a %d, if there is one, stands for *number ("DOS error %d:
// access denied\n" with 5, "Linux says: Permission denied\n"); empty when
// none was recorded. Every call that fails records its own cause where it
// fails (errno, DOS's error code, or a code of the layer's own for a write
// that fell short or a size it refuses), and plat_reason says the one
// recorded last: a call that succeeds changes nothing, so the reason can be
// asked any number of calls later. A clean-up never costs the reason of the
// failure it follows:
// - once a call on an open file has failed, the later calls on that file (a
//   read back, a cut, the close) record nothing;
// - once a call other than an open has failed, a delete, rename or
//   replacement by name (the work file deleted, a file put back) records
//   nothing until an open succeeds;
// - plat_close_all records nothing.
// An open that fails always records its cause.
const char *plat_reason(uint16_t *number);
// What the cause that plat_reason says tells of the file.
enum plat_cause {
    plat_cause_none = 0,     // no cause recorded
    plat_cause_missing = 1,  // no file of the name there (or no folder), or no regular one
    plat_cause_refused = 2,  // there, but access is refused (a mode, a read-only disk)
    plat_cause_other = 3,    // anything else: an I/O error, a full disk, a server gone
};
plat_cause plat_reason_kind();

// ---- Drives -------------------------------------------------------------------

// The drive (an upper-case letter) of which the drive letter given is only a
// second name, as B: is A:'s on a DOS machine with one floppy drive, where
// DOS asks at the keyboard for the other diskette whenever the two are used
// in turn; 0 when it is none (always on POSIX).
char plat_drive_alias(char letter);

// The current folder, as a full name (C:\BOARD, /srv/board) in size bytes
// at most (68 at least); empty when the system cannot say it.
void plat_current_folder(char *folder, uint16_t size);
// False only when the folder that the file name lies in is surely not there
// (removed); a file that is missing from a folder that is there is no sign.
bool plat_folder_there(const char *name);

// ---- The board's names -------------------------------------------------------

// True when the folder of name holds two files that both stand for name, in
// two letter cases (VELMAR.DAT and velmar.dat: a share that keeps the case
// that each client gives), with the two, as the folder lists them behind the
// folder as name gives it, in first and second (size bytes each). A node that
// lists one of them only answers false.
bool plat_twins(const char *name, char *first, char *second, uint16_t size);
// Null when the folder of name may hold the board; else the option of the
// mount it lies on by which a run can read a file's old content after
// another client renamed a new one into place (a FUSE client's cache).
const char *plat_stale_mount(const char *name);

// ---- The board's lock -------------------------------------------------------
//
// The protocol is src/lock.cpp's; these are its steps on the disk, beside
// plat_rename and plat_delete, by which it removes a file of the lock.

// The bytes of a lock's mark: which run holds it, and how often it renewed it.
const uint16_t plat_mark_size = 8;

// A file of the lock that this run made: what plat_lock gave back. The calls
// on such a file take it; the looks at another run's file (a waiter's, a
// break's) take a name. Each side keeps what it needs per file in its own
// struct plat_lock_slot: the path, the content and the time it was made on
// POSIX; nothing on DOS, which opens the file by the name it was made with
// for every call (a redirector's server writes by name anyway).
struct plat_lock_slot;
typedef const plat_lock_slot *plat_lock_file;

// Makes the file name new, in one step that fails when it exists (DOS
// function 5Bh, O_CREAT | O_EXCL), with the plat_mark_size bytes of mark as
// its content, and closes it; *file is then this run's handle for it, until
// plat_forget. The caller keeps name as it is for as long. plat_ok: made;
// plat_busy: the file is there; plat_failed: it cannot be made, or something
// that is no regular file is in its place, or its mark could not be written:
// a file that this call made and could not fill is removed at once, the
// cause recorded. Every program that shares the board's files takes the lock
// so. Where a create-new may not be exclusive (DOS, a network file system)
// the file is the run's only once plat_confirm says so.
plat_status plat_lock(const char *name, const uint8_t *mark, plat_lock_file *file);
// Waits for what is left of a pause since plat_lock made the file (far longer
// than a racer takes from its create to its mark; always, on both programs)
// and reads the mark back: plat_ok when it stands, plat_busy when a racer
// wrote its own mark over it (its lock, never removed). A file that holds
// nothing after the pause was filled by nobody (a write answered as done that
// never landed): it is removed, and plat_failed says so.
plat_status plat_confirm(plat_lock_file file, const uint8_t *mark);
// Looks, once and at once, whether the file still holds exactly mark:
// plat_ok when it does, plat_busy when it holds anything else, plat_missing
// when it is not there, plat_failed when it cannot be read (or something
// that is no regular file stands in its place).
plat_status plat_check(plat_lock_file file, const uint8_t *mark);
// Writes next over the file, which must exist (it is never made by this
// call), only while it holds held: a life file's renewal. The file is opened
// by its name, written and closed, so that a server that writes by name can
// put the bytes nowhere but in a file of this name. plat_busy when it holds
// something else, plat_missing when it is not there.
plat_status plat_renew(plat_lock_file file, const uint8_t *held, const uint8_t *next);
// The file is no longer this run's to remove (it removed it, or found it
// gone or another's): the handle goes, and a signal's way out leaves the
// file alone.
void plat_forget(plat_lock_file file);
// Reads up to size bytes of the content of the file name, any run's, into
// bytes. plat_missing when it is not there, plat_failed when it cannot be
// read.
plat_status plat_lock_content(const char *name, uint8_t *bytes, uint16_t size, uint16_t *got);
// Bytes that differ from run to run (and between runs started at one
// moment), for a mark. node is a hash of what tells this node from the other
// nodes of a board, for machines that start alike and so give alike bytes.
void plat_unique(uint8_t *bytes, uint16_t size, uint32_t node);
// Names the run's work file, which a termination signal's way out removes
// (POSIX); null when there is none. The name is the run's own.
void plat_work_file(const char *name);

// ---- End ------------------------------------------------------------------

// 0; or the number of the signal that asked the run to end from outside
// (POSIX: SIGTERM, or SIGHUP when the terminal closed), after which
// plat_exit ends the program by that signal; or, with local, -1 once the
// keyboard's terminal is gone (the local caller with it). The run ends at
// its next wait for input and writes its log line; a second such signal
// ends it at once. Always 0 on DOS.
int plat_ending(bool local);

// Closes every file, restores what the run changed (terminal, port) and ends
// the program with the given exit code.
[[noreturn]] void plat_exit(uint8_t code);

#endif

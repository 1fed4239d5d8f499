// What the POSIX files of the platform share among themselves; nothing
// outside platform/posix/ includes this.
#ifndef VELMAR_POSIX_H
#define VELMAR_POSIX_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "../platform.h"

// ---- files.cpp (library velmar_posix_files: no console or port state) -------

// The DOS-style name as spelled, its backslashes made slashes, into path:
// false when it does not fit size bytes.
bool posix_spell(const char *name, char *path, size_t size);
// Turns a DOS-style name into the path to use on this machine: backslashes
// become slashes, and a name that does not exist as spelled is looked up
// component by component without regard to case. With for_create, a last
// component found in no spelling is the name of a new file: it is kept as
// spelled, or lowercased where the folder's MESSAGES.RA is spelled in lower
// case (the directory must still be found). So a lock is found in either
// case, and a new one is made in the case of the board's files. False when
// the result does not fit size bytes.
bool posix_resolve(const char *name, bool for_create, char *path, size_t size);
// The mode that a new file gets: 0666 less the process's umask.
mode_t posix_new_file_mode();
// open(path, flags, mode), again when a signal cut it short: the one open of
// the layer. Async-signal-safe.
int posix_open(const char *path, int flags, mode_t mode = 0);
// Gives the failure that follows the reason "not a regular file" (a link, a
// FIFO or a device in a file's place), which no errno names.
void posix_not_regular();
// Records cause (an errno value) as the reason of the failure that the call
// in progress is about to return, at the point where it failed; returns
// plat_failed. Async-signal-safe.
plat_status posix_failed(int cause);
// The cause of a link, a FIFO or a device in a file's place, which no errno
// names, for posix_name_failed.
const int posix_cause_not_regular = -3;
// Forgets every recorded cause, for a test that runs the program again.
void posix_forget_reason();
// As posix_failed, for a delete, rename or replacement by name: unless it is
// the clean-up of a failure since the last open (plat_reason).
plat_status posix_name_failed(int cause);

// ---- trust.cpp (library velmar_posix_files) ----------------------------------

// open(path, flags, mode) as far as the run may trust the path: a symbolic
// link on the way is followed only where it lies in a folder that no one
// but its owner may write, or belongs to the run's user or to that
// folder's owner (else EACCES); a last component that is a link fails with
// ELOOP under O_NOFOLLOW; a regular file that has more than one name is
// refused (EMLINK) when it is opened for writing in place, or for reading
// in a folder that others may write. Retried when a signal cuts a call
// short.
int posix_open_trusted(const char *path, int flags, mode_t mode);

// ---- lock.cpp (library velmar_posix_files) -----------------------------------

// Removes the board's lock when this process still holds it: for the ways out
// that bypass the program (a signal). Async-signal-safe.
void posix_release_lock();

// ---- console.cpp -------------------------------------------------------------

// Puts a keyboard that is a terminal in raw mode for the run (see
// console.cpp), keeping how it was found for posix_restore_console.
void posix_raw_console();
// Writes every byte to the screen (standard output), going on after partial
// writes and interruptions; gives up quietly on an error. The time that
// the writes take comes out of one allowance for the whole run: once a
// screen that takes no bytes has spent it, the screen is given up and
// nothing more is written.
void posix_write_screen(const char *bytes, size_t length);
// The descriptor to wait on for a key, or -1 when the keyboard has ended.
int posix_keyboard_fd();
// True when a key has been read ahead and is waiting to be taken.
bool posix_key_ready();
// True once the keyboard, a terminal, hung up (its other side is gone).
bool posix_keyboard_hung_up();
// Puts the keyboard's terminal back as it was found. Async-signal-safe.
void posix_restore_console();

// ---- serial.cpp --------------------------------------------------------------

// The descriptor to wait on for the port's next byte, or -1 when the port is
// silent (not opened, could not be opened, or hung up).
int posix_port_fd(int16_t port);
// True when a byte of the port has been read ahead and is waiting.
bool posix_port_ready(int16_t port);
// Puts every port the run changed back as it was found. Async-signal-safe.
void posix_restore_ports();

// ---- start.cpp ---------------------------------------------------------------

// The signal of the timer that interrupts a screen write held up too long.
// The timer's own (si_code SI_TIMER) only interrupt; one sent from outside
// ends the program as any other.
const int posix_timer_signal = SIGALRM;

#endif

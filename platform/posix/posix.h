// What the POSIX files of the platform share among themselves; nothing
// outside platform/posix/ includes this.
#ifndef VELMAR_POSIX_H
#define VELMAR_POSIX_H

#include <stddef.h>
#include <stdint.h>

// ---- files.cpp (library velmar_posix_files: no console or port state) -------

// Turns a DOS-style name into the path to use on this machine: backslashes
// become slashes, and a name that does not exist as spelled is looked up
// component by component without regard to case. With for_create, a last
// component found in no spelling is kept as spelled (the directory must still
// be found). False when the result does not fit size bytes.
bool posix_resolve(const char *name, bool for_create, char *path, size_t size);

// ---- lock.cpp (library velmar_posix_files) -----------------------------------

// Removes the board's lock when this process still holds it: for the ways out
// that bypass the program (a signal). Async-signal-safe.
void posix_release_lock();

// ---- console.cpp -------------------------------------------------------------

// Writes every byte to fd, going on after partial writes and interruptions;
// gives up quietly on an error or when fd stays full for long.
void posix_write_all(int fd, const char *bytes, size_t length);
// The descriptor to wait on for a key, or -1 when the keyboard has ended.
int posix_keyboard_fd();
// True when a key has been read ahead and is waiting to be taken.
bool posix_key_ready();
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

// ---- exit.cpp ----------------------------------------------------------------

// Installs, once, what every way out of the program needs: SIGTERM, SIGHUP
// and SIGINT restore the terminal and the ports and then end the program by
// their default action; SIGPIPE is ignored.
void posix_guard_signals();

#endif

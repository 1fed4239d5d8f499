// The local console over POSIX: the screen is standard output, the keyboard
// standard input. A keyboard that is a terminal is put in raw mode for the
// whole run and given back as it was on every way out.
//
// Raw mode here: no echo, no line editing, Enter gives carriage return (13)
// as on DOS, no XON/XOFF, and no signal keys: Ctrl-C arrives as the key 3,
// as DOS direct console input gives it, and Ctrl-Z cannot stop the program
// with the terminal left raw. Output processing stays on, so a line feed
// still starts a new line on the terminal.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

// How long a full screen (a stopped terminal, a pipe nobody reads) may hold
// up a write before the rest of it is dropped.
const int stuck_screen_ms = 5000;

struct keyboard {
    bool ended;  // end of input: no key will ever be waiting again
    bool ready;  // byte holds a key read ahead
    uint8_t byte;
    termios saved;  // the terminal as it was found
};

keyboard keys;
// Set once saved holds the terminal's own settings; read by signal handlers.
volatile sig_atomic_t keyboard_raw = 0;

void make_raw() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &keys.saved) != 0)
        return;
    termios raw = keys.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keyboard_raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        keyboard_raw = 0;
}

// The keyboard is set up before main runs, so that nothing typed early is
// echoed, and the signals are guarded from the start.
struct console_setup {
    console_setup() {
        posix_guard_signals();
        make_raw();
    }
};

console_setup setup;

void end_keyboard() {
    keys.ended = true;
    keys.ready = false;
}

// Reads one key ahead when one can be had without waiting.
void look_ahead() {
    if (keys.ready || keys.ended)
        return;
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            end_keyboard();
        return;
    }
    if (n == 0)
        return;
    if (p.revents & POLLNVAL) {
        end_keyboard();
        return;
    }
    uint8_t byte;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
        keys.byte = byte;
        keys.ready = true;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Read 0, or EIO from a terminal whose other side is gone.
        end_keyboard();
    }
}

// Collects the clear sequence that tputs hands out byte by byte.
char clear_bytes[256];
size_t clear_length;

int collect(int c) {
    if (clear_length < sizeof clear_bytes)
        clear_bytes[clear_length++] = static_cast<char>(c);
    return c;
}

}  // namespace

void posix_write_all(int fd, const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t put = write(fd, bytes, length);
        if (put > 0) {
            bytes += put;
            length -= static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, stuck_screen_ms) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
        }
        return;
    }
}

int posix_keyboard_fd() {
    return keys.ended ? -1 : STDIN_FILENO;
}

bool posix_key_ready() {
    return keys.ready;
}

void posix_restore_console() {
    if (keyboard_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &keys.saved);
}

void plat_clear_screen() {
    if (!isatty(STDOUT_FILENO))
        return;
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != 0)
        return;
    char name[] = "clear";
    char *clear = tigetstr(name);
    if (clear == nullptr || clear == reinterpret_cast<char *>(-1))
        return;
    clear_length = 0;
    tputs(clear, 1, collect);
    posix_write_all(STDOUT_FILENO, clear_bytes, clear_length);
}

int plat_key_waiting() {
    look_ahead();
    return keys.ready ? 1 : 0;
}

uint8_t plat_read_key() {
    look_ahead();
    if (!keys.ready)
        return 0;
    keys.ready = false;
    return keys.byte;
}

void plat_screen_write(const char *bytes, size_t length) {
    posix_write_all(STDOUT_FILENO, bytes, length);
}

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
#include <time.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

// How long the screen's writes may take, all of the run's together. A
// screen that takes its bytes uses next to nothing of it; one that takes
// none (a stopped terminal, a pipe nobody reads) holds the program up that
// long once and is then given up for the rest of the run.
const long screen_patience_ns = 5000000000L;
// While a write waits, the timer breaks it off this often, so that the
// allowance is looked at again even when a break came just before the write
// began.
const long timer_period_ns = 50000000L;

struct screen {
    long patience_ns;  // what is left of the allowance
    bool given_up;
    bool have_timer;
    timer_t timer;
};

screen out = {screen_patience_ns, false, false, {}};

struct keyboard {
    bool ended;    // end of input: no key will ever be waiting again
    bool hung_up;  // the keyboard was a terminal, and its other side is gone
    bool ready;    // byte holds a key read ahead
    uint8_t byte;
    termios saved;  // the terminal as it was found
};

keyboard keys;
// Set once saved holds the terminal's own settings; read by signal handlers.
volatile sig_atomic_t keyboard_raw = 0;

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
        keys.hung_up = keyboard_raw != 0;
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

long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

// Arms the timer to break off a blocked write every period until disarmed;
// false when there is no timer.
bool arm(long period_ns) {
    if (!out.have_timer) {
        sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = posix_timer_signal;
        if (timer_create(CLOCK_MONOTONIC, &event, &out.timer) != 0)
            return false;
        out.have_timer = true;
    }
    itimerspec when = {};
    when.it_value.tv_nsec = period_ns;
    when.it_interval.tv_nsec = period_ns;
    return timer_settime(out.timer, 0, &when, nullptr) == 0;
}

void disarm() {
    itimerspec never = {};
    timer_settime(out.timer, 0, &never, nullptr);
}

}  // namespace

void posix_write_screen(const char *bytes, size_t length) {
    // A write to standard output blocks as long as the screen takes nothing
    // (its descriptor is shared with the board, so it is not made
    // non-blocking): the timer breaks it off, and the time it took is
    // taken from the allowance.
    bool armed = false;
    while (length > 0 && !out.given_up) {
        if (!armed && !(armed = arm(timer_period_ns)))
            return;  // no timer: a write that could block is not begun
        long start = now_ns();
        ssize_t put = write(STDOUT_FILENO, bytes, length);
        int error = errno;
        if (put < 0 && error == EAGAIN) {
            // Standard output was handed over non-blocking: wait in poll().
            pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            int wait_ms = static_cast<int>(out.patience_ns / 1000000L) + 1;
            if (poll(&p, 1, wait_ms) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                break;
        }
        out.patience_ns -= now_ns() - start;
        if (out.patience_ns <= 0) {
            out.given_up = true;
            break;
        }
        if (put > 0) {
            bytes += put;
            length -= static_cast<size_t>(put);
        } else if (put == 0 || (error != EINTR && error != EAGAIN)) {
            break;
        }
    }
    if (armed)
        disarm();
}

bool posix_keyboard_hung_up() {
    return keys.hung_up;
}

int posix_keyboard_fd() {
    return keys.ended ? -1 : STDIN_FILENO;
}

bool posix_key_ready() {
    return keys.ready;
}

void posix_raw_console() {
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
    posix_write_screen(clear_bytes, clear_length);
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
    posix_write_screen(bytes, length);
}

// The serial ports over POSIX terminal devices. Port index n (COM n+1) is
// /dev/ttyS<n> unless VELMAR_COM<n+1> names another device, such as the
// slave side of a pseudo-terminal. A port is opened on first use and made
// byte-transparent for the run (speed and framing as the board left them);
// every way out puts it back.
//
// A port that cannot be opened or is no terminal device, or whose line hangs
// up, is a silent line: no byte is ever waiting and what is sent is dropped.
// A line that stops taking bytes holds a send up for a bounded time, then
// the byte is dropped. A send on a line that hung up, failed or held it up
// so is answered false: the line is gone.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

const int port_count = 9;
// How long one send may wait for a line that takes no bytes.
const int stuck_line_ms = 2000;
const char not_a_terminal[] = "Not a terminal device";

struct line {
    bool tried;   // the open was attempted (once per run)
    bool silent;  // not open, or hung up
    bool stuck;   // the last send timed out: later ones do not wait
    bool gone;    // hung up, or a send failed: the line was there and is not
    bool ready;   // byte holds a received byte read ahead
    uint8_t byte;
    int fd;
    termios saved;  // the device as it was found
};

line lines[port_count];
// Per port, set once saved holds the device's own settings; read by signal
// handlers.
volatile sig_atomic_t line_changed[port_count];
volatile sig_atomic_t line_fd[port_count];

void make_transparent(int index) {
    line &l = lines[index];
    if (tcgetattr(l.fd, &l.saved) != 0)
        return;
    termios raw = l.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    line_fd[index] = l.fd;
    line_changed[index] = 1;
    if (tcsetattr(l.fd, TCSANOW, &raw) != 0)
        line_changed[index] = 0;
}

// The line of a port index, opened on its first use; null when the index is
// no port or the line is silent.
line *open_line(int16_t port) {
    if (port < 0 || port >= port_count)
        return nullptr;
    line &l = lines[port];
    if (!l.tried) {
        l.tried = true;
        l.silent = true;
        char variable[16];
        snprintf(variable, sizeof variable, "VELMAR_COM%d", port + 1);
        char device[32];
        const char *name = getenv(variable);
        if (name == nullptr || *name == '\0') {
            snprintf(device, sizeof device, "/dev/ttyS%d", port);
            name = device;
        }
        // Only a terminal device is a port: a file, a FIFO or another
        // device is never opened, let alone read as keys or written over.
        const char *reason = nullptr;
        struct stat info;
        if (stat(name, &info) != 0)
            reason = strerror(errno);
        else if (!S_ISCHR(info.st_mode))
            reason = not_a_terminal;
        else if ((l.fd = posix_open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0)
            reason = strerror(errno);
        else if (!isatty(l.fd)) {
            close(l.fd);
            reason = not_a_terminal;
        }
        if (reason) {
            char message[512];
            int length = snprintf(message, sizeof message, "Can't open serial port COM%d, %s: %s\n", port + 1,
                                  name, reason);
            if (length > 0)
                plat_screen_write(message, static_cast<size_t>(length) < sizeof message
                                               ? static_cast<size_t>(length)
                                               : sizeof message - 1);
        } else {
            l.silent = false;
            make_transparent(port);
        }
    }
    return l.silent ? nullptr : &l;
}

void hang_up(line *l) {
    l->silent = true;
    l->gone = true;
    l->ready = false;
}

// Reads one received byte ahead when one can be had without waiting.
void look_ahead(line *l) {
    if (l->ready || l->silent)
        return;
    pollfd p = {l->fd, POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            hang_up(l);
        return;
    }
    if (n == 0)
        return;
    if (p.revents & POLLNVAL) {
        hang_up(l);
        return;
    }
    uint8_t byte;
    ssize_t got = read(l->fd, &byte, 1);
    if (got == 1) {
        l->byte = byte;
        l->ready = true;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        hang_up(l);
    }
}

}  // namespace

int posix_port_fd(int16_t port) {
    line *l = open_line(port);
    return l ? l->fd : -1;
}

bool posix_port_ready(int16_t port) {
    line *l = open_line(port);
    return l && l->ready;
}

void posix_restore_ports() {
    for (int i = 0; i < port_count; ++i) {
        if (line_changed[i])
            tcsetattr(line_fd[i], TCSANOW, &lines[i].saved);
    }
}

bool plat_com_send(int16_t port, uint8_t byte) {
    line *l = open_line(port);
    while (l && !l->silent) {
        ssize_t put = write(l->fd, &byte, 1);
        if (put == 1) {
            l->stuck = false;
            return true;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            if (l->stuck)
                return false;
            pollfd p = {l->fd, POLLOUT, 0};
            int n = poll(&p, 1, stuck_line_ms);
            if (n > 0 && (p.revents & POLLOUT))
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                hang_up(l);
            else
                l->stuck = true;
            return false;
        }
        hang_up(l);  // EIO and the like: the line is gone
    }
    return port < 0 || port >= port_count || !lines[port].gone;
}

uint8_t plat_com_receive(int16_t port) {
    line *l = open_line(port);
    if (!l)
        return 0;
    look_ahead(l);
    if (!l->ready)
        return 0;
    l->ready = false;
    return l->byte;
}

uint16_t plat_com_status(int16_t port) {
    line *l = open_line(port);
    // A line that hung up was there.
    if (!l)
        return port >= 0 && port < port_count && lines[port].gone ? 0 : plat_no_port;
    look_ahead(l);
    return l->ready ? plat_data_ready : 0;
}

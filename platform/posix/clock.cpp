// The clock over POSIX: whole seconds of CLOCK_MONOTONIC, which setting the
// date or time cannot move, and waiting that gives the processor back.
#include <errno.h>
#include <poll.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

timespec now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

}  // namespace

int32_t plat_seconds() {
    return static_cast<int32_t>(now().tv_sec);
}

void plat_pause(uint16_t milliseconds) {
    timespec wait = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Sleeps in poll() on the keyboard and the port until either may have a
// byte, or until just after the clock's next whole second, so that a time
// limit in whole seconds is seen as soon as it passes.
void plat_idle(int16_t port) {
    if (posix_key_ready() || (port >= 0 && posix_port_ready(port)))
        return;
    pollfd waits[2];
    nfds_t count = 0;
    int keyboard = posix_keyboard_fd();
    if (keyboard >= 0)
        waits[count++] = {keyboard, POLLIN, 0};
    int line = port >= 0 ? posix_port_fd(port) : -1;
    if (line >= 0)
        waits[count++] = {line, POLLIN, 0};
    long rest_ns = 1000000000L - now().tv_nsec;
    int timeout_ms = static_cast<int>(rest_ns / 1000000L) + 1;
    poll(waits, count, timeout_ms);
}

void plat_local_time(plat_time *now) {
    time_t seconds = time(nullptr);
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) {
        *now = plat_time{1980, 1, 1, 0, 0, 0};
        return;
    }
    now->year = static_cast<uint16_t>(local.tm_year + 1900);
    now->month = static_cast<uint8_t>(local.tm_mon + 1);
    now->day = static_cast<uint8_t>(local.tm_mday);
    now->hour = static_cast<uint8_t>(local.tm_hour);
    now->minute = static_cast<uint8_t>(local.tm_min);
    now->second = static_cast<uint8_t>(local.tm_sec);
}

// The kernel's random bytes; where they cannot be had, the process number and
// the clocks, which differ between runs on one machine, and the node.
void plat_unique(uint8_t *bytes, uint16_t size, uint32_t node) {
    ssize_t got = getrandom(bytes, size, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(size))
        return;
    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                   static_cast<uint64_t>(now().tv_nsec) ^ static_cast<uint64_t>(real.tv_nsec) << 20 ^
                   static_cast<uint64_t>(node) << 32;
    for (uint16_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(mix);
        mix = mix >> 8 | mix << 56;
    }
}

// The console, line, clock and end of the program for in-process benchmarks:
// nothing is shown, no key or line byte ever waits, and an end of the
// program is a fault of the benchmark. Files are the real POSIX ones.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "platform.h"

void plat_start() {}

int plat_ending(bool) {
    return 0;
}

void plat_clear_screen() {}

int plat_key_waiting() {
    return 0;
}

uint8_t plat_read_key() {
    return 0;
}

void plat_screen_write(const char *, size_t) {}

bool plat_com_send(int16_t, uint8_t) {
    return true;
}

uint8_t plat_com_receive(int16_t) {
    return 0;
}

uint16_t plat_com_status(int16_t) {
    return 0;
}

int32_t plat_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int32_t>(now.tv_sec);
}

void plat_pause(uint16_t) {}

void plat_unique(uint8_t *bytes, uint16_t size, uint32_t) {
    for (uint16_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
}

void plat_local_time(plat_time *now) {
    *now = plat_time{2026, 12, 22, 6, 0, 0};
}

void plat_idle(int16_t) {}

void plat_exit(uint8_t code) {
    fprintf(stderr, "bench: the program ended with code %d\n", code);
    abort();
}

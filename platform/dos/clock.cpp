// The clock of the DOS program: the BIOS tick count, 18.2 ticks a second,
// read from the BIOS data area and summed up from the first reading, so that
// it runs on over midnight. Reading it through interrupt 1Ah would clear the
// midnight flag that DOS needs to move the date on; reading the memory
// leaves the flag alone.
//
// An emulator's tick count stands while the emulator is stopped and falls
// behind while it waits on a slow share; its CMOS real-time clock answers
// from the host's time (DOSBox reads the host's clock for each read of the
// time registers). So plat_seconds also counts the CMOS clock from its
// first reading, only forward and only by sane steps (one back, or of a
// quarter of an hour or more, is the clock being set), and goes by whichever
// of the two counted more.
#include "../platform.h"
#include "input_seen.h"
#include "services.h"

namespace {

const uint16_t bios_data = 0x40;
const uint16_t bios_ticks = 0x6C;
// The BIOS sets the count back to 0 when it reaches a day's ticks.
const uint32_t ticks_per_day = 0x1800B0;
// A step back from the last minute of a day into the first minute of the
// next is midnight; any other step back is the clock being set, and counts
// as no time at all. The program reads the clock at least once a tick while
// it waits, so a minute leaves room for long file work in between.
const uint32_t midnight_window = 1092;
// 19663 ticks make 1080 seconds (1193180 / 65536 ticks a second).
const uint32_t ticks_per_1080_seconds = 19663;
const uint32_t milliseconds_per_182_ticks = 10000;
// After input, plat_idle polls without halting until the tick count has
// moved on this often: at least one whole tick (55 ms) after the last byte.
const uint32_t polling_ticks = 2;

// CMOS registers: seconds, minutes and hours at 0, 2 and 4, status A (bit
// 7: an update in progress) and B (bit 2: binary, else BCD).
const uint8_t cmos_index_port = 0x70;
const uint8_t cmos_data_port = 0x71;
const uint8_t cmos_status_a = 0x0A;
const uint8_t cmos_status_b = 0x0B;
const int32_t seconds_per_day = 86400;
const int32_t sane_step = 900;

bool started;
uint32_t last_count;
uint32_t elapsed;        // ticks since the first reading
uint32_t polling_until;  // elapsed up to which plat_idle does not halt

uint32_t ticks() {
    uint32_t count = dos::peek32(bios_data, bios_ticks);
    if (!started) {
        started = true;
        last_count = count;
    }
    if (count >= last_count)
        elapsed += count - last_count;
    else if (last_count < ticks_per_day && last_count >= ticks_per_day - midnight_window &&
             count < midnight_window)
        elapsed += ticks_per_day - last_count + count;
    last_count = count;
    return elapsed;
}

uint8_t cmos(uint8_t index) {
    dos::port_out(cmos_index_port, index);
    return dos::port_in(cmos_data_port);
}

// The CMOS clock's time of day in seconds, read once no update is in
// progress (an update takes under 2 ms; the wait has an end all the same).
uint32_t cmos_time() {
    for (uint16_t wait = 0; wait < 10000 && (cmos(cmos_status_a) & 0x80); ++wait) {
    }
    bool binary = cmos(cmos_status_b) & 0x04;
    uint32_t seconds = 0;
    for (uint8_t index = 4;; index = static_cast<uint8_t>(index - 2)) {
        uint8_t value = cmos(index) & 0x7F;  // the hour's bit 7 is PM
        if (!binary)
            value = static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F));
        seconds = seconds * 60 + value;
        if (index == 0)
            return seconds;
    }
}

bool cmos_started;
uint32_t cmos_last;    // the last time of day read
int32_t cmos_elapsed;  // sane seconds counted since the first reading

// Halts until the next interrupt, after offering the time slice to a
// multitasker (which may not idle on the offer, as DOSBox does not).
void wait_for_interrupt() {
    dos::release_time_slice();
    dos::halt();
}

}  // namespace

void dos_input_seen() {
    polling_until = ticks() + polling_ticks;
}

int32_t plat_seconds() {
    uint32_t t = ticks();
    int32_t tick_seconds = static_cast<int32_t>(t / ticks_per_1080_seconds * 1080 +
                                                t % ticks_per_1080_seconds * 1080 / ticks_per_1080_seconds);
    uint32_t now = cmos_time();
    if (!cmos_started) {
        cmos_started = true;
        cmos_last = now;
    }
    int32_t step = static_cast<int32_t>(now - cmos_last);
    if (step < 0)
        step += seconds_per_day;  // midnight
    cmos_last = now;
    if (step < sane_step)
        cmos_elapsed += step;
    return cmos_elapsed > tick_seconds ? cmos_elapsed : tick_seconds;
}

// The first tick may come at once, so one more is waited for than the time
// needs: the pause is never shorter than asked.
void plat_pause(uint16_t milliseconds) {
    uint32_t wanted = (static_cast<uint32_t>(milliseconds) * 182 + milliseconds_per_182_ticks - 1) /
                          milliseconds_per_182_ticks +
                      1;
    uint32_t start = ticks();
    while (ticks() - start < wanted)
        wait_for_interrupt();
}

// Neither the keyboard nor the BIOS serial service can be waited on, but
// every key and every byte that a serial driver takes brings an interrupt,
// and the timer's comes at least once a tick: halting until the next one
// keeps a key's wait under a tick. Right after input the next byte may come
// before that on a port without a driver, so the wait is only the rest of
// the time slice then.
void plat_idle(int16_t) {
    if (ticks() < polling_until)
        dos::release_time_slice();
    else
        wait_for_interrupt();
}

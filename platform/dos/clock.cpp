// The clock of the DOS program: the BIOS tick count, 18.2 ticks a second,
// read from the BIOS data area and summed up from the first reading, so that
// it runs on over midnight. Reading it through interrupt 1Ah would clear the
// midnight flag that DOS needs to move the date on; reading the memory
// leaves the flag alone.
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
    return static_cast<int32_t>(t / ticks_per_1080_seconds * 1080 +
                                t % ticks_per_1080_seconds * 1080 / ticks_per_1080_seconds);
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

// The DOS date and time, for the run log.
void plat_local_time(plat_time *now) {
    uint16_t year, month_day, hour_minute, second;
    dos::get_date(&year, &month_day);
    dos::get_time(&hour_minute, &second);
    now->year = year;
    now->month = static_cast<uint8_t>(month_day >> 8);
    now->day = static_cast<uint8_t>(month_day);
    now->hour = static_cast<uint8_t>(hour_minute >> 8);
    now->minute = static_cast<uint8_t>(hour_minute);
    now->second = static_cast<uint8_t>(second >> 8);
}

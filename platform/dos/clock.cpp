// The clock of the DOS program: the BIOS tick count, 18.2 ticks a second,
// read from the BIOS data area and summed up from the first reading, so that
// it runs on over midnight. Reading it through interrupt 1Ah would clear the
// midnight flag that DOS needs to move the date on; reading the memory
// leaves the flag alone.
#include "../platform.h"
#include "services.h"

namespace {

const uint16_t bios_data = 0x40;
const uint16_t bios_ticks = 0x6C;
// The BIOS sets the count back to 0 when it reaches a day's ticks.
const uint32_t ticks_per_day = 0x1800B0;
// 19663 ticks make 1080 seconds (1193180 / 65536 ticks a second).
const uint32_t ticks_per_1080_seconds = 19663;
const uint32_t milliseconds_per_182_ticks = 10000;

bool started;
uint32_t last_count;
uint32_t elapsed;  // ticks since the first reading

uint32_t ticks() {
    uint32_t count = dos::peek32(bios_data, bios_ticks);
    if (!started) {
        started = true;
        last_count = count;
    }
    if (count >= last_count)
        elapsed += count - last_count;
    else
        elapsed += ticks_per_day - last_count + count;
    last_count = count;
    return elapsed;
}

}  // namespace

int32_t plat_seconds() {
    return static_cast<int32_t>(ticks() * 1080 / ticks_per_1080_seconds);
}

// The first tick may come at once, so one more is waited for than the time
// needs: the pause is never shorter than asked.
void plat_pause(uint16_t milliseconds) {
    uint32_t wanted = (static_cast<uint32_t>(milliseconds) * 182 + milliseconds_per_182_ticks - 1) /
                          milliseconds_per_182_ticks +
                      1;
    uint32_t start = ticks();
    while (ticks() - start < wanted)
        dos::release_time_slice();
}

// Neither the keyboard nor the BIOS serial service can be waited on, so the
// wait is the rest of the time slice under a multitasker, and nothing under
// plain DOS.
void plat_idle(int16_t) {
    dos::release_time_slice();
}

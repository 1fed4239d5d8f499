// The cause of the latest critical error, as the interrupt 24h handler of
// start.cpp keeps it.
#include "failure.h"

namespace {

// "Fail on INT 24": what a kernel may give for a call that a critical error
// failed, whatever the cause.
const uint16_t failed_on_critical_error = 83;
// A critical error's code (0 write-protected, 2 drive not ready, 0Ch general
// failure) is this much below its DOS error.
const uint16_t first_critical_error = 19;

}  // namespace

// The handler's store: the code it was given in DI's low byte, and 1 in the
// high byte; 0 while no critical error has come. Kept though nothing in C++
// writes it.
extern "C" {
__attribute__((used)) volatile uint16_t dos_critical_code;
}

uint16_t dos_critical_cause(uint16_t code) {
    uint16_t kept = dos_critical_code;
    if (code != failed_on_critical_error || kept == 0)
        return code;
    return static_cast<uint16_t>(first_critical_error + (kept & 0xFF));
}

uint16_t dos_critical_taken(uint16_t code) {
    uint16_t kept = dos_critical_code;
    if (kept == 0)
        return code;
    dos_critical_code = 0;
    return static_cast<uint16_t>(first_critical_error + (kept & 0xFF));
}

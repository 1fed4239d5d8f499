// Shared by the DOS platform's files: where a call fails, its cause is
// recorded for plat_reason.
#ifndef VELMAR_DOS_FAILURE_H
#define VELMAR_DOS_FAILURE_H

#include "../platform.h"

// Records code (a DOS error code, or 39 for a write that fell short) as the
// reason of the failure that the call in progress is about to return;
// returns plat_failed.
plat_status dos_failed(uint16_t code);

// The code to say for a call that failed with code: the critical error's own
// DOS error (19 and more) when the call failed with 83 after a critical error
// that the door's handler failed, else code. Defined in critical.cpp.
uint16_t dos_critical_cause(uint16_t code);
// The code to record for a call that failed with code: the cause that the
// interrupt 24h handler kept, when a critical error came since the last
// failure recorded (the kernel gives such a call 83 on Enhanced DR-DOS, 5 or
// 3 on FreeDOS), else code. Takes the kept cause, so that it is said once.
uint16_t dos_critical_taken(uint16_t code);

#endif

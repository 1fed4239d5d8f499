// Shared by the DOS platform's console, serial and clock code.
#ifndef VELMAR_DOS_INPUT_SEEN_H
#define VELMAR_DOS_INPUT_SEEN_H

// The console and the serial code call this whenever input was waiting, so
// that plat_idle polls on for a while instead of halting: the next byte of a
// burst comes too soon for a halt that lasts until the next timer tick.
void dos_input_seen();

#endif

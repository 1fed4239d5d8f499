// The local console of the DOS program: the screen through the video BIOS,
// the keyboard through DOS, and standard output (handle 1) in text mode.
//
// Keys come by direct console input, which never checks for Ctrl-C or
// Ctrl-Break (the keyboard status call would, and let DOS end the program):
// Ctrl-C is the key 3. That call takes the key it finds, so the key is held
// here until it is read. The start-up code turns BREAK off and the console
// binary for the run, so that no other call looks for Ctrl-C either.
#include "console.h"
#include "../platform.h"
#include "input_seen.h"
#include "services.h"

namespace {

const uint16_t standard_output = 1;
const uint8_t plain_attribute = 0x07;  // light grey on black
// The BIOS data area: the number of the screen's last row (EGA and later;
// 0 on older adapters, which have 25 rows).
const uint16_t bios_data = 0x40;
const uint16_t bios_last_row = 0x84;
const uint8_t default_last_row = 24;

bool key_held;
uint8_t held_key;

void write_out(const char *bytes, size_t length) {
    if (length == 0)
        return;
    uint16_t written;
    dos::write(standard_output, bytes, static_cast<uint16_t>(length), &written);
}

// The BIOS's buffer holds 15 keys; direct input that never runs dry (a file
// for standard input) stops the loop here.
const int most_buffered_keys = 32;

}  // namespace

// No signal comes to a DOS program, and the keyboard never hangs up.
int plat_ending(bool) {
    return 0;
}

void plat_clear_screen() {
    uint8_t page;
    uint16_t state = dos::video_state(&page);
    uint8_t columns = static_cast<uint8_t>(state >> 8);
    uint8_t last_row = dos::peek8(bios_data, bios_last_row);
    if (last_row == 0)
        last_row = default_last_row;
    dos::clear_window(last_row, static_cast<uint8_t>(columns - 1), plain_attribute);
    dos::cursor_home(page);
}

// A Ctrl-Break leaves its flag set, and a kernel that sees it (FreeDOS)
// answers every direct input call with a zero, for ever: the flag is cleared
// first, and the key is the zero and the second code that the BIOS put in
// the buffer, which a line ignores.
int plat_key_waiting() {
    dos::forget_ctrl_break();
    if (!key_held)
        key_held = dos::direct_key(&held_key);
    if (key_held)
        dos_input_seen();
    return key_held ? 1 : 0;
}

// Through direct input, which takes what the kernel keeps beside the BIOS's
// buffer.
void dos_drop_keys() {
    for (int n = 0; n < most_buffered_keys && plat_key_waiting(); ++n)
        key_held = false;
}

uint8_t plat_read_key() {
    plat_key_waiting();
    key_held = false;
    return held_key;
}

// DOS writes bytes as they are: the carriage return that text mode puts
// before every line feed is added here.
void plat_screen_write(const char *bytes, size_t length) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n') {
            write_out(bytes + start, i - start);
            write_out("\r\n", 2);
            start = i + 1;
        }
    }
    write_out(bytes + start, length - start);
}

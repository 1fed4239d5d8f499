// The caller link: bytes to and from the caller over the serial port, with
// the local keyboard as a second source and the local screen as a mirror of
// everything sent; and the timed line input built on it.
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const uint8_t backspace = 8;
const uint8_t line_feed = 10;
const uint8_t carriage_return = 13;
const uint8_t bell = 7;
const uint8_t del = 127;
// The limit passes when two whole-second readings differ by 31 or more.
const int32_t time_limit = 30;

const char timed_out[] = "\n!!! Keyboard Timed out !!!\n";

void mirror(uint8_t byte) {
    char c = static_cast<char>(byte);
    plat_screen_write(&c, 1);
}

// Throws away one waiting input byte: there is no type-ahead while sending.
void discard_waiting() {
    if (have_byte())
        get_byte();
}

}  // namespace

uint8_t have_byte() {
    if (plat_key_waiting())
        return 1;
    if (local_mode)
        return 0;
    return (plat_com_status(com_assignment) & plat_data_ready) ? 1 : 0;
}

uint8_t get_byte() {
    if (plat_key_waiting())
        return plat_read_key();
    if (local_mode)
        return 0;
    return plat_com_receive(com_assignment);
}

void send_byte(uint8_t byte) {
    if (byte != carriage_return && !local_mode) {
        if (byte == line_feed) {
            plat_com_send(com_assignment, carriage_return);
            discard_waiting();
        }
        plat_com_send(com_assignment, byte);
    }
    mirror(byte);
    if (!local_mode)
        discard_waiting();
}

void print_buffer(const char *message) {
    for (const char *p = message; *p; ++p)
        send_byte(static_cast<uint8_t>(*p));
}

void input(char *to_this, int16_t how_many, bool printable_only) {
    int16_t b_count = 0;
    to_this[0] = '\0';
    int32_t t_start = plat_seconds();
    for (;;) {
        int32_t t_end = plat_seconds();
        if (t_end - t_start > time_limit) {
            print_buffer(timed_out);
            log_replace("timed out");
            finish(exit_timeout);
        }
        if (!have_byte()) {
            plat_idle(local_mode ? -1 : com_assignment);
            continue;
        }
        int8_t byte = static_cast<int8_t>(get_byte());
        if (byte <= 0)
            continue;
        if (byte == backspace) {
            if (b_count >= 1) {
                to_this[--b_count] = '\0';
                char report[10];
                format_text(report, sizeof report, "%c %c", backspace, backspace);
                print_buffer(report);
            }
            continue;
        }
        if (byte == carriage_return) {
            plat_screen_write("\r\n", 2);
            send_byte(carriage_return);
            send_byte(line_feed);
            return;
        }
        bool refused = printable_only && (byte < ' ' || byte == del);
        if (refused || b_count + 1 == how_many) {
            send_byte(bell);
            continue;
        }
        to_this[b_count++] = static_cast<char>(byte);
        to_this[b_count] = '\0';
        send_byte(static_cast<uint8_t>(byte));
    }
}

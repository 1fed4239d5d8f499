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
const uint8_t escape = 27;
const uint8_t del = 127;
// The limit passes when two whole-second readings differ by 31 or more.
const int32_t time_limit = 30;
// The rest of an escape sequence must come before the clock has moved on
// this many whole seconds from its ESC: at least 1 s, at most 2 s. A
// terminal sends a key's sequence at once, but a serial line hands it over
// byte by byte; an ESC that nothing follows is refused when the time is up.
const int32_t sequence_limit = 2;

const char timed_out[] = "\n!!! Keyboard Timed out !!!\n";

void mirror(uint8_t byte) {
    char c = static_cast<char>(byte);
    plat_screen_write(&c, 1);
}

// The next input byte, as get_byte answers it. *key tells that it came from
// the keyboard; *enter_tail that it is the line feed or NUL that completes
// a carriage return taken from the line just before.
uint8_t take_byte(bool *key, bool *enter_tail) {
    *enter_tail = false;
    *key = plat_key_waiting() != 0;
    if (*key)
        return plat_read_key();
    if (local_mode)
        return 0;
    uint8_t byte = plat_com_receive(com_assignment);
    *enter_tail = line_return && (byte == line_feed || byte == 0);
    line_return = byte == carriage_return ? 1 : 0;
    return byte;
}

// Throws away one waiting input byte: there is no type-ahead while sending.
void discard_waiting() {
    if (have_byte())
        get_byte();
}

// Sends a byte on the line and mirrors it as send_byte does, but throws no
// input away: the echo of what is typed.
void echo(uint8_t byte) {
    if (byte != carriage_return && !local_mode) {
        if (byte == line_feed)
            plat_com_send(com_assignment, carriage_return);
        plat_com_send(com_assignment, byte);
    }
    mirror(byte);
}

void echo_text(const char *text) {
    for (const char *p = text; *p; ++p)
        echo(static_cast<uint8_t>(*p));
}

// Where input stands in an escape sequence (ESC [ parameters final byte, or
// ESC O letter) that a cursor or function key sends.
enum sequence_state { no_sequence, after_escape, in_parameters, after_o };

bool is_letter(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The state after byte in a sequence: no_sequence once the key is complete.
// *cut is set when byte cannot go on with the sequence and is a byte of its
// own.
sequence_state go_on(sequence_state state, uint8_t byte, bool *cut) {
    *cut = false;
    switch (state) {
    case after_escape:
        if (byte == '[')
            return in_parameters;
        if (byte == 'O')
            return after_o;
        break;
    case in_parameters:
        if (byte >= 0x20 && byte <= 0x3f)
            return in_parameters;
        if (byte >= 0x40 && byte <= 0x7e)
            return no_sequence;
        break;
    case after_o:
        if (is_letter(byte))
            return no_sequence;
        break;
    case no_sequence:
        break;
    }
    *cut = true;
    return no_sequence;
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
    bool key, enter_tail;
    return take_byte(&key, &enter_tail);
}

namespace {

// The line's half of send_byte: a line feed goes as carriage return and line
// feed, a carriage return not at all, and one waiting input byte is thrown
// away after each byte sent.
void send_on_line(uint8_t byte) {
    if (local_mode)
        return;
    if (byte != carriage_return) {
        if (byte == line_feed) {
            plat_com_send(com_assignment, carriage_return);
            discard_waiting();
        }
        plat_com_send(com_assignment, byte);
    }
    discard_waiting();
}

}  // namespace

void send_byte(uint8_t byte) {
    mirror(byte);
    send_on_line(byte);
}

// The local screen takes the whole text in one write, once the line has it.
void print_buffer(const char *message) {
    for (const char *p = message; *p; ++p)
        send_on_line(static_cast<uint8_t>(*p));
    plat_screen_write(message, text_length(message));
}

// A cursor or function key, an ESC alone and an unfinished sequence are
// one key each: the entry rings the bell once, an answer ignores them. None
// of their bytes is echoed, so nothing typed can reach a terminal's or
// ANSI.SYS's controls. A carriage return that the line sends as CR LF or CR
// NUL is one Enter, however far apart the two bytes come.
void input(char *to_this, int16_t how_many, bool printable_only) {
    int16_t b_count = 0;
    to_this[0] = '\0';
    sequence_state sequence = no_sequence;
    int32_t sequence_end = 0;
    int32_t t_start = plat_seconds();
    for (;;) {
        int32_t t_end = plat_seconds();
        if (t_end - t_start > time_limit) {
            print_buffer(timed_out);
            log_replace("timed out");
            finish(exit_timeout);
        }
        if (sequence != no_sequence && t_end - sequence_end >= 0) {
            sequence = no_sequence;
            if (printable_only)
                echo(bell);
        }
        if (!have_byte()) {
            plat_idle(local_mode ? -1 : com_assignment);
            continue;
        }
        bool key, enter_tail;
        uint8_t code = take_byte(&key, &enter_tail);
        if (enter_tail)
            continue;
        if (sequence != no_sequence) {
            bool cut;
            sequence = go_on(sequence, code, &cut);
            if (sequence != no_sequence)
                continue;
            if (printable_only)
                echo(bell);
            if (!cut)
                continue;
        }
        // At the DOS keyboard a cursor or function key is a zero and a
        // second code, both waiting at once.
        if (key && code == 0 && plat_key_waiting()) {
            plat_read_key();
            if (printable_only)
                echo(bell);
            continue;
        }
        int8_t byte = static_cast<int8_t>(code);
        if (byte <= 0)
            continue;
        if (byte == escape) {
            sequence = after_escape;
            sequence_end = t_end + sequence_limit;
            continue;
        }
        if (byte == backspace || byte == del) {
            if (b_count >= 1) {
                to_this[--b_count] = '\0';
                char report[10];
                format_text(report, sizeof report, "%c %c", backspace, backspace);
                echo_text(report);
            }
            continue;
        }
        if (byte == carriage_return) {
            plat_screen_write("\r\n", 2);
            echo(carriage_return);
            echo(line_feed);
            return;
        }
        // A blank cannot begin the origin line: the lookup of a stored line
        // skips the white space after the separator.
        bool refused = printable_only && (byte < ' ' || (byte == ' ' && b_count == 0));
        if (refused || b_count + 1 == how_many) {
            echo(bell);
            continue;
        }
        to_this[b_count++] = static_cast<char>(byte);
        to_this[b_count] = '\0';
        echo(static_cast<uint8_t>(byte));
    }
}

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
// Telnet's command bytes (RFC 854).
const uint8_t iac = 255;
const uint8_t sb = 250;  // the verbs of options follow it
const uint8_t se = 240;  // the lowest command
// The limit passes when two whole-second readings differ by 31 or more.
const int32_t time_limit = 30;
// The rest of an escape sequence must come before the clock has moved on
// this many whole seconds from its ESC: at least 1 s, at most 2 s. A
// terminal sends a key's sequence at once, but a serial line hands it over
// byte by byte; an ESC that nothing follows is refused when the time is up.
const int32_t sequence_limit = 2;

const char erase_echo[] = "\b \b";
const char timed_out[] = "\n!!! Keyboard Timed out !!!\n";
const char ended_by[] = "Run ended by signal %d!\n";
const char keyboard_gone[] = "The keyboard's terminal is gone!\n";
// The exit code of a run that a signal ended, as a shell tells it.
const int signal_exit = 128;
// On a line of its own: the screen may stand after a question.
const char line_gone[] = "\nThe caller's line is gone (COM%d).\n";

// The last byte taken from the line was a carriage return: the line feed or
// NUL of a telnet Enter (CR LF, CR NUL) may still be to come.
uint8_t line_return;
// The local screen has said that the caller's line is gone.
uint8_t line_said;

// Where the line's bytes stand: in a multi-byte (UTF-8) character, whose
// continuation bytes are no keys (the line input refuses the character at
// its first byte), or in one of telnet's commands: IAC and a command byte,
// IAC, an option verb (WILL, WONT, DO, DONT) and the option, or IAC SB up
// to IAC SE. A gateway or a board that passes a telnet socket's bytes raw
// passes the caller's client's negotiation too; it is no text.
enum line_state : uint8_t { in_text, in_character, after_iac, before_option, in_sub, in_sub_after_iac };
uint8_t line_at;

// True when byte, the line's next, is no key: a byte of a telnet command,
// or one that goes on with a multi-byte character. IAC IAC is the data byte
// 255; an IAC before a byte that is no command (below SE) is dropped, and
// the byte is data.
bool no_key_of_line(uint8_t byte) {
    uint8_t state = line_at;
    bool is_iac = byte == iac;
    line_at = in_text;
    if (state >= in_sub) {
        line_at = in_sub + is_iac;
        if (state == in_sub_after_iac && byte == se)
            line_at = in_text;
        return true;
    }
    if (state == before_option)
        return true;
    if (state == after_iac) {
        if (byte == sb)
            line_at = in_sub;
        else if (byte > sb && !is_iac)
            line_at = before_option;
        return byte >= se && !is_iac;
    }
    // A character's continuation bytes are 80h to BFh, after its first byte
    // of 80h or more.
    line_at = is_iac ? after_iac : byte & 0x80 ? in_character : in_text;
    return is_iac || (state == in_character && (byte & 0xc0) == 0x80);
}

void mirror(uint8_t byte) {
    char c = static_cast<char>(byte);
    plat_screen_write(&c, 1);
}

// Sends one byte on the line. The first send that finds the line gone (the
// caller hung up, or the port is the wrong one) is said on the local screen:
// else a dead line would look like a caller who says nothing.
void send(uint8_t byte) {
    if (!plat_com_send(com_assignment, byte) && !line_said) {
        line_said = 1;
        say(line_gone, com_assignment + 1);
    }
}

// The next input byte, as get_byte answers it. *key tells that it came from
// the keyboard; *no_key that it is no key at all: a byte of a telnet
// command, or the line feed or NUL that completes a carriage return taken
// from the line just before.
uint8_t take_byte(bool *key, bool *no_key) {
    *no_key = false;
    *key = plat_key_waiting() != 0;
    if (*key)
        return plat_read_key();
    if (local_mode)
        return 0;
    uint8_t byte = plat_com_receive(com_assignment);
    if (no_key_of_line(byte)) {
        *no_key = true;
        return byte;
    }
    *no_key = line_return && (byte == line_feed || byte == 0);
    line_return = byte == carriage_return ? 1 : 0;
    return byte;
}

// Throws away one waiting input byte: there is no type-ahead while sending.
void discard_waiting() {
    if (have_byte())
        get_byte();
}

// Sends a byte on the line and mirrors it as print_buffer does, but throws no
// input away: the echo of what is typed.
void echo(uint8_t byte) {
    if (byte != carriage_return && !local_mode) {
        if (byte == line_feed)
            send(carriage_return);
        send(byte);
    }
    mirror(byte);
}

void echo_text(const char *text) {
    for (const char *p = text; *p; ++p)
        echo(static_cast<uint8_t>(*p));
}

// The key decoder: the bytes that come in, made into keys. A cursor or
// function key sends an escape sequence: ESC [ parameters final byte, ESC [ [
// letter (the Linux console's F1-F5), ESC O letter, or ESC O parameters
// letter (a modified F1-F4). Such a sequence, an ESC alone and a sequence
// left unfinished are one special key each.
enum sequence_state {
    no_sequence,
    after_escape,
    after_csi,
    in_parameters,
    after_bracket,
    after_o,
    in_o_parameters
};

struct key_decoder {
    sequence_state state;
    int32_t end;  // by when the rest of the sequence must have come
};

enum key_kind {
    key_pending,  // a sequence goes on: no key yet
    key_special,  // a cursor or function key, or a sequence that ended unfinished
    key_byte,     // the byte is a key of its own
};

bool is_parameter(uint8_t byte) {
    return (byte >= '0' && byte <= '9') || byte == ';';
}

// The state after byte in a sequence; no_sequence once the key is complete,
// or, with *cut set, when byte cannot go on with it and is a byte of its own.
sequence_state go_on(sequence_state state, uint8_t byte, bool *cut) {
    *cut = false;
    switch (state) {
    case after_escape:
        if (byte == '[')
            return after_csi;
        if (byte == 'O')
            return after_o;
        break;
    case after_csi:
        if (byte == '[')
            return after_bracket;
        [[fallthrough]];
    case in_parameters:
        if (byte >= 0x20 && byte <= 0x3f)
            return in_parameters;
        if (byte >= 0x40 && byte <= 0x7e)
            return no_sequence;
        break;
    case after_bracket:
        if (is_letter(static_cast<char>(byte)))
            return no_sequence;
        break;
    case after_o:
    case in_o_parameters:
        if (is_parameter(byte))
            return in_o_parameters;
        if (is_letter(static_cast<char>(byte)))
            return no_sequence;
        break;
    case no_sequence:
        break;
    }
    *cut = true;
    return no_sequence;
}

// Feeds the decoder one input byte that came at second now. With *again set
// (key_special only), byte ended an unfinished sequence without being part
// of it: it is to be fed once more, as a byte of its own.
key_kind decode(key_decoder *decoder, uint8_t byte, int32_t now, bool *again) {
    *again = false;
    if (decoder->state == no_sequence) {
        if (byte != escape)
            return key_byte;
        decoder->state = after_escape;
        decoder->end = now + sequence_limit;
        return key_pending;
    }
    decoder->state = go_on(decoder->state, byte, again);
    return decoder->state == no_sequence ? key_special : key_pending;
}

// The decoder at second now with no byte come: a sequence whose rest is
// overdue ends as it stands, a special key.
key_kind decode_time(key_decoder *decoder, int32_t now) {
    if (decoder->state == no_sequence || now - decoder->end < 0)
        return key_pending;
    decoder->state = no_sequence;
    return key_special;
}

// What the line input does with a key.
enum key_action { ignore_key, ring_bell, erase_last, end_line, take_char };

}  // namespace

void link_reset() {
    line_return = 0;
    line_said = 0;
    line_at = in_text;
}

uint8_t have_byte() {
    if (plat_key_waiting())
        return 1;
    if (local_mode)
        return 0;
    return (plat_com_status(com_assignment) & plat_data_ready) ? 1 : 0;
}

uint8_t get_byte() {
    bool key, no_key;
    return take_byte(&key, &no_key);
}

namespace {

// One byte of print_buffer on the line: a line feed goes as carriage return
// and line feed, a carriage return not at all, and one waiting input byte is
// thrown away after each byte sent.
void send_on_line(uint8_t byte) {
    if (local_mode)
        return;
    if (byte != carriage_return) {
        if (byte == line_feed) {
            send(carriage_return);
            discard_waiting();
        }
        send(byte);
    }
    discard_waiting();
}

}  // namespace

// The local screen takes the whole text in one write, once the line has it.
void print_buffer(const char *message) {
    for (const char *p = message; *p; ++p)
        send_on_line(static_cast<uint8_t>(*p));
    plat_screen_write(message, text_length(message));
}

namespace {

// The action for a key of kind: for a byte key, byte, from the keyboard when
// key, with held characters in the line.
key_action act_on(key_kind kind, uint8_t byte, bool key, int16_t held, int16_t how_many,
                  bool printable_only) {
    // A key that the entry refuses rings the bell; an answer ignores it.
    const key_action refused = printable_only ? ring_bell : ignore_key;
    if (kind != key_byte)
        return kind == key_special ? refused : ignore_key;
    // At the DOS keyboard a cursor or function key is a zero and a second
    // code, both waiting at once.
    if (key && byte == 0 && plat_key_waiting()) {
        plat_read_key();
        return refused;
    }
    if (byte == 0)
        return ignore_key;
    if (byte == backspace || byte == del)
        return erase_last;
    if (byte == carriage_return)
        return end_line;
    if (byte < ' ' || byte > del)
        return refused;
    // A blank cannot begin the origin line: the lookup of a stored line
    // skips the white space after the separator.
    if (printable_only && byte == ' ' && held == 0)
        return ring_bell;
    return held + 1 == how_many ? ring_bell : take_char;
}

// Carries out action for the key code on the line in to_this, of *held
// characters; true when it ends the line.
bool carry_out(key_action action, uint8_t code, char *to_this, int16_t *held) {
    switch (action) {
    case ignore_key:
        break;
    case ring_bell:
        echo(bell);
        break;
    case erase_last:
        if (*held >= 1) {
            to_this[--*held] = '\0';
            echo_text(erase_echo);
        }
        break;
    case end_line:
        // Enter: the caller's terminal gets one line end, CR LF as the echo
        // of the line feed. The local screen gets two, this write and the
        // mirror of that echo's CR and LF, so that it shows an empty line
        // after each entry where the caller's shows none: the screen as
        // sysops know it, pinned by the tests byte for byte.
        plat_screen_write("\r\n", 2);
        echo(carriage_return);
        echo(line_feed);
        return true;
    case take_char:
        to_this[(*held)++] = static_cast<char>(code);
        to_this[*held] = '\0';
        echo(code);
        break;
    }
    return false;
}

}  // namespace

// A cursor or function key, an ESC alone and an unfinished sequence are one
// key each, as are control bytes and a multi-byte character: the entry
// rings the bell once, an answer ignores them. None of their bytes is
// echoed, so nothing typed can reach a terminal's or ANSI.SYS's controls.
// A carriage return that the line sends as CR LF or CR NUL is one Enter,
// however far apart the two bytes come; telnet's commands are no keys.
void input(char *to_this, int16_t how_many, bool printable_only) {
    int16_t b_count = 0;
    to_this[0] = '\0';
    key_decoder decoder = {no_sequence, 0};
    int32_t t_start = plat_seconds();
    for (;;) {
        int32_t t_end = plat_seconds();
        if (t_end - t_start > time_limit) {
            print_buffer(timed_out);
            log_replace(line_said ? "line gone" : "timed out");
            finish(exit_not_stored);
        }
        // Asked to end (the board ends the door, the window closed): the
        // answer never comes.
        int ending = plat_ending(local_mode != 0);
        if (ending > 0)
            fail(static_cast<uint8_t>(signal_exit + ending), ended_by, ending);
        if (ending < 0)
            fail(exit_not_stored, keyboard_gone);
        key_kind kind = decode_time(&decoder, t_end);
        uint8_t code = 0;
        bool key = false, again = false;
        if (kind == key_pending) {
            if (!have_byte()) {
                plat_idle(local_mode ? -1 : com_assignment);
                continue;
            }
            bool no_key;
            code = take_byte(&key, &no_key);
            if (no_key)
                continue;
            kind = decode(&decoder, code, t_end, &again);
        }
        for (;;) {
            if (carry_out(act_on(kind, code, key, b_count, how_many, printable_only), code, to_this,
                          &b_count))
                return;
            if (!again)
                break;
            kind = decode(&decoder, code, t_end, &again);
        }
    }
}

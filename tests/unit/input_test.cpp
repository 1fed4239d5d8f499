// Timed line input on the virtual clock: erase, bell, echo on line and
// screen, keys typed one by one and arriving together, cursor and function
// keys, telnet line ends, the 30-second limit, and waiting without spinning.
#include <string>

#include "board.h"

namespace {

const int returned = scripted::returned;

class line_input : public board {
protected:
    void SetUp() override {
        board::SetUp();
        com_assignment = 1;
    }

    // Runs input with the given capacity into a buffer that held junk.
    scripted::outcome read_line(int16_t capacity, bool printable_only = false) {
        text_copy(buffer_, sizeof buffer_, "junk junk junk");
        return scripted::call([=] { input(buffer_, capacity, printable_only); });
    }
    std::string got() const {
        return buffer_;
    }

private:
    char buffer_[101];
};

struct keys_case {
    const char *name;
    std::string typed;  // on the line
    int16_t capacity;
    bool printable_only;
    std::string value;
    std::string line;  // echoed on the line; the local screen shows it too
};

void PrintTo(const keys_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string esc = "\x1b";

const keys_case keys_cases[] = {
    {"carriage_return_first", "\r", 10, false, "", "\r\n"},
    {"erase_one", "pqr\b\r", 10, false, "pq", "pqr\b \b\r\n"},
    {"erase_two", "pqr\b\b\r", 10, false, "p", "pqr\b \b\b \b\r\n"},
    {"erase_then_type", "pqr\bs\r", 10, false, "pqs", "pqr\b \bs\r\n"},
    {"erase_on_empty_line", "\b\bab\r", 10, false, "ab", "ab\r\n"},
    {"delete_erases", "pqr\x7f\x7fs\r", 10, false, "ps", "pqr\b \b\b \bs\r\n"},
    {"delete_erases_at_entry", "pqr\x7fs\r", 61, true, "pqs", "pqr\b \bs\r\n"},
    {"delete_on_empty_line",
     "\x7f"
     "ab\r",
     10, false, "ab", "ab\r\n"},
    {"capacity_10_takes_nine", "abcdefghijk\r", 10, false, "abcdefghi", "abcdefghi\a\a\r\n"},
    {"erase_frees_a_place", "abcdefghij\bk\r", 10, false, "abcdefghk", "abcdefghi\a\b \bk\r\n"},
    {"capacity_1_takes_nothing", "ab\r", 1, false, "", "\a\a\r\n"},
    {"capacity_1_erase_does_nothing", "\b\r", 1, false, "", "\r\n"},
    {"capacity_61_takes_sixty", "0123456789012345678901234567890123456789012345678901234567890X\r", 61, false,
     "012345678901234567890123456789012345678901234567890123456789",
     "012345678901234567890123456789012345678901234567890123456789\a\a\r\n"},
    // An answer ignores control bytes (SO and SI would switch the character
    // set of the sysop's terminal); the line end is echoed as ever.
    {"control_bytes_ignored_at_an_answer",
     "a\n\t\x01\x0e\x0f\x0c\x07\x1a\x1f"
     "b\r",
     10, false, "ab", "ab\r\n"},
    {"zero_and_high_bytes_dropped", std::string("a\x80\xff", 3) + std::string(1, '\0') + "b\r", 10, false,
     "ab", "ab\r\n"},
    // At the entry prompt control bytes, keys and a leading blank ring the
    // bell instead.
    {"printable_only_rings_for_control_bytes", "a\n\t\x01\x1a b~\r", 61, true, "a b~", "a\a\a\a\a b~\r\n"},
    {"printable_only_still_erases", "ab\bc\r", 61, true, "ac", "ab\b \bc\r\n"},
    // A byte above 127 that no continuation byte follows (Latin-1, an 8-bit
    // control) rings once.
    {"printable_only_rings_for_high_bytes",
     "a\xe9"
     "b\x9b"
     "c\xa0"
     "d\r",
     61, true, "abcd", "a\ab\ac\ad\r\n"},
    // A multi-byte (UTF-8) character is one key: one bell at the entry.
    {"utf8_two_bytes_one_bell", "K\xc3\xb6ln\r", 61, true, "Kln", "K\aln\r\n"},
    {"utf8_three_and_four_bytes",
     "a\xe2\x82\xac"
     "b\xf0\x9f\x98\x80"
     "c\r",
     61, true, "abc", "a\ab\ac\r\n"},
    {"utf8_characters_in_a_row", "x\xc3\xa4\xc3\xb6\xe2\x82\xacy\r", 61, true, "xy", "x\a\a\ay\r\n"},
    {"utf8_continuations_alone_ring_once", "a\x80\x9b\xa0z\r", 61, true, "az", "a\az\r\n"},
    {"utf8_at_an_answer", "y\xc3\xa9s\r", 10, false, "ys", "ys\r\n"},
    {"utf8_lead_then_plain_byte", "a\xc3z\r", 61, true, "az", "a\az\r\n"},
    // Telnet's commands from a line that passes a socket's bytes raw: no
    // text, no bell, no echo.
    {"telnet_two_byte_commands",
     "a\xff\xf1"
     "b\xff\xf9"
     "c\xff\xf0\r",
     61, true, "abc", "abc\r\n"},
    {"telnet_option_talk", "He\xff\xfb\x1fll\xff\xfd\x18o\xff\xfc\x01\xff\xfe\x03!\r", 61, true, "Hello!",
     "Hello!\r\n"},
    {"telnet_option_of_a_letter", "a\xff\xfdPb\r", 10, false, "ab", "ab\r\n"},
    // NAWS 80x24 and TTYPE IS XTERM, typed during the entry.
    {"telnet_subnegotiation",
     std::string("Hello \xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 15) +
         std::string("\xff\xfa\x18\x00XTERM\xff\xf0", 11) + "world\r",
     61, true, "Hello world", "Hello world\r\n"},
    {"telnet_iac_iac_inside_subnegotiation",
     "a\xff\xfa\x18\xff\xffXY\xff\xf0"
     "b\r",
     61, true, "ab", "ab\r\n"},
    {"telnet_subnegotiation_carriage_return",
     "a\xff\xfa\x18\rb\xff\xf0"
     "c\r",
     61, true, "ac", "ac\r\n"},
    // IAC IAC is the byte 255: a byte above 127, refused.
    {"telnet_iac_iac_is_a_byte",
     "a\xff\xff"
     "b\r",
     61, true, "ab", "a\ab\r\n"},
    {"telnet_iac_before_no_command",
     "a\xff"
     "b\xff\r",
     61, true, "ab", "ab\r\n"},
    {"telnet_iac_iac_at_an_answer",
     "a\xff\xff"
     "b\r",
     10, false, "ab", "ab\r\n"},
    {"printable_only_full_buffer", "abc\r", 3, true, "ab", "ab\a\r\n"},
    {"leading_blanks_refused", "  a b \r", 61, true, "a b ", "\a\aa b \r\n"},
    {"blank_refused_after_erasing_all", "a\b b\r", 61, true, "b", "a\b \b\ab\r\n"},
    {"ten_blanks_give_nothing", "          \r", 61, true, "", "\a\a\a\a\a\a\a\a\a\a\r\n"},
    {"answer_may_begin_with_a_blank", " y\r", 10, false, " y", " y\r\n"},
    // Cursor and function keys: one key each, never text, never echoed.
    {"cursor_keys_in_a_line", "ab" + esc + "[D" + esc + "[3~c" + esc + "OA\r", 61, true, "abc",
     "ab\a\ac\a\r\n"},
    {"cursor_keys_at_an_answer", esc + "[Dy" + esc + "[3~" + esc + "OA\r", 10, false, "y", "y\r\n"},
    {"clear_screen_at_an_answer", "n" + esc + "[2J" + esc + "[8m" + esc + "[65;66p\r", 10, false, "n",
     "n\r\n"},
    {"parameters_and_intermediates", "a" + esc + "[1;5C" + esc + "[?25 qb\r", 61, true, "ab", "a\a\ab\r\n"},
    {"function_key_ss3", "a" + esc + "OPb\r", 10, false, "ab", "ab\r\n"},
    {"escape_then_plain_byte_at_entry", "a" + esc + "xb\r", 61, true, "axb", "a\axb\r\n"},
    {"escape_then_plain_byte_at_an_answer", "a" + esc + "xb\r", 10, false, "axb", "axb\r\n"},
    {"escape_then_carriage_return", "ab" + esc + "\r", 61, true, "ab", "ab\a\r\n"},
    {"unfinished_sequence_then_carriage_return", "ab" + esc + "[1\r", 61, true, "ab", "ab\a\r\n"},
    {"unfinished_ss3_then_erase", "ab" + esc + "O\b\r", 61, true, "a", "ab\a\b \b\r\n"},
    {"two_escapes_then_a_key", "a" + esc + esc + "[Ab\r", 61, true, "ab", "a\a\ab\r\n"},
    {"key_when_full", "ab" + esc + "[D\r", 3, true, "ab", "ab\a\r\n"},
    // The Linux console's F1-F5, and F1 with Shift or Ctrl as ESC O sends it.
    {"linux_console_function_keys", "a" + esc + "[[A" + esc + "[[Eb\r", 61, true, "ab", "a\a\ab\r\n"},
    {"linux_console_function_keys_at_an_answer", "a" + esc + "[[A" + esc + "[[Eb\r", 10, false, "ab",
     "ab\r\n"},
    {"modified_ss3_keys", "a" + esc + "O2P" + esc + "O1;5Pb\r", 61, true, "ab", "a\a\ab\r\n"},
    {"modified_ss3_keys_at_an_answer", "a" + esc + "O2P" + esc + "O1;5Pb\r", 10, false, "ab", "ab\r\n"},
    {"double_bracket_then_no_letter", "a" + esc + "[[1b\r", 61, true, "a1b", "a\a1b\r\n"},
    {"ss3_parameters_then_no_letter", "a" + esc + "O1;~b\r", 61, true, "a~b", "a\a~b\r\n"},
};

// Each case is typed a tenth of a second a key and, again, arrives whole in
// one burst: both give the same line and the same bytes.
class keys : public line_input, public testing::WithParamInterface<keys_case> {
protected:
    void check(bool burst) {
        const keys_case &c = GetParam();
        if (burst)
            scripted::line(1.0, c.typed);
        else
            scripted::type(1.0, c.typed);
        scripted::outcome out = read_line(c.capacity, c.printable_only);
        EXPECT_EQ(out.code, returned);
        EXPECT_EQ(got(), c.value);
        EXPECT_EQ(out.line, c.line);
        // The local screen shows what the line got, and after Enter one
        // line end more.
        EXPECT_EQ(out.screen, c.line + "\r\n");
        EXPECT_EQ(scripted::line_left(), 0u);
    }
};

TEST_P(keys, typed_one_by_one) {
    check(false);
}

TEST_P(keys, arriving_together) {
    check(true);
}

INSTANTIATE_TEST_SUITE_P(timed_input, keys, testing::ValuesIn(keys_cases), case_name<keys_case>);

// The DOS keyboard gives a cursor or function key as a zero and a second
// code, both waiting at once.
TEST_F(line_input, local_cursor_and_function_keys_are_one_key) {
    // Left arrow, PgDn, F1, Delete, Shift-F1: K, Q, ;, S, T as second codes.
    const std::string keys = std::string("a\0K\0Q", 5) + std::string("\0;b\0S\0T", 7);
    scripted::key(1.0, keys);
    scripted::key(2.0, "\r");
    scripted::outcome out = read_line(10);
    EXPECT_EQ(got(), "ab");
    EXPECT_EQ(out.line, "ab\r\n");

    scripted::reset();
    scripted::key(1.0, keys);
    scripted::key(2.0, "\r");
    out = read_line(61, true);
    EXPECT_EQ(got(), "ab");
    EXPECT_EQ(out.line, "a\a\a\ab\a\a\r\n");
}

TEST_F(line_input, local_zero_alone_is_dropped) {
    scripted::key(1.0, std::string("a\0", 2));
    scripted::key(2.0, "b\r");
    read_line(10);
    EXPECT_EQ(got(), "ab");
}

TEST_F(line_input, keyboard_and_line_both_type) {
    scripted::type_keys(1.0, "ab");
    scripted::type(2.0, "cd\r");
    read_line(10);
    EXPECT_EQ(got(), "abcd");
}

TEST_F(line_input, line_ended_at_25_seconds_returns) {
    scripted::type(20.0, "late");
    scripted::line(25.0, "\r");
    EXPECT_EQ(read_line(10).code, returned);
    EXPECT_EQ(got(), "late");
}

TEST_F(line_input, carriage_return_just_within_the_limit) {
    scripted::line(30.9, "\r");
    EXPECT_EQ(read_line(10).code, returned);
}

TEST_F(line_input, limit_passes_while_typing) {
    // One key a second from second 1 on: the keys of seconds 1 to 30 are
    // taken, then the limit passes and the carriage return is too late.
    std::string keys = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
    scripted::type(1.0, keys, 1.0);
    scripted::line(36.5, "\r");
    scripted::outcome out = read_line(61);
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.line, "abcdefghijklmnopqrstuvwxyzABCD\r\n!!! Keyboard Timed out !!!\r\n");
    EXPECT_EQ(out.screen, "abcdefghijklmnopqrstuvwxyzABCD\n!!! Keyboard Timed out !!!\n");
    EXPECT_EQ(scripted::now_ms(), 31000);
}

TEST_F(line_input, limit_counts_from_the_start_of_the_call) {
    scripted::set_now_ms(100500);
    scripted::line(131.5, "\r");
    scripted::outcome out = read_line(10);
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.line, "\r\n!!! Keyboard Timed out !!!\r\n");
}

TEST_F(line_input, silent_caller_times_out) {
    scripted::outcome out = read_line(10);
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.screen, "\n!!! Keyboard Timed out !!!\n");
}

TEST_F(line_input, what_follows_the_carriage_return_stays_waiting) {
    scripted::line(1.0, "x\r1234");
    read_line(10);
    EXPECT_EQ(got(), "x");
    EXPECT_EQ(scripted::line_left(), 4u);
}

// The rest of an escape sequence may come up to the clock's second whole
// second after its ESC; later, the ESC counts alone and the rest is text.
struct late_case {
    const char *name;
    double escape_at;
    double rest_at;
    std::string value;
    std::string line;  // echoed on the line; the local screen shows it too
};

void PrintTo(const late_case &c, std::ostream *os) {
    *os << c.name;
}

const late_case late_cases[] = {
    {"rest_within_the_second_after", 1.95, 2.9, "ab", "a\ab\r\n"},
    {"rest_two_seconds_on", 1.0, 3.1, "a[Db", "a\a[Db\r\n"},
};

class late_rest : public line_input, public testing::WithParamInterface<late_case> {};

TEST_P(late_rest, of_a_sequence) {
    const late_case &c = GetParam();
    scripted::line(1.0, "a");
    scripted::line(c.escape_at, "\x1b");
    scripted::line(c.rest_at, "[Db\r");
    scripted::outcome out = read_line(61, true);
    EXPECT_EQ(got(), c.value);
    EXPECT_EQ(out.line, c.line);
}

INSTANTIATE_TEST_SUITE_P(timed_input, late_rest, testing::ValuesIn(late_cases), case_name<late_case>);

TEST_F(line_input, lone_escape_is_refused_without_waiting_for_more) {
    // Nothing follows the ESC: its bell comes within two seconds, and the
    // line goes on as usual.
    scripted::line(1.0, "a\x1b");
    scripted::line(6.0, "b\r");
    scripted::outcome out = read_line(61, true);
    EXPECT_EQ(got(), "ab");
    EXPECT_EQ(out.line, "a\ab\r\n");
    EXPECT_LT(scripted::line_sent().find('\a'), scripted::line_sent().find('b'));
}

TEST_F(line_input, open_sequence_does_not_hold_off_the_limit) {
    scripted::line(29.5, "a\x1b[12");
    scripted::outcome out = read_line(61, true);
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(scripted::now_ms(), 31000);
    EXPECT_EQ(out.line, "a\r\n!!! Keyboard Timed out !!!\r\n");
}

// A telnet Enter is CR LF or CR NUL: its second byte never starts the next
// line, whenever it arrives. Two lines are read one after the other.
struct enter_case {
    const char *name;
    std::string first;   // at second 1
    std::string second;  // at second 2, after the first line has ended
    std::string lines[2];
};

void PrintTo(const enter_case &c, std::ostream *os) {
    *os << c.name;
}

const enter_case enter_cases[] = {
    {"cr_lf_together", "ab\r\ncd\r", "", {"ab", "cd"}},
    {"cr_nul_together", std::string("ab\r\0cd\r", 7), "", {"ab", "cd"}},
    {"line_feed_comes_later", "ab\r", "\ncd\r", {"ab", "cd"}},
    {"nul_comes_later", "ab\r", std::string("\0cd\r", 4), {"ab", "cd"}},
    {"bare_carriage_returns", "ab\r\r", "", {"ab", ""}},
    {"second_line_feed_is_ignored", "ab\r\n\ncd\r", "", {"ab", "cd"}},
    {"line_feed_not_after_cr_is_ignored", "a\nb\rc\r", "", {"ab", "c"}},
};

class enter : public line_input, public testing::WithParamInterface<enter_case> {};

TEST_P(enter, ends_one_line) {
    const enter_case &c = GetParam();
    scripted::line(1.0, c.first);
    if (!c.second.empty())
        scripted::line(2.0, c.second);
    char first[10], second[10];
    scripted::outcome out = scripted::call([&] {
        input(first, sizeof first);
        input(second, sizeof second);
    });
    EXPECT_EQ(out.code, returned);
    EXPECT_EQ(std::string(first), c.lines[0]);
    EXPECT_EQ(std::string(second), c.lines[1]);
    EXPECT_EQ(scripted::line_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(timed_input, enter, testing::ValuesIn(enter_cases), case_name<enter_case>);

TEST_F(line_input, cursor_key_after_a_local_enter) {
    // The rule is the line's: after Enter at the keyboard a zero is the first
    // code of a key, whose second code is no letter.
    scripted::key(1.0, std::string("ab\r\0Kc\r", 7));
    char first[10], second[10];
    scripted::call([&] {
        input(first, sizeof first);
        input(second, sizeof second);
    });
    EXPECT_EQ(std::string(second), "c");
}

TEST_F(line_input, waits_without_spinning) {
    // Ten silent seconds, then a carriage return: the loop gives the
    // processor back on every pass, so it makes a few passes a second.
    scripted::line(10.0, "\r");
    EXPECT_EQ(read_line(10).code, returned);
    EXPECT_LE(scripted::clock_reads(), 30);
    EXPECT_GE(scripted::idles().size(), 10u);
    for (int port : scripted::idles()) {
        EXPECT_EQ(port, 1);
    }
}

TEST_F(line_input, local_call_waits_for_the_keyboard) {
    local_mode = 1;
    scripted::key(5.0, "\r");
    EXPECT_EQ(read_line(10).code, returned);
    ASSERT_FALSE(scripted::idles().empty());
    for (int port : scripted::idles()) {
        EXPECT_EQ(port, -1);
    }
}

}  // namespace

// Timed line input on the virtual clock: erase, bell, echo on line and
// screen, the 30-second limit, input lost while echoing, and waiting without
// spinning.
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
    std::string typed;  // on the line, a tenth of a second apart
    int16_t capacity;
    bool printable_only;
    std::string value;
    std::string line;
    std::string screen;
};

void PrintTo(const keys_case &c, std::ostream *os) {
    *os << c.name;
}

const keys_case keys_cases[] = {
    {"carriage_return_first", "\r", 10, false, "", "\r\n", "\r\n\r\n"},
    {"erase_one", "pqr\b\r", 10, false, "pq", "pqr\b \b\r\n", "pqr\b \b\r\n\r\n"},
    {"erase_two", "pqr\b\b\r", 10, false, "p", "pqr\b \b\b \b\r\n", "pqr\b \b\b \b\r\n\r\n"},
    {"erase_then_type", "pqr\bs\r", 10, false, "pqs", "pqr\b \bs\r\n", "pqr\b \bs\r\n\r\n"},
    {"erase_on_empty_line", "\b\bab\r", 10, false, "ab", "ab\r\n", "ab\r\n\r\n"},
    {"capacity_10_takes_nine", "abcdefghijk\r", 10, false, "abcdefghi", "abcdefghi\a\a\r\n",
     "abcdefghi\a\a\r\n\r\n"},
    {"erase_frees_a_place", "abcdefghij\bk\r", 10, false, "abcdefghk", "abcdefghi\a\b \bk\r\n",
     "abcdefghi\a\b \bk\r\n\r\n"},
    {"capacity_1_takes_nothing", "ab\r", 1, false, "", "\a\a\r\n", "\a\a\r\n\r\n"},
    {"capacity_1_erase_does_nothing", "\b\r", 1, false, "", "\r\n", "\r\n\r\n"},
    {"capacity_61_takes_sixty", "0123456789012345678901234567890123456789012345678901234567890X\r", 61, false,
     "012345678901234567890123456789012345678901234567890123456789",
     "012345678901234567890123456789012345678901234567890123456789\a\a\r\n",
     "012345678901234567890123456789012345678901234567890123456789\a\a\r\n\r\n"},
    {"control_bytes_are_ordinary", "a\n\t\x1b\x7f\r", 10, false, "a\n\t\x1b\x7f", "a\r\n\t\x1b\x7f\r\n",
     "a\n\t\x1b\x7f\r\n\r\n"},
    {"zero_and_high_bytes_dropped", std::string("a\x80\xff", 3) + std::string(1, '\0') + "b\r", 10, false,
     "ab", "ab\r\n", "ab\r\n\r\n"},
    // At the entry prompt control bytes and 127 ring the bell instead.
    {"printable_only_rings_for_control_bytes", "a\n\t\x1b\x7f\x01\x1a b~\r", 61, true, "a b~",
     "a\a\a\a\a\a\a b~\r\n", "a\a\a\a\a\a\a b~\r\n\r\n"},
    {"printable_only_still_erases", "ab\bc\r", 61, true, "ac", "ab\b \bc\r\n", "ab\b \bc\r\n\r\n"},
    {"printable_only_keeps_high_bytes_out", "a\xe9z\r", 61, true, "az", "az\r\n", "az\r\n\r\n"},
    {"printable_only_full_buffer", "abc\r", 3, true, "ab", "ab\a\r\n", "ab\a\r\n\r\n"},
};

class keys : public line_input, public testing::WithParamInterface<keys_case> {};

TEST_P(keys, give_line) {
    const keys_case &c = GetParam();
    scripted::type(1.0, c.typed);
    scripted::outcome out = read_line(c.capacity, c.printable_only);
    EXPECT_EQ(out.code, returned);
    EXPECT_EQ(got(), c.value);
    EXPECT_EQ(out.line, c.line);
    EXPECT_EQ(out.screen, c.screen);
}

INSTANTIATE_TEST_SUITE_P(timed_input, keys, testing::ValuesIn(keys_cases), case_name<keys_case>);

TEST_F(line_input, local_cursor_key_enters_its_second_code) {
    scripted::type_keys(1.0, std::string("a\0Kb\r", 5));
    scripted::outcome out = read_line(10);
    EXPECT_EQ(got(), "aKb");
    EXPECT_EQ(out.line, "aKb\r\n");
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

TEST_F(line_input, input_waiting_during_echo_is_lost) {
    // "ab" arrive together: the echo of a takes b away.
    scripted::line(1.0, "ab");
    scripted::type(2.0, "c\r");
    scripted::outcome out = read_line(10);
    EXPECT_EQ(got(), "ac");
    EXPECT_EQ(out.line, "ac\r\n");
}

TEST_F(line_input, erase_echo_swallows_three) {
    scripted::type(1.0, "abc");
    scripted::line(2.0, "\bxyzw");
    scripted::line(3.0, "\r");
    scripted::outcome out = read_line(10);
    EXPECT_EQ(got(), "abw");
    EXPECT_EQ(out.line, "abc\b \bw\r\n");
}

TEST_F(line_input, carriage_return_echo_swallows_what_waits) {
    // The carriage return's own echo (CR, then CR LF) throws away three.
    scripted::line(1.0, "x");
    scripted::line(2.0, "\r1234");
    read_line(10);
    EXPECT_EQ(got(), "x");
    EXPECT_EQ(scripted::line_left(), 1u);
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

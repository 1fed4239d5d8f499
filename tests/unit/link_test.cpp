// The caller link: what reaches the line and the screen for each byte sent,
// the waiting input that sending throws away, the keyboard before the line,
// a local call that never touches a port, and a line found dead.
#include <string>

#include "board.h"

namespace {

class link : public board {
protected:
    void SetUp() override {
        board::SetUp();
        com_assignment = 1;
    }
};

struct send_case {
    const char *name;
    std::string text;    // sent through print_buffer
    std::string line;    // on the line
    std::string screen;  // on the local screen
    size_t discarded;    // of 5 line bytes waiting
};

void PrintTo(const send_case &c, std::ostream *os) {
    *os << c.name;
}

const send_case send_cases[] = {
    {"carriage_return_stays_off_the_line", "\r", "", "\r", 1},
    {"line_feed_goes_as_cr_lf", "\n", "\r\n", "\n", 2},
    {"text_with_line_end", "ab\n", "ab\r\n", "ab\n", 4},
    {"empty_text_sends_nothing", "", "", "", 0},
    {"carriage_return_inside_text", "a\rb", "ab", "a\rb", 3},
    {"bell", "\a", "\a", "\a", 1},
};

class sending : public link, public testing::WithParamInterface<send_case> {};

TEST_P(sending, text) {
    const send_case &c = GetParam();
    scripted::line(0, "12345");
    scripted::outcome out = scripted::call([&] { print_buffer(c.text.c_str()); });
    EXPECT_EQ(out.line, c.line);
    EXPECT_EQ(out.screen, c.screen);
    EXPECT_EQ(scripted::line_left(), 5 - c.discarded);
}

INSTANTIATE_TEST_SUITE_P(caller_link, sending, testing::ValuesIn(send_cases), case_name<send_case>);

TEST_F(link, uses_the_port_of_the_call) {
    com_assignment = 4;
    scripted::line(0, "x");
    scripted::call([] {
        have_byte();
        get_byte();
        print_buffer("a");
    });
    EXPECT_EQ(scripted::ports_used(), std::vector<int>{4});
}

TEST_F(link, key_comes_before_line_byte) {
    scripted::line(0, "l");
    scripted::key(0, "k");
    uint8_t first = 0, second = 0, third = 1;
    scripted::call([&] {
        first = get_byte();
        second = get_byte();
        third = have_byte();
    });
    EXPECT_EQ(first, 'k');
    EXPECT_EQ(second, 'l');
    EXPECT_EQ(third, 0);
}

TEST_F(link, sending_discards_a_waiting_key_first) {
    scripted::line(0, "l");
    scripted::key(0, "k");
    scripted::call([] { print_buffer("a"); });
    EXPECT_EQ(scripted::keys_left(), 0u);
    EXPECT_EQ(scripted::line_left(), 1u);
}

TEST_F(link, input_not_yet_arrived_is_not_waiting) {
    scripted::line(2.5, "x");
    uint8_t before = 1, after = 0;
    scripted::call([&] {
        before = have_byte();
        print_buffer("a");
        scripted::set_now_ms(2500);
        after = have_byte();
    });
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(scripted::line_left(), 1u);
}

TEST_F(link, local_call_uses_keyboard_and_screen_alone) {
    local_mode = 1;
    scripted::line(0, "l");
    scripted::key(0, "k");
    uint8_t waiting = 0, byte = 0, after = 1, none = 1;
    scripted::call([&] {
        print_buffer("ab\n");
        waiting = have_byte();
        byte = get_byte();
        after = have_byte();
        none = get_byte();
    });
    EXPECT_EQ(scripted::line_sent(), "");
    EXPECT_EQ(scripted::screen(), "ab\n");
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(byte, 'k');  // not discarded by sending
    EXPECT_EQ(after, 0);   // the line byte is never seen
    EXPECT_EQ(none, 0);
    EXPECT_TRUE(scripted::ports_used().empty());
    EXPECT_EQ(scripted::line_left(), 1u);
}

// The first send that fails is said on the local screen, once; the rest of
// the text still reaches the screen.
TEST_F(link, dead_line_is_said_once) {
    struct {
        const char *name;
        long takes;  // bytes the line takes before it is gone
        const char *line;
    } cases[] = {
        {"gone_from_the_start", 0, ""},
        {"gone_within_a_text", 3, "ab\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        reset_state();
        com_assignment = 1;
        scripted::line_dies(c.takes);
        scripted::outcome out = scripted::call([] {
            print_buffer("ab\ncd\n");
            print_buffer("e");
            print_buffer("f\n");
        });
        EXPECT_EQ(out.line, c.line);
        EXPECT_EQ(out.screen, "\nThe caller's line is gone (COM2).\nab\ncd\nef\n");
    }
}

// A caller who hangs up at a question: the time-out comes as before, and the
// log says why nobody answered.
TEST_F(link, dead_line_is_logged_at_the_time_out) {
    usual_board();
    put("VELMAR.CFG", "default Greetings from the night owls\npath .\nsecurity 20\nlog VELMAR.LOG\n");
    put("DORINFO1.DEF", door("COM3", "JOHN", "SMITH", "50"));
    // The banner goes out; the first question does not, and the caller's
    // answer never comes.
    scripted::line_dies(static_cast<long>(std::string("\r\n\r\nVelmar Version 1.0. \r\n").size()));
    scripted::type(1.0, "Y\r");
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.line, "\r\n\r\nVelmar Version 1.0. \r\n");
    size_t said = out.screen.find("\nThe caller's line is gone (COM3).\n");
    EXPECT_NE(said, std::string::npos);
    EXPECT_EQ(out.screen.find("\nThe caller's line is gone", said + 1), std::string::npos);
    EXPECT_NE(out.screen.find("!!! Keyboard Timed out !!!"), std::string::npos);
    std::string log = get("VELMAR.LOG");
    EXPECT_NE(log.find(" | update | JOHN SMITH | line gone | exit 11\r\n"), std::string::npos) << log;
}

}  // namespace

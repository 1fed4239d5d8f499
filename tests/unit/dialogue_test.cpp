// The origin dialogue, run whole in the update mode: every path through the
// questions, with and without a stored line, ending with the kept line in
// VELMAR.DAT and in every used folder of MESSAGES.RA.
#include <string>
#include <vector>

#include "board.h"

namespace {

// Plays a caller's answers into a complete run of the program and judges it by the text on the
// line and the screen and by the two files left behind. The fixture prepares the board, answer
// puts the typing on a simulated clock, and scripted::run then carries it out, so input must be
// scheduled before the run. The table of paths goes through one shared check, and the tests after
// it cover exact wording, the local keyboard, time limits and a store that fails.
const char stored_data[] = "ANN ADAMS   Hers\r\nJOHN SMITH   My own line\r\n";
const char other_data[] = "ANN ADAMS   Hers\r\n";
const char default_line[] = "Greetings from the night owls";

class dialogue : public board {
protected:
    void SetUp() override {
        board::SetUp();
        usual_board();
    }
    // Each answer typed on the line a tenth of a second a key, ended by a
    // carriage return, a second after the one before; with burst, each answer
    // and its carriage return arrive together.
    static void answer(const std::vector<std::string> &answers, bool burst = false) {
        // Seconds on the scripted clock. In bursts the answers fall at 1.0, 2.0, 3.0 and so on;
        // otherwise type hands back the time from which the next pause is counted.
        double at = 1.0;
        for (const std::string &text : answers) {
            if (burst)
                scripted::line(at, text + "\r");
            else
                at = scripted::type(at, text + "\r");
            // The pause lets the next question appear first. Input already waiting when a question
            // is written is thrown away, so without the pause the following answers would be lost.
            at += 1.0;
        }
    }
    static int count(const std::string &text, const std::string &part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    // Checks that every used folder carries origin and returns how many do.
    static int folders_with(const std::string &origin) {
        // The file is a row of records of 128 bytes. In the third, at 256, the length of the
        // origin line stands at 322 and its text starts at 323.
        std::string file = get("MESSAGES.RA");
        int used = 0;
        for (size_t at = 0; at + 128 <= file.size(); at += 128) {
            // A first byte of 0 marks a folder that is not in use; its origin is neither checked
            // nor counted.
            if (file[at] == 0)
                continue;
            ++used;
            // The length goes through uint8_t because char may be signed: a byte over 127 would
            // turn negative and then into a huge count.
            EXPECT_EQ(file.substr(at + 67, static_cast<uint8_t>(file[at + 66])), origin) << at / 128;
        }
        // The count has to be compared as well, since a file without used folders would pass the
        // loop with nothing checked.
        return used;
    }
};

// Six groups of ten make exactly 60 characters, the upper limit. The last one is a blank, so the
// text comes back whole only if a closing blank is kept.
const std::string sixty = "123456789 123456789 123456789 123456789 123456789 123456789 ";

// One way through the dialogue: the file it starts from, the answers, and how often the prompts
// and bells must then appear on the line.
struct path_case {
    const char *name;
    bool stored;
    std::vector<std::string> answers;
    std::string kept;  // empty when nothing is stored
    int openings;
    int entries;
    int confirmations;
    int bells;
};

// googletest finds this through the namespace of its argument and prints the case's name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const path_case &c, std::ostream *os) {
    *os << c.name;
}

// The first character of an answer decides: Yep counts as y, while a blank ahead of the y brings
// the question again. Of 61 characters typed at the entry, 60 are taken and the X rings once. In
// try_again_then_keep the T leads back to the entry, hence one opening, two entries and two
// confirmations. Ten blanks ring ten times, as none is taken at the start of a line, and leave an
// entry too short to confirm.
const path_case path_cases[] = {
    {"no", false, {"N"}, "", 1, 0, 0, 0},
    {"no_lower_case_with_stored_line", true, {"n"}, "", 1, 0, 0, 0},
    {"no_word", false, {"No"}, "", 1, 0, 0, 0},
    {"other_answer_asks_again", true, {"maybe", "N"}, "", 2, 0, 0, 0},
    {"empty_answer_asks_again", false, {"", "n"}, "", 2, 0, 0, 0},
    {"blank_then_y_asks_again", false, {" y", "y", "0123456789", "K"}, "0123456789", 2, 1, 1, 0},
    {"yes_and_exactly_10", false, {"yes", "0123456789", "K"}, "0123456789", 1, 1, 1, 0},
    {"yep_and_exactly_60_lower_k", true, {"Yep", sixty, "k"}, sixty, 1, 1, 1, 0},
    {"61st_character_rings", false, {"Y", sixty + "X", "K"}, sixty, 1, 1, 1, 1},
    {"nine_characters_end_silently", true, {"Y", "123456789"}, "", 1, 1, 0, 0},
    {"empty_entry_ends", false, {"Y", ""}, "", 1, 1, 0, 0},
    {"try_again_then_keep",
     false,
     {"Y", "First try line", "T", "Second try line", "K"},
     "Second try line",
     1,
     2,
     2,
     0},
    {"try_again_then_too_short", true, {"Y", "First try line", "t", "short"}, "", 1, 2, 1, 0},
    {"quit", true, {"Y", "Line to drop now", "Q"}, "", 1, 1, 1, 0},
    {"quit_lower_case", false, {"Y", "Line to drop now", "q"}, "", 1, 1, 1, 0},
    {"other_confirmation_asks_again",
     false,
     {"Y", "Some line here", "x", "", " k", "K"},
     "Some line here",
     1,
     1,
     4,
     0},
    {"ten_blanks_ring_and_end", false, {"Y", "          "}, "", 1, 1, 0, 10},
    {"leading_blanks_refused_trailing_kept", true, {"y", "  spaced out  ", "K"}, "spaced out  ", 1, 1, 1, 2},
    {"inner_blanks_kept", false, {"y", "a  b  c  d  e", "K"}, "a  b  c  d  e", 1, 1, 1, 0},
    {"control_bytes_ring_at_entry", false, {"Y", "Tab\there\x1a line", "K"}, "Tabhere line", 1, 1, 1, 2},
    {"answer_of_nine_characters", false, {"YYYYYYYYYX", "0123456789", "K"}, "0123456789", 1, 1, 1, 1},
};

class paths : public dialogue, public testing::WithParamInterface<path_case> {
protected:
    void check(bool burst);
};

TEST_P(paths, typed_one_by_one) {
    check(false);
}

TEST_P(paths, each_answer_in_one_burst) {
    check(true);
}

void paths::check(bool burst) {
    const path_case &c = GetParam();
    const std::string before = c.stored ? stored_data : other_data;
    put("VELMAR.DAT", before);
    answer(c.answers, burst);
    scripted::outcome out = scripted::run({"update"});
    ASSERT_EQ(out.code, 0) << out.screen;
    EXPECT_EQ(scripted::line_left(), 0u);

    // These words are part of both forms of the opening question. The full text of the fitting
    // form is counted next, and equal counts mean that the other form never appeared.
    EXPECT_EQ(count(out.line, "Would you like to "), c.openings);
    if (c.stored) {
        EXPECT_EQ(
            count(out.line,
                  "\r\n\r\nYour origin line is:\r\n   'My own line'\r\n\r\nWould you like to change it? "),
            c.openings);
    } else {
        EXPECT_EQ(count(out.line, "\r\n\r\nYou have no origin line.\r\n\r\nWould you like to create one? "),
                  c.openings);
    }
    EXPECT_EQ(count(out.line,
                    "\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"),
              c.entries);
    EXPECT_EQ(count(out.line, "\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: "), c.confirmations);
    EXPECT_EQ(count(out.line, "\a"), c.bells);

    // Leaving without a new line is no failure: the folders are still set, with the stored line or
    // the default.
    if (c.kept.empty()) {
        EXPECT_EQ(get("VELMAR.DAT"), before);
        EXPECT_EQ(folders_with(c.stored ? "My own line" : default_line), 199);
    } else {
        EXPECT_NE(out.line.find("\r\n\r\nI have '" + c.kept + "'\r\n"), std::string::npos);
        // Both starting files lead to the same text, as John's record is either replaced at the
        // end of the file or added there.
        EXPECT_EQ(get("VELMAR.DAT"), "ANN ADAMS   Hers\r\nJOHN SMITH   " + c.kept + "\r\n");
        EXPECT_EQ(folders_with(c.kept), 199);
    }
    EXPECT_FALSE(exists("VL557755.TMP"));
    const std::string tail = "\r\nSetting origins...\r\nOrigin line changed in 199 folders\r\n";
    // The subtraction below is unsigned: output shorter than the tail would wrap to a huge
    // position and make substr throw.
    ASSERT_GE(out.line.size(), tail.size());
    EXPECT_EQ(out.line.substr(out.line.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(dialogue, paths, testing::ValuesIn(path_cases), case_name<path_case>);

TEST_F(dialogue, new_caller_creates_a_line_word_for_word) {
    answer({"Y", "Night owl forever", "K"});
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.line,
              "\r\n\r\nVelmar Version 1.0. \r\n"
              "\r\n\r\nYou have no origin line.\r\n\r\n"
              "Would you like to create one? Y\r\n"
              "\r\n\r\nEnter new origin line:\r\n"
              "Must be from 10 to 60 characters in length:\r\n"
              "   :Night owl forever\r\n"
              "\r\n\r\nI have 'Night owl forever'\r\n"
              "\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: K\r\n"
              "\r\nSetting origins...\r\n"
              "Origin line changed in 199 folders\r\n");
    // The screen also shows the user and the origin in force, which the line does not. A typed
    // answer is followed here by two carriage return and line feed pairs where the line gets one.
    EXPECT_EQ(out.screen,
              "User: 'JOHN SMITH'\n"
              "Origin: DEFAULT\n"
              "\n\nVelmar Version 1.0. \n"
              "\n\nYou have no origin line.\n\n"
              "Would you like to create one? Y\r\n\r\n"
              "\n\nEnter new origin line:\n"
              "Must be from 10 to 60 characters in length:\n"
              "   :Night owl forever\r\n\r\n"
              "\n\nI have 'Night owl forever'\n"
              "\n\nShould I (K)eep, (T)ry again, (Q)uit: K\r\n\r\n"
              "\nSetting origins...\n"
              "Origin line changed in 199 folders\n");
    EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   Night owl forever\r\n");
    EXPECT_EQ(folders_with("Night owl forever"), 199);

    // The next run finds it.
    scripted::reset();
    // Records are counted from 0, so the sole one shows as 0, where the first run said DEFAULT.
    EXPECT_EQ(scripted::run({"apply"}).screen,
              "User: 'JOHN SMITH'\nOrigin: 0 'Night owl forever'\n"
              "\nSetting origins...\nOrigin line changed in 199 folders\n");
}

// A stored line with a terminal's controls in it (a title, a cleared
// screen, colours, an 8-bit CSI) reaches the caller and the screen as the
// log shows it; the folders get the line as stored.
TEST_F(dialogue, stored_controls_are_shown_masked) {
    const std::string stored =
        "\x1b]0;pwned-title\x07\x1b[2J\x1b[5;31mRed line\x9b"
        "1m\x0e";
    put("VELMAR.DAT", "JOHN SMITH   " + stored + "\r\n");
    answer({"N"});
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    const std::string masked = "?]0;pwned-title??[2J?[5;31mRed line?1m?";
    EXPECT_NE(out.line.find("Your origin line is:\r\n   '" + masked + "'\r\n"), std::string::npos)
        << out.line;
    EXPECT_NE(out.screen.find("Your origin line is:\n   '" + masked + "'\n"), std::string::npos)
        << out.screen;
    for (const std::string *side : {&out.line, &out.screen}) {
        EXPECT_EQ(side->find('\x1b'), std::string::npos);
        EXPECT_EQ(side->find('\x9b'), std::string::npos);
    }
    EXPECT_EQ(folders_with(stored), 199);
}

// A client's negotiation that begins while the door sends its banner: the
// bytes thrown away meanwhile still count, and the rest of the command is
// no answer.
TEST_F(dialogue, telnet_command_cut_by_a_send_is_no_answer) {
    scripted::line(0.0, "\xff\xfa\x1f");
    scripted::line(1.0, std::string("\x00\x50\x00\x18\xff\xf0", 6) + "n\r");
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(count(out.line, "Would you like to "), 1) << out.line;
    EXPECT_NE(out.line.find("create one? n\r\n"), std::string::npos) << out.line;
}

TEST_F(dialogue, typing_on_the_local_keyboard) {
    put("VELMAR.DAT", stored_data);
    scripted::type_keys(1.0, "y\r");
    scripted::type_keys(2.0, "From the console\r");
    scripted::type_keys(5.0, "K\r");
    EXPECT_EQ(scripted::run({"update"}).code, 0);
    EXPECT_EQ(get("VELMAR.DAT"), "ANN ADAMS   Hers\r\nJOHN SMITH   From the console\r\n");
}

// Cursor and function keys at the DOS keyboard, a zero and a second code
// each, at every prompt: none is taken as the letter of its second code.
TEST_F(dialogue, local_cursor_and_function_keys_at_every_prompt) {
    put("VELMAR.DAT", stored_data);
    // Built by count, because a literal of one zero byte would convert to an empty string.
    const std::string zero(1, '\0');
    // Down arrow (P), Up arrow (H), PgDn (Q) at the opening question.
    scripted::key(1.0, zero + "P" + zero + "H" + zero + "Q");
    scripted::key(1.5, "y\r");
    // Left arrow (K), F1 (;), Right arrow (M) in the line.
    scripted::key(2.0, "Keys" + zero + "K at" + zero + ";" + zero + "M the console\r");
    // PgDn (Q), Shift-F1 (T), F10 (D) at the confirmation.
    scripted::key(4.0, zero + "Q" + zero + "T" + zero + "D");
    scripted::key(4.5, "k\r");
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(count(out.line, "Would you like to "), 1);
    // A pair of codes rings once, not twice: one bell after Keys for the left arrow, then two for
    // F1 and the right arrow.
    EXPECT_NE(out.line.find("   :Keys\a at\a\a the console\r\n"), std::string::npos);
    // Taken as letters, the Q would have quit and the T gone back to the entry.
    EXPECT_EQ(count(out.line, "Should I "), 1);
    EXPECT_EQ(get("VELMAR.DAT"), "ANN ADAMS   Hers\r\nJOHN SMITH   Keys at the console\r\n");
}

TEST_F(dialogue, no_type_ahead_across_questions) {
    // The whole dialogue in one burst: the first answer is taken, the text
    // of the next question throws the rest away, and the entry times out.
    scripted::line(1.0, "y\rGreetings from the attic\rK\r");
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 11);
    const std::string tail =
        "create one? y\r\n\r\n\r\nEnter new origin line:\r\n"
        "Must be from 10 to 60 characters in length:\r\n   :\r\n!!! Keyboard Timed out !!!\r\n";
    EXPECT_EQ(out.line.substr(out.line.size() - tail.size()), tail);
    EXPECT_FALSE(exists("VELMAR.DAT"));
}

TEST_F(dialogue, silent_caller_ends_without_writing) {
    const std::string folders_before = get("MESSAGES.RA");
    answer({"Y"});
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 11);
    const std::string tail = "   :\r\n!!! Keyboard Timed out !!!\r\n";
    EXPECT_EQ(out.line.substr(out.line.size() - tail.size()), tail);
    // A time-out differs from quitting: the folders are not set at all, not even to the default.
    EXPECT_EQ(get("MESSAGES.RA"), folders_before);
    EXPECT_FALSE(exists("VELMAR.DAT"));
}

TEST_F(dialogue, each_read_has_its_own_limit) {
    // 25 seconds per answer: 75 seconds in all, never 30 in one read.
    scripted::type(25.0, "Y\r");
    // Sixteen keys at a tenth of a second each bring this read to under 27 seconds.
    scripted::type(50.0, "Slow but steady\r");
    scripted::type(75.0, "K\r");
    EXPECT_EQ(scripted::run({"update"}).code, 0);
    EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   Slow but steady\r\n");
}

TEST_F(dialogue, failed_store_ends_before_the_folders) {
    put("VELMAR.DAT", stored_data);
    const std::string folders_before = get("MESSAGES.RA");
    // A folder under the work file's name makes creating that file fail.
    ASSERT_EQ(system("mkdir VL557755.TMP"), 0);
    answer({"Y", "Never stored line", "K"});
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 11);
    const std::string tail = "I can't create work file: VL557755.TMP!\nLinux says: File exists\n";
    EXPECT_EQ(out.screen.substr(out.screen.size() - tail.size()), tail);
    EXPECT_EQ(get("VELMAR.DAT"), stored_data);
    // The store comes before the folders, so its failure leaves both files as they were and no
    // folder gets a line that VELMAR.DAT lacks.
    EXPECT_EQ(get("MESSAGES.RA"), folders_before);
}

}  // namespace

// The door information file: the port line, the file ending early, the
// caller's name and security level, a byte order mark.
#include <string>

#include "board.h"

namespace {

const int returned = scripted::returned;
const char strange[] = ".\\DORINFO1.DEF file has strange COM port assignment!\n";
const char no_port[] = ".\\DORINFO1.DEF file is missing COM port assignment!\n";
const char no_first[] = ".\\DORINFO1.DEF file is missing first name!\n";
const char no_last[] = ".\\DORINFO1.DEF file is missing last name!\n";
const char user[] = "User: 'JOHN SMITH'\n";

struct port_case {
    const char *name;
    const char *port_line;
    int code;
    int16_t port;
    uint8_t local;  // what extract_door_file answers
};

void PrintTo(const port_case &c, std::ostream *os) {
    *os << c.name;
}

// After leading white space three characters are passed over, whatever they are, and COM1 to COM9
// become 0 to 8. A 0 straight after them changes the count: COM0 and COM00 mean a local caller,
// and COM01 gives 1 rather than 0. With a blank in between, COM 2 still gives 1 but COM 0 is
// refused. COM65538 shows the number held in 16 bits: 65538 - 65536 = 2, which gives 1.
const port_case port_cases[] = {
    {"com1", "COM1", returned, 0, 0},
    {"com2", "COM2", returned, 1, 0},
    {"com9", "COM9", returned, 8, 0},
    {"com0_is_local", "COM0", returned, 0, 1},
    {"com00_is_local", "COM00", returned, 0, 1},
    {"com01_is_com2", "COM01", returned, 1, 0},
    {"lower_case", "com2", returned, 1, 0},
    {"letters_not_examined", "ABC2", returned, 1, 0},
    {"white_space_ahead", " \tCOM3", returned, 2, 0},
    {"space_before_digit", "COM 2", returned, 1, 0},
    {"space_before_zero_is_strange", "COM 0", 10, 0, 0},
    {"com10_is_strange", "COM10", 10, 0, 0},
    {"no_number_is_strange", "COMX", 10, 0, 0},
    {"com_alone_is_strange", "COM", 10, 0, 0},
    {"negative_is_strange", "COM-1", 10, 0, 0},
    {"wraps_to_com2", "COM65538", returned, 1, 0},
    {"two_letters_is_strange", "CO", 10, 0, 0},
    {"one_letter_is_strange", "C", 10, 0, 0},
    {"blank_line_is_strange", "", 10, 0, 0},
    {"blanks_only_is_strange", "     ", 10, 0, 0},
};

class port : public board, public testing::WithParamInterface<port_case> {};

TEST_P(port, line_four) {
    const port_case &c = GetParam();
    here();
    put("DORINFO1.DEF", door(c.port_line, "JOHN", "SMITH", "50"));
    // Neither of the two expected answers, so a result that was never assigned shows up.
    uint8_t local = 7;
    // The lambda carries the answer out by reference; when the program ends inside the call, local
    // keeps its 7 and is not compared.
    scripted::outcome out = scripted::call([&] { local = extract_door_file(); });
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.line, "");
    if (c.code == returned) {
        EXPECT_EQ(out.screen, user);
        EXPECT_EQ(com_assignment, c.port);
        EXPECT_EQ(local, c.local);
    } else {
        // The line is quoted as it stands in the file: blanks_only_is_strange shows its five
        // blanks between the quotes.
        EXPECT_EQ(out.screen, std::string(strange) + "Line 4 is '" + c.port_line +
                                  "': is the file of another kind? A DORINFO1.DEF is expected.\n");
    }
}

INSTANTIATE_TEST_SUITE_P(door_file, port, testing::ValuesIn(port_cases), case_name<port_case>);

struct ending_case {
    const char *name;
    std::string file;
    int code;
    const char *screen;
    int32_t security;
};

void PrintTo(const ending_case &c, std::ostream *os) {
    *os << c.name;
}

const char lines_1_to_3[] = "BBS\nSYSOP\nNAME\n";

const ending_case ending_cases[] = {
    {"empty", "", 10, no_port, 0},
    {"three_lines", lines_1_to_3, 10, no_port, 0},
    // A last line without a line end is a line: the port is read.
    {"port_without_line_end", std::string(lines_1_to_3) + "COM2", 10, no_first, 0},
    {"ends_after_line_4", std::string(lines_1_to_3) + "COM2\n", 10, no_first, 0},
    {"ends_after_line_6", std::string(lines_1_to_3) + "COM2\n19200\n0\n", 10, no_first, 0},
    {"first_name_without_line_end", std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN", 10, no_last, 0},
    {"ends_after_line_7", std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN\n", 10, no_last, 0},
    // A level is never taken from a name or another line.
    {"eight_lines", std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN\n7SMITH\n", returned,
     "User: 'JOHN 7SMITH'\n", 0},
    {"last_name_without_line_end", std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN\nSMITH", returned, user,
     0},
    {"nine_lines", std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN\nSMITH\n12\n", returned, user, 0},
    {"ten_lines", std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN\nSMITH\n12\n34\n", returned, user, 0},
    {"level_without_line_end", std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN\nSMITH\n\n\n77", returned,
     user, 77},
    {"lines_after_11_never_read",
     std::string(lines_1_to_3) + "COM2\n19200\n0\nJOHN\nSMITH\n\n\n60\n" + std::string(300, 'x') + "\n",
     returned, user, 60},
    {"crlf_lines", "BBS\r\nSYSOP\r\nNAME\r\nCOM2\r\n19200\r\n0\r\nJOHN\r\nSMITH\r\n\r\n\r\n45\r\n", returned,
     user, 45},
};

class ending : public board, public testing::WithParamInterface<ending_case> {};

TEST_P(ending, of_file) {
    const ending_case &c = GetParam();
    here();
    put("DORINFO1.DEF", c.file);
    security_value = 99;
    scripted::outcome out = scripted::call([] { extract_door_file(); });
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.screen, c.screen);
    if (c.code == returned) {
        EXPECT_EQ(security_value, c.security);
    }
}

INSTANTIATE_TEST_SUITE_P(door_file, ending, testing::ValuesIn(ending_cases), case_name<ending_case>);

struct name_case {
    const char *name;
    std::string first;
    std::string last;
    std::string level;
    int code;
    std::string screen;
    std::string user_name;
    int32_t security;
};

void PrintTo(const name_case &c, std::ostream *os) {
    *os << c.name;
}

// The length is taken after blanks at the end are dropped: in 135_characters the last name is 67
// letters and two blanks, and 67 + 1 + 67 = 135 passes, while one more letter is refused. The
// blank that joins the names stays even when the first is empty, so the user name then begins with
// a blank. A level line without a number gives 0.
const name_case name_cases[] = {
    {"plain", "FIRST", "LAST", "100", returned, "User: 'FIRST LAST'\n", "FIRST LAST", 100},
    {"white_space_ahead_skipped", " \tJohn", "   Smith", "  100", returned, "User: 'John Smith'\n",
     "John Smith", 100},
    {"white_space_after_dropped", "John \t ", "Smith\t", "-5", returned, "User: 'John Smith'\n", "John Smith",
     -5},
    {"blanks_alone_are_an_empty_name", "   ", "SMITH", "1", returned, "User: ' SMITH'\n", " SMITH", 1},
    {"case_kept", "jOhN", "smith", "none", returned, "User: 'jOhN smith'\n", "jOhN smith", 0},
    {"empty_first_name", "", "SMITH", "1", returned, "User: ' SMITH'\n", " SMITH", 1},
    {"high_byte_kept", "\xc9mile", "Zola", "1", returned, "User: '\xc9mile Zola'\n", "\xc9mile Zola", 1},
    // The name, three blanks, 60 characters and the line end fill one read
    // of 199 characters at 135.
    {"135_characters", std::string(67, 'f'), std::string(67, 'l') + "  ", "1", returned,
     "User: '" + std::string(67, 'f') + " " + std::string(67, 'l') + "'\n",
     std::string(67, 'f') + " " + std::string(67, 'l'), 1},
    {"136_characters", std::string(67, 'f'), std::string(68, 'l'), "1", 10,
     ".\\DORINFO1.DEF file has a name too long for 135 characters!\n", "", 0},
    {"201_characters", std::string(100, 'f'), std::string(100, 'l'), "1", 10,
     ".\\DORINFO1.DEF file has a name too long for 135 characters!\n", "", 0},
    {"first_name_fills_field", std::string(198, 'f'), "LL", "1", 10,
     ".\\DORINFO1.DEF file has a name too long for 135 characters!\n", "", 0},
    {"first_name_fills_field_last_empty", std::string(198, 'f'), "", "1", 10,
     ".\\DORINFO1.DEF file has a name too long for 135 characters!\n", "", 0},
};

class name : public board, public testing::WithParamInterface<name_case> {};

TEST_P(name, and_level) {
    const name_case &c = GetParam();
    here();
    put("DORINFO1.DEF", door("COM1", c.first, c.last, c.level));
    scripted::outcome out = scripted::call([] { extract_door_file(); });
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.screen, c.screen);
    if (c.code == returned) {
        EXPECT_EQ(std::string(user_name), c.user_name);
        EXPECT_EQ(security_value, c.security);
    }
}

INSTANTIATE_TEST_SUITE_P(door_file, name, testing::ValuesIn(name_cases), case_name<name_case>);

using door_file = board;

TEST_F(door_file, missing_file_names_it) {
    here();
    scripted::outcome out = scripted::call([] { extract_door_file(); });
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen,
              "Unable to locate door file: .\\DORINFO1.DEF!\nLinux says: No such file or directory\n");
}

TEST_F(door_file, found_in_full_path) {
    ASSERT_EQ(system("mkdir -p Board/Files"), 0);
    // This is the form in which the configuration reader leaves full_path, with a closing
    // backslash, as the file's name is put straight after it. The folder itself is made with
    // slashes, so the path must be translated to be found.
    text_copy(full_path, sizeof full_path, "Board\\Files\\");
    put("Board/Files/DORINFO1.DEF", door("COM4", "JOHN", "SMITH", "8"));
    EXPECT_EQ(scripted::call([] { extract_door_file(); }).code, returned);
    EXPECT_EQ(com_assignment, 3);
    EXPECT_EQ(security_value, 8);
}

TEST_F(door_file, short_port_line_is_never_read_past_its_text) {
    // Line 3 leaves "ABC3" in the line buffer; a reader that passed three
    // characters over the short line 4 would find the 3 of it there.
    here();
    put("DORINFO1.DEF", "BBS\nSYSOP\nABC3\nC\n19200\n0\nJOHN\nSMITH\n\n\n9\n");
    scripted::outcome out = scripted::call([] { extract_door_file(); });
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, std::string(strange) +
                              "Line 4 is 'C': is the file of another kind? A DORINFO1.DEF is expected.\n");
}

// A line longer than a read is one line all the same: no field of any
// length moves a later line, the caller's own (the city) least of all.
TEST_F(door_file, long_line_is_one_line) {
    const struct {
        const char *name;
        int line;  // 1 to 11, the long one
        size_t length;
        int code;
        int32_t level;
    } cases[] = {
        {"board_name_250", 1, 250, returned, 50},   {"third_line_5000", 3, 5000, returned, 50},
        {"city_398_then_99", 9, 398, returned, 50}, {"city_5000", 9, 5000, returned, 50},
        {"line_10_of_199", 10, 199, returned, 50},  {"line_10_of_200", 10, 200, returned, 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        here();
        std::string lines[11] = {"BBS",  "SYSOP", "NAME", "COM2", "19200", "0",
                                 "JOHN", "SMITH", "CITY", "PW",   "50"};
        lines[c.line - 1] = std::string(c.length - 2, 'X') + "99";
        std::string file;
        for (const std::string &l : lines)
            file += l + "\r\n";
        put("DORINFO1.DEF", file);
        // Clears the port, name and level of the case before, which would otherwise satisfy the
        // same checks.
        reset_state();
        here();
        scripted::outcome out = scripted::call([] { extract_door_file(); });
        EXPECT_EQ(out.code, c.code) << out.screen;
        EXPECT_EQ(com_assignment, 1);
        EXPECT_STREQ(user_name, "JOHN SMITH");
        EXPECT_EQ(security_value, c.level);
    }
}

}  // namespace

namespace {

// A read that fails is never the end of the file: at the first read, and in
// the rest of a line longer than a read, passed over: the level's line, the
// last that is read, outgrows the stream's buffer, so the second read of the
// file is the one that fails.
TEST_F(door_file, read_error_is_no_end_of_file) {
    const struct {
        const char *name;
        std::string file;
        long read;
    } cases[] = {
        {"the first read", door("COM2", "JOHN", "SMITH", "50"), 1},
        {"the rest of a long last line", door("COM2", "JOHN", "SMITH", "50" + std::string(70000, ' ')), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        here();
        put("DORINFO1.DEF", c.file);
        scripted::arm(op_read, c.read, plat_failed);
        scripted::outcome out = scripted::call([] { extract_door_file(); });
        EXPECT_TRUE(scripted::fault_hit());
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, "Unable to read door file: .\\DORINFO1.DEF!\nLinux says: Input/output error\n");
    }
}

}  // namespace

// The door statement names this node's own door file, in any folder; the
// messages then name that file. Without it nothing changes.
namespace {

TEST_F(door_file, door_statement_names_the_node_file) {
    ASSERT_EQ(system("mkdir -p Node2 Board"), 0);
    put("VELMAR.CFG", "default x\npath Board\nsecurity 1\ndoor Node2\\DORINFO1.DEF\n");
    put("Node2/DORINFO1.DEF", door("COM3", "JOHN", "SMITH", "8"));
    // A second, valid file in the board's own folder: reading it by mistake would give port 0 and
    // ANN ADAMS.
    put("Board/DORINFO1.DEF", door("COM1", "ANN", "ADAMS", "9"));
    // The configuration comes first, as it supplies the door file's name to the reader. Both run
    // inside one scripted::call, so an ending in either is caught.
    scripted::outcome out = scripted::call([] {
        extract_configuration();
        extract_door_file();
    });
    EXPECT_EQ(out.code, returned);
    EXPECT_STREQ(full_path, "Board\\");
    EXPECT_EQ(com_assignment, 2);
    EXPECT_STREQ(user_name, "JOHN SMITH");
}

TEST_F(door_file, messages_name_the_door_file_used) {
    struct {
        std::string door;
        const char *screen;
    } cases[] = {
        {"BBS\nSYSOP\nNAME\n", "Node2\\DORINFO1.DEF file is missing COM port assignment!\n"},
        {"BBS\nSYSOP\nNAME\nCOM12\n",
         "Node2\\DORINFO1.DEF file has strange COM port assignment!\n"
         "Line 4 is 'COM12': is the file of another kind? A DORINFO1.DEF is expected.\n"},
        {"BBS\nSYSOP\nNAME\nCOM1\n1\n2\n" + std::string(100, 'F') + "\n" + std::string(40, 'L') + "\n",
         "Node2\\DORINFO1.DEF file has a name too long for 135 characters!\n"},
        {"BBS\nSYSOP\nNAME\nCOM1\n1\n2\n", "Node2\\DORINFO1.DEF file is missing first name!\n"},
        {"BBS\nSYSOP\nNAME\nCOM1\n1\n2\nJOHN\n", "Node2\\DORINFO1.DEF file is missing last name!\n"},
    };
    ASSERT_EQ(system("mkdir -p Node2"), 0);
    put("VELMAR.CFG", "default x\npath .\nsecurity 1\ndoor Node2\\DORINFO1.DEF\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        put("Node2/DORINFO1.DEF", c.door);
        reset_state();
        scripted::outcome out = scripted::call([] {
            extract_configuration();
            extract_door_file();
        });
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, c.screen);
    }
    // Makes way for two more endings: first nothing under that name, then a folder, which could
    // not be made while the file stood there.
    remove("Node2/DORINFO1.DEF");
    reset_state();
    scripted::outcome out = scripted::call([] {
        extract_configuration();
        extract_door_file();
    });
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen,
              "Unable to locate door file: Node2\\DORINFO1.DEF!\nLinux says: No such file or directory\n");
    // A folder where the door file should be says what it is.
    ASSERT_EQ(system("mkdir -p Node2/DORINFO1.DEF"), 0);
    reset_state();
    out = scripted::call([] {
        extract_configuration();
        extract_door_file();
    });
    EXPECT_EQ(out.screen, "Unable to locate door file: Node2\\DORINFO1.DEF!\nLinux says: Is a directory\n");
}

}  // namespace

// Files that are not what the board should have left: a door file of
// another kind, a byte order mark ahead of line 1, a level that is not
// there.
namespace {

// Text mode drops every carriage return, so a file whose lines end in CR
// alone reads as one line: it is said as such, never as missing its port.
// A file with a line feed in its first bytes is not one, whatever CRs it
// holds.
TEST_F(door_file, line_ends_of_cr_alone_are_said_as_such) {
    const char cr_alone[] = ".\\DORINFO1.DEF file has CR-only line ends!\n";
    // The same file with three kinds of line end: the line feeds that door writes, then each
    // turned into a carriage return or into a pair. Nothing but the line ends can then account for
    // a different result.
    std::string lines = door("COM1", "JOHN", "SMITH", "8");
    std::string cr_lines = lines;
    std::string crlf_lines;
    for (char &c : cr_lines)
        c = c == '\n' ? '\r' : c;
    for (char c : lines)
        crlf_lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char *name;
        std::string file;
        int code;
        const char *screen;
    } cases[] = {
        {"whole_file", cr_lines, 10, cr_alone},
        {"three_lines", "BBS\rSYSOP\rNAME\r", 10, cr_alone},
        {"after_a_byte_order_mark", "\xef\xbb\xbf" + cr_lines, 10, cr_alone},
        {"cr_lf_reads", crlf_lines, returned, user},
        {"stray_cr_with_line_feeds", "BBS\rX\nSYSOP\nNAME\n", 10, no_port},
        {"last_line_cut_after_a_cr", "BBS\r\nSYSOP\r\nNAME\r", 10, no_port},
        {"no_line_end_at_all", "BBS", 10, no_port},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_state();
        here();
        put("DORINFO1.DEF", c.file);
        scripted::outcome out = scripted::call([] { extract_door_file(); });
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.screen, c.screen);
    }
}

TEST_F(door_file, door_sys_is_said_to_be_of_another_kind) {
    // A DOOR.SYS: port, speed, data bits and node number first.
    here();
    put("DORINFO1.DEF",
        "COM2:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJOHN SMITH\r\nSPRINGFIELD\r\n"
        "555-1212\r\n555-1212\r\nSECRET\r\n50\r\n");
    scripted::outcome out = scripted::call([] { extract_door_file(); });
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen,
              ".\\DORINFO1.DEF file has strange COM port assignment!\n"
              "Line 4 is '1': is the file of another kind? A DORINFO1.DEF is expected.\n");
    EXPECT_EQ(out.line, "");
}

TEST_F(door_file, port_line_as_found_shows_control_bytes_as_question_marks) {
    here();
    // The escape byte and the byte 9B become question marks, while the leading blanks and the
    // printable rest are quoted as they are. The line gives no port, hence the message that shows
    // it.
    put("DORINFO1.DEF", door("  \x1b[2JCOM\x9b", "JOHN", "SMITH", "50"));
    scripted::outcome out = scripted::call([] { extract_door_file(); });
    EXPECT_EQ(out.screen,
              std::string(strange) +
                  "Line 4 is '  ?[2JCOM?': is the file of another kind? A DORINFO1.DEF is expected.\n");
}

TEST_F(door_file, byte_order_mark_is_no_part_of_line_1) {
    // Line 1 and its line end fill a read of 198 characters: with the mark
    // taken as text, the line would take two reads and shift the rest.
    here();
    put("DORINFO1.DEF", "\xef\xbb\xbf" + std::string(197, 'B') +
                            "\r\nSYSOP\r\nNAME\r\nCOM3\r\n19200\r\n0\r\n"
                            "JOHN\r\nSMITH\r\n\r\n\r\n9\r\n");
    EXPECT_EQ(scripted::call([] { extract_door_file(); }).code, returned);
    EXPECT_EQ(com_assignment, 2);
    EXPECT_STREQ(user_name, "JOHN SMITH");
    EXPECT_EQ(security_value, 9);
}

TEST_F(door_file, byte_order_mark_in_a_short_file) {
    here();
    put("DORINFO1.DEF", "\xef\xbb");
    EXPECT_EQ(scripted::call([] { extract_door_file(); }).screen, no_port);
}

// A caller whose name line ends in blanks finds their stored line, and a
// kept line replaces it rather than adding a second one.
TEST_F(door_file, trailing_blanks_on_names_find_the_stored_line) {
    here();
    // Left in place, the blank after JOHN would put two blanks between the names, and the name
    // would differ from the stored one.
    put("DORINFO1.DEF", door("COM2", "JOHN ", "SMITH   ", "50"));
    put("VELMAR.DAT", "JOHN SMITH   My own line\r\n");
    text_copy(default_origin, sizeof default_origin, "Default");
    uint8_t found = 0;
    // The order matters: the name has to be read before the lookup can search for it, and the
    // rewrite then stores under the same name.
    scripted::outcome out = scripted::call([&] {
        extract_door_file();
        found = locked_lookup();
        locked_rewrite("A new line of mine");
    });
    EXPECT_EQ(out.code, returned);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out.screen, "User: 'JOHN SMITH'\nOrigin: 0 'My own line'\n");
    EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   A new line of mine\r\n");
}

// The longest name keeps the longest line whole, and the line after it is
// counted as one.
TEST_F(door_file, name_at_the_limit_keeps_a_whole_line) {
    here();
    // With the blank between them the names make 67 + 1 + 67 = 135 characters, the longest name
    // that the reader takes.
    const std::string first(67, 'F');
    const std::string last(67, 'L');
    const std::string line(60, 'o');
    put("DORINFO1.DEF", door("COM2", first, last, "50"));
    // A record that stands first, so that the new one is number 1 counted from 0.
    put("VELMAR.DAT", "ANN ADAMS   Hers\r\n");
    scripted::outcome out = scripted::call([&] {
        extract_door_file();
        locked_lookup();
        locked_rewrite(line.c_str());
    });
    EXPECT_EQ(out.code, returned);
    EXPECT_EQ(get("VELMAR.DAT"), "ANN ADAMS   Hers\r\n" + first + " " + last + "   " + line + "\r\n");
    // Starts afresh, so that the second call knows the line from the file alone and not from what
    // the first left in memory.
    reset_state();
    here();
    scripted::outcome again = scripted::call([] {
        extract_door_file();
        locked_lookup();
    });
    EXPECT_EQ(again.screen, "User: '" + first + " " + last + "'\nOrigin: 1 '" + line + "'\n");
}

// Tells a level of 0 from no level at all: security is 0 in both, and found decides whether a
// message is due.
struct level_case {
    const char *name;
    std::string tail;  // the file from line 9 on
    bool found;        // line 11 holds a number
    int32_t security;
};

void PrintTo(const level_case &c, std::ostream *os) {
    *os << c.name;
}

const level_case level_cases[] = {
    {"number", "\n\n42\n", true, 42},
    {"zero", "\n\n0\n", true, 0},
    {"signed_with_blanks", "\n\n  -7 points\n", true, -7},
    {"no_line_11", "CITY\n1\n", false, 0},
    {"ends_after_line_8", "", false, 0},
    {"abc_on_line_11", "CITY\n1\nabc\n", false, 0},
    {"sign_alone", "CITY\n1\n-\n", false, 0},
    {"empty_line_11", "CITY\n1\n\n", false, 0},
};

class level : public board, public testing::WithParamInterface<level_case> {};

TEST_P(level, of_line_11) {
    const level_case &c = GetParam();
    here();
    put("DORINFO1.DEF", "BBS\nSYSOP\nNAME\nCOM2\n19200\n0\nJOHN\nSMITH\n" + c.tail);
    security_value = 99;
    scripted::outcome out = scripted::call([] {
        extract_door_file();
        note_refused_update();
    });
    EXPECT_EQ(out.code, returned);
    EXPECT_EQ(security_value, c.security);
    EXPECT_EQ(out.screen, std::string(user) +
                              (c.found ? "" : ".\\DORINFO1.DEF file has no security level on line 11!\n"));
}

INSTANTIATE_TEST_SUITE_P(door_file, level, testing::ValuesIn(level_cases), case_name<level_case>);

}  // namespace

// The configuration reader: statements in any case and order, the values
// they take, long lines cut to a read, a last line without a line end, a
// byte order mark, and every way the file can be missing or lacking, with
// the line that a message names.
#include <unistd.h>

#include <string>

#include "board.h"

namespace {

struct config_case {
    const char *name;
    std::string file;
    int code;  // scripted::returned when the reader returns
    const char *screen;
    const char *default_origin;
    const char *full_path;
    int32_t security;
};

void PrintTo(const config_case &c, std::ostream *os) {
    *os << c.name;
}

const char ok[] = "";
const char no_default[] = "Config file is missing 'default' statement!\n";
const char no_path[] = "Config file is missing 'path' statement!\n";
const char no_security[] = "Config file is missing 'security' statement!\n";
const char all_missing[] =
    "Config file is missing 'default' statement!\nConfig file is missing 'path' statement!\n"
    "Config file is missing 'security' statement!\n";
const int returned = scripted::returned;

const config_case config_cases[] = {
    {"example",
     "; origin line for callers without one of their own\n"
     "default   Greetings from the night owls\n"
     "PATH      D:\\BOARD\n"
     "Security  20\n",
     returned, ok, "Greetings from the night owls", "D:\\BOARD\\", 20},
    {"any_order_and_case", "SECURITY 5\npath C:\\RA\\\nDEFAULT Hi\n", returned, ok, "Hi", "C:\\RA\\", 5},
    {"white_space_ahead_of_keyword", " \t default x\n\tpath y\n   security 9\n", returned, ok, "x", "y\\", 9},
    {"no_separator_needed", "defaultX\npathD:\\BOARD\nsecurity20\n", returned, ok, "X", "D:\\BOARD\\", 20},
    {"longer_word_is_a_statement", "defaults X\npath .\nsecurity 1\n", returned, ok, "s X", ".\\", 1},
    {"trailing_blanks_belong_to_value", "default two  \npath D:\\BOARD  \nsecurity 1\n", returned, ok,
     "two  ", "D:\\BOARD  \\", 1},
    {"path_with_backslash_gets_no_second", "default x\npath D:\\\nsecurity 1\n", returned, ok, "x", "D:\\",
     1},
    {"empty_path_is_the_root", "default x\npath\nsecurity 1\n", returned, ok, "x", "\\", 1},
    {"full_stop_path_is_current_directory", "default x\npath .\nsecurity 1\n", returned, ok, "x", ".\\", 1},
    {"negative_security", "default x\npath .\nsecurity -5\n", returned, ok, "x", ".\\", -5},
    {"plus_security", "default x\npath .\nsecurity +7\n", returned, ok, "x", ".\\", 7},
    {"security_with_words", "default x\npath .\nsecurity 20 levels\n", returned, ok, "x", ".\\", 20},
    {"last_statement_decides", "default A\ndefault B\npath P\npath Q\nsecurity 3\nsecurity 4\n", returned, ok,
     "B", "Q\\", 4},
    {"remarks_and_blank_lines_ignored", "\n; remark\nrem default no\n  \ndefault x\npath .\nsecurity 1\n",
     returned, ok, "x", ".\\", 1},
    {"carriage_returns_play_no_part", "default x\r\npath .\r\nsecurity 1\r\n", returned, ok, "x", ".\\", 1},
    {"high_byte_value_kept", "default \xe9t\xe9\npath .\nsecurity 1\n", returned, ok, "\xe9t\xe9", ".\\", 1},
    // A last statement without a line end counts like any other.
    {"last_security_without_line_end", "default x\npath .\nsecurity 20", returned, ok, "x", ".\\", 20},
    {"last_default_without_line_end", "path .\nsecurity 2\ndefault Night owls", returned, ok, "Night owls",
     ".\\", 2},
    {"ctrl_z_ends_the_file", "default x\npath .\n\x1asecurity 5\n", 10, no_security, "x", ".\\", 0},

    {"empty_file", "", 10, all_missing, ".", ".", 0},
    {"no_statement", "; nothing here\nhello\n", 10, all_missing, ".", ".", 0},
    // Every statement missing is named, each on its line.
    {"all_missing_are_named", "\n\n", 10,
     "Config file is missing 'default' statement!\nConfig file is missing 'path' statement!\n"
     "Config file is missing 'security' statement!\n",
     ".", ".", 0},
    {"path_and_security_missing", "default x\n", 10,
     "Config file is missing 'path' statement!\nConfig file is missing 'security' statement!\n", "x", ".", 0},
    {"empty_default_and_missing_path", "default\nsecurity 0\n", 10,
     "Config file line 1 is 'default': 'default' needs an origin line after it!\n"
     "Config file is missing 'path' statement!\n"
     "Config file line 2 is 'security 0': 'security' needs a number other than 0!\n",
     "", ".", 0},
    {"full_stop_default_is_missing", "default .\npath .\nsecurity 1\n", 10, no_default, ".", ".\\", 1},
    {"no_path", "default x\nsecurity 1\n", 10, no_path, "x", ".", 1},
    {"no_security", "default x\npath .\n", 10, no_security, "x", ".\\", 0},
    {"security_statement_but_no_security_word", "default x\npath .\n; security 20\n", 10, no_security, "x",
     ".\\", 0},

    // A statement whose value is unusable: the message for a missing one,
    // then the line as found and what it needs.
    {"security_zero", "default x\npath .\nsecurity 0\n", 10,
     "Config file line 3 is 'security 0': 'security' needs a number other than 0!\n", "x", ".\\", 0},
    {"security_without_number", "default x\npath .\n  security abc\n", 10,
     "Config file line 3 is '  security abc': 'security' needs a number other than 0!\n", "x", ".\\", 0},
    {"security_level_word", "default x\r\npath .\r\nsecurity_level 20\r\n", 10,
     "Config file line 3 is 'security_level 20': 'security' needs a number other than 0!\n", "x", ".\\", 0},
    {"later_zero_wins", "default x\npath .\nsecurity 20\n; later\nsecurity 0\n", 10,
     "Config file line 5 is 'security 0': 'security' needs a number other than 0!\n", "x", ".\\", 0},
    {"control_bytes_shown_as_question_marks", "default x\npath .\nsecurity \x1b[2J\x7f\t\x9b\xa0\n", 10,
     "Config file line 3 is 'security ?[2J???\xa0': 'security' needs a number other than 0!\n", "x", ".\\",
     0},
    {"empty_default", "; the board\ndefault\npath .\nsecurity 1\n", 10,
     "Config file line 2 is 'default': 'default' needs an origin line after it!\n", "", ".\\", 1},
    {"blanks_alone_are_an_empty_default", "default Hi\nDEFAULT   \t\npath .\nsecurity 1\n", 10,
     "Config file line 2 is 'DEFAULT   ?': 'default' needs an origin line after it!\n", "", ".\\", 1},
    {"empty_default_before_a_later_one", "default\npath .\nsecurity 1\ndefault Hi\n", returned, ok, "Hi",
     ".\\", 1},
    {"empty_default_before_missing_security", "default\npath .\n", 10,
     "Config file line 1 is 'default': 'default' needs an origin line after it!\n"
     "Config file is missing 'security' statement!\n",
     "", ".\\", 0},

    // A word that nearly is a statement's is said, and the run goes on as
    // it would without the hint.
    {"one_letter_missing", "default x\npath .\nsecurty 20\n", 10,
     "Config file line 3 is 'securty 20': did you mean 'security'?\n"
     "Config file is missing 'security' statement!\n",
     "x", ".\\", 0},
    {"one_letter_changed_any_case", "DEFAULT x\nPATH .\nSECURITY 5\nLOF log.txt\n", returned,
     "Config file line 4 is 'LOF log.txt': did you mean 'log'?\n", "x", ".\\", 5},
    {"one_letter_too_many", "deffault x\ndefault y\npath .\nsecurity 5\n", returned,
     "Config file line 1 is 'deffault x': did you mean 'default'?\n", "y", ".\\", 5},
    {"door_one_off", "default x\npath .\nsecurity 5\n dor C:\\NODE2\\DORINFO1.DEF\n", returned,
     "Config file line 4 is ' dor C:\\NODE2\\DORINFO1.DEF': did you mean 'door'?\n", "x", ".\\", 5},
    // A statement's word with '=' right after it is no statement: the form
    // of other programs' files, said with the line to write.
    {"word_equals_value", "default x\npath=C:\\BOARD\nsecurity 5\n", 10,
     "Config file line 2 is 'path=C:\\BOARD': write 'path C:\\BOARD', without '='!\n"
     "Config file is missing 'path' statement!\n",
     "x", ".", 5},
    {"word_equals_value_after_a_statement", "default x\npath .\npath=C:\\BOARD\nsecurity 5\n", returned,
     "Config file line 3 is 'path=C:\\BOARD': write 'path C:\\BOARD', without '='!\n", "x", ".\\", 5},
    {"every_line_of_the_equals_form", "DEFAULT=Night owls\r\n  path= C:\\BOARD\r\nsecurity=20\r\nlog=\r\n",
     10,
     "Config file line 1 is 'DEFAULT=Night owls': write 'default Night owls', without '='!\n"
     "Config file line 2 is '  path= C:\\BOARD': write 'path C:\\BOARD', without '='!\n"
     "Config file line 3 is 'security=20': write 'security 20', without '='!\n"
     "Config file line 4 is 'log=': write 'log ', without '='!\n"
     "Config file is missing 'default' statement!\nConfig file is missing 'path' statement!\n"
     "Config file is missing 'security' statement!\n",
     ".", ".", 0},
    {"other_lines_stay_ignored",
     "; securty 20\nrem defaut\nlg x\npaths .\ndefault x\npath .\nsecurity 5\n# secrity\nthe board\n",
     returned, ok, "x", ".\\", 5},
    {"two_letters_off_is_ignored", "default x\npath .\nsecurity 5\nsecrty 7\ndefualt y\n", returned, ok, "x",
     ".\\", 5},

    // A UTF-8 byte order mark at the very start is no part of the text.
    {"byte_order_mark",
     "\xef\xbb\xbf"
     "default x\r\npath .\r\nsecurity 1\r\n",
     returned, ok, "x", ".\\", 1},
    {"byte_order_mark_alone", "\xef\xbb\xbf", 10, all_missing, ".", ".", 0},
    {"byte_order_mark_later_stays", "default x\n\xef\xbb\xbfpath .\nsecurity 1\n", 10, no_path, "x", ".", 1},
};

class config : public board, public testing::WithParamInterface<config_case> {};

TEST_P(config, reads) {
    const config_case &c = GetParam();
    put("VELMAR.CFG", c.file);
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.screen, c.screen);
    EXPECT_EQ(out.line, "");
    EXPECT_STREQ(default_origin, c.default_origin);
    EXPECT_STREQ(full_path, c.full_path);
    EXPECT_EQ(allowed_security, c.security);
}

INSTANTIATE_TEST_SUITE_P(reader, config, testing::ValuesIn(config_cases), case_name<config_case>);

using config_file = board;

// The message names the folder in which the file was looked for: the
// current one, whatever the board's own is.
TEST_F(config_file, missing_file_ends_with_its_message) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen,
              "Unable to locate config file: VELMAR.CFG!\n"
              "Current folder: " +
                  std::string(here) +
                  "\n"
                  "Linux says: No such file or directory\n");
    EXPECT_EQ(out.line, "");
}

TEST_F(config_file, found_in_any_case) {
    put("velmar.cfg", "default x\npath .\nsecurity 1\n");
    EXPECT_EQ(scripted::call(extract_configuration).code, scripted::returned);
    EXPECT_STREQ(default_origin, "x");
}

// The rest of a line longer than a read is never a statement of its own:
// the value is cut to the first read, and the next line is line 2.
TEST_F(config_file, rest_of_a_long_line_is_skipped) {
    // 300 characters: "default ", 191 characters that the first read
    // takes whole (it has no line end to drop), and the rest, which begins
    // with a statement word.
    std::string text = std::string(191, 'a') + "door of the mill is always open ";
    text += std::string(292 - text.size(), 'b');
    const std::string line = "default " + text;
    ASSERT_EQ(line.size(), 300u);
    put("VELMAR.CFG", line + "\nsecurty 2\npath .\nsecurity 3\n");
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, scripted::returned) << out.screen;
    EXPECT_EQ(out.screen, "Config file line 2 is 'securty 2': did you mean 'security'?\n");
    EXPECT_EQ(std::string(default_origin), std::string(191, 'a'));
    EXPECT_STREQ(door_file, "");
    EXPECT_EQ(allowed_security, 3);
}

TEST_F(config_file, rest_of_any_long_line_is_skipped) {
    // A remark of 199 characters and its line end, and one of three reads:
    // what follows the first read is no line of its own either.
    put("VELMAR.CFG", "; " + std::string(197, 'r') + "\n; " + std::string(196, 'r') + "security 9 " +
                          std::string(300, 'r') + "\ndefault x\npath .\nsecurity 4\n");
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, scripted::returned) << out.screen;
    EXPECT_EQ(out.screen, "");
    EXPECT_EQ(allowed_security, 4);
}

TEST_F(config_file, long_last_line_without_line_end) {
    put("VELMAR.CFG", "path .\nsecurity 4\ndefault " + std::string(191, 'c') + "security 0");
    EXPECT_EQ(scripted::call(extract_configuration).code, scripted::returned);
    EXPECT_EQ(std::string(default_origin), std::string(191, 'c'));
    EXPECT_EQ(allowed_security, 4);
}

TEST_F(config_file, long_unusable_line_is_named_by_its_first_read) {
    put("VELMAR.CFG", "default x\npath .\nsecurity " + std::string(250, 'z') + "\n");
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "Config file line 3 is 'security " + std::string(190, 'z') +
                              "': 'security' needs a number other than 0!\n");
}

TEST_F(config_file, continuation_without_keyword_is_ignored) {
    std::string text = std::string(191, 'p') + std::string(51, 'q');
    put("VELMAR.CFG", "path .\nsecurity 4\ndefault " + text + "\n");
    EXPECT_EQ(scripted::call(extract_configuration).code, scripted::returned);
    EXPECT_EQ(std::string(default_origin), std::string(191, 'p'));
    EXPECT_EQ(allowed_security, 4);
}

TEST_F(config_file, line_of_198_characters_is_read_whole) {
    // 7 + 1 + 190 characters and the line end: one read, the line end dropped.
    put("VELMAR.CFG", "path .\nsecurity 4\ndefault " + std::string(190, 'z') + "\n");
    EXPECT_EQ(scripted::call(extract_configuration).code, scripted::returned);
    EXPECT_EQ(std::string(default_origin), std::string(190, 'z'));
}

TEST_F(config_file, longest_path_fits_its_field) {
    std::string path = std::string(194, 'p');
    put("VELMAR.CFG", "default x\nsecurity 4\npath " + path + "\n");
    EXPECT_EQ(scripted::call(extract_configuration).code, scripted::returned);
    EXPECT_EQ(std::string(full_path), path + "\\");
}

}  // namespace

namespace {

TEST_F(config_file, read_error_is_no_end_of_file) {
    put("VELMAR.CFG", "default x\npath .\nsecurity 1\n");
    scripted::arm(op_read, 1, plat_failed);
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "Unable to read config file: VELMAR.CFG!\nLinux says: Input/output error\n");
}

// A path longer than a read would be cut to another folder's name: refused,
// with the characters that its line leaves it (the white space ahead of the
// path takes its share). A line that a read cuts just before its line end is
// whole.
TEST_F(config_file, path_longer_than_a_read_is_refused) {
    const struct {
        const char *ahead;
        size_t length;
        int code;
        const char *screen;
    } cases[] = {
        {"path ", 194, scripted::returned, ""},
        {"path ", 195, 10, "Config file line 3: path over 194 characters!\n"},
        {"path ", 300, 10, "Config file line 3: path over 194 characters!\n"},
        {"  path \t  ", 189, scripted::returned, ""},
        {"  path \t  ", 190, 10, "Config file line 3: path over 189 characters!\n"},
        {"path", 196, 10, "Config file line 3: path over 195 characters!\n"},
    };
    for (const auto &c : cases) {
        reset_state();
        put("VELMAR.CFG",
            "default x\nsecurity 4\n" + std::string(c.ahead) + std::string(c.length, 'p') + "\n");
        scripted::outcome out = scripted::call(extract_configuration);
        EXPECT_EQ(out.code, c.code) << c.ahead << c.length;
        EXPECT_EQ(out.screen, c.screen) << c.ahead << c.length;
    }
}

// The rest of a line is passed over to its end, however many reads it
// takes: a statement in its third read is no statement.
TEST_F(config_file, rest_of_a_line_of_three_reads_is_no_line) {
    put("VELMAR.CFG", "default x\npath .\nsecurity 4\n; " + std::string(197 + 199, 'r') + "security 0\n");
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, scripted::returned) << out.screen;
    EXPECT_EQ(allowed_security, 4);
}

}  // namespace

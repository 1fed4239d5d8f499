// The configuration reader: statements in any case and order, the values
// they take, long lines read in pieces, a last line without a line end, and
// every way the file can be missing or lacking.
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
    {"empty_default_counts", "default\npath .\nsecurity 1\n", returned, ok, "", ".\\", 1},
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

    {"empty_file", "", 10, no_default, ".", ".", 0},
    {"no_statement", "; nothing here\nhello\n", 10, no_default, ".", ".", 0},
    {"all_missing_reports_default_alone", "\n\n", 10, no_default, ".", ".", 0},
    {"full_stop_default_is_missing", "default .\npath .\nsecurity 1\n", 10, no_default, ".", ".\\", 1},
    {"no_path", "default x\nsecurity 1\n", 10, no_path, "x", ".", 1},
    {"no_security", "default x\npath .\n", 10, no_security, "x", ".\\", 0},
    {"security_zero_is_missing", "default x\npath .\nsecurity 0\n", 10, no_security, "x", ".\\", 0},
    {"security_without_number", "default x\npath .\nsecurity high\n", 10, no_security, "x", ".\\", 0},
    {"security_level_word", "default x\npath .\nsecurity_level 20\n", 10, no_security, "x", ".\\", 0},
    {"later_zero_wins", "default x\npath .\nsecurity 20\n; later\nsecurity 0\n", 10, no_security, "x", ".\\",
     0},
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

TEST_F(config_file, missing_file_ends_with_its_message) {
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "Unable to locate config file: VELMAR.CFG!\n");
    EXPECT_EQ(out.line, "");
}

TEST_F(config_file, found_in_any_case) {
    put("velmar.cfg", "default x\npath .\nsecurity 1\n");
    EXPECT_EQ(scripted::call(extract_configuration).code, scripted::returned);
    EXPECT_STREQ(default_origin, "x");
}

TEST_F(config_file, long_lines_are_read_in_pieces) {
    // A default line of 250 characters: the first piece holds "default ",
    // then 191 characters of the text (no line end, so the last stays), and
    // the rest is a line of its own that here begins with a statement.
    std::string text = std::string(191, 'a') + "security 33 " + std::string(39, 'b');
    ASSERT_EQ(text.size(), 242u);
    put("VELMAR.CFG", "default " + text + "\npath .\n");
    scripted::outcome out = scripted::call(extract_configuration);
    EXPECT_EQ(out.code, scripted::returned) << out.screen;
    EXPECT_EQ(std::string(default_origin), std::string(191, 'a'));
    EXPECT_EQ(allowed_security, 33);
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
    EXPECT_EQ(out.screen, "Unable to read config file: VELMAR.CFG!\n");
}

}  // namespace

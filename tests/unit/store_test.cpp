// The origin store: the lookup of the caller's line in VELMAR.DAT and the
// rewrite that puts a kept line in its place, counted the same way in both.
// Each fault that the store must not have is shown by a small file.
#include <errno.h>

#include <string>
#include <vector>

#include "board.h"
#include "stream.h"

namespace {

const int returned = scripted::returned;

class store : public board {
protected:
    void SetUp() override {
        board::SetUp();
        here();
        text_copy(default_origin, sizeof default_origin, "Default line");
        text_copy(user_name, sizeof user_name, "JOHN SMITH");
    }
    // Looks the caller up afresh, as a new run would.
    static scripted::outcome lookup(uint8_t *found) {
        user_count = 0;
        return scripted::call([=] { *found = locked_lookup(); });
    }
    static scripted::outcome rewrite(const char *line) {
        return scripted::call([=] { locked_rewrite(line); });
    }
};

struct lookup_case {
    const char *name;
    bool file;  // whether VELMAR.DAT exists
    std::string data;
    const char *user;
    uint8_t found;
    int32_t count;
    std::string origin;
    std::string screen;
};

void PrintTo(const lookup_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string six_lines =
    "ANN ADAMS   Line one\n"
    "BOB BAKER   Line two\n"
    "CAT COLE   Line three\n"
    "JOHN SMITH   Line four\n"
    "DAN DOYLE   Line five\n"
    "EVE EVANS   Line six\n";

const lookup_case lookup_cases[] = {
    {"no_file", false, "", "JOHN SMITH", 0, 0, "Default line", "Origin: DEFAULT\n"},
    {"empty_file", true, "", "JOHN SMITH", 0, 0, "Default line", "Origin: DEFAULT\n"},
    {"five_others", true, "A A   1\nB B   2\nC C   3\nD D   4\nE E   5\n", "JOHN SMITH", 0, 5, "Default line",
     "Origin: DEFAULT\n"},
    {"fourth_of_six", true, six_lines, "JOHN SMITH", 1, 3, "Line four", "Origin: 3 'Line four'\n"},
    {"case_ignored", true, "JOHN SMITH   Upper\n", "John Smith", 1, 0, "Upper", "Origin: 0 'Upper'\n"},
    {"white_space_ahead_of_name", true, " \t JOHN SMITH   Indented\n", "JOHN SMITH", 1, 0, "Indented",
     "Origin: 0 'Indented'\n"},
    {"blank_lines_count", true, "\n\n\nJOHN SMITH   After blanks\n", "JOHN SMITH", 1, 3, "After blanks",
     "Origin: 3 'After blanks'\n"},
    // A stored line with nothing printable in it is no line: the default
    // goes in (a sysop who emptied a caller's line by hand, a NUL byte).
    {"name_alone_is_no_line", true, "JOHN SMITH\n", "JOHN SMITH", 0, 0, "Default line", "Origin: DEFAULT\n"},
    {"name_and_separator_alone_is_no_line", true, "A A   1\nJOHN SMITH   \n", "JOHN SMITH", 0, 1,
     "Default line", "Origin: DEFAULT\n"},
    // The caller's first line decides: a blank one is no line, and a later
    // line of the same name (which a rewrite would not replace) is never used.
    {"blank_first_line_of_the_caller_ends_the_lookup", true, "JOHN SMITH   \nJOHN SMITH   Later line\n",
     "JOHN SMITH", 0, 0, "Default line", "Origin: DEFAULT\n"},
    {"blanks_and_controls_alone_are_no_line", true, "JOHN SMITH    \t \x1b\x7f\x9b \n", "JOHN SMITH", 0, 0,
     "Default line", "Origin: DEFAULT\n"},
    {"nul_ahead_of_the_text_is_no_line", true, std::string("JOHN SMITH   \0Hidden\n", 21), "JOHN SMITH", 0, 0,
     "Default line", "Origin: DEFAULT\n"},
    {"one_printable_character_is_a_line", true, "JOHN SMITH   \x1b.\n", "JOHN SMITH", 1, 0, "\x1b.",
     "Origin: 0 '?.'\n"},
    {"high_byte_is_printable", true, "JOHN SMITH   \xe9\n", "JOHN SMITH", 1, 0, "\xe9", "Origin: 0 '\xe9'\n"},
    {"leading_blanks_dropped_trailing_kept", true, "JOHN SMITH      padded  \n", "JOHN SMITH", 1, 0,
     "padded  ", "Origin: 0 'padded  '\n"},
    {"first_of_two_wins", true, "JOHN SMITH   First\nJOHN SMITH   Second\n", "JOHN SMITH", 1, 0, "First",
     "Origin: 0 'First'\n"},
    {"crlf_file", true, "A A   1\r\nJOHN SMITH   Mine\r\n", "JOHN SMITH", 1, 1, "Mine", "Origin: 1 'Mine'\n"},
    {"ctrl_z_ends_the_file", true, "A A   1\n\x1aJOHN SMITH   Hidden\n", "JOHN SMITH", 0, 1, "Default line",
     "Origin: DEFAULT\n"},
    {"long_line_counts_twice", true, std::string(250, 'x') + "\nJOHN SMITH   Mine\n", "JOHN SMITH", 1, 2,
     "Mine", "Origin: 2 'Mine'\n"},
    // The caller's whole name, then the separator of three spaces, or
    // nothing but white space up to the line end.
    {"longer_name_never_matches", true, "JOHN SMITHSON   Not mine\nJOHN SMITH   Mine\n", "JOHN SMITH", 1, 1,
     "Mine", "Origin: 1 'Mine'\n"},
    {"suffix_is_another_caller", true, "JOHN SMITH JR   Junior's own line\nJOHN SMITH   Mine\n", "JOHN SMITH",
     1, 1, "Mine", "Origin: 1 'Mine'\n"},
    {"multi_word_last_name_is_another_caller", true, "MARY VAN DYKE   Hers\n", "MARY VAN", 0, 1,
     "Default line", "Origin: DEFAULT\n"},
    {"multi_word_last_name_found", true, "MARY VAN   Not hers\nMARY VAN DYKE   Hers\n", "MARY VAN DYKE", 1, 1,
     "Hers", "Origin: 1 'Hers'\n"},
    {"two_spaces_are_no_separator", true, "JOHN SMITH  Two spaces\n", "JOHN SMITH", 0, 1, "Default line",
     "Origin: DEFAULT\n"},
    {"name_then_tab_and_text_is_no_line_of_the_caller", true, "JOHN SMITH\tTabbed\n", "JOHN SMITH", 0, 1,
     "Default line", "Origin: DEFAULT\n"},
    {"name_then_tab_and_line_end", true, "JOHN SMITH\t\n", "JOHN SMITH", 0, 0, "Default line",
     "Origin: DEFAULT\n"},
    {"separator_then_tab_taken_as_white_space", true, "JOHN SMITH   \tTabbed\n", "JOHN SMITH", 1, 0, "Tabbed",
     "Origin: 0 'Tabbed'\n"},
    {"name_at_end_of_file", true, "A A   1\nJOHN SMITH", "JOHN SMITH", 0, 1, "Default line",
     "Origin: DEFAULT\n"},
    // Only a piece that starts a line can match.
    {"continuation_piece_never_matches", true,
     std::string(199, 'x') + "JOHN SMITH   Fake\nJOHN SMITH   Real\n", "JOHN SMITH", 1, 2, "Real",
     "Origin: 2 'Real'\n"},
    // A last line without a line end is a line.
    {"last_line_without_line_end", true, "A A   1\nJOHN SMITH   Last", "JOHN SMITH", 1, 1, "Last",
     "Origin: 1 'Last'\n"},
    {"last_other_line_without_line_end_counts", true, "A A   1\nB B   2", "JOHN SMITH", 0, 2, "Default line",
     "Origin: DEFAULT\n"},
    // An empty first name gives a name that begins with the space; the line
    // stored for it begins so too, and is found again.
    {"empty_first_name", true, "A A   1\n SMITH   Mine\n", " SMITH", 1, 1, "Mine", "Origin: 1 'Mine'\n"},
    {"no_name_matches_no_blank_line", true, "\n   \nA A   1\n", " ", 0, 3, "Default line",
     "Origin: DEFAULT\n"},
};

class lookups : public store, public testing::WithParamInterface<lookup_case> {};

TEST_P(lookups, find) {
    const lookup_case &c = GetParam();
    if (c.file)
        put("VELMAR.DAT", c.data);
    text_copy(user_name, sizeof user_name, c.user);
    uint8_t found = 9;
    scripted::outcome out = lookup(&found);
    EXPECT_EQ(out.code, returned);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(user_count, c.count);
    EXPECT_EQ(std::string(origin_to_use), c.origin);
    EXPECT_EQ(out.screen, c.screen);
    EXPECT_EQ(out.line, "");
}

INSTANTIATE_TEST_SUITE_P(origin_store, lookups, testing::ValuesIn(lookup_cases), case_name<lookup_case>);

struct rewrite_case {
    const char *name;
    bool file;
    std::string data;
    std::string after;  // VELMAR.DAT after storing "Kept line here"
    int32_t count;      // the next lookup's count
};

void PrintTo(const rewrite_case &c, std::ostream *os) {
    *os << c.name;
}

const rewrite_case rewrite_cases[] = {
    {"no_file_creates_it", false, "", "JOHN SMITH   Kept line here\r\n", 0},
    {"empty_file", true, "", "JOHN SMITH   Kept line here\r\n", 0},
    {"appended_after_five", true, "A A   1\nB B   2\nC C   3\nD D   4\nE E   5\n",
     "A A   1\r\nB B   2\r\nC C   3\r\nD D   4\r\nE E   5\r\nJOHN SMITH   Kept line here\r\n", 5},
    {"fourth_of_six_in_place", true, six_lines,
     "ANN ADAMS   Line one\r\nBOB BAKER   Line two\r\nCAT COLE   Line three\r\n"
     "JOHN SMITH   Kept line here\r\nDAN DOYLE   Line five\r\nEVE EVANS   Line six\r\n",
     3},
    {"name_written_as_the_caller_spells_it_now", true, "A A   1\njohn smith   Old\nB B   2\n",
     "A A   1\r\nJOHN SMITH   Kept line here\r\nB B   2\r\n", 1},
    {"blank_lines_copied", true, "\n\nJOHN SMITH   Old\n\n", "\r\n\r\nJOHN SMITH   Kept line here\r\n\r\n",
     2},
    {"second_line_of_caller_stays", true, "JOHN SMITH   First\nJOHN SMITH   Second\n",
     "JOHN SMITH   Kept line here\r\nJOHN SMITH   Second\r\n", 0},
    {"long_line_ahead_copied_whole", true, std::string(250, 'x') + "\nJOHN SMITH   Old\nB B   2\n",
     std::string(250, 'x') + "\r\nJOHN SMITH   Kept line here\r\nB B   2\r\n", 2},
    // The other caller whose name begins with this one's keeps their line.
    {"longer_name_kept", true, "JOHN SMITHSON   His\nJOHN SMITH   Old\n",
     "JOHN SMITHSON   His\r\nJOHN SMITH   Kept line here\r\n", 1},
    // Every piece of the caller's old line goes.
    {"long_old_line_dropped_whole", true, "A A   1\nJOHN SMITH   " + std::string(300, 'o') + "\nB B   2\n",
     "A A   1\r\nJOHN SMITH   Kept line here\r\nB B   2\r\n", 1},
    {"long_old_line_at_end_dropped_whole", true, "A A   1\nJOHN SMITH   " + std::string(450, 'o'),
     "A A   1\r\nJOHN SMITH   Kept line here\r\n", 1},
    // A last line without a line end is kept, and gets one.
    {"last_line_without_line_end_kept", true, "A A   1\nB B   2",
     "A A   1\r\nB B   2\r\nJOHN SMITH   Kept line here\r\n", 2},
    {"last_line_after_caller_kept", true, "JOHN SMITH   Old\nB B   2",
     "JOHN SMITH   Kept line here\r\nB B   2\r\n", 0},
    {"caller_last_without_line_end", true, "A A   1\nJOHN SMITH   Old",
     "A A   1\r\nJOHN SMITH   Kept line here\r\n", 1},
    // What follows a Ctrl-Z is no text to a reader, but it stays, unchanged.
    {"bytes_after_ctrl_z_kept", true,
     "A A   1\n\x1a"
     "B B   2\nrest",
     "A A   1\r\nJOHN SMITH   Kept line here\r\n\x1a"
     "B B   2\nrest",
     1},
    {"bytes_after_ctrl_z_kept_behind_the_caller", true, "JOHN SMITH   Old\nA A   1\x1a hidden\r\n",
     "JOHN SMITH   Kept line here\r\nA A   1\r\n\x1a hidden\r\n", 0},
    {"long_last_line_without_line_end_kept", true, "A A   1\n" + std::string(300, 'z'),
     "A A   1\r\n" + std::string(300, 'z') + "\r\nJOHN SMITH   Kept line here\r\n", 3},
};

class rewrites : public store, public testing::WithParamInterface<rewrite_case> {};

TEST_P(rewrites, store_the_kept_line) {
    const rewrite_case &c = GetParam();
    if (c.file)
        put("VELMAR.DAT", c.data);
    uint8_t found = 0;
    lookup(&found);
    scripted::outcome out = rewrite("Kept line here");
    EXPECT_EQ(out.code, returned) << out.screen;
    EXPECT_EQ(out.screen, "");
    EXPECT_EQ(get("VELMAR.DAT"), c.after);
    EXPECT_FALSE(exists("VL557755.TMP"));
    EXPECT_FALSE(exists("VELMAR.OLD"));

    lookup(&found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(user_count, c.count);
    EXPECT_STREQ(origin_to_use, "Kept line here");
}

INSTANTIATE_TEST_SUITE_P(origin_store, rewrites, testing::ValuesIn(rewrite_cases), case_name<rewrite_case>);

TEST_F(store, count_goes_past_16_bits) {
    std::string data;
    for (int i = 0; i < 40000; ++i)
        data += "U" + std::to_string(i) + " X   line\n";
    put("VELMAR.DAT", data + "JOHN SMITH   Far down\nZ Z   after\n");
    uint8_t found = 0;
    lookup(&found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(user_count, 40000);
    EXPECT_EQ(rewrite("Kept line here").code, returned);
    std::string after = get("VELMAR.DAT");
    EXPECT_EQ(after.substr(0, 24), "U0 X   line\r\nU1 X   line");
    EXPECT_EQ(after.substr(after.size() - 42), "JOHN SMITH   Kept line here\r\nZ Z   after\r\n");
    lookup(&found);
    EXPECT_EQ(user_count, 40000);
}

// A data file whose lines end in CR alone (another system's editor) would
// read as one line: the caller first gave a glued origin, a rewrite kept one
// line of three. The lookup takes no line from it and a rewrite refuses it,
// the file as it was; a CR LF file, and a stray CR after the first line end,
// are read as ever.
struct cr_case {
    const char *name;
    std::string data;
    bool refused;
};

void PrintTo(const cr_case &c, std::ostream *os) {
    *os << c.name;
}

const cr_case cr_cases[] = {
    {"caller_first", "JOHN SMITH   Mine\rA A   1\rB B   2\r", true},
    {"caller_between", "A A   1\rJOHN SMITH   Mine\rB B   2\r", true},
    {"caller_absent", "A A   1\rB B   2\r", true},
    {"no_end_on_the_last", "A A   1\rJOHN SMITH   Mine", true},
    {"nothing_but_returns", std::string(1 << 20, '\r'), true},
    {"text_after_ctrl_z_not_looked_at", "A A   1\r\x1aJOHN SMITH   x\n", true},
    {"crlf_file", "A A   1\r\nJOHN SMITH   Mine\r\n", false},
    {"stray_return_after_a_line_end", "A A   1\nJOHN SMITH   Mi\rne\n", false},
    {"one_line_without_any_end", "JOHN SMITH   Mine", false},
};

class cr_alone : public store, public testing::WithParamInterface<cr_case> {};

TEST_P(cr_alone, is_never_read_as_one_line) {
    const cr_case &c = GetParam();
    put("VELMAR.DAT", c.data);
    uint8_t found = 9;
    scripted::outcome out = lookup(&found);
    EXPECT_EQ(out.code, returned);
    scripted::outcome kept = rewrite("Kept line here");
    if (!c.refused) {
        EXPECT_EQ(found, 1);
        EXPECT_EQ(kept.code, returned);
        return;
    }
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(origin_to_use, "Default line");
    EXPECT_EQ(out.screen, ".\\VELMAR.DAT has CR-only line ends!\nOrigin: DEFAULT\n");
    EXPECT_EQ(kept.code, 11);
    EXPECT_EQ(kept.screen, ".\\VELMAR.DAT has CR-only line ends!\n");
    EXPECT_EQ(get("VELMAR.DAT"), c.data);
    EXPECT_FALSE(exists("VL557755.TMP"));
    EXPECT_FALSE(exists("VELMAR.OLD"));
}

INSTANTIATE_TEST_SUITE_P(origin_store, cr_alone, testing::ValuesIn(cr_cases), case_name<cr_case>);

// A share that keeps the case each client gives can hold one board file
// twice: one node's rewrite left VELMAR.DAT, another made velmar.dat beside
// it and each read its own. Such a board is refused before anything is
// written (but for its log line); one file in any case is the board's.
struct twin_case {
    const char *name;
    std::vector<std::string> files;
    std::string screen;  // empty: the board is taken
};

void PrintTo(const twin_case &c, std::ostream *os) {
    *os << c.name;
}

const twin_case twin_cases[] = {
    {"data_file", {"VELMAR.DAT", "velmar.dat"}, "Two files of one name: .\\VELMAR.DAT and .\\velmar.dat!\n"},
    {"three_cases_least_two_named",
     {"velmar.dat", "Velmar.Dat", "VELMAR.DAT"},
     "Two files of one name: .\\VELMAR.DAT and .\\Velmar.Dat!\n"},
    {"aside", {"VELMAR.OLD", "velmar.old"}, "Two files of one name: .\\VELMAR.OLD and .\\velmar.old!\n"},
    {"lock", {"velmar.lck", "VELMAR.LCK"}, "Two files of one name: .\\VELMAR.LCK and .\\velmar.lck!\n"},
    {"guard", {"VELMAR.BRK", "velmar.brk"}, "Two files of one name: .\\VELMAR.BRK and .\\velmar.brk!\n"},
    {"folders",
     {"MESSAGES.RA", "messages.ra"},
     "Two files of one name: .\\MESSAGES.RA and .\\messages.ra!\n"},
    {"log", {"NODES.LOG", "nodes.log"}, "Two files of one name: .\\NODES.LOG and .\\nodes.log!\n"},
    {"one_of_each_in_any_case", {"velmar.dat", "VELMAR.OLD", "Messages.Ra", "nodes.log"}, ""},
    {"other_files_in_two_cases", {"VELMAR.TMP", "velmar.tmp", "DORINFO1.DEF", "dorinfo1.def"}, ""},
};

class twins : public store, public testing::WithParamInterface<twin_case> {};

TEST_P(twins, refused_before_anything_is_written) {
    const twin_case &c = GetParam();
    text_copy(log_file, sizeof log_file, ".\\NODES.LOG");
    for (const std::string &file : c.files)
        put(file, "JOHN SMITH   Mine\n");
    scripted::outcome out = scripted::call([] { check_board(); });
    if (c.screen.empty()) {
        EXPECT_EQ(out.code, returned);
        EXPECT_EQ(out.screen, "");
        return;
    }
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, c.screen);
    // The failure itself goes into the log, as every failure does.
    for (const std::string &file : c.files) {
        if (file == "NODES.LOG")
            EXPECT_EQ(get(file).rfind("JOHN SMITH   Mine\n", 0), 0u);
        else
            EXPECT_EQ(get(file), "JOHN SMITH   Mine\n") << file;
    }
    EXPECT_FALSE(exists("VL557755.TMP"));
}

INSTANTIATE_TEST_SUITE_P(origin_store, twins, testing::ValuesIn(twin_cases), case_name<twin_case>);

TEST_F(store, lookup_read_error_is_no_end_of_file) {
    put("VELMAR.DAT", "A A   1\nJOHN SMITH   Mine\n");
    scripted::arm(op_read, 1, plat_failed);
    uint8_t found = 0;
    scripted::outcome out = lookup(&found);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "I can't read file: .\\VELMAR.DAT!\nLinux says: Input/output error\n");
}

TEST_F(store, rewrite_read_error_keeps_the_file) {
    const std::string data = "A A   1\nJOHN SMITH   Mine\n";
    put("VELMAR.DAT", data);
    uint8_t found = 0;
    lookup(&found);
    scripted::arm(op_read, 1, plat_failed);
    scripted::outcome out = rewrite("Kept line here");
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.screen,
              "I can't read file: .\\VELMAR.DAT! It is unchanged; work file VL557755.TMP removed.\nLinux "
              "says: Input/output error\n");
    EXPECT_EQ(get("VELMAR.DAT"), data);
    EXPECT_FALSE(exists("VL557755.TMP"));
}

// A data file that is there but cannot be opened is neither taken for none
// (the default line) nor made anew: said as unreadable, by its cause.
TEST_F(store, existing_file_that_cannot_be_opened_is_never_overwritten) {
    const std::string data = "JOHN SMITH   Mine\n";
    put("VELMAR.DAT", data);
    scripted::arm(op_open, 1, plat_failed);
    scripted::outcome out = rewrite("Kept line here");
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "I can't read file: .\\VELMAR.DAT!\nLinux says: Input/output error\n");
    uint8_t found = 0;
    scripted::arm(op_open, 1, plat_failed, false, EACCES);
    out = lookup(&found);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "I can't read file: .\\VELMAR.DAT!\nLinux says: Permission denied\n");
    EXPECT_EQ(get("VELMAR.DAT"), data);
    EXPECT_FALSE(exists("VL557755.TMP"));
}

TEST_F(store, data_file_that_cannot_be_created) {
    // A board folder that is not there fails at its lock already.
    text_copy(full_path, sizeof full_path, "Missing\\");
    scripted::outcome out = rewrite("Kept line here");
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.screen,
              "I can't create lock file: Missing\\VELMAR.LCK!\nLinux says: No such file or directory\n");

    here();
    scripted::arm(op_create, 1, plat_failed);
    out = rewrite("Kept line here");
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "I can't create file: .\\VELMAR.DAT!\nLinux says: Input/output error\n");
    EXPECT_FALSE(exists("VELMAR.DAT"));
    EXPECT_FALSE(exists("VELMAR.LCK"));
}

TEST_F(store, work_file_that_cannot_be_created) {
    const std::string data = "JOHN SMITH   Mine\n";
    put("VELMAR.DAT", data);
    ASSERT_EQ(system("mkdir VL557755.TMP"), 0);
    scripted::outcome out = rewrite("Kept line here");
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.screen, "I can't create work file: VL557755.TMP!\nLinux says: File exists\n");
    EXPECT_EQ(get("VELMAR.DAT"), data);
}

TEST_F(store, work_file_lies_beside_the_data_file) {
    ASSERT_EQ(system("mkdir Board"), 0);
    text_copy(full_path, sizeof full_path, "Board\\");
    put("Board/VELMAR.DAT", "JOHN SMITH   Mine\n");
    scripted::arm(op_write, 1, plat_full);
    scripted::outcome out = rewrite("Kept line here");
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.screen,
              "I can't write work file: VL557755.TMP! Board\\VELMAR.DAT is unchanged.\nLinux says: No space "
              "left on device\n");
    EXPECT_EQ(scripted::calls(op_create), 1);
    EXPECT_FALSE(exists("Board/VL557755.TMP"));
    EXPECT_FALSE(exists("VL557755.TMP"));

    scripted::disarm();
    EXPECT_EQ(rewrite("Kept line here").code, returned);
    EXPECT_EQ(get("Board/VELMAR.DAT"), "JOHN SMITH   Kept line here\r\n");
}

TEST_F(store, old_file_left_aside_is_put_back) {
    // A replacement by renaming aside that was cut short between its two
    // renames leaves the old file aside and none in its place.
    put("VELMAR.OLD", "A A   1\nJOHN SMITH   Mine\n");
    uint8_t found = 0;
    scripted::outcome out = lookup(&found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out.screen, "Origin: 1 'Mine'\n");
    EXPECT_EQ(get("VELMAR.DAT"), "A A   1\nJOHN SMITH   Mine\n");
    EXPECT_FALSE(exists("VELMAR.OLD"));
}

TEST_F(store, stale_aside_file_beside_the_data_file_is_ignored) {
    put("VELMAR.DAT", "JOHN SMITH   Current\n");
    put("VELMAR.OLD", "JOHN SMITH   Stale\n");
    uint8_t found = 0;
    lookup(&found);
    EXPECT_STREQ(origin_to_use, "Current");
    EXPECT_EQ(rewrite("Kept line here").code, returned);
    EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   Kept line here\r\n");
}

}  // namespace

namespace {

// The lines around the caller's that the block scans take whole, or must not:
// each special line is written out as text mode turns it, literally.
const std::string before_special =
    "lone\rCR   a carriage return inside the line\r\n"
    "Unix line   a line feed alone\n"
    "double   two carriage returns\r\r\n"
    "\rJOHN SMITH   Not the first: a later line that names the caller\r\n";
const std::string after_special =
    "loneCR   a carriage return inside the line\r\n"
    "Unix line   a line feed alone\r\n"
    "double   two carriage returns\r\n"
    "JOHN SMITH   Not the first: a later line that names the caller\r\n";
const std::string hidden =
    "\x1a"
    "after the Ctrl-Z\r\nlone\n";

struct border_case {
    const char *name;
    std::string caller;  // the caller's stored line
    std::string after;   // what the rewrite leaves of it
};

void PrintTo(const border_case &c, std::ostream *os) {
    *os << c.name;
}

const border_case border_cases[] = {
    {"exact", "JOHN SMITH   Old line\r\n", "JOHN SMITH   New line\r\n"},
    {"other_case", "john Smith   Old line\r\n", "JOHN SMITH   New line\r\n"},
    {"carriage_return_in_name", "JOHN S\rMITH   Old line\r\n", "JOHN SMITH   New line\r\n"},
    {"white_space_first", "\t JOHN SMITH   Old line\r\n", "JOHN SMITH   New line\r\n"},
};

class borders : public store, public testing::WithParamInterface<border_case> {};

// The caller's line starts at every place from 40 bytes ahead of the first
// buffer's end to 3 behind it, so that the line ends and the name fall on
// each side of the border; the lines after it carry runs with lone carriage
// returns and line feeds, a second line for the caller and a Ctrl-Z.
TEST_P(borders, lookup_and_rewrite_wherever_the_line_falls) {
    const border_case &c = GetParam();
    const std::string other = "MARY JONES   A line of another caller\r\n";  // 39 bytes
    const int edge = stream_buffer_size;
    for (int start = edge - 40; start <= edge + 3; ++start) {
        SCOPED_TRACE("caller's line at " + std::to_string(start));
        int lines = start / static_cast<int>(other.size()) - 1;
        std::string head(static_cast<size_t>(start - lines * static_cast<int>(other.size()) - 2), 'x');
        head += "\r\n";
        for (int i = 0; i < lines; ++i)
            head += other;
        ASSERT_EQ(head.size(), static_cast<size_t>(start));
        std::string tail;
        for (int i = 0; i < 300; ++i)
            tail += other;
        put("VELMAR.DAT", head + c.caller + tail + before_special + tail + hidden);

        uint8_t found = 0;
        scripted::outcome out = lookup(&found);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(user_count, lines + 1);
        EXPECT_EQ(std::string(origin_to_use), "Old line");

        out = rewrite("New line");
        EXPECT_EQ(out.code, returned) << out.screen;
        ASSERT_EQ(get("VELMAR.DAT"), head + c.after + tail + after_special + tail + hidden);
    }
}

INSTANTIATE_TEST_SUITE_P(origin_store, borders, testing::ValuesIn(border_cases), case_name<border_case>);

// Long lines ahead of the caller's count in pieces of 199 characters, line
// end included, however many carriage returns text mode drops from them.
TEST_F(store, long_lines_count_in_pieces) {
    const std::string data = std::string(198, 'a') + "\r\n" +  // 199 characters: one piece
                             std::string(199, 'b') + "\r\n" +  // 200: two
                             std::string(150, 'c') + std::string(60, '\r') + "\n" +  // 151: one
                             std::string(398, 'd') + "\n" +                          // 399: three
                             "JOHN SMITH   Found\r\n";
    put("VELMAR.DAT", data);
    uint8_t found = 0;
    lookup(&found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(user_count, 7);
}

}  // namespace

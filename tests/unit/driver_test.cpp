// The driver, run whole: the run mode chosen by the first argument, the
// security gate of the update mode, and the order of the start-up steps.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"

namespace {

const char banner_on_line[] = "\r\n\r\nVelmar Version 1.0. \r\n";

// Both names have a stored line, and JOHN SMITH's comes second, so a run that took the first line
// of the file instead of looking up the caller would write "Hers" and fail.
class driver : public board {
protected:
    void SetUp() override {
        board::SetUp();
        usual_board();
        // Three spaces part the name from its line. Tests that need another stored state overwrite
        // this file before they call run.
        put("VELMAR.DAT", "ANN ADAMS   Hers\r\nJOHN SMITH   My own line\r\n");
    }
    // The origin of the first folder record.
    static std::string first_origin() {
        // The length byte sits at offset 66 and the text follows it, so "My own line" is a byte of
        // 11 and then offsets 67 to 77. The cast matters where char is signed: a length above 127
        // would turn negative and then into a huge count for substr.
        std::string file = get("MESSAGES.RA");
        return file.substr(67, static_cast<uint8_t>(file[66]));
    }
};

enum mode { default_mode, apply_mode, update_mode };

struct mode_case {
    const char *name;
    std::vector<std::string> args;
    mode chosen;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const mode_case &c, std::ostream *os) {
    *os << c.name;
}

// The rows fix the matching rule: the first argument has to begin with the whole keyword, in upper
// or lower case. So "updates" still selects the update mode, while "upd" falls short and gives a
// default run. An unknown or empty first argument is no error, and a keyword in second place
// changes nothing.
const mode_case mode_cases[] = {
    {"no_argument", {}, default_mode},
    {"update", {"update"}, update_mode},
    {"UPDATE", {"UPDATE"}, update_mode},
    {"Update", {"Update"}, update_mode},
    {"updates", {"updates"}, update_mode},
    {"upd", {"upd"}, default_mode},
    {"apply", {"apply"}, apply_mode},
    {"APPLY", {"APPLY"}, apply_mode},
    {"applyall", {"applyall"}, apply_mode},
    {"appl", {"appl"}, default_mode},
    {"only_first_argument_counts", {"now", "update"}, default_mode},
    {"later_arguments_ignored", {"apply", "update"}, apply_mode},
    {"long_argument", {"update" + std::string(300, 'x')}, update_mode},
    {"empty_argument", {""}, default_mode},
};

class modes : public driver, public testing::WithParamInterface<mode_case> {};

TEST_P(modes, chosen_by_first_argument) {
    const mode_case &c = GetParam();
    // The answer is scripted before the run because run returns only when the driver has ended.
    // "N" keeps the stored line, so one expected origin serves both the apply and the update rows.
    scripted::type(1.0, "N\r");  // the answer to the update mode's question
    scripted::outcome out = scripted::run(c.args);
    EXPECT_EQ(out.code, 0);
    const std::string count = "\r\nSetting origins...\r\nOrigin line changed in 199 folders\r\n";
    switch (c.chosen) {
    case default_mode:
        EXPECT_EQ(out.line, count);
        // The stored line is there in this run too, so the greeting shows that a default run
        // passes it over.
        EXPECT_EQ(first_origin(), "Greetings from the night owls");
        break;
    case apply_mode:
        EXPECT_EQ(out.line, count);
        EXPECT_EQ(first_origin(), "My own line");
        break;
    case update_mode:
        // The transcript is compared whole, which also fixes its order: banner, current line,
        // question with the typed N echoed, and only then the folder pass.
        EXPECT_EQ(out.line, std::string(banner_on_line) +
                                "\r\n\r\nYour origin line is:\r\n   'My own line'\r\n\r\nWould you like to "
                                "change it? N\r\n" +
                                count);
        EXPECT_EQ(first_origin(), "My own line");
        break;
    }
    EXPECT_EQ(get("VELMAR.DAT"), "ANN ADAMS   Hers\r\nJOHN SMITH   My own line\r\n");
}

INSTANTIATE_TEST_SUITE_P(driver, modes, testing::ValuesIn(mode_cases), case_name<mode_case>);

// A run that needs no caller, on a port that is not there, says nothing of a
// caller's line: there never was one. The folders are written all the same.
TEST_F(driver, apply_and_default_runs_on_a_port_not_there_say_no_line_gone) {
    // "default" is no keyword of the driver. It begins with neither "update" nor "apply", so it
    // lands in the default run.
    for (const char *mode : {"apply", "default"}) {
        SCOPED_TRACE(mode);
        // Both turns share one test and so one SetUp. The board is laid out again so that the
        // second run doesn't start from folders the first has already changed.
        usual_board();
        scripted::reset();
        scripted::port_absent();
        scripted::outcome out = scripted::run({mode});
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(out.screen.find("line is gone"), std::string::npos) << out.screen;
        // The count on the screen proves that the pass was completed, so the empty line checked
        // next isn't just the mark of a run that stopped early.
        EXPECT_NE(out.screen.find("Origin line changed in 199 folders\n"), std::string::npos) << out.screen;
        EXPECT_EQ(out.line, "");
    }
}

// The caller's own line is looked up and shown even though this mode then writes the default one.
TEST_F(driver, default_run_shows_the_operator_every_step) {
    scripted::outcome out = scripted::run({});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(scripted::clears(), 1);
    EXPECT_EQ(out.screen,
              "User: 'JOHN SMITH'\n"
              "Origin: 1 'My own line'\n"
              "\nSetting origins...\n"
              "Origin line changed in 199 folders\n");
    EXPECT_EQ(scripted::ports_used(), std::vector<int>{1});
}

// Only ANN ADAMS keeps a line here, so the lookup for JOHN SMITH finds nothing. That is no
// failure: the run ends with 0 and falls back to the greeting.
TEST_F(driver, apply_without_stored_line_writes_the_default) {
    put("VELMAR.DAT", "ANN ADAMS   Hers\r\n");
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_EQ(first_origin(), "Greetings from the night owls");
}

struct gate_case {
    const char *name;
    const char *level;
    const char *allowed;
    bool passes;
};

void PrintTo(const gate_case &c, std::ostream *os) {
    *os << c.name;
}

// The minimum itself passes, and the comparison is a signed one. Compared as unsigned numbers, -1
// would be huge and pass a minimum of 1; compared by size alone, -6 would pass -5.
const gate_case gate_cases[] = {
    {"equal_passes", "20", "20", true},       {"higher_passes", "21", "20", true},
    {"one_lower_refused", "19", "20", false}, {"signed_compare", "-1", "1", false},
    {"negative_minimum", "-6", "-5", false},  {"negative_minimum_met", "-5", "-5", true},
};

class gate : public driver, public testing::WithParamInterface<gate_case> {};

TEST_P(gate, of_the_update_mode) {
    const gate_case &c = GetParam();
    put("VELMAR.CFG",
        std::string("default Greetings from the night owls\npath .\nsecurity ") + c.allowed + "\n");
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", c.level));
    const std::string folders_before = get("MESSAGES.RA");
    scripted::type(1.0, "N\r");
    scripted::outcome out = scripted::run({"update"});
    // A refusal is a normal end, so this check stands before the branch and holds for both
    // outcomes.
    EXPECT_EQ(out.code, 0);
    if (c.passes) {
        EXPECT_NE(out.line.find("Would you like to change it? "), std::string::npos);
        // No refusal's pause: the one pause is the lock's confirmation.
        EXPECT_EQ(std::count(scripted::pauses().begin(), scripted::pauses().end(), 200u), 0);
        return;
    }
    // The exact match also shows that nothing follows the refusal: no question and no folder
    // count.
    EXPECT_EQ(out.line, std::string(banner_on_line) +
                            "Your security level doesn't allow updates to your origin line.\r\n");
    EXPECT_EQ(out.screen,
              "User: 'JOHN SMITH'\n"
              "Origin: 1 'My own line'\n"
              "\n\nVelmar Version 1.0. \n"
              "Your security level doesn't allow updates to your origin line.\n");
    // The refusal's pause of 200 ms, beside the lock's confirmation.
    EXPECT_EQ(std::count(scripted::pauses().begin(), scripted::pauses().end(), 200u), 1);
    // A refused update doesn't fall back to an apply or default run; the folders stay as they
    // were.
    EXPECT_EQ(get("MESSAGES.RA"), folders_before);
    EXPECT_EQ(get("VELMAR.DAT"), "ANN ADAMS   Hers\r\nJOHN SMITH   My own line\r\n");
    // The two characters left are the scripted "N" and its carriage return.
    EXPECT_EQ(scripted::line_left(), 2u);  // no question was asked
}

INSTANTIATE_TEST_SUITE_P(driver, gate, testing::ValuesIn(gate_cases), case_name<gate_case>);

// A door file without a security level is refused as a low level is, and
// the screen and the log say why.
struct no_level_case {
    const char *name;
    std::string door;
    const char *screen;  // after the refusal
    const char *note;    // in the log line
};

void PrintTo(const no_level_case &c, std::ostream *os) {
    *os << c.name;
}

const char door_head[] = "BBS\r\nSYSOP\r\nNAME\r\nCOM2\r\n19200\r\n0\r\nJOHN\r\nSMITH\r\n";

// Level 5 is simply below the minimum of 20, so its screen text stays empty and its note short.
// Text such as "abc" is reported as a missing level, not quietly taken as a low number.
const no_level_case no_level_cases[] = {
    {"low_level", std::string(door_head) + "CITY\r\n1\r\n5\r\n", "", "update refused"},
    {"no_line_11", std::string(door_head) + "CITY\r\n1\r\n",
     ".\\DORINFO1.DEF file has no security level on line 11!\n",
     "update refused: no security level in the door file"},
    {"abc_on_line_11", std::string(door_head) + "CITY\r\n1\r\nabc\r\n",
     ".\\DORINFO1.DEF file has no security level on line 11!\n",
     "update refused: no security level in the door file"},
};

class no_level : public driver, public testing::WithParamInterface<no_level_case> {};

TEST_P(no_level, refused_and_said) {
    const no_level_case &c = GetParam();
    put("VELMAR.CFG", "default Greetings from the night owls\npath .\nsecurity 20\nlog VELMAR.LOG\n");
    put("DORINFO1.DEF", c.door);
    const std::string folders_before = get("MESSAGES.RA");
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.line, std::string(banner_on_line) +
                            "Your security level doesn't allow updates to your origin line.\r\n");
    EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n"
                                      "Origin: 1 'My own line'\n"
                                      "\n\nVelmar Version 1.0. \n"
                                      "Your security level doesn't allow updates to your origin line.\n") +
                              c.screen);
    const std::string log = get("VELMAR.LOG");
    // The match runs on through " | exit 0" because the short note "update refused" is also the
    // start of the longer one. Without that ending, a low level logged with the wrong reason would
    // still pass.
    EXPECT_NE(log.find(std::string(" | update | JOHN SMITH | ") + c.note + " | exit 0\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(get("MESSAGES.RA"), folders_before);
}

INSTANTIATE_TEST_SUITE_P(driver, no_level, testing::ValuesIn(no_level_cases), case_name<no_level_case>);

class missing_door : public driver, public testing::WithParamInterface<const char *> {};

TEST_P(missing_door, ends_every_mode_before_the_folders) {
    std::remove("DORINFO1.DEF");
    const std::string folders_before = get("MESSAGES.RA");
    scripted::type(1.0, "Y\r");
    std::vector<std::string> args;
    // An empty parameter stands for a run with no argument at all, which differs from passing one
    // empty argument.
    if (*GetParam())
        args.push_back(GetParam());
    scripted::outcome out = scripted::run(args);
    EXPECT_EQ(out.code, 10);
    // No "User:" line comes before the message, so the run ends before it names a caller,
    // whichever mode was asked for.
    EXPECT_EQ(out.screen,
              "Unable to locate door file: .\\DORINFO1.DEF!\nLinux says: No such file or directory\n");
    EXPECT_EQ(out.line, "");
    EXPECT_EQ(get("MESSAGES.RA"), folders_before);
}

INSTANTIATE_TEST_SUITE_P(driver, missing_door, testing::Values("", "apply", "update"),
                         [](const testing::TestParamInfo<const char *> &p) {
                             // GoogleTest rejects an empty test name, so the empty parameter needs
                             // a word of its own.
                             return *p.param ? std::string(p.param) : std::string("default");
                         });

TEST_F(driver, missing_configuration_ends_before_the_door_file) {
    std::remove("VELMAR.CFG");
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    // The expected message is 42 characters long with its newline. Only this start and the
    // system's reason are checked, which leaves room for other text between them.
    EXPECT_EQ(out.screen.substr(0, 42), "Unable to locate config file: VELMAR.CFG!\n");
    EXPECT_NE(out.screen.find("\nLinux says: No such file or directory\n"), std::string::npos) << out.screen;
    EXPECT_EQ(out.screen.find("DORINFO1"), std::string::npos) << out.screen;
}

// The user and origin lines are already on the screen here, so the folders file is opened after
// the lookup but before "Setting origins..." is announced.
TEST_F(driver, missing_folders_file_ends_with_10) {
    std::remove("MESSAGES.RA");
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen,
              "User: 'JOHN SMITH'\nOrigin: 1 'My own line'\nCouldn't find file: .\\MESSAGES.RA!\nLinux says: "
              "No such file or directory\n");
    EXPECT_EQ(out.line, "");
}

TEST_F(driver, local_call_never_touches_a_port) {
    put("DORINFO1.DEF", door("COM0", "JOHN", "SMITH", "50"));
    // The keyboard and the line get opposite answers. The echoed "n" shows which one was read, and
    // the two characters still waiting on the line show that the other was not.
    scripted::type_keys(1.0, "n\r");
    scripted::line(1.0, "Y\r");
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.line, "");
    EXPECT_TRUE(scripted::ports_used().empty());
    const std::string tail = "change it? n\r\n\r\n\nSetting origins...\nOrigin line changed in 199 folders\n";
    // This has to stop the test on failure: with a shorter screen the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(out.screen.size(), tail.size());
    EXPECT_EQ(out.screen.substr(out.screen.size() - tail.size()), tail);
    EXPECT_EQ(scripted::line_left(), 2u);
}

}  // namespace

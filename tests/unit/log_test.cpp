// The run log: with a log statement every run appends one line when it ends,
// whatever the end; without one nothing is written. A log that cannot be
// written changes neither what the run does nor its exit code. The line goes
// in whole or not at all, and always splits into its five fields.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board.h"

namespace {

const char with_log[] =
    "default Greetings from the night owls\n"
    "path .\n"
    "security 20\n"
    "log VELMAR.LOG\n";

struct log_case {
    const char *name;
    std::vector<std::string> args;
    std::string keys;  // typed on the line, one answer a second apart
    const char *level;
    int code;
    const char *line;  // the log line after its date and time
};

void PrintTo(const log_case &c, std::ostream *os) {
    *os << c.name;
}

const log_case log_cases[] = {
    {"update_kept",
     {"update"},
     "Y\r|Greetings from the attic\r|K\r",
     "50",
     0,
     " | update | JOHN SMITH | line kept: Greetings from the attic; 199 folders written | exit 0\r\n"},
    {"update_declined",
     {"update"},
     "N\r",
     "50",
     0,
     " | update | JOHN SMITH | line left as it was; 199 folders written | exit 0\r\n"},
    {"update_quit",
     {"update"},
     "Y\r|Greetings from the attic\r|Q\r",
     "50",
     0,
     " | update | JOHN SMITH | line left as it was; 199 folders written | exit 0\r\n"},
    {"update_refused", {"update"}, "", "5", 0, " | update | JOHN SMITH | update refused | exit 0\r\n"},
    {"update_timed_out", {"update"}, "Y\r", "50", 11, " | update | JOHN SMITH | timed out | exit 11\r\n"},
    {"apply_own_line",
     {"apply"},
     "",
     "50",
     0,
     " | apply | JOHN SMITH | own line; 199 folders written | exit 0\r\n"},
    {"default_mode",
     {},
     "",
     "50",
     0,
     " | default | JOHN SMITH | default line; 199 folders written | exit 0\r\n"},
};

class run_log : public board, public testing::WithParamInterface<log_case> {
protected:
    void SetUp() override {
        board::SetUp();
        usual_board();
        put("VELMAR.CFG", with_log);
        put("VELMAR.DAT", "JOHN SMITH   My own line\r\n");
    }
    static void type_answers(const std::string &keys) {
        double at = 1.0;
        size_t from = 0;
        while (from < keys.size()) {
            size_t bar = keys.find('|', from);
            std::string answer = keys.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
            scripted::type(at, answer);
            at += 10.0;
            from = bar == std::string::npos ? keys.size() : bar + 1;
        }
    }
    // The log's lines, each checked for its date and time and cut after them.
    static std::vector<std::string> entries() {
        std::vector<std::string> lines;
        std::string log = exists("VELMAR.LOG") ? get("VELMAR.LOG") : "";
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find("\r\n", at);
            if (end == std::string::npos)
                end = log.size() - 2;
            std::string line = log.substr(at, end + 2 - at);
            EXPECT_EQ(line.substr(0, 11), "2026-12-22 ") << line;
            EXPECT_EQ(line[13], ':');
            EXPECT_EQ(line[16], ':');
            lines.push_back(line.substr(19));
            at = end + 2;
        }
        return lines;
    }
};

TEST_P(run_log, one_line_a_run) {
    const log_case &c = GetParam();
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", c.level));
    type_answers(c.keys);
    // Every write of the run, the log line's (its last) among them, is made
    // while the run holds the board's lock.
    std::vector<bool> locked;
    scripted::before(op_write, [&](long) { locked.push_back(exists("VELMAR.LCK")); });
    EXPECT_EQ(scripted::run(c.args).code, c.code);
    EXPECT_EQ(entries(), std::vector<std::string>{c.line});
    EXPECT_FALSE(locked.empty());
    EXPECT_EQ(std::vector<bool>(locked.size(), true), locked);
    scripted::reset();
    // A second run appends.
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_EQ(entries().size(), 2u);
    EXPECT_FALSE(exists("VELMAR.LCK"));
}

INSTANTIATE_TEST_SUITE_P(log, run_log, testing::ValuesIn(log_cases), case_name<log_case>);

// A run asked to end from outside (the board ends the door, the window of a
// local call closes) ends at its wait for an answer at once: its log line is
// written (a signal's end with the code a shell gives it), the lock is given
// back, nothing is stored.
TEST_F(run_log, run_asked_to_end_writes_its_line_and_ends_at_once) {
    const struct {
        const char *name;
        const char *port;
        int signal_number;  // 0: the keyboard's terminal is gone
        int code;
        const char *line;
    } cases[] = {
        {"SIGTERM in the dialogue", "COM2", SIGTERM, 143,
         " | update | JOHN SMITH | failed: Run ended by signal 15! | exit 143\r\n"},
        {"SIGHUP in the dialogue", "COM2", SIGHUP, 129,
         " | update | JOHN SMITH | failed: Run ended by signal 1! | exit 129\r\n"},
        {"the local keyboard's terminal gone", "COM0", 0, 11,
         " | update | JOHN SMITH | failed: The keyboard's terminal is gone! | exit 11\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.LOG");
        put("DORINFO1.DEF", door(c.port, "JOHN", "SMITH", "50"));
        if (c.signal_number != 0)
            scripted::ends_by(c.signal_number, 2.0);
        else
            scripted::keyboard_gone();
        scripted::outcome out = scripted::run({"update"});
        EXPECT_EQ(out.code, c.code);
        EXPECT_LT(scripted::now_ms(), 5000);
        EXPECT_EQ(entries(), std::vector<std::string>{c.line});
        EXPECT_FALSE(exists("VELMAR.LCK"));
        EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   My own line\r\n");
    }
}

using run_log_failures = run_log;

TEST_F(run_log_failures, failures_are_logged_as_the_screen_shows_them) {
    struct {
        const char *name;
        void (*spoil)();
        int code;
        const char *line;
    } cases[] = {
        {"no_messages_file", [] { remove("MESSAGES.RA"); }, 10,
         " | apply | JOHN SMITH | own line; failed: Couldn't find file: .\\MESSAGES.RA!; Linux says: No such "
         "file or directory | exit 10\r\n"},
        {"no_door_file", [] { remove("DORINFO1.DEF"); }, 10,
         " | apply | - | failed: Unable to locate door file: .\\DORINFO1.DEF!; Linux says: No such file or "
         "directory | exit 10\r\n"},
        {"config_lacking_security", [] { put("VELMAR.CFG", "default x\npath .\nlog VELMAR.LOG\n"); }, 10,
         " | apply | - | failed: Config file is missing 'security' statement! | exit 10\r\n"},
        {"lock_never_given_back",
         [] {
             // A live run holds it and renews its mark as the program waits.
             put("VELMAR.LCK", "held 0");
             scripted::on_pause([] { put("VELMAR.LCK", "held " + std::to_string(scripted::now_ms())); });
         },
         10,
         " | apply | JOHN SMITH | failed: The board's files stay locked by another run: .\\VELMAR.LCK! "
         "Nothing "
         "is changed. | exit 10\r\n"},
        // Nothing that comes from outside can steer a terminal that shows
        // the log, nor add a field to its line.
        {"control_bytes_in_a_name", [] { put("DORINFO1.DEF", door("COM2", "JO\x1b[2JHN", "SMITH", "50")); },
         0, " | apply | JO?[2JHN SMITH | default line; 199 folders written | exit 0\r\n"},
        {"csi_and_high_controls_in_a_name",
         [] {
             put("DORINFO1.DEF", door("COM2",
                                      "JO\x9b"
                                      "2JHN\x85",
                                      "SM\x9f\xa0\xe9TH", "50"));
         },
         0, " | apply | JO?2JHN? SM?\xa0\xe9TH | default line; 199 folders written | exit 0\r\n"},
        {"separator_in_a_name", [] { put("DORINFO1.DEF", door("COM2", "JOHN | update", "| SYSOP|", "50")); },
         0, " | apply | JOHN / update / SYSOP/ | default line; 199 folders written | exit 0\r\n"},
        {"separator_and_controls_in_a_file_name",
         [] {
             put("VELMAR.CFG", std::string(with_log) +
                                   "door NO|DE\x1b"
                                   "1.DEF\n");
         },
         10,
         " | apply | - | failed: Unable to locate door file: NO/DE?1.DEF!; Linux says: No such file or "
         "directory | exit 10\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        usual_board();
        put("VELMAR.CFG", with_log);
        remove("VELMAR.LOG");
        remove("VELMAR.LCK");
        scripted::reset();
        c.spoil();
        EXPECT_EQ(scripted::run({"apply"}).code, c.code);
        EXPECT_EQ(entries(), std::vector<std::string>{c.line});
    }
}

TEST_F(run_log_failures, log_that_cannot_be_written_changes_nothing_else) {
    put("VELMAR.CFG",
        "default Greetings from the night owls\npath .\nsecurity 20\nlog Missing\\VELMAR.LOG\n");
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.screen,
              "User: 'JOHN SMITH'\n"
              "Origin: 0 'My own line'\n"
              "\nSetting origins...\n"
              "Origin line changed in 199 folders\n"
              "I can't write log file: Missing\\VELMAR.LOG!\n"
              "Linux says: No such file or directory\n");
    EXPECT_FALSE(exists("VELMAR.LCK"));

    put("VELMAR.CFG", with_log);
    scripted::arm(op_write, 1, plat_full);
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", "5"));
    out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.screen.find("I can't write log file: VELMAR.LOG!\n"), std::string::npos);
}

TEST_F(run_log_failures, forged_fields_stay_in_their_field) {
    // A caller keeps a line made to look like the rest of a log line.
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", "50"));
    scripted::type(1.0, "Y\r");
    scripted::type(11.0, "nice | update | SYSOP | update refused\r");
    scripted::type(21.0, "K\r");
    EXPECT_EQ(scripted::run({"update"}).code, 0);
    EXPECT_EQ(entries(),
              std::vector<std::string>{" | update | JOHN SMITH | line kept: nice / update / SYSOP / "
                                       "update refused; 199 folders written | exit 0\r\n"});
    // The stored line itself is the caller's, as typed.
    EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   nice | update | SYSOP | update refused\r\n");
}

TEST_F(run_log_failures, names_show_on_the_screen_without_controls) {
    put("DORINFO1.DEF", door("COM2", "JO\x1b[2JHN\x0e",
                             "\x9b"
                             "0m\x7f\xe9|",
                             "50"));
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.screen.substr(0, out.screen.find('\n') + 1), "User: 'JO?[2JHN? ?0m?\xe9|'\n");
}

// A short write at every byte of the line: the log keeps what it held, and
// the next run's line begins a line of its own.
TEST_F(run_log_failures, short_write_is_taken_back) {
    const std::string before =
        "2026-12-22 05:59:59 | default | A B | default line; 3 folders written | exit 0\r\n";
    std::string old;
    // Longer than MESSAGES.RA: the file size limit must leave its writes be.
    while (old.size() < 200 * 128)
        old += before;
    const std::string whole = " | default | JOHN SMITH | default line; 199 folders written | exit 0\r\n";
    const size_t line_length = 19 + whole.size();
    struct sigaction ignore = {}, saved;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit limit, unlimited;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    for (size_t taken = 0; taken < line_length; ++taken) {
        SCOPED_TRACE(taken);
        put("VELMAR.LOG", old);
        scripted::reset();
        limit = unlimited;
        limit.rlim_cur = old.size() + taken;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        scripted::outcome out = scripted::run({});
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        EXPECT_EQ(out.code, 0);
        EXPECT_NE(out.screen.find("I can't write log file: VELMAR.LOG!\n"), std::string::npos);
        ASSERT_EQ(get("VELMAR.LOG"), old);
    }
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(scripted::run({}).code, 0);
    std::vector<std::string> lines = entries();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), whole);
    EXPECT_EQ(get("VELMAR.LOG").size(), old.size() + line_length);
}

TEST_F(run_log_failures, link_in_place_of_the_log_is_refused) {
    put("ELSEWHERE", "kept\n");
    ASSERT_EQ(symlink("ELSEWHERE", "VELMAR.LOG"), 0);
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.screen.find("I can't write log file: VELMAR.LOG!\n"), std::string::npos);
    EXPECT_EQ(get("ELSEWHERE"), "kept\n");
}

// After the run's own taking of the lock has failed, the log line is
// written without another try: one refusal, one wait.
TEST_F(run_log_failures, lock_refused_once) {
    // A live run holds the lock and renews its mark as the program waits.
    put("VELMAR.LCK", "held 0");
    scripted::on_pause([] { put("VELMAR.LCK", "held " + std::to_string(scripted::now_ms() / 2000)); });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    const std::string refusal =
        "The board's files stay locked by another run: .\\VELMAR.LCK! Nothing is changed.\n";
    EXPECT_EQ(out.screen, "User: 'JOHN SMITH'\n" + refusal);
    EXPECT_LT(scripted::now_ms(), 40000);
    EXPECT_EQ(entries().size(), 1u);
}

// A door file that is missing, or a board folder that is not there, is the
// message: the log line adds no lock message of its own.
TEST_F(run_log_failures, no_lock_message_before_the_door_file) {
    struct {
        const char *name;
        const char *config;
        const char *screen;
    } cases[] = {
        {"board_folder_missing", "default x\npath Missing\nsecurity 20\nlog VELMAR.LOG\n",
         "Unable to locate door file: Missing\\DORINFO1.DEF!\nLinux says: No such file or directory\n"},
        {"door_file_missing", "default x\npath .\nsecurity 20\nlog VELMAR.LOG\ndoor NODE1.DEF\n",
         "Unable to locate door file: NODE1.DEF!\nLinux says: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put("VELMAR.CFG", c.config);
        remove("VELMAR.LOG");
        scripted::reset();
        scripted::outcome out = scripted::run({"apply"});
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, c.screen);
        EXPECT_EQ(scripted::calls(op_lock), 0);
        // The reason follows the message as a note of its own.
        std::string logged = c.screen;
        logged.replace(logged.find('\n'), 1, "; ");
        logged.pop_back();
        EXPECT_EQ(entries(), std::vector<std::string>{" | apply | - | failed: " + logged + " | exit 10\r\n"});
    }
}

// The stamp is the platform's local time, each field in its places.
TEST_F(run_log, stamp_is_the_platforms_time) {
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", "50"));
    scripted::local_time({2027, 1, 2, 3, 4, 5});
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_EQ(get("VELMAR.LOG").substr(0, 20), "2027-01-02 03:04:05 ");
}

// A stored line with no text is no line, and the log says so; an update
// then puts the kept line in its place.
TEST_F(run_log, blank_stored_line_is_logged) {
    put("VELMAR.DAT", "ANN ADAMS   Hers\r\nJOHN SMITH   \r\nBOB BAKER   His\r\n");
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", "50"));
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.screen.find("Origin: DEFAULT\n"), std::string::npos) << out.screen;
    EXPECT_EQ(entries(),
              std::vector<std::string>{
                  " | apply | JOHN SMITH | line blank; default line; 199 folders written | exit 0\r\n"});
    scripted::reset();
    type_answers("Y\r|Greetings from the attic\r|K\r");
    out = scripted::run({"update"});
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.line.find("You have no origin line."), std::string::npos) << out.line;
    EXPECT_EQ(get("VELMAR.DAT"),
              "ANN ADAMS   Hers\r\nJOHN SMITH   Greetings from the attic\r\nBOB BAKER   His\r\n");
}

// An update on a port that is not there is a setup fault before the
// banner, with its cause in the log; the modes without a caller go on.
TEST_F(run_log, update_on_a_port_that_is_not_there) {
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", "50"));
    const std::string folders_before = get("MESSAGES.RA");
    scripted::port_absent();
    scripted::outcome out = scripted::run({"update"});
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "User: 'JOHN SMITH'\nCOM2 of line 4 of .\\DORINFO1.DEF isn't there!\n");
    EXPECT_EQ(out.line, "");
    EXPECT_EQ(get("MESSAGES.RA"), folders_before);
    EXPECT_EQ(
        entries(),
        std::vector<std::string>{
            " | update | JOHN SMITH | failed: COM2 of line 4 of .\\DORINFO1.DEF isn't there! | exit 10\r\n"});
    for (const char *mode : {"apply", ""}) {
        scripted::reset();
        scripted::port_absent();
        std::vector<std::string> args;
        if (*mode)
            args.push_back(mode);
        EXPECT_EQ(scripted::run(args).code, 0) << mode;
    }
    // A local call has no port to miss.
    put("DORINFO1.DEF", door("COM0", "JOHN", "SMITH", "50"));
    scripted::reset();
    scripted::port_absent();
    scripted::key(1.0, "N\r");
    EXPECT_EQ(scripted::run({"update"}).code, 0);
}

TEST_F(run_log_failures, no_log_statement_writes_none) {
    put("VELMAR.CFG", "default Greetings from the night owls\npath .\nsecurity 20\n");
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_FALSE(exists("VELMAR.LOG"));
}

}  // namespace

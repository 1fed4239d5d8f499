// The reason that a failure message gives is the cause of the call that
// failed, recorded where it failed: after any number of later calls (each of
// which may leave errno as it likes), and after a clean-up whose own calls
// fail too (a disk that goes on failing), the message still says the first
// cause. Each case fails one call with a cause of its own, then every later
// call of the clean-up operations with another.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "board.h"

namespace {

const char with_log[] =
    "default Greetings from the night owls\n"
    "path .\n"
    "security 20\n"
    "log VELMAR.LOG\n";

struct reason_case {
    const char *name;
    std::function<void()> lay;  // the board before the run
    bool full_run;              // the whole program in apply mode; else a rewrite after a lookup
    int operation;              // the call that fails
    long n;
    std::vector<int> cleanup;  // the operations that fail after it
    int code;
    const char *said;  // the message and its reason, as the screen shows them
};

const reason_case reason_cases[] = {
    {"record_written_then_read_back_and_closed",
     [] {
         board::usual_board();
         board::put("MESSAGES.RA", board::folders(3));
     },
     true,
     op_write,
     1,
     {op_read, op_seek, op_close, op_delete},
     10,
     "Couldn't write record 0 to file .\\MESSAGES.RA! Result 0\nLinux says: Remote I/O error\n"},
    {"work_file_written_then_deleted",
     [] { board::put("VELMAR.DAT", "A A   1\nJOHN SMITH   Mine\n"); },
     false,
     op_write,
     1,
     {op_read, op_close, op_delete},
     11,
     "I can't write work file: VL557755.TMP! .\\VELMAR.DAT is unchanged.\nLinux says: Remote I/O error\n"},
    {"data_file_read_then_work_file_deleted",
     [] { board::put("VELMAR.DAT", "A A   1\nJOHN SMITH   Mine\n"); },
     false,
     op_read,
     1,
     {op_close, op_delete},
     11,
     "I can't read file: .\\VELMAR.DAT! It is unchanged; work file VL557755.TMP left behind.\nLinux says: "
     "Remote I/O error\n"},
    {"replacement_then_work_file_deleted",
     [] { board::put("VELMAR.DAT", "A A   1\nJOHN SMITH   Mine\n"); },
     false,
     op_rename,
     1,
     {op_close, op_delete},
     11,
     "I can't put work file VL557755.TMP in place of .\\VELMAR.DAT! It is unchanged.\nLinux says: Remote I/O "
     "error\n"},
    {"data_file_made_empty_then_its_close",
     [] {},
     false,
     op_close,
     1,
     {op_delete, op_close},
     10,
     "I can't create file: .\\VELMAR.DAT!\nLinux says: Remote I/O error\n"},
    {"log_written_then_cut_and_closed",
     [] {
         board::usual_board();
         board::put("VELMAR.CFG", with_log);
         board::put("MESSAGES.RA", board::folder(0, "", 0, ""));
     },
     true,
     op_write,
     1,
     {op_write, op_close},
     0,
     "I can't write log file: VELMAR.LOG!\nLinux says: Remote I/O error\n"},
    {"door_file_opened_then_the_run_ends",
     [] { board::usual_board(); },
     true,
     op_open,
     2,
     {op_open, op_close, op_delete},
     10,
     "Unable to read door file: .\\DORINFO1.DEF!\nLinux says: Remote I/O error\n"},
};

void PrintTo(const reason_case &c, std::ostream *os) {
    *os << c.name;
}

class reason : public board, public testing::WithParamInterface<reason_case> {};

TEST_P(reason, is_the_first_failed_calls_after_its_clean_up_failed_too) {
    const reason_case &c = GetParam();
    c.lay();
    scripted::outcome out;
    if (c.full_run) {
        scripted::arm(c.operation, c.n, plat_failed, false, EREMOTEIO);
        scripted::then_fail(c.cleanup, EBUSY);
        out = scripted::run({"velmar", "apply"});
    } else {
        here();
        text_copy(user_name, sizeof user_name, "JOHN SMITH");
        text_copy(default_origin, sizeof default_origin, "Default line");
        scripted::call([] { locked_lookup(); });
        scripted::arm(c.operation, c.n, plat_failed, false, EREMOTEIO);
        scripted::then_fail(c.cleanup, EBUSY);
        out = scripted::call([] { locked_rewrite("Kept line here"); });
    }
    EXPECT_TRUE(scripted::fault_hit());
    EXPECT_EQ(out.code, c.code) << out.screen;
    EXPECT_NE(out.screen.find(c.said), std::string::npos) << out.screen;
}

INSTANTIATE_TEST_SUITE_P(failing_disk, reason, testing::ValuesIn(reason_cases), case_name<reason_case>);

// A disk that answers writes as done and keeps nothing of them (DOSBox on a
// full host disk): here the file is cut to nothing as it is closed. The work
// file never goes in place of the data file, and a log line is never taken
// for written.
class dropped_writes : public board {};

TEST_F(dropped_writes, are_found_before_the_work_file_goes_in_place_and_in_the_log) {
    const struct {
        const char *name;
        const char *file;  // cut as it is closed
        bool log;
        int code;
        const char *said;
    } cases[] = {
        {"the work file", "VL557755.TMP", false, 11,
         "I can't write work file: VL557755.TMP! .\\VELMAR.DAT is unchanged.\nLinux says nothing, but the "
         "file "
         "holds less than was written: is the disk full?\n"},
        {"the log", "VELMAR.LOG", true, 0,
         "I can't write log file: VELMAR.LOG!\nLinux says nothing, but the file holds less than was written: "
         "is "
         "the disk full?\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        reset_state();
        remove("VELMAR.LOG");
        usual_board();
        if (c.log)
            put("VELMAR.CFG", with_log);
        put("VELMAR.DAT", "JOHN SMITH   Mine\r\n");
        const std::string cut = c.file;
        scripted::before(op_close, [cut](long) {
            if (exists(cut) && truncate(cut.c_str(), 0) != 0)
                ADD_FAILURE() << "cannot cut " << cut;
        });
        scripted::outcome out;
        if (c.log) {
            out = scripted::run({"apply"});
        } else {
            here();
            text_copy(user_name, sizeof user_name, "JOHN SMITH");
            out = scripted::call([] { locked_rewrite("Kept line here"); });
            EXPECT_FALSE(exists("VL557755.TMP"));
        }
        EXPECT_EQ(out.code, c.code) << out.screen;
        EXPECT_NE(out.screen.find(c.said), std::string::npos) << out.screen;
        EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   Mine\r\n");
    }
}

}  // namespace

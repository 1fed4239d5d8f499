// The DOS platform's own logic on the host, over the stubbed services of
// services_stub.h: what a DOS machine answers that DOSBox never does (a
// short write with the carry clear, a tick count that wraps at midnight or is
// set back, a send that times out), how the program waits, and how keys and
// file ages come in.
//
// The platform keeps its state for the whole run, as the program does, so a
// test looks at differences (the seconds between two readings, the calls
// made since it began) or runs as a run of its own.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "dos/console.h"
#include "dos/failure.h"
#include "platform.h"
#include "services_stub.h"

extern "C" volatile uint16_t dos_critical_code;

namespace {

using dos_stub::machine;

const uint32_t day_ticks = 0x1800B0;  // the BIOS's ticks of a day
// 19663 ticks make exactly 1080 seconds, whatever the count they start at.
const uint32_t ticks_1080_s = 19663;

class dos_platform : public ::testing::Test {
protected:
    void SetUp() override {
        dos_stub::reset();
    }
};

// Runs body, says its failures on standard error and ends the process: 0
// when it met none.
[[noreturn]] void run_and_end(const std::function<void()> &body) {
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter catching(&failures);
        body();
    }
    for (int i = 0; i < failures.size(); ++i) {
        const testing::TestPartResult &failure = failures.GetTestPartResult(i);
        fprintf(stderr, "%s:%d: %s\n", failure.file_name(), failure.line_number(), failure.summary());
    }
    _exit(failures.size() == 0 ? 0 : 1);
}

// Runs body in a process of its own, started afresh (gtest's threadsafe
// death test style runs this test again in a new process up to here): the
// platform keeps what it learns (the clock's last count, a line gone) for the
// whole run, as the program does, so a test that rests on it must not meet
// what another test left, whatever their order. The failures of body show in
// the failure here.
void in_a_run_of_its_own(const std::function<void()> &body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_and_end(body), testing::ExitedWithCode(0), "");
}

// ---- Files ---------------------------------------------------------------------

struct write_case {
    const char *name;
    int takes;  // -1: every byte
    bool carry;
    plat_status expected;
};

TEST_F(dos_platform, write_outcomes) {
    const write_case cases[] = {
        {"all bytes taken", -1, false, plat_ok},
        {"one byte short, carry clear: the disk is full", 99, false, plat_full},
        {"nothing taken, carry clear", 0, false, plat_full},
        {"carry set", -1, true, plat_failed},
    };
    char data[100] = {};
    for (const write_case &c : cases) {
        dos_stub::reset();
        machine.write_takes = c.takes;
        machine.write_carry = c.carry;
        EXPECT_EQ(plat_write(5, data, sizeof data), c.expected) << c.name;
    }
}

TEST_F(dos_platform, cut_back_is_a_seek_and_an_empty_write) {
    machine.end = 70000;
    uint32_t length = 0;
    EXPECT_EQ(plat_seek_end(5, &length), plat_ok);
    EXPECT_EQ(length, 70000u);
    EXPECT_EQ(plat_truncate(5, 65600), plat_ok);
    EXPECT_EQ(machine.position, 65600u);
    EXPECT_EQ(machine.writes, 1);
    EXPECT_EQ(machine.written, "");
}

TEST_F(dos_platform, empty_write_never_reaches_dos) {
    // Function 40h with CX = 0 would cut the file at its position.
    EXPECT_EQ(plat_write(5, "", 0), plat_ok);
    EXPECT_EQ(machine.writes, 0);
}

// ---- Clock -----------------------------------------------------------------------

struct clock_case {
    const char *name;
    std::vector<uint32_t> counts;  // BIOS tick counts read one after another
    int32_t seconds;               // plat_seconds from the first to the last
};

void PrintTo(const clock_case &c, std::ostream *os) {
    *os << c.name;
}

const clock_case clock_cases[] = {
    {"forward_within_a_day", {1000, 1000 + ticks_1080_s}, 1080},
    {"over_midnight_the_count_starts_again_at_0", {day_ticks - 120, 20, ticks_1080_s - 120}, 1080},
    {"over_midnight_read_in_the_last_and_the_first_tick", {day_ticks - 1, 0, ticks_1080_s - 1}, 1080},
    {"set_back_within_a_day_no_time_then_on_from_there", {50000, 40000, 40000 + ticks_1080_s}, 1080},
    {"set_back_from_late_evening_to_the_morning", {day_ticks - 100, 5000}, 0},
    {"set_back_from_the_afternoon_to_just_after_midnight", {day_ticks - 5000, 30}, 0},
    {"set_forward_by_far_more_than_the_time_limit", {1000, 1000 + 2 * ticks_1080_s}, 2160},
    {"not_read_for_a_while", {1000, 1000, 1000 + ticks_1080_s}, 1080},
};

class tick_count : public dos_platform, public testing::WithParamInterface<clock_case> {};

// Each case on a machine of its own: the count that a reading before it left
// never takes part.
TEST_P(tick_count, steps) {
    const clock_case &c = GetParam();
    in_a_run_of_its_own([&] {
        machine.ticks = c.counts[0];
        int32_t first = plat_seconds();
        int32_t last = first;
        for (size_t i = 1; i < c.counts.size(); ++i) {
            machine.ticks = c.counts[i];
            last = plat_seconds();
        }
        EXPECT_EQ(last - first, c.seconds);
    });
}

INSTANTIATE_TEST_SUITE_P(dos_clock, tick_count, testing::ValuesIn(clock_cases),
                         [](const testing::TestParamInfo<clock_case> &p) { return p.param.name; });

// The CMOS clock set to a time of day, in BCD or (binary) as it is.
void set_cmos(int seconds_of_day, bool binary = false) {
    const uint8_t values[] = {static_cast<uint8_t>(seconds_of_day % 60), 0,
                              static_cast<uint8_t>(seconds_of_day / 60 % 60), 0,
                              static_cast<uint8_t>(seconds_of_day / 3600)};
    for (int i = 0; i <= 4; i += 2)
        machine.cmos[i] = binary ? values[i] : static_cast<uint8_t>(values[i] / 10 << 4 | values[i] % 10);
    machine.cmos[0x0B] = binary ? 0x06 : 0x02;
}

TEST_F(dos_platform, cmos_clock_keeps_time_while_the_tick_count_stands) {
    // An emulator stopped, or lagging on a share: its tick count stands, its
    // CMOS clock answers from the host. The platform keeps its clocks for
    // the whole run, and earlier tests ran the ticks on: first the CMOS
    // count is brought level with them, in sane steps.
    int at = 12 * 3600;
    set_cmos(at);
    int32_t before = plat_seconds();
    for (int steps = 0; plat_seconds() == before; ++steps) {
        ASSERT_LT(steps, 1000) << "the CMOS clock is not counted";
        at += 600;
        set_cmos(at % 86400);
    }
    const struct {
        const char *name;
        int step;     // seconds the CMOS clock moves, from the last reading
        bool binary;  // its registers in binary, not BCD
        int32_t counted;
    } cases[] = {
        {"a second", 1, false, 1},
        {"forty seconds at once: a machine that was stopped", 40, false, 40},
        {"in binary", 5, true, 5},
        {"set back", -30, false, 0},
        {"set forward by hours", 3 * 3600, false, 0},
        {"on from there", 2, false, 2},
    };
    for (const auto &c : cases) {
        int32_t start = plat_seconds();
        at = (at + c.step + 86400) % 86400;
        set_cmos(at, c.binary);
        EXPECT_EQ(plat_seconds() - start, c.counted) << c.name;
    }
    // Over midnight.
    set_cmos(86399);
    plat_seconds();
    int32_t start = plat_seconds();
    set_cmos(1);
    EXPECT_EQ(plat_seconds() - start, 2) << "over midnight";

    // Read only once no update is in progress: in the middle of one the
    // registers may hold a time that never was.
    start = plat_seconds();
    set_cmos(9);
    machine.cmos_updating = {0x80, 0x80, 0x80};
    machine.on_cmos_update = [] { set_cmos(2); };
    EXPECT_EQ(plat_seconds() - start, 1);

    // Leave the tick count ahead again, for the tests that follow.
    machine.ticks += 0x10000;
    plat_seconds();
}

TEST_F(dos_platform, pause_halts_for_at_least_its_time) {
    // The first tick may come at once, so one more than the time needs;
    // every wait offers the time slice and then halts until the next
    // interrupt (one tick here): it never spins. The lock's mark check
    // rests on the pause being no shorter than asked.
    const struct {
        uint16_t milliseconds;
        uint32_t ticks;
    } cases[] = {{0, 1}, {50, 2}, {100, 3}, {1000, 20}};  // a tick is 54.9 ms
    for (const auto &c : cases) {
        dos_stub::reset();
        machine.ticks = 500;
        plat_pause(c.milliseconds);
        EXPECT_EQ(machine.ticks - 500, c.ticks) << c.milliseconds << " ms";
        std::string expected;
        for (int i = 0; i < machine.halts; ++i)
            expected += "sh";
        EXPECT_EQ(machine.waits, expected);
    }
}

TEST_F(dos_platform, idle_halts_unless_input_came_within_the_last_tick) {
    machine.ticks = 7000;
    plat_idle(1);
    EXPECT_EQ(machine.waits, "sh");

    // A key: the next two ticks only offer the time slice, so that the rest
    // of a burst is polled for, then halting resumes.
    machine.keys = {'a'};
    ASSERT_EQ(plat_key_waiting(), 1);
    EXPECT_EQ(plat_read_key(), 'a');
    machine.waits.clear();
    uint32_t seen = machine.ticks;
    plat_idle(1);
    plat_idle(1);
    machine.ticks = seen + 1;
    plat_idle(1);
    EXPECT_EQ(machine.waits, "sss");
    machine.ticks = seen + 2;
    plat_idle(1);
    EXPECT_EQ(machine.waits, "ssssh");
}

// ---- Date and time ---------------------------------------------------------------

// DOSBox's DOS clock does not wrap at midnight: its hour 24 comes with the
// old day's date, and is the next day's 00, over the end of a month and of a
// year, in leap years too.
TEST_F(dos_platform, hour_24_is_the_next_days_00) {
    const struct {
        struct {
            uint16_t year;
            uint8_t month, day, hour, minute, second;
        } dos;  // as functions 2Ah and 2Ch answer
        const char *time;
    } cases[] = {
        {{2026, 12, 22, 23, 59, 59}, "2026-12-22 23:59:59"},
        {{2026, 12, 22, 24, 0, 30}, "2026-12-23 00:00:30"},
        {{2026, 12, 22, 25, 1, 2}, "2026-12-23 01:01:02"},
        {{2026, 12, 31, 24, 0, 0}, "2027-01-01 00:00:00"},
        {{2026, 1, 31, 24, 0, 0}, "2026-02-01 00:00:00"},
        {{2026, 2, 28, 24, 0, 0}, "2026-03-01 00:00:00"},
        {{2024, 2, 28, 24, 0, 0}, "2024-02-29 00:00:00"},
        {{2024, 2, 29, 24, 0, 0}, "2024-03-01 00:00:00"},
        {{2026, 4, 30, 24, 0, 0}, "2026-05-01 00:00:00"},
        {{2026, 6, 30, 24, 0, 0}, "2026-07-01 00:00:00"},
        {{2026, 7, 30, 24, 0, 0}, "2026-07-31 00:00:00"},
        {{2026, 7, 31, 24, 0, 0}, "2026-08-01 00:00:00"},
        {{2026, 8, 31, 24, 0, 0}, "2026-09-01 00:00:00"},
        {{2026, 9, 30, 24, 0, 0}, "2026-10-01 00:00:00"},
        {{2026, 11, 30, 24, 0, 0}, "2026-12-01 00:00:00"},
    };
    for (const auto &c : cases) {
        machine.year = c.dos.year;
        machine.month_day = static_cast<uint16_t>(c.dos.month << 8 | c.dos.day);
        machine.hour_minute = static_cast<uint16_t>(c.dos.hour << 8 | c.dos.minute);
        machine.second = static_cast<uint16_t>(c.dos.second << 8 | 42);  // DL: hundredths
        plat_time now;
        plat_local_time(&now);
        char got[32];
        snprintf(got, sizeof got, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                 now.minute, now.second);
        EXPECT_STREQ(got, c.time);
    }
}

// ---- Console ---------------------------------------------------------------------

TEST_F(dos_platform, keys_come_by_direct_input_and_ctrl_c_is_key_3) {
    machine.keys = {3, 0, 0x4B, 'x'};  // Ctrl-C, Left arrow (zero and code), x
    std::vector<uint8_t> got;
    while (plat_key_waiting()) {
        EXPECT_EQ(plat_key_waiting(), 1);  // asking again loses nothing
        got.push_back(plat_read_key());
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{3, 0, 0x4B, 'x'}));
    EXPECT_EQ(plat_key_waiting(), 0);
}

TEST_F(dos_platform, a_ctrl_break_flag_is_cleared_where_keys_are_looked_for) {
    machine.ctrl_break = true;
    EXPECT_EQ(plat_key_waiting(), 0);
    EXPECT_FALSE(machine.ctrl_break);
}

// At the end of the run every key it did not read goes, the one held for the
// next read and a Ctrl-Break's flag included.
TEST_F(dos_platform, keys_the_run_did_not_read_are_dropped_at_its_end) {
    machine.keys = {3, 'x', 3};
    ASSERT_EQ(plat_key_waiting(), 1);
    machine.ctrl_break = true;
    dos_drop_keys();
    EXPECT_TRUE(machine.keys.empty());
    EXPECT_FALSE(machine.ctrl_break);
    EXPECT_EQ(plat_key_waiting(), 0);
}

// ---- Critical errors -------------------------------------------------------------

// The interrupt 24h handler keeps the code it got in DI's low byte, 1 in the
// high byte (DI's own high byte is whatever DOS left there); a call that
// failed with 83 (fail on a critical error) is said with that cause, its DOS
// error 19 more, and every other code stands.
TEST_F(dos_platform, a_call_failed_by_a_critical_error_is_said_with_its_cause) {
    const struct {
        uint16_t kept;  // by the handler; 0: no critical error came
        uint16_t failed_with;
        uint16_t read_back;  // what DOS's code of the last failure gives
        uint16_t said;       // recorded where the call failed
        const char *line;
    } cases[] = {
        {0x010C, 83, 31, 31, "DOS error %d\n"},                   // the medium taken out
        {0x0100, 83, 19, 19, "DOS error %d: write-protected\n"},  // DI = 0
        {0x0102, 83, 21, 21, "DOS error %d: drive not ready\n"},
        {0, 83, 83, 83, "DOS error %d: critical error\n"},        // nothing better known
        {0x0100, 19, 19, 19, "DOS error %d: write-protected\n"},  // FreeDOS gives the cause itself
        // FreeDOS answers a create that a critical error failed with 5 or 3:
        // the handler's cause is the one.
        {0x0100, 5, 5, 19, "DOS error %d: write-protected\n"},
        {0x010C, 3, 3, 31, "DOS error %d\n"},
        {0, 5, 5, 5, "DOS error %d: access denied\n"},
        {0, 0, 0, 0, ""},
    };
    ASSERT_EQ(plat_write(5, "x", 1), plat_ok);  // no full disk of an earlier test stands
    for (const auto &c : cases) {
        dos_critical_code = c.kept;
        EXPECT_EQ(dos_critical_cause(c.failed_with), c.read_back) << c.kept << " " << c.failed_with;
        // The cause is taken where the call fails, once.
        dos_failed(c.failed_with);
        EXPECT_EQ(dos_critical_code, 0) << c.kept << " " << c.failed_with;
        uint16_t number = 7;
        EXPECT_STREQ(plat_reason(&number), c.line) << c.kept << " " << c.failed_with;
        EXPECT_EQ(number, c.said);
    }
    dos_critical_code = 0;
}

// ---- Drives --------------------------------------------------------------------

// Function 440Eh answers, for every letter of a device, the letter it answers
// to now: a second name is a letter whose device an earlier letter shares.
TEST_F(dos_platform, a_drive_is_a_second_name_when_an_earlier_letter_shares_its_device) {
    machine.drive_owners[1] = 1;  // one floppy drive, A: used last
    machine.drive_owners[2] = 1;
    machine.drive_owners[3] = 0;   // C: a drive of its own
    machine.drive_owners[4] = -1;  // D: a network drive: the call fails
    machine.drive_owners[5] = 3;   // E: answers C:, but C: has one letter
    EXPECT_EQ(plat_drive_alias('A'), 0);
    EXPECT_EQ(plat_drive_alias('b'), 'A');
    EXPECT_EQ(plat_drive_alias('C'), 0);
    EXPECT_EQ(plat_drive_alias('D'), 0);
    EXPECT_EQ(plat_drive_alias('E'), 0);
    EXPECT_EQ(plat_drive_alias('@'), 0);
    EXPECT_EQ(plat_drive_alias('['), 0);
    // B: used last: both answer B:, and still B: is A:'s second name, A: none.
    machine.drive_owners[1] = 2;
    machine.drive_owners[2] = 2;
    EXPECT_EQ(plat_drive_alias('B'), 'A');
    EXPECT_EQ(plat_drive_alias('A'), 0);
}

// Functions 19h and 47h: the drive's letter, a colon and a backslash ahead of
// the folder that 47h gives without them.
TEST_F(dos_platform, current_folder_is_named_with_its_drive) {
    const struct {
        uint8_t drive;
        const char *folder;
        const char *named;
    } cases[] = {
        {2, "BOARD\\NODE2", "C:\\BOARD\\NODE2"},
        {0, "", "A:\\"},
        {3, "RA", "D:\\RA"},
    };
    for (const auto &c : cases) {
        machine.drive = c.drive;
        machine.folder = c.folder;
        char named[80] = "left over from before";
        plat_current_folder(named, sizeof named);
        EXPECT_STREQ(named, c.named);
    }
}

// Function 4300h on the folder itself: a folder that is not there is gone,
// whichever of "file not found" and "path not found" the machine answers a
// name in it with (DOSBox gives the first for a host folder removed); a file
// that is there, or one missing from a folder that is, is no sign.
TEST_F(dos_platform, folder_is_gone_only_when_the_folder_is_not_found) {
    for (bool as_dosbox : {false, true}) {
        SCOPED_TRACE(as_dosbox ? "as DOSBox" : "as DOS");
        dos_stub::reset();
        machine.named_files = true;
        machine.gone_folder_as_file_not_found = as_dosbox;
        machine.folders = {"C:\\BOARD"};
        machine.files["C:\\BOARD\\VELMAR.LCK"] = "mark";
        EXPECT_TRUE(plat_folder_there("C:\\BOARD\\VELMAR.LCK"));
        EXPECT_TRUE(plat_folder_there("C:\\BOARD\\VELMAR.BRK"));
        EXPECT_TRUE(plat_folder_there("C:\\VELMAR.LCK"));
        EXPECT_TRUE(plat_folder_there("VELMAR.LCK"));
        EXPECT_FALSE(plat_folder_there("C:\\GONE\\VELMAR.LCK"));
    }
}

// Function 4300h: a file of the read-only attribute is said as such, for a
// write in place and a replacement alike; one that is not there is no
// hindrance (a replacement makes it); a folder not there is.
TEST_F(dos_platform, read_only_attribute_is_what_keeps_a_file_from_being_written) {
    machine.named_files = true;
    machine.folders = {"C:\\BOARD"};
    machine.files["C:\\BOARD\\VELMAR.DAT"] = "lines";
    machine.files["C:\\BOARD\\MESSAGES.RA"] = "records";
    machine.read_only = {"C:\\BOARD\\VELMAR.DAT"};
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "in place");
        EXPECT_EQ(plat_writable("C:\\BOARD\\VELMAR.DAT", replace), plat_read_only_file);
        EXPECT_EQ(plat_writable("C:\\BOARD\\MESSAGES.RA", replace), plat_ok);
        EXPECT_EQ(plat_writable("C:\\BOARD\\NEW.DAT", replace), plat_ok);
        EXPECT_EQ(plat_writable("C:\\GONE\\VELMAR.DAT", replace), plat_failed);
    }
}

// The second line of a failure message: DOS's code of the call that failed
// last, with its words where the code is a common one.
TEST_F(dos_platform, reason_is_the_extended_error_with_its_words) {
    const struct {
        uint16_t code;
        const char *line;
    } reasons[] = {
        {0, ""},
        {2, "DOS error %d: file not found\n"},
        {3, "DOS error %d: path not found\n"},
        {4, "DOS error %d: too many open files\n"},
        {5, "DOS error %d: access denied\n"},
        {6, "DOS error %d: invalid handle\n"},
        {15, "DOS error %d: invalid drive\n"},
        {19, "DOS error %d: write-protected\n"},
        {21, "DOS error %d: drive not ready\n"},
        {29, "DOS error %d: write fault\n"},
        {30, "DOS error %d: read fault\n"},
        {32, "DOS error %d: sharing violation\n"},
        {33, "DOS error %d: lock violation\n"},
        {39, "DOS error %d: disk full\n"},
        {112, "DOS error %d: disk full\n"},
        {80, "DOS error %d: file exists\n"},
        {1, "DOS error %d\n"},
        {83, "DOS error %d: critical error\n"},
        {255, "DOS error %d\n"},
        {0x105, "DOS error %d\n"},
    };
    // With no failure recorded since an open (a caller that does not record
    // its own): DOS's last code.
    plat_close(plat_open("C:\\BOARD\\VELMAR.DAT", plat_read_only));
    for (const auto &r : reasons) {
        machine.extended_error = r.code;
        uint16_t number = 7;
        EXPECT_STREQ(plat_reason(&number), r.line) << r.code;
        EXPECT_EQ(number, r.code);
    }
    // A long line before a short one leaves nothing of itself.
    uint16_t number;
    machine.extended_error = 32;
    plat_reason(&number);
    machine.extended_error = 5;
    EXPECT_STREQ(plat_reason(&number), "DOS error %d: access denied\n");
}

// The reason is the code of the call that failed, recorded at its failure:
// the calls after it (which leave DOS's own last code as they like), and a
// clean-up whose close and delete fail in turn, never change it.
TEST_F(dos_platform, reason_is_the_failed_calls_own_code_after_later_calls) {
    const struct {
        const char *name;
        int takes;
        bool carry;
        plat_status outcome;
        const char *line;
        uint16_t number;
    } cases[] = {
        {"a write that DOS failed", -1, true, plat_failed, "DOS error %d: write fault\n", 29},
        {"a write that fell short, carry clear", 3, false, plat_full, "DOS error %d: disk full\n", 39},
    };
    char data[8] = {};
    for (const auto &c : cases) {
        dos_stub::reset();
        plat_file file = plat_open("C:\\BOARD\\VL000001.TMP", plat_create_new);
        ASSERT_NE(file, plat_no_file) << c.name;
        machine.write_takes = c.takes;
        machine.write_carry = c.carry;
        EXPECT_EQ(plat_write(file, data, sizeof data), c.outcome) << c.name;
        // The clean-up: the file closed and deleted, both failing, and a call
        // that succeeds; DOS's last code is another's by then.
        machine.close_error = 6;
        machine.remove_error = 5;
        machine.extended_error = 2;
        uint32_t end;
        EXPECT_EQ(plat_seek_end(file, &end), plat_ok);
        EXPECT_EQ(plat_close(file), plat_failed);
        EXPECT_EQ(plat_delete("C:\\BOARD\\VL000001.TMP"), plat_failed);
        uint16_t number = 0;
        EXPECT_STREQ(plat_reason(&number), c.line) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
        EXPECT_EQ(plat_reason_kind(), plat_cause_other) << c.name;
    }
    // A file not there is said by the open's own code, as missing.
    dos_stub::reset();
    machine.named_files = true;
    EXPECT_EQ(plat_open("C:\\BOARD\\MESSAGES.RA", plat_update), plat_no_file);
    machine.extended_error = 5;
    uint16_t number = 0;
    EXPECT_STREQ(plat_reason(&number), "DOS error %d: file not found\n");
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
}

// ---- Serial port -------------------------------------------------------------------

// A line gone stays gone for the run: each test of the port is a run of its
// own.
TEST_F(dos_platform, port_the_service_does_not_have_is_no_line) {
    in_a_run_of_its_own([] {
        // The wrong port in the door file: the service returns at once with AX
        // as it was. Nothing is ever sent, and nothing is ever waiting.
        machine.no_port = true;
        EXPECT_FALSE(plat_com_send(2, 'a'));
        EXPECT_EQ(plat_com_status(2) & plat_data_ready, 0);
        EXPECT_EQ(plat_com_receive(2), 0);
        EXPECT_EQ(machine.sends, 0);
        EXPECT_EQ(machine.receives, 0);
        // The board's own port goes on as ever.
        machine.no_port = false;
        EXPECT_TRUE(plat_com_send(1, 'a'));
        EXPECT_EQ(machine.sends, 1);
    });
}

TEST_F(dos_platform, send_that_times_out_ends_the_line_for_the_run) {
    in_a_run_of_its_own([] {
        machine.line = {'y'};
        ASSERT_EQ(plat_com_status(1) & plat_data_ready, plat_data_ready);
        EXPECT_EQ(plat_com_receive(1), 'y');
        EXPECT_TRUE(plat_com_send(1, 'a'));
        machine.line = {'n'};

        machine.send_answer = 0x8000 | 0x6000;  // the caller's side is gone
        EXPECT_FALSE(plat_com_send(1, 'b'));
        EXPECT_EQ(machine.sent, (std::vector<uint8_t>{'a', 'b'}));

        // From now on the service is never called again: no send waits its
        // second, and nothing is waiting on the line.
        int sends = machine.sends, statuses = machine.statuses, receives = machine.receives;
        machine.send_answer = 0x6000;
        EXPECT_FALSE(plat_com_send(1, 'c'));
        EXPECT_EQ(plat_com_status(1) & plat_data_ready, 0);
        EXPECT_EQ(plat_com_receive(1), 0);
        EXPECT_EQ(machine.sends, sends);
        EXPECT_EQ(machine.statuses, statuses);
        EXPECT_EQ(machine.receives, receives);
    });
}

// ---- The board's lock ------------------------------------------------------------

const uint8_t mark_a[plat_mark_size] = {'A', '1', 'A', '2', 'A', '3', 1, 0};
const uint8_t mark_b[plat_mark_size] = {'B', '1', 'B', '2', 'B', '3', 1, 0};
const std::string text_a(reinterpret_cast<const char *>(mark_a), plat_mark_size);
const std::string text_b(reinterpret_cast<const char *>(mark_b), plat_mark_size);

class dos_lock : public dos_platform {
protected:
    void SetUp() override {
        dos_stub::reset();
        machine.named_files = true;
        machine.ticks = 1000;
    }
    plat_lock_file file = nullptr;  // the lock's handle
    plat_lock_file life = nullptr;  // the life file's
};

TEST_F(dos_lock, made_with_its_mark_and_held_once_the_mark_stands_after_the_pause) {
    std::string seen_in_pause;
    machine.on_halt = [&] { seen_in_pause = machine.files["VELMAR.LCK"]; };
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
    EXPECT_EQ(machine.ticks, 1000u);  // made at once, the pause still to come
    EXPECT_EQ(plat_confirm(file, mark_a), plat_ok);
    EXPECT_EQ(machine.files["VELMAR.LCK"], text_a);
    EXPECT_EQ(seen_in_pause, text_a);     // written before the pause
    EXPECT_EQ(machine.ticks - 1000, 3u);  // three tick edges: 110 ms at least

    // Time that went into reading meanwhile counts: only the rest is waited.
    SetUp();
    ASSERT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
    machine.ticks += 2;
    EXPECT_EQ(plat_confirm(file, mark_a), plat_ok);
    EXPECT_EQ(machine.ticks - 1000, 3u);
    SetUp();
    ASSERT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
    machine.ticks += 20;
    EXPECT_EQ(plat_confirm(file, mark_a), plat_ok);
    EXPECT_EQ(machine.halts, 0);
}

TEST_F(dos_lock, racer_that_made_it_in_the_same_moment_wins_and_an_unfilled_one_goes) {
    // DOSBox's 5Bh is no single step: a second run can "create" the lock
    // too while this one pauses, writing its own mark over this one's: its
    // lock, never removed. One that holds nothing after the pause was filled
    // by nobody (a write that DOSBox on a full disk answers as done, or a
    // racer's truncation with no mark after it): it goes, said as a write
    // that fell short.
    const struct {
        const char *name;
        std::string racer_leaves;
        plat_status confirmed;
        bool stays;
    } cases[] = {{"racer's mark over this one's", text_b, plat_busy, true},
                 {"nothing stands after the pause", "", plat_failed, false}};
    for (const auto &c : cases) {
        SetUp();
        machine.on_halt = [&] { machine.files["VELMAR.LCK"] = c.racer_leaves; };
        EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok) << c.name;
        EXPECT_EQ(plat_confirm(file, mark_a), c.confirmed) << c.name;
        ASSERT_EQ(machine.files.count("VELMAR.LCK"), c.stays ? 1u : 0u) << c.name;
        if (c.stays) {
            EXPECT_EQ(machine.files["VELMAR.LCK"], c.racer_leaves) << c.name;
        }
    }
}

TEST_F(dos_lock, one_that_is_there_is_busy_and_untouched) {
    // Also where the server's create-new truncates a file that is there, as
    // a network redirector's may: the lock is looked for first.
    for (bool truncates : {false, true}) {
        SetUp();
        machine.create_new_truncates = truncates;
        machine.files["VELMAR.LCK"] = text_b;
        EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_busy) << truncates;
        EXPECT_EQ(machine.files["VELMAR.LCK"], text_b) << truncates;
        EXPECT_EQ(machine.writes, 0) << truncates;
    }
}

TEST_F(dos_lock, a_refused_create_is_busy_until_refusals_go_on_for_30_s) {
    // A share refuses a create for a moment after another node removed the
    // lock, and a server that restarts refuses every call for seconds: the
    // waiter is to look again, not to give up, for 30 s of refusals in a
    // row (546 ticks); one that was made starts the count again.
    machine.create_new_refusals = 1;
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_busy);
    EXPECT_EQ(machine.files.count("VELMAR.LCK"), 0u);
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
    EXPECT_EQ(machine.files["VELMAR.LCK"], text_a);
    const struct {
        const char *name;
        uint32_t ticks;  // after the first refusal
        plat_status status;
    } steps[] = {{"at once", 0, plat_busy}, {"29.9 s on", 544, plat_busy}, {"30 s on", 546, plat_failed}};
    machine.files.erase("VELMAR.LCK");
    machine.create_new_refusals = 100;
    uint32_t start = machine.ticks;
    for (const auto &step : steps) {
        machine.ticks = start + step.ticks;
        EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), step.status) << step.name;
    }
    machine.create_new_refusals = 0;
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
    machine.files.erase("VELMAR.LCK");
    machine.create_new_refusals = 1;
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_busy);
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
}

TEST_F(dos_lock, no_create_goes_out_while_one_that_failed_may_still_land) {
    // A redirector's server stopped: the create-new times out, and may land
    // when the server goes on. Looks that fail meanwhile are no "nothing
    // there"; the first answered look that finds the empty file the late
    // create made takes it as this run's and fills it.
    machine.create_new_refusals = 1;
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_busy);
    machine.files["VELMAR.LCK"] = "";  // the create landed late
    int writes = machine.writes;
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
    EXPECT_EQ(machine.files["VELMAR.LCK"], text_a);
    EXPECT_EQ(machine.writes, writes + 1);
    // Without a create pending, an empty lock is another run's, waited on.
    machine.files["VELMAR.LCK"] = "";
    EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_busy);
    EXPECT_EQ(machine.files["VELMAR.LCK"], "");
}

TEST_F(dos_lock, a_create_that_a_silent_server_may_still_take_in_is_waited_for) {
    // A network redirector answers a call that its server never answered as
    // "file not found", a create as well: the run asks the drive (36h, which
    // has no answer then) and waits while the server is silent, then looks
    // again, and what the server did meanwhile decides. A refusal that the
    // server answered is busy at once, as on any share.
    const std::string nothing;
    const struct {
        const char *name;
        const char *file;
        int silent;                 // calls of 36h with no answer
        const std::string *landed;  // the lock once the server answers
        plat_status status;
        const std::string *lock;  // after
        int drive;
    } cases[] = {
        {"the late create's empty file is the run's own", "F:\\VELMAR.LCK", 5, &nothing, plat_ok, &text_a, 6},
        {"a create that never landed is made anew", "F:\\VELMAR.LCK", 5, nullptr, plat_ok, &text_a, 6},
        {"another run's lock that landed first is busy", "f:\\VELMAR.LCK", 5, &text_b, plat_busy, &text_b, 6},
        {"a refusal the server answered", "VELMAR.LCK", 0, nullptr, plat_busy, nullptr, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        machine.create_new_refusals = 1;
        machine.unanswered = c.silent;
        bool landed = false;
        machine.on_halt = [&] {
            if (machine.unanswered == 0 && !landed && c.landed) {
                machine.files[c.file] = *c.landed;
                landed = true;
            }
        };
        file = nullptr;
        EXPECT_EQ(plat_lock(c.file, mark_a, &file), c.status) << c.name;
        EXPECT_EQ(machine.unanswered, 0) << c.name;  // not before the server answered
        EXPECT_EQ(machine.free_space_drive, c.drive) << c.name;
        if (c.lock) {
            EXPECT_EQ(machine.files[c.file], *c.lock) << c.name;
        } else {
            EXPECT_EQ(machine.files.count(c.file), 0u) << c.name;
            EXPECT_EQ(machine.halts, 0) << c.name;
        }
    }
}

TEST_F(dos_lock, a_server_that_never_answers_is_said_after_a_minute) {
    machine.create_new_refusals = 1;
    machine.unanswered = 100000;
    EXPECT_EQ(plat_lock("F:\\VELMAR.LCK", mark_a, &file), plat_failed);
    EXPECT_GE(machine.ticks - 1000, 1092u);  // a minute
    EXPECT_LT(machine.ticks - 1000, 1200u);
    EXPECT_EQ(machine.files.count("F:\\VELMAR.LCK"), 0u);
    uint16_t number;
    EXPECT_STREQ(plat_reason(&number), "DOS error %d: drive not ready\n");
    EXPECT_EQ(number, 21);
}

TEST_F(dos_lock, one_whose_mark_cannot_be_written_is_removed) {
    const struct {
        const char *name;
        int takes;
        bool carry;
    } cases[] = {{"disk full", 3, false}, {"write fault", -1, true}};
    for (const auto &c : cases) {
        SetUp();
        machine.write_takes = c.takes;
        machine.write_carry = c.carry;
        EXPECT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_failed) << c.name;
        EXPECT_EQ(machine.files.count("VELMAR.LCK"), 0u) << c.name;
    }
}

TEST_F(dos_lock, renewed_only_while_it_bears_the_mark_and_never_made_by_a_renewal) {
    ASSERT_EQ(plat_lock("VLAAAAAA.LIV", mark_a, &life), plat_ok);
    EXPECT_EQ(plat_renew(life, mark_a, mark_b), plat_ok);
    EXPECT_EQ(machine.files["VLAAAAAA.LIV"], text_b);
    // Something else in its place: never written into.
    machine.files["VLAAAAAA.LIV"] = text_a;
    EXPECT_EQ(plat_renew(life, mark_b, mark_b), plat_busy);
    EXPECT_EQ(machine.files["VLAAAAAA.LIV"], text_a);
    uint8_t bytes[16];
    uint16_t got = 0;
    EXPECT_EQ(plat_lock_content("VLAAAAAA.LIV", bytes, sizeof bytes, &got), plat_ok);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), got), text_a);
    machine.files.erase("VLAAAAAA.LIV");
    EXPECT_EQ(plat_lock_content("VLAAAAAA.LIV", bytes, sizeof bytes, &got), plat_missing);
    EXPECT_EQ(plat_renew(life, mark_a, mark_b), plat_missing);
    EXPECT_EQ(machine.files.count("VLAAAAAA.LIV"), 0u);
}

TEST_F(dos_lock, own_lock_is_looked_at_by_the_name_it_was_made_with) {
    // The handle is the name: each look opens the file by it, as the
    // redirector's server opens it for every call.
    const struct {
        const char *name;
        bool there;
        std::string content;
        plat_status status;
    } cases[] = {
        {"its mark", true, text_a, plat_ok},
        {"another's mark", true, text_b, plat_busy},
        {"its mark and more", true, text_a + "!", plat_busy},
        {"empty", true, "", plat_busy},
        {"gone", false, "", plat_missing},
    };
    for (const auto &c : cases) {
        SetUp();
        ASSERT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok) << c.name;
        if (c.there)
            machine.files["VELMAR.LCK"] = c.content;
        else
            machine.files.erase("VELMAR.LCK");
        EXPECT_EQ(plat_check(file, mark_a), c.status) << c.name;
    }
}

TEST_F(dos_lock, renewal_whose_seek_fails_says_the_seeks_error) {
    ASSERT_EQ(plat_lock("VLAAAAAA.LIV", mark_a, &life), plat_ok);
    machine.seek_error = 6;  // invalid handle
    EXPECT_EQ(plat_renew(life, mark_a, mark_b), plat_failed);
    uint16_t number = 0;
    EXPECT_STREQ(plat_reason(&number), "DOS error %d: invalid handle\n");
    EXPECT_EQ(number, 6);
    EXPECT_EQ(machine.files["VLAAAAAA.LIV"], text_a);
}

TEST_F(dos_lock, renewal_whose_write_lands_by_name_after_a_break_reaches_no_other_runs_file) {
    // The redirector's server opens the file by name for every write: a
    // renewal held after its comparison, while another run breaks the lock
    // and makes its own, writes to whatever bears the name then. The
    // renewal writes the holder's life file, which the break removed and
    // no other run ever makes: the write finds nothing, and the new lock
    // keeps its holder's mark.
    ASSERT_EQ(plat_lock("VELMAR.LCK", mark_a, &file), plat_ok);
    ASSERT_EQ(plat_lock("VLAAAAAA.LIV", mark_a, &life), plat_ok);
    bool broken = false;
    machine.before_write = [&] {
        if (broken)
            return;
        broken = true;
        machine.files.erase("VLAAAAAA.LIV");
        machine.files["VELMAR.LCK"] = text_b;
        machine.files["VLBBBBBB.LIV"] = text_b;
    };
    EXPECT_NE(plat_renew(life, mark_a, mark_b), plat_ok);
    EXPECT_TRUE(broken);
    EXPECT_EQ(machine.files["VELMAR.LCK"], text_b);
    EXPECT_EQ(machine.files["VLBBBBBB.LIV"], text_b);
    EXPECT_EQ(machine.files.count("VLAAAAAA.LIV"), 0u);
}

TEST_F(dos_lock, two_machines_started_at_one_moment_make_marks_and_work_names_of_their_nodes) {
    // Same tick count, same timer: only the node tells them apart, in the
    // first three bytes against the next three, of which the work file's
    // name is made.
    uint8_t one[6], other[6], again[6];
    plat_unique(one, 6, 0x00123456);
    plat_unique(other, 6, 0x00654321);
    plat_unique(again, 6, 0x00123456);
    EXPECT_EQ(std::string(one, one + 6), std::string(again, again + 6));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(one[i] ^ one[i + 3], other[i] ^ other[i + 3]) << "byte " << i;
}
}  // namespace

// The DOS platform's own logic on the host, over the stubbed services of
// services_stub.h: what a DOS machine answers that DOSBox never does (a
// short write with the carry clear, a tick count that wraps at midnight or is
// set back, a send that times out), how the program waits, and how keys and
// file ages come in.
//
// The platform keeps its state for the whole run, as the program does, so a
// test looks at differences: the seconds between two readings, the calls
// made since it began.
#include <gtest/gtest.h>

#include "platform.h"
#include "services_stub.h"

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

TEST_F(dos_platform, tick_count_steps) {
    const clock_case cases[] = {
        {"forward within a day", {1000, 1000 + ticks_1080_s}, 1080},
        {"over midnight: the count starts again at 0", {day_ticks - 120, 20, ticks_1080_s - 120}, 1080},
        {"over midnight, read in the last and the first tick", {day_ticks - 1, 0, ticks_1080_s - 1}, 1080},
        {"set back within a day: no time, then on from there", {50000, 40000, 40000 + ticks_1080_s}, 1080},
        {"set back from late evening to the morning", {day_ticks - 100, 5000}, 0},
        {"set back from the afternoon to just after midnight", {day_ticks - 5000, 30}, 0},
        {"set forward by far more than the time limit", {1000, 1000 + 2 * ticks_1080_s}, 2160},
        {"not read for a while", {1000, 1000, 1000 + ticks_1080_s}, 1080},
    };
    for (const clock_case &c : cases) {
        machine.ticks = c.counts[0];
        int32_t first = plat_seconds();
        int32_t last = first;
        for (size_t i = 1; i < c.counts.size(); ++i) {
            machine.ticks = c.counts[i];
            last = plat_seconds();
        }
        EXPECT_EQ(last - first, c.seconds) << c.name;
    }
}

TEST_F(dos_platform, pause_halts_for_at_least_its_time) {
    // Every wait offers the time slice and then halts until the next
    // interrupt (one tick here): it never spins.
    machine.ticks = 500;
    plat_pause(1000);
    EXPECT_GE(machine.ticks - 500, 19u);  // 1000 ms are 18.2 ticks
    EXPECT_LE(machine.ticks - 500, 21u);
    std::string expected;
    for (int i = 0; i < machine.halts; ++i)
        expected += "sh";
    EXPECT_EQ(machine.waits, expected);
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

// ---- Serial port -------------------------------------------------------------------

TEST_F(dos_platform, send_that_times_out_ends_the_line_for_the_run) {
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
}

// ---- The lock file's age -------------------------------------------------------------

struct age_case {
    const char *name;
    uint16_t stamp_date, stamp_time;  // DOS's packed form
    uint16_t year, month_day, hour_minute, second;
    int32_t seconds;
};

constexpr uint16_t packed_date(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

constexpr uint16_t packed_time(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

TEST_F(dos_platform, file_age_from_its_stamp) {
    const age_case cases[] = {
        {"same minute", packed_date(2024, 5, 17), packed_time(10, 20, 30), 2024, 5 << 8 | 17, 10 << 8 | 20,
         50 << 8, 20},
        {"over a leap day", packed_date(2024, 2, 28), packed_time(23, 59, 58), 2024, 2 << 8 | 29, 0, 10 << 8,
         12},
        {"over the end of 1999", packed_date(1999, 12, 31), packed_time(23, 59, 50), 2000, 1 << 8 | 1, 0, 0,
         10},
        {"a day of a leap century", packed_date(2000, 2, 28), packed_time(12, 0, 0), 2000, 3 << 8 | 1,
         12 << 8, 0, 2 * 86400},
        {"stamped later than now", packed_date(2024, 5, 17), packed_time(10, 21, 0), 2024, 5 << 8 | 17,
         10 << 8 | 20, 0, -60},
    };
    for (const age_case &c : cases) {
        machine.stamp_date = c.stamp_date;
        machine.stamp_time = c.stamp_time;
        machine.year = c.year;
        machine.month_day = c.month_day;
        machine.hour_minute = c.hour_minute;
        machine.second = c.second;
        int32_t seconds = 0;
        ASSERT_EQ(plat_file_age("VELMAR.LCK", &seconds), plat_ok) << c.name;
        EXPECT_EQ(seconds, c.seconds) << c.name;
    }
}

}  // namespace

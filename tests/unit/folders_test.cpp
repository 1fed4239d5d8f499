// The folder writer: used records get the origin line in place, unused ones
// and records past the 200th stay byte for byte, long lines are cut to the
// field, a file of fewer records ends the pass, and a record cut short, a
// missing or an unwritable file ends the run.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "stream.h"

namespace {

const int returned = scripted::returned;
const char setting[] = "\r\nSetting origins...\r\n";

class folders_file : public board {
protected:
    void SetUp() override {
        board::SetUp();
        here();
    }
    static scripted::outcome apply(const std::string &origin) {
        text_copy(origin_to_use, sizeof origin_to_use, origin.c_str());
        return scripted::call(locked_folders);
    }
    static std::string record(const std::string &file, int index) {
        return file.substr(static_cast<size_t>(index) * 128, 128);
    }
    // Fails every file operation of a run over before in turn (see below).
    void sweep(const std::string &before, long *points);
    // The records that the writer reads at once (see below).
    static int block();
    // Fails the n-th call of operation over before, until a call that is not
    // made; each failure must name a record, with every used record before
    // it carrying the new line and every one from it on as it was. Returns
    // the records named in turn.
    static std::vector<int> fail_in_turn(const std::string &before, int operation);
};

// Another program (the board's area editor knows no lock) cuts the file
// while the pass is on: no record goes past its new end, where a write would
// make the file grow back with zeroed records, and the run ends with 10.
TEST_F(folders_file, file_cut_during_the_pass_never_grows_back) {
    const struct {
        const char *name;
        long seek;  // the positioning before which the file is cut
        size_t records;
        int written;  // records that hold the new line
    } cases[] = {
        {"to 8 records before the first write", 1, 8, 0},
        {"to nothing before the first write", 1, 0, 0},
        {"to 70 records before the second block's write", 3, 70, 64},
        {"to 128 records, the third block's start", 5, 128, 128},
    };
    // The cases are cut between the blocks of 64.
    if (block() != 64)
        GTEST_SKIP() << "a build with blocks of " << block();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        const std::string before = folders(200);
        put("MESSAGES.RA", before);
        scripted::before(op_seek, [&](long n) {
            if (n == c.seek) {
                ASSERT_EQ(truncate("MESSAGES.RA", static_cast<off_t>(c.records * 128)), 0);
            }
        });
        scripted::outcome out = apply("New origin");
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, "\nSetting origins...\n.\\MESSAGES.RA shrank in the pass!\n");
        std::string after = get("MESSAGES.RA");
        ASSERT_EQ(after.size(), c.records * 128);
        for (size_t index = 0; index < c.records; ++index) {
            std::string title = "Area " + std::to_string(index);
            EXPECT_EQ(record(after, static_cast<int>(index)),
                      static_cast<int>(index) < c.written
                          ? folder(static_cast<uint8_t>(title.size()), title, 10, "New origin")
                          : record(before, static_cast<int>(index)))
                << "record " << index;
        }
    }
}

// Another program (an area editor) writes MESSAGES.RA while the pass is on,
// after the pass wrote the first block: the pass reads its records back and
// says the used folders that no longer hold its line, on the screen and in
// the log, and the run ends with 10; what another program did that leaves
// every used folder with the line is no change.
TEST_F(folders_file, folders_changed_by_another_program_are_said) {
    // Slot 3 unused: the first write is of records 0 to 2.
    std::string before = folders(200);
    before.replace(3 * 128, 128, folder(0, "", 3, "Old"));
    const std::string line = "New origin";
    const struct {
        const char *name;
        std::function<void()> editor;  // what it does before the second write
        int changed;                   // 0: the pass ends well
    } cases[] = {
        {"the three records written back as they were",
         [&] {
             std::string now = get("MESSAGES.RA");
             now.replace(0, 3 * 128, before.substr(0, 3 * 128));
             put("MESSAGES.RA", now);
         },
         3},
        {"the old file put in place of the one the pass writes",
         [&] {
             put("MESSAGES.NEW", before);
             ASSERT_EQ(rename("MESSAGES.NEW", "MESSAGES.RA"), 0);
         },
         199},
        {"a new area in the slot that was unused",
         [&] {
             std::string now = get("MESSAGES.RA");
             now.replace(3 * 128, 128, folder(8, "New area", 3, "Old"));
             put("MESSAGES.RA", now);
         },
         1},
        {"an area removed",
         [&] {
             std::string now = get("MESSAGES.RA");
             now[0] = '\0';
             put("MESSAGES.RA", now);
         },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        put("MESSAGES.RA", before);
        remove("VELMAR.LOG");
        text_copy(log_file, sizeof log_file, "VELMAR.LOG");
        scripted::before(op_write, [&](long n) {
            if (n == 2)
                c.editor();
        });
        scripted::outcome out = apply(line);
        const std::string log = get("VELMAR.LOG");
        if (c.changed == 0) {
            EXPECT_EQ(out.code, returned) << out.screen;
            EXPECT_EQ(out.line, std::string(setting) + "Origin line changed in 199 folders\r\n");
            continue;
        }
        const std::string message =
            std::to_string(c.changed) + " folders were changed by another program during the pass!";
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, "\nSetting origins...\n" + message + "\n");
        EXPECT_EQ(out.line, setting);
        EXPECT_NE(log.find("failed: " + message + " | exit 10\r\n"), std::string::npos) << log;
    }
}

// The open's failure is said by its cause: a file that is there but cannot
// be opened for writing (read-only, or held by another program) is never a
// missing one, nor is one that a failing disk or server cannot open.
TEST_F(folders_file, file_that_cannot_be_opened_is_said_by_its_cause) {
    const struct {
        const char *name;
        int cause;
        const char *said;
    } cases[] = {
        {"access refused", EACCES, "Couldn't write file: .\\MESSAGES.RA!\nLinux says: Permission denied\n"},
        {"read-only file system", EROFS,
         "Couldn't write file: .\\MESSAGES.RA!\nLinux says: Read-only file system\n"},
        {"an I/O error", EIO, "Couldn't open file: .\\MESSAGES.RA!\nLinux says: Input/output error\n"},
        {"a server gone", ENOTCONN,
         "Couldn't open file: .\\MESSAGES.RA!\nLinux says: Transport endpoint is not connected\n"},
        {"not there", ENOENT, "Couldn't find file: .\\MESSAGES.RA!\nLinux says: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        put("MESSAGES.RA", folders(3));
        scripted::arm(op_open, 1, plat_failed, false, c.cause);
        scripted::outcome out = apply("New origin");
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, c.said);
        EXPECT_EQ(get("MESSAGES.RA"), folders(3));
    }
}

TEST_F(folders_file, used_records_change_in_place_and_unused_stay) {
    const std::string used = folder(7, "General", 40, "An old origin line of forty characters!!", '~');
    const std::string unused = folder(0, "Deleted area", 12, "Stale origin", '#');
    put("MESSAGES.RA", used + unused + folders(198));

    scripted::outcome out = apply("Twenty characters!!!");
    EXPECT_EQ(out.code, returned) << out.screen;
    std::string file = get("MESSAGES.RA");
    ASSERT_EQ(file.size(), 200u * 128);
    // Only the length byte and the first 20 bytes of the origin change.
    EXPECT_EQ(record(file, 0), folder(7, "General", 20, "Twenty characters!!!f forty characters!!", '~'));
    EXPECT_EQ(record(file, 1), unused);
    EXPECT_EQ(record(file, 2), folder(6, "Area 0", 20, "Twenty characters!!!"));
    EXPECT_EQ(out.line, std::string(setting) + "Origin line changed in 199 folders\r\n");
    EXPECT_EQ(out.screen, "\nSetting origins...\nOrigin line changed in 199 folders\n");
}

TEST_F(folders_file, record_bytes_are_exactly_these) {
    put("MESSAGES.RA", folders(200));
    apply("Night owls");
    std::string expected = std::string("\x06", 1) + "Area 0" + std::string(34, '.') +
                           "UUUUUUUUUUUUUUUUUUUUUUUUU" + "\x0a" + "Night owls" + std::string(51, '.');
    EXPECT_EQ(record(get("MESSAGES.RA"), 0), expected);
}

struct origin_case {
    const char *name;
    std::string origin;
    std::string record;  // record 0 afterwards
};

void PrintTo(const origin_case &c, std::ostream *os) {
    *os << c.name;
}

const origin_case origin_cases[] = {
    {"exactly_61_fills_the_field", std::string(61, 'o'),
     board::folder(6, "Area 0", 61, std::string(61, 'o'))},
    {"longer_line_cut_to_61", std::string(61, 'o') + "TAIL",
     board::folder(6, "Area 0", 61, std::string(61, 'o'))},
    {"longest_line_cut_to_61", std::string(150, 'x') + std::string(50, 'y'),
     board::folder(6, "Area 0", 61, std::string(61, 'x'))},
    {"empty_origin_writes_length_0", "", board::folder(6, "Area 0", 0, "Old origin")},
};

class origin_length : public folders_file, public testing::WithParamInterface<origin_case> {};

TEST_P(origin_length, written) {
    const origin_case &c = GetParam();
    put("MESSAGES.RA", folders(201));
    scripted::outcome out = apply(c.origin);
    EXPECT_EQ(out.code, returned);
    std::string file = get("MESSAGES.RA");
    EXPECT_EQ(record(file, 0), c.record);
    EXPECT_EQ(record(file, 1).substr(0, 7),
              "\x06"
              "Area 1");
    EXPECT_EQ(record(file, 200), record(folders(201), 200));
    EXPECT_EQ(out.line, std::string(setting) + "Origin line changed in 200 folders\r\n");
}

INSTANTIATE_TEST_SUITE_P(folder_writer, origin_length, testing::ValuesIn(origin_cases),
                         case_name<origin_case>);

TEST_F(folders_file, three_unused_of_200) {
    std::string file = folders(200);
    const std::string unused = folder(0, "", 3, "Old", '\0');
    for (int index : {0, 99, 199})
        file.replace(static_cast<size_t>(index) * 128, 128, unused);
    put("MESSAGES.RA", file);
    scripted::outcome out = apply("New");
    EXPECT_EQ(out.line, std::string(setting) + "Origin line changed in 197 folders\r\n");
    std::string after = get("MESSAGES.RA");
    for (int index : {0, 99, 199}) {
        EXPECT_EQ(record(after, index), unused) << index;
    }
    EXPECT_EQ(record(after, 1), folder(6, "Area 1", 3, "New origin"));
}

TEST_F(folders_file, no_used_folder) {
    put("MESSAGES.RA", std::string(200 * 128, '\0'));
    scripted::outcome out = apply("New");
    EXPECT_EQ(out.code, returned);
    EXPECT_EQ(out.line, std::string(setting) + "Origin line changed in 0 folders\r\n");
    EXPECT_EQ(get("MESSAGES.RA"), std::string(200 * 128, '\0'));
}

TEST_F(folders_file, records_after_the_200th_stay) {
    const std::string before = folders(250);
    put("MESSAGES.RA", before);
    scripted::outcome out = apply("New origin");
    EXPECT_EQ(out.line, std::string(setting) + "Origin line changed in 200 folders\r\n");
    std::string after = get("MESSAGES.RA");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(200 * 128), before.substr(200 * 128));
    EXPECT_EQ(record(after, 199), folder(8, "Area 199", 10, "New origin"));
}

struct size_case {
    const char *name;
    size_t bytes;
    int code;
    const char *screen;  // after "Setting origins..."
};

void PrintTo(const size_case &c, std::ostream *os) {
    *os << c.name;
}

// A board with fewer message areas has fewer records: the pass ends at the
// end of the file. A record cut short is no board's doing: it is left as it
// is, after every whole record, and the run ends with code 10.
const size_case size_cases[] = {
    {"0_records", 0, returned, "Origin line changed in 0 folders\n"},
    {"1_record", 128, returned, "Origin line changed in 1 folders\n"},
    {"50_records", 50 * 128, returned, "Origin line changed in 50 folders\n"},
    {"64_records", 64 * 128, returned, "Origin line changed in 64 folders\n"},
    {"199_records", 199 * 128, returned, "Origin line changed in 199 folders\n"},
    {"200_records", 200 * 128, returned, "Origin line changed in 200 folders\n"},
    // Areas past the 200th are said, on the screen and in the log.
    {"250_records", 250 * 128, returned,
     "Origin line changed in 200 folders\n50 areas past the 200th left as they were\n"},
    {"201_records", 201 * 128, returned,
     "Origin line changed in 200 folders\n1 areas past the 200th left as they were\n"},
    {"150_records_and_64_bytes", 150 * 128 + 64, 10,
     "Origin line changed in 150 folders\n"
     "Record 150 of file .\\MESSAGES.RA holds only 64 of 128 bytes! Left as it is.\n"},
    {"199_records_and_127_bytes", 199 * 128 + 127, 10,
     "Origin line changed in 199 folders\n"
     "Record 199 of file .\\MESSAGES.RA holds only 127 of 128 bytes! Left as it is.\n"},
    {"1_byte", 1, 10,
     "Origin line changed in 0 folders\n"
     "Record 0 of file .\\MESSAGES.RA holds only 1 of 128 bytes! Left as it is.\n"},
    {"cut_inside_the_last_block", 192 * 128 + 100, 10,
     "Origin line changed in 192 folders\n"
     "Record 192 of file .\\MESSAGES.RA holds only 100 of 128 bytes! Left as it is.\n"},
    {"200_records_and_a_cut_one_after", 200 * 128 + 5, returned, "Origin line changed in 200 folders\n"},
};

class file_size : public folders_file, public testing::WithParamInterface<size_case> {};

TEST_P(file_size, ends_the_pass) {
    const size_case &c = GetParam();
    const std::string before = folders(251).substr(0, c.bytes);
    put("MESSAGES.RA", before);
    scripted::outcome out = apply("New origin");
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.screen, std::string("\nSetting origins...\n") + c.screen);
    std::string count = c.screen;
    count = count.substr(0, count.find('\n') + 1);
    EXPECT_EQ(out.line, std::string(setting) + count.substr(0, count.size() - 1) + "\r\n");
    std::string after = get("MESSAGES.RA");
    ASSERT_EQ(after.size(), c.bytes);
    size_t changed = c.bytes / 128 < 200 ? c.bytes / 128 : 200;
    for (size_t index = 0; index < changed; ++index) {
        ASSERT_EQ(record(after, static_cast<int>(index)).substr(66, 11), "\x0aNew origin") << index;
    }
    EXPECT_EQ(after.substr(changed * 128), before.substr(changed * 128));
}

INSTANTIATE_TEST_SUITE_P(folder_writer, file_size, testing::ValuesIn(size_cases), case_name<size_case>);

// The run log says what the screen said.
TEST_F(folders_file, cut_record_is_logged) {
    put("MESSAGES.RA", folders(150) + std::string(64, 'x'));
    text_copy(log_file, sizeof log_file, "VELMAR.LOG");
    scripted::outcome out = apply("New origin");
    EXPECT_EQ(out.code, 10);
    const std::string log = get("VELMAR.LOG");
    EXPECT_NE(log.find(" | 150 folders written; failed: Record 150 of file .\\MESSAGES.RA holds only 64 of "
                       "128 bytes! Left as it is. | exit 10\r\n"),
              std::string::npos)
        << log;
}

TEST_F(folders_file, missing_file_tells_the_caller_nothing) {
    scripted::outcome out = apply("New origin");
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, "Couldn't find file: .\\MESSAGES.RA!\nLinux says: No such file or directory\n");
    EXPECT_EQ(out.line, "");
    EXPECT_FALSE(exists("MESSAGES.RA"));
}

TEST_F(folders_file, second_run_changes_nothing_more) {
    put("MESSAGES.RA", folders(210));
    scripted::outcome first = apply("Same line");
    std::string once = get("MESSAGES.RA");
    scripted::outcome second = apply("Same line");
    EXPECT_EQ(get("MESSAGES.RA"), once);
    EXPECT_EQ(first.line, second.line);
    EXPECT_EQ(second.line, std::string(setting) + "Origin line changed in 200 folders\r\n");
}

class write_failure : public folders_file, public testing::WithParamInterface<plat_status> {};

TEST_P(write_failure, ends_with_record_named) {
    // Records 2 and 5 unused: the runs 0-1, 3-4 and 6 on each go in a write.
    std::string before = folders(200);
    for (int index : {2, 5})
        before.replace(static_cast<size_t>(index) * 128, 1, 1, '\0');
    put("MESSAGES.RA", before);
    scripted::arm(op_write, 2, GetParam());
    scripted::outcome out = apply("New origin");
    EXPECT_TRUE(scripted::fault_hit());
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(
        out.screen,
        std::string("\nSetting origins...\nCouldn't write record 3 to file .\\MESSAGES.RA! Result 0\n") +
            (GetParam() == plat_full ? "Linux says: No space left on device\n"
                                     : "Linux says: Input/output error\n"));
    EXPECT_EQ(out.line, setting);
    std::string after = get("MESSAGES.RA");
    EXPECT_EQ(record(after, 1), folder(6, "Area 1", 10, "New origin"));
    EXPECT_EQ(after.substr(2 * 128), before.substr(2 * 128));
}

INSTANTIATE_TEST_SUITE_P(folder_writer, write_failure, testing::Values(plat_failed, plat_full),
                         [](const testing::TestParamInfo<plat_status> &p) {
                             return p.param == plat_full ? "disk_full" : "failed";
                         });

}  // namespace

namespace {

// The writer reads a block of records at a time; its size is the build's
// (the DOS program's may differ from the host's). It shows as the record
// that a failed second read names, on a board whose 200 folders are all used.
int folders_file::block() {
    put("MESSAGES.RA", folders(200));
    scripted::reset();
    scripted::arm(op_read, 2, plat_failed);
    scripted::outcome out = apply("New origin");
    int record = 0;
    EXPECT_EQ(sscanf(out.screen.c_str(), "\nSetting origins...\nCouldn't read record %d from", &record), 1)
        << out.screen;
    return record;
}

std::vector<int> folders_file::fail_in_turn(const std::string &before, int operation) {
    std::vector<int> named;
    for (long n = 1; n < 1000; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        put("MESSAGES.RA", before);
        scripted::reset();
        scripted::arm(operation, n, plat_failed);
        scripted::outcome out = apply("New origin");
        if (!scripted::fault_hit())
            break;
        // The look at the file's end after the last write (for areas past
        // the 200th) ends nothing: the pass is whole by then.
        if (out.code != 10 && out.screen.find("Origin line changed in") != std::string::npos)
            break;
        EXPECT_EQ(out.code, 10);
        int named_record = 200;
        char verb[8] = "";
        // The reading back after the pass names the record that it could
        // not read, all of them written by then.
        if (out.screen.find("\nCouldn't read back record ") == std::string::npos) {
            EXPECT_EQ(sscanf(out.screen.c_str(), "\nSetting origins...\nCouldn't %7s record %d", verb,
                             &named_record),
                      2)
                << out.screen;
            named.push_back(named_record);
        }
        // The system's reason follows the message.
        EXPECT_NE(out.screen.find("\nLinux says: Input/output error\n"), std::string::npos) << out.screen;
        std::string after = get("MESSAGES.RA");
        EXPECT_EQ(after.size(), before.size());
        for (int index = 0; index < 200; ++index) {
            std::string was = record(before, index);
            std::string title = "Area " + std::to_string(index);
            std::string now = record(after, index);
            if (index < named_record && was[0] != '\0') {
                EXPECT_EQ(now, folder(static_cast<uint8_t>(title.size()), title, 10, "New origin"))
                    << "record " << index;
            } else {
                EXPECT_EQ(now, was) << "record " << index;
            }
        }
    }
    return named;
}

// A positioning that fails leaves the file where the last read left it, on
// the next record: writing there would put one record over another. So the
// run ends naming the record that it was to write or read, and no record is
// touched from there on. The second board has the last record of its first
// two blocks unused: the block after each is read after a positioning.
TEST_F(folders_file, failed_positioning_never_writes_a_record_in_the_wrong_place) {
    int records = block();
    ASSERT_GT(records, 1);
    std::string gaps = folders(200);
    for (int index : {records - 1, 2 * records - 1})
        gaps[static_cast<size_t>(index) * 128] = '\0';
    for (const std::string &before : {folders(200), gaps}) {
        std::vector<int> named = fail_in_turn(before, op_seek);
        EXPECT_FALSE(named.empty());
    }
}

// A read error ends the pass as a file that ends there would, with a
// message: the blocks before it are written, nothing after.
TEST_F(folders_file, read_error_ends_the_pass_at_its_block) {
    int records = block();
    std::vector<int> named = fail_in_turn(folders(200), op_read);
    ASSERT_FALSE(named.empty());
    for (size_t n = 0; n < named.size(); ++n) {
        EXPECT_EQ(named[n], static_cast<int>(n) * records) << "read " << n + 1;
    }
    EXPECT_GE(static_cast<int>(named.size()) * records, 200);
}

// Each run of consecutive used records goes in one write, the runs and the
// blocks split wherever they fall, in index order; unused records in between
// are never written. Each write shows as the records that changed between
// the file as it stood before it and before the next (or at the end).
TEST_F(folders_file, runs_of_used_records_are_written_whole) {
    int records = block();
    std::string before = folders(200);
    const int unused[] = {0, 5, 6, 63, 64, 100, 101, 102, 199};
    for (int index : unused)
        before[static_cast<size_t>(index) * 128] = '\0';
    auto used = [&](int index) { return index < 200 && before[static_cast<size_t>(index) * 128] != '\0'; };
    put("MESSAGES.RA", before);
    scripted::reset();
    std::vector<std::string> stands;  // the file before each write
    scripted::before(op_write, [&](long) { stands.push_back(get("MESSAGES.RA")); });
    scripted::outcome out = apply("New origin");
    stands.push_back(get("MESSAGES.RA"));
    EXPECT_EQ(out.line, std::string(setting) + "Origin line changed in 191 folders\r\n");
    // The reads cover the records twice (the pass, and its reading back), a
    // block at a time.
    EXPECT_GE(scripted::calls(op_read) * records, 2 * 200);
    EXPECT_LT((scripted::calls(op_read) - 2) * records, 2 * 200);
    int written_up_to = 0;  // past the last record written
    for (size_t n = 0; n + 1 < stands.size(); ++n) {
        SCOPED_TRACE("write " + std::to_string(n + 1));
        std::vector<int> changed;
        for (int index = 0; index < 200; ++index) {
            if (record(stands[n], index) != record(stands[n + 1], index))
                changed.push_back(index);
        }
        ASSERT_FALSE(changed.empty());
        int first = changed.front();
        int end = changed.back() + 1;
        EXPECT_EQ(static_cast<int>(changed.size()), end - first);
        EXPECT_GE(first, written_up_to);
        for (int index = first; index < end; ++index) {
            EXPECT_TRUE(used(index)) << index;
        }
        EXPECT_TRUE(!used(first - 1) || first % records == 0) << "begins at " << first;
        EXPECT_TRUE(!used(end) || end % records == 0) << "ends before " << end;
        written_up_to = end;
    }
    std::string after = stands.back();
    for (int index = 0; index < 200; ++index) {
        std::string title = "Area " + std::to_string(index);
        std::string was = record(before, index);
        if (was[0] == '\0') {
            EXPECT_EQ(record(after, index), was) << index;
        } else {
            EXPECT_EQ(record(after, index),
                      folder(static_cast<uint8_t>(title.size()), title, 10, "New origin"))
                << index;
        }
    }
}

}  // namespace

namespace {

// Every file operation of the writer failed in turn: each record is left
// either as it was or carrying the new line, whole, and the run ends with
// exit code 10 and one of the writer's messages, or completes.
TEST_F(folders_file, every_operation_failed_in_turn_leaves_whole_records) {
    // All used, and runs of used records between unused ones.
    std::string runs = folders(200);
    for (int index : {3, 64, 65, 130, 199})
        runs[static_cast<size_t>(index) * 128] = '\0';
    long points = 0;
    for (const std::string &before : {folders(200), runs})
        sweep(before, &points);
    printf("folder writer: %ld fault points injected\n", points);
    EXPECT_GT(points, 100);
}

void folders_file::sweep(const std::string &before, long *points) {
    const int operations[] = {
        scripted::any_operation, op_open, op_read, op_write, op_seek, op_close, op_lock, op_peek, op_unlock};
    for (plat_status outcome : {plat_failed, plat_full}) {
        for (int operation : operations) {
            for (long n = 1; n < 1000; ++n) {
                SCOPED_TRACE("operation " + std::to_string(operation) + " call " + std::to_string(n));
                put("MESSAGES.RA", before);
                scripted::reset();
                scripted::arm(operation, n, outcome);
                scripted::outcome out = apply("New origin");
                if (!scripted::fault_hit()) {
                    EXPECT_EQ(out.code, returned);
                    break;
                }
                ++*points;
                std::string after = get("MESSAGES.RA");
                ASSERT_EQ(after.size(), before.size());
                for (int index = 0; index < 200; ++index) {
                    const std::string was = record(before, index);
                    const std::string now = record(after, index);
                    std::string title = "Area " + std::to_string(index);
                    if (now != was) {
                        ASSERT_NE(was[0], '\0') << "record " << index;
                        ASSERT_EQ(now, folder(static_cast<uint8_t>(title.size()), title, 10, "New origin"))
                            << "record " << index;
                    }
                }
                if (out.code == returned) {
                    // A failed close of the file after the last write, or a
                    // lock that stays, which is said.
                    if (exists("VELMAR.LCK")) {
                        EXPECT_NE(out.screen.find("I can't remove lock file: .\\VELMAR.LCK!\n"),
                                  std::string::npos);
                        remove("VELMAR.LCK");
                    }
                    continue;
                }
                EXPECT_EQ(out.code, 10);
                EXPECT_FALSE(exists("VELMAR.LCK"));
                // A message of a failed operation has the reason after it.
                const std::string message = out.screen.substr(0, out.screen.rfind("Linux says: "));
                bool known =
                    message == "Couldn't find file: .\\MESSAGES.RA!\n" ||
                    message == "Couldn't write file: .\\MESSAGES.RA!\n" ||
                    message == "Couldn't open file: .\\MESSAGES.RA!\n" ||
                    message == "I can't create lock file: .\\VELMAR.LCK!\n" ||
                    out.screen.find("I can't read lock file: .\\VELMAR.LCK!\n") != std::string::npos ||
                    out.screen.find(
                        "Lock file .\\VELMAR.LCK is no longer this run's! This run writes no "
                        "more folders.\n") != std::string::npos ||
                    out.screen.find("\nSetting origins...\nCouldn't ") == 0;
                EXPECT_TRUE(known) << out.screen;
            }
        }
    }
}

// The pass takes its block from the streams' buffers, which a stream left
// open holds: a fault of the program, which ends the run with its own exit
// code before any record is read. A pass gives them back at its end.
TEST_F(folders_file, pass_borrows_the_buffers_only_from_closed_streams) {
    put("MESSAGES.RA", folders(3));
    put("IN.TXT", "line\n");
    scripted::outcome out = scripted::call([] {
        stream_open("IN.TXT", stream_read_text);
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        locked_folders();
    });
    EXPECT_EQ(out.code, 12);
    EXPECT_EQ(out.screen, "Program fault: the file buffers are in use!\n");
    EXPECT_EQ(out.line, "");
    EXPECT_EQ(get("MESSAGES.RA"), folders(3));
    EXPECT_FALSE(exists("VELMAR.LCK"));

    scripted::reset();
    bool opened = false;
    out = scripted::call([&] {
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        locked_folders();
        stream *s = stream_open("IN.TXT", stream_read_text);
        opened = s != nullptr;
        if (s)
            stream_close(s);
    });
    EXPECT_EQ(out.code, returned) << out.screen;
    EXPECT_TRUE(opened) << "a stream opens after the pass";
}

}  // namespace

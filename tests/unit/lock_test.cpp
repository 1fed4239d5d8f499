// The board's lock as the field meets it: a lock left by a run that died is
// broken only after this run has watched it stand for 30 s of its own clock,
// whatever its time stamp says; a live holder, which renews its mark, is
// never broken; a run that stalled and lost its lock to another harms
// nothing, and gives back no lock that is not its own.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "board.h"
#include "posix/posix.h"

namespace {

using scripted::returned;

// The mark of this platform's runs: their identity, then a count.
const std::string identity = "\x11\x22\x33\x44\x55\x66";
const char own_work[] = "VL557755.TMP";
// The run's life file, whose count the renewals move on.
const char own_life[] = "VL557755.LIV";
const char lock_held[] = "The board's files stay locked by another run: .\\VELMAR.LCK! Nothing is changed.\n";
const char rewrite_lost[] =
    "Lock file .\\VELMAR.LCK is no longer this run's! This run's change is not made.\n";
const char folders_lost[] =
    "Lock file .\\VELMAR.LCK is no longer this run's! This run writes no more folders.\n";

class lock_rule : public board {
protected:
    void SetUp() override {
        board::SetUp();
        usual_board();
    }
    // A holder that renews its mark every 2 s, as the program waits.
    static void live_holder() {
        put("VELMAR.LCK", "held 0");
        scripted::on_pause([] { put("VELMAR.LCK", "held " + std::to_string(scripted::now_ms() / 2000)); });
    }
};

TEST_F(lock_rule, dead_lock_is_broken_after_30_s_of_watching_whatever_its_stamp) {
    const struct {
        const char *name;
        std::string content;
        int age;  // seconds into the past; negative: stamped ahead
    } cases[] = {
        {"empty, an hour old", "", 3600},
        {"empty, just made", "", 0},
        {"another run's mark, a day ahead", "\x01\x02\x03\x04\x05\x06\x07\x00", -86400},
        {"anything, 40 s ahead", "garbage of some other kind", -40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        put("VELMAR.LCK", c.content);
        age("VELMAR.LCK", c.age);
        scripted::outcome out = scripted::run({"apply"});
        EXPECT_EQ(out.code, 0) << out.screen;
        EXPECT_GE(scripted::now_ms(), 30000);
        EXPECT_LT(scripted::now_ms(), 35000);
        EXPECT_FALSE(exists("VELMAR.LCK"));
        EXPECT_FALSE(exists("VELMAR.BRK"));
    }
}

TEST_F(lock_rule, dead_runs_work_file_goes_with_its_lock) {
    put("VELMAR.LCK", std::string("\x01\x02\x03\x04\x05\x06\x09\x00", 8));
    put("VL050705.TMP", "half a work file of the run that died");
    put("VL999999.TMP", "some other file");
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_FALSE(exists("VL050705.TMP"));
    EXPECT_TRUE(exists("VL999999.TMP"));
}

TEST_F(lock_rule, live_holder_is_never_broken) {
    live_holder();
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + lock_held);
    EXPECT_GE(scripted::now_ms(), 35000);
    EXPECT_EQ(get("VELMAR.LCK").compare(0, 5, "held "), 0);
}

TEST_F(lock_rule, guard_of_an_older_version_is_left_to_it) {
    // A break takes each file aside before it looks: no guard is made, and
    // one that an older version left is no lock.
    put("VELMAR.LCK", "left by a run that died");
    put("VELMAR.BRK", "left by another that died while it broke one");
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_LT(scripted::now_ms(), 35000);
    EXPECT_FALSE(exists("VELMAR.LCK"));
    EXPECT_EQ(get("VELMAR.BRK"), "left by another that died while it broke one");
}

TEST_F(lock_rule, break_removes_only_the_lock_it_watched) {
    // Between this run's last look and its look under the guard, another
    // run broke the dead lock and took it: that lock stays.
    put("VELMAR.LCK", "dead");
    bool taken = false;
    scripted::before(op_rename, [&](long) {
        if (!taken) {
            taken = true;
            live_holder();
        }
    });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_TRUE(taken);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + lock_held);
    EXPECT_EQ(get("VELMAR.LCK").compare(0, 5, "held "), 0);
    EXPECT_FALSE(exists("VL557755.OFF"));
}

TEST_F(lock_rule, dead_lock_that_cannot_be_removed_is_tried_again_and_said) {
    // A share that refuses the removal: the run goes on waiting as for any
    // lock, trying the removal again each second, and says it when the wait
    // is over.
    put("VELMAR.LCK", "left by a run that died");
    scripted::arm(op_delete, 1, plat_failed, true);
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    // Said as the removal that never went, not as a lock held.
    EXPECT_EQ(out.screen.substr(0, out.screen.rfind("Linux says: ")),
              "User: 'JOHN SMITH'\nI can't remove lock file: .\\VELMAR.LCK!\n");
    EXPECT_GT(scripted::calls(op_delete), 4);
    EXPECT_GE(scripted::now_ms(), 35000);
    EXPECT_EQ(get("VELMAR.LCK"), "left by a run that died");
}

class lost_lock : public lock_rule {
protected:
    void SetUp() override {
        lock_rule::SetUp();
        here();
        text_copy(user_name, sizeof user_name, "JOHN SMITH");
    }
    // Another run takes the lock over, the clock 40 s on.
    static void taken_over() {
        scripted::set_now_ms(scripted::now_ms() + 40000);
        put("VELMAR.LCK", "another run's mark");
    }
};

TEST_F(lost_lock, rewrite_never_puts_its_work_in_place) {
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "CALLER " + std::to_string(i) + "   An origin line of some length\r\n";
    lines += "JOHN SMITH   Old line\r\n";
    const struct {
        const char *name;
        int operation;
        long call;
    } cases[] = {
        // Stalled while writing: the next block sees it.
        {"at the first write of the work file", op_write, 1},
        // Stalled after the last write: the check before the replacement.
        {"at the work file's sync", op_sync, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        put("VELMAR.DAT", lines);
        remove("VELMAR.LCK");
        scripted::before(c.operation, [](long n) {
            if (n == 1)
                taken_over();
        });
        scripted::outcome out = scripted::call([] { locked_rewrite("Kept line here"); });
        EXPECT_EQ(out.code, 11);
        EXPECT_EQ(out.screen, rewrite_lost);
        EXPECT_EQ(get("VELMAR.DAT"), lines);
        EXPECT_FALSE(exists(own_work));
        EXPECT_EQ(get("VELMAR.LCK"), "another run's mark");
    }
}

TEST_F(lost_lock, folder_pass_writes_no_folder_after_it) {
    // 200 used folders, every other one unused: a write for each used one.
    std::string before;
    for (int i = 0; i < 200; ++i)
        before += i % 2 ? folder(0, "", 0, "") : folder(6, "Area " + std::to_string(i), 10, "Old origin");
    const struct {
        const char *name;
        int operation;
        long call;
        int written;  // used folders written before the run stops
    } cases[] = {
        // The first write of each block renews the life file (the first
        // renewal makes it) and then looks at the lock.
        {"at the first renewal", op_lock, 2, 0},
        {"before the first write", op_peek, 1, 0},
        {"during the second write", op_write, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        put("MESSAGES.RA", before);
        remove("VELMAR.LCK");
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        long at = c.call;
        scripted::before(c.operation, [at](long n) {
            if (n == at)
                taken_over();
        });
        scripted::outcome out = scripted::call([] { locked_folders(); });
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, std::string("\nSetting origins...\n") + folders_lost);
        std::string after = get("MESSAGES.RA");
        int changed = 0;
        for (int i = 0; i < 200; ++i)
            changed += after.compare(i * 128, 128, before, i * 128, 128) != 0;
        EXPECT_EQ(changed, c.written);
        EXPECT_EQ(get("VELMAR.LCK"), "another run's mark");
    }
}

// A lock that is gone with the board's folder was taken by no other run:
// said as the folder gone, with the same exit codes. A lock removed from a
// folder that stays is still said as lost.
TEST_F(lost_lock, board_folder_removed_in_the_run_is_said_as_gone) {
    const char gone[] = "Folder of lock file Board\\VELMAR.LCK is gone!\n";
    const std::string lost_rewrite = std::string(rewrite_lost).replace(10, 1, "Board");
    const std::string lost_folders = std::string(folders_lost).replace(10, 1, "Board");
    const struct {
        const char *name;
        bool folders;   // the folder pass, else the rewrite of VELMAR.DAT
        int operation;  // removed at its first call
        const char *removed;
        int code;
        std::string screen;
    } cases[] = {
        {"rewrite, folder removed", false, op_write, "rm -rf Board", 11, gone},
        {"rewrite, lock removed", false, op_write, "rm Board/VELMAR.LCK", 11, lost_rewrite},
        // The check before the first write of a block looks at the lock.
        {"folder pass, folder removed", true, op_peek, "rm -rf Board", 10,
         std::string("\nSetting origins...\n") + gone},
        {"folder pass, lock removed", true, op_peek, "rm Board/VELMAR.LCK", 10,
         std::string("\nSetting origins...\n") + lost_folders},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        ASSERT_EQ(system("rm -rf Board && mkdir Board"), 0);
        text_copy(full_path, sizeof full_path, "Board\\");
        put("Board/VELMAR.DAT", "JOHN SMITH   Old line\r\n");
        put("Board/MESSAGES.RA", folder(6, "Area 1", 10, "Old origin"));
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        const char *removed = c.removed;
        scripted::before(c.operation, [removed](long n) {
            if (n == 1) {
                ASSERT_EQ(system(removed), 0);
            }
        });
        scripted::outcome out = c.folders ? scripted::call(locked_folders)
                                          : scripted::call([] { locked_rewrite("Kept line here"); });
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.screen, c.screen);
    }
    ASSERT_EQ(system("rm -rf Board"), 0);
}

TEST_F(lost_lock, holder_renews_its_mark_through_a_long_pass) {
    std::string before;
    for (int i = 0; i < 200; ++i)
        before += i % 2 ? folder(0, "", 0, "") : folder(6, "Area " + std::to_string(i), 10, "Old origin");
    put("MESSAGES.RA", before);
    // The disk is slow: a second for each write.
    std::vector<std::string> seen;
    scripted::before(op_write, [&](long) {
        seen.push_back(get(own_life));
        scripted::set_now_ms(scripted::now_ms() + 1000);
    });
    text_copy(origin_to_use, sizeof origin_to_use, "New origin");
    scripted::outcome out = scripted::call([] { locked_folders(); });
    EXPECT_EQ(out.code, returned) << out.screen;
    ASSERT_EQ(seen.size(), 100u);
    // Never the same content for more than four writes (four seconds),
    // always this run's.
    for (size_t i = 4; i < seen.size(); ++i)
        EXPECT_NE(seen[i], seen[i - 4]) << "write " << i;
    for (const std::string &mark : seen)
        EXPECT_EQ(mark.substr(0, 6), identity);
    EXPECT_FALSE(exists("VELMAR.LCK"));
}

TEST_F(lost_lock, lock_given_back_only_while_it_is_this_runs) {
    const struct {
        const char *name;
        void (*meanwhile)();
        bool stays;
        const char *screen;
    } cases[] = {
        {"still its own", [] {}, false, ""},
        {"taken over", [] { put("VELMAR.LCK", "another run's mark"); }, true, ""},
        {"already gone", [] { remove("VELMAR.LCK"); }, false, ""},
        // A share refuses to remove a file that another client holds open
        // for a moment: the removal is tried again for about 2 s.
        {"its own, the removal refused for a moment", [] { scripted::arm(op_delete, 1, plat_failed); }, false,
         ""},
        {"its own, the removal refused for good", [] { scripted::arm(op_delete, 1, plat_failed, true); },
         true, "I can't remove lock file: .\\VELMAR.LCK!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.LCK");
        void (*meanwhile)() = c.meanwhile;
        scripted::outcome out = scripted::call([meanwhile] {
            ASSERT_EQ(board_wait_lock(), board_ok);
            meanwhile();
            free_board();
        });
        EXPECT_EQ(out.screen.substr(0, out.screen.rfind("Linux says: ")), c.screen);
        EXPECT_EQ(exists("VELMAR.LCK"), c.stays);
        if (std::string(c.name) == "taken over") {
            EXPECT_EQ(get("VELMAR.LCK"), "another run's mark");
        }
    }
}

// ---- Waiters: the order of their steps against other runs' ------------------

TEST_F(lock_rule, dead_lock_is_not_broken_before_30_whole_seconds_when_the_watch_starts_late_in_one) {
    // The first look comes at the end of a second (0.999 s): a lock judged
    // dead at the count of 30, or of 29, would be broken after only 29.0 s.
    put("VELMAR.LCK", "left by a run that died");
    scripted::set_now_ms(999);
    int64_t broken_at = -1;
    scripted::before(op_lock, [&](long) {
        if (broken_at < 0 && !exists("VELMAR.LCK"))
            broken_at = scripted::now_ms();
    });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0) << out.screen;
    ASSERT_GE(broken_at, 0);
    EXPECT_GE(broken_at - 999, 30000);
}

TEST_F(lock_rule, lock_freed_by_a_slow_break_is_taken_though_the_wait_has_run_out) {
    // Over a slow share the break itself takes seconds (here every create
    // costs 10 s once the dead lock has stood 30 s, the guard's among them):
    // the lock that the break freed is tried before the end of the wait is
    // looked at, so the run neither gives up nor leaves the board to the
    // next one.
    put("VELMAR.LCK", "left by a run that died");
    scripted::before(op_lock, [](long) {
        if (!exists("VELMAR.BRK") && exists("VELMAR.LCK") && scripted::now_ms() > 30000)
            scripted::set_now_ms(scripted::now_ms() + 10000);
    });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0) << out.screen;
    EXPECT_GE(scripted::now_ms(), 40000);
    EXPECT_FALSE(exists("VELMAR.LCK"));
}

TEST_F(lock_rule, renewing_holder_is_never_broken_nor_is_a_guard_made_against_it) {
    // A watch that is not started again when the content changes would take
    // this holder for dead and try to break it under the guard.
    live_holder();
    bool guard_made = false;
    scripted::before(scripted::any_operation, [&](long) { guard_made = guard_made || exists("VELMAR.BRK"); });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    EXPECT_FALSE(guard_made);
}

TEST_F(lock_rule, break_removes_the_dead_runs_work_file_before_its_lock) {
    // The dead run only stalled at its replacement: once its lock is gone,
    // another run may take the lock and write VELMAR.DAT, and the stalled
    // run's rename, if its work file were still there, would put its stale
    // copy over that.
    put("VELMAR.LCK", std::string("\x01\x02\x03\x04\x05\x06\x09\x00", 8));
    put("VELMAR.DAT", "JOHN SMITH   Line of the run that took over\r\n");
    put("VL050705.TMP", "STALLED RUN   Stale copy\r\n");
    bool renamed = false;
    scripted::before(scripted::any_operation, [&](long) {
        if (!exists("VELMAR.LCK") && exists("VL050705.TMP")) {
            renamed = true;
            ASSERT_EQ(rename("VL050705.TMP", "VELMAR.DAT"), 0);
        }
    });
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_FALSE(renamed);
    EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   Line of the run that took over\r\n");
}

TEST_F(lock_rule, what_is_no_regular_file_is_said_by_its_own_name_once) {
    const struct {
        const char *name;
        const char *in_place;
        const char *command;
        const char *said;
    } cases[] = {
        {"a directory as the lock", "VELMAR.LCK", "mkdir VELMAR.LCK",
         "I can't create lock file: .\\VELMAR.LCK!\nLinux says: Is a directory\n"},
        {"a link as the lock", "VELMAR.LCK", "ln -s elsewhere VELMAR.LCK",
         "I can't create lock file: .\\VELMAR.LCK!\nLinux says: not a regular file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        ASSERT_EQ(system("rm -rf VELMAR.LCK VELMAR.BRK"), 0);
        ASSERT_EQ(system(c.command), 0);
        scripted::outcome out = scripted::run({"apply"});
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + c.said);
        struct stat info;
        EXPECT_EQ(lstat(c.in_place, &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode));
    }
    ASSERT_EQ(system("rm -rf VELMAR.LCK VELMAR.BRK"), 0);
}

// ---- Holders: the order of their steps against other runs' ------------------

// Another run's lock in place of this run's, as a break and a new taking
// leave it: another file, holding another run's mark.
void made_again(const std::string &content) {
    ASSERT_EQ(unlink("VELMAR.LCK"), 0);
    board::put("VELMAR.LCK", content);
}

std::string own_mark() {
    return board::get("VELMAR.LCK");
}

TEST_F(lost_lock, lock_made_again_by_another_run_is_never_written_into_or_removed) {
    const struct {
        const char *name;
        int operation;  // the step right before which the other run takes over
    } cases[] = {
        {"before the first renewal", op_lock},
        {"before giving back", op_rename},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.LCK");
        put("MESSAGES.RA", folders(200));
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        const std::string other = "another run's mark";
        long at = c.operation == op_lock ? 2 : 1;  // the first made the lock
        scripted::before(c.operation, [&, at](long n) {
            if (n == at)
                made_again(other);
        });
        scripted::outcome out = scripted::call([] {
            ASSERT_EQ(board_wait_lock(), board_ok);
            if (!board_check(true)) {
                say("lost\n");
            }
            free_board();
        });
        EXPECT_EQ(out.screen, c.operation == op_lock ? "lost\n" : "");
        EXPECT_EQ(get("VELMAR.LCK"), other);
    }
}

TEST_F(lost_lock, check_comes_before_each_folder_write_whatever_the_clock_says) {
    // The run's clock stands still (a stopped emulator): only the lock's
    // content tells the run that another broke in. Every other folder is
    // used, so that a block takes several writes.
    std::string before;
    for (int i = 0; i < 200; ++i)
        before += i % 2 ? folder(0, "", 0, "") : folder(6, "Area " + std::to_string(i), 10, "Old origin");
    const struct {
        const char *name;
        void (*takes_over)();
    } cases[] = {
        {"another run's lock", [] { made_again("another run's mark"); }},
        // Never followed: a link is no lock that this run made.
        {"a link to a copy of this run's mark in its place",
         [] {
             put("COPY", own_mark());
             ASSERT_EQ(unlink("VELMAR.LCK"), 0);
             ASSERT_EQ(symlink("COPY", "VELMAR.LCK"), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.LCK");
        put("MESSAGES.RA", before);
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        void (*takes_over)() = c.takes_over;
        scripted::before(op_write, [takes_over](long n) {
            if (n == 3)
                takes_over();
        });
        scripted::outcome out = scripted::call([] { locked_folders(); });
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, std::string("\nSetting origins...\n") + folders_lost);
        std::string after = get("MESSAGES.RA");
        int changed = 0;
        for (int i = 0; i < 200; ++i)
            changed += after.compare(i * 128, 128, before, i * 128, 128) != 0;
        // Taken over as the third write went: no fourth. No time of the
        // run's clock counted but the pauses of the lock's own (the
        // confirmation, and a second's looks for a lock that is missing,
        // which a removal that took it aside puts back at once).
        EXPECT_EQ(changed, 3);
        EXPECT_LT(scripted::now_ms(), 2500);
        remove("COPY");
    }
}

TEST_F(lost_lock, holder_whose_clock_stands_still_renews_by_its_progress) {
    // A clock that never moves (a stopped emulator): the mark still changes
    // with every block of folders (one write each, as every folder is
    // used, whatever the block's size) ...
    put("MESSAGES.RA", folders(200));
    std::vector<std::string> seen;
    scripted::before(op_write, [&](long) { seen.push_back(get(own_life)); });
    text_copy(origin_to_use, sizeof origin_to_use, "New origin");
    scripted::outcome out = scripted::call([] { locked_folders(); });
    EXPECT_EQ(out.code, returned) << out.screen;
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_NE(seen[i], seen[i - 1]) << "block " << i;

    // ... and every few blocks of a long VELMAR.DAT that the rewrite copies.
    std::string lines;
    for (int i = 0; i < 40000; ++i)
        lines += "CALLER " + std::to_string(i) + "   An origin line of some length\r\n";
    put("VELMAR.DAT", lines);
    std::set<std::string> marks;
    scripted::reset();
    scripted::before(op_write, [&](long) { marks.insert(get(own_life)); });
    out = scripted::call([] { locked_rewrite("Kept line here"); });
    EXPECT_EQ(out.code, returned) << out.screen;
    EXPECT_GE(marks.size(), 4u);  // 1.7 MB: a renewal every 256 KiB
    EXPECT_LT(scripted::now_ms(), 1000);
}

TEST_F(lost_lock, lookup_that_lost_its_lock_puts_no_old_file_back) {
    // A replacement cut short left VELMAR.OLD and no VELMAR.DAT: putting it
    // back is a write, made only while the lock is this run's.
    put("VELMAR.OLD", "JOHN SMITH   Old line\r\n");
    scripted::before(op_peek, [](long n) {
        if (n == 1)
            made_again("another run's mark");
    });
    scripted::outcome out = scripted::call([] { locked_lookup(); });
    EXPECT_FALSE(exists("VELMAR.DAT"));
    EXPECT_EQ(get("VELMAR.OLD"), "JOHN SMITH   Old line\r\n");
    EXPECT_EQ(get("VELMAR.LCK"), "another run's mark");
}

TEST_F(lost_lock, log_line_waits_for_a_lock_that_another_run_took_over) {
    // Taken over right before the log line: the line is written only under
    // this run's lock again, once the other run has given its back (five
    // seconds on).
    text_copy(log_file, sizeof log_file, "VELMAR.LOG");
    log_setup_done();
    log_caller_known();
    std::string lock_at_write;
    int64_t written_at = -1;
    scripted::before(op_write, [&](long n) {
        if (n == 1) {
            lock_at_write = get("VELMAR.LCK");
            written_at = scripted::now_ms();
        }
    });
    std::string own;
    scripted::outcome out = scripted::call([&] {
        ASSERT_EQ(board_wait_lock(), board_ok);
        own = own_mark();
        made_again("another run's mark");
        scripted::on_pause([] {
            if (scripted::now_ms() >= 5000 && exists("VELMAR.LCK") &&
                get("VELMAR.LCK") == "another run's mark")
                remove("VELMAR.LCK");
        });
        board_outcome lock;
        EXPECT_TRUE(log_write(0, &lock));
        EXPECT_EQ(lock, board_ok);
        board_unlock();
    });
    EXPECT_EQ(out.screen, "");
    EXPECT_GE(written_at, 5000);
    EXPECT_EQ(lock_at_write.substr(0, 6), own.substr(0, 6));
    EXPECT_NE(get("VELMAR.LOG").find("exit 0"), std::string::npos);
    EXPECT_FALSE(exists("VELMAR.LCK"));
}

TEST_F(lost_lock, signal_removes_only_the_lock_that_is_still_this_runs) {
    const struct {
        const char *name;
        void (*meanwhile)();
        bool removed;
    } cases[] = {
        {"its own", [] {}, true},
        {"made again with another mark", [] { made_again("another run's mark"); }, false},
        {"its content changed in place", [] { put("VELMAR.LCK", "another run's mark"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.LCK");
        void (*meanwhile)() = c.meanwhile;
        scripted::call([meanwhile] {
            ASSERT_EQ(board_wait_lock(), board_ok);
            meanwhile();
            posix_release_lock();
        });
        EXPECT_EQ(exists("VELMAR.LCK"), !c.removed);
        board_reset();
    }
}

TEST_F(lost_lock, two_nodes_started_alike_give_the_mark_different_nodes) {
    // Whatever differs between two nodes of one board goes into the node
    // that the platform mixes into a mark: the paths, the caller, the port.
    const struct {
        const char *name;
        const char *path;
        const char *door;
        const char *caller;
        int16_t port;
    } cases[] = {
        {"first", ".\\", "", "JOHN SMITH", 1},
        {"another path", ".\\.\\", "", "JOHN SMITH", 1},
        {"another door file", ".\\", "NODE2.DEF", "JOHN SMITH", 1},
        {"another caller", ".\\", "", "JANE SMITH", 1},
        {"another port", ".\\", "", "JOHN SMITH", 2},
        {"texts run together differently", ".\\", "J", "OHN SMITH", 1},
    };
    std::set<uint32_t> nodes;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        board_reset();
        text_copy(full_path, sizeof full_path, c.path);
        text_copy(door_file, sizeof door_file, c.door);
        text_copy(user_name, sizeof user_name, c.caller);
        com_assignment = c.port;
        remove("VELMAR.LCK");
        scripted::call([] {
            ASSERT_EQ(board_wait_lock(), board_ok);
            board_unlock();
        });
        nodes.insert(scripted::node());
    }
    EXPECT_EQ(nodes.size(), std::size(cases));
}

TEST_F(lost_lock, steps_under_the_lock_refuse_to_run_without_it) {
    // Each stretch is taken by the one who decides it; a step called
    // outside any (a caller that forgot to take it) ends loudly and touches
    // nothing. So does a step that writes under a lock made and not yet
    // confirmed (a caller that forgot to read its mark back).
    const struct {
        const char *name;
        void (*step)();
        std::string messages;
        int code;
    } cases[] = {
        {"lookup", [] { match_user_name(); }, folders(3), 10},
        {"rewrite", [] { update_user_data_file("Kept line here"); }, folders(3), 11},
        {"folder pass", [] { apply_origin_line(); }, folders(3), 10},
        {"folder pass over an unused folder alone", [] { apply_origin_line(); }, folder(0, "", 0, ""), 10},
        {"rewrite, the lock not confirmed",
         [] {
             ASSERT_EQ(board_wait_lock(true), board_ok);
             update_user_data_file("Kept line here");
         },
         folders(3), 11},
        {"folder pass, the lock not confirmed",
         [] {
             ASSERT_EQ(board_wait_lock(true), board_ok);
             apply_origin_line();
         },
         folders(3), 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        put("VELMAR.OLD", "JOHN SMITH   Old line\r\n");
        put("MESSAGES.RA", c.messages);
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        scripted::outcome out = scripted::call(c.step);
        EXPECT_EQ(out.code, c.code);
        EXPECT_NE(out.screen.find("is no longer this run's!"), std::string::npos) << out.screen;
        EXPECT_FALSE(exists("VELMAR.DAT"));
        EXPECT_EQ(get("MESSAGES.RA"), c.messages);
        EXPECT_FALSE(exists("VELMAR.LCK"));
    }
}

// ---- Shares ------------------------------------------------------------------

TEST_F(lock_rule, new_lock_is_confirmed_by_its_mark) {
    // A share may let two exclusive creates both succeed, and a node on
    // another machine (an SMB client, a DOS network server, DOSBox) may
    // make the lock over this one's in the same moment even on a local
    // folder: the mark is read back after a pause, and a racer's mark in its
    // place is the racer's lock.
    const uint8_t mark[plat_mark_size] = {'M', 'A', 'R', 'K', 'O', 'F', 1, 0};
    const struct {
        const char *name;
        bool racer;
        plat_status expected;
    } cases[] = {
        {"no racer", false, plat_ok},
        {"a racer writes its mark over this one's", true, plat_busy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.LCK");
        if (c.racer)
            scripted::on_pause([] { put("VELMAR.LCK", "racer's!"); });
        plat_lock_file file;
        ASSERT_EQ(plat_lock("VELMAR.LCK", mark, &file), plat_ok);
        EXPECT_EQ(plat_confirm(file, mark), c.expected);
        plat_forget(file);
        EXPECT_EQ(scripted::pauses().size(), 1u);
        EXPECT_EQ(get("VELMAR.LCK"),
                  c.racer ? "racer's!" : std::string(reinterpret_cast<const char *>(mark), 8));
        remove("VELMAR.LCK");
    }
}

TEST_F(lock_rule, run_whose_mark_did_not_survive_looks_up_again_and_writes_nothing_before) {
    // On a share the mark is read back after the lookup, which only reads.
    // Here a racer's create-new succeeded too: its mark stands, it stores
    // the caller's new line, and gives the lock back 5 s on. This run waits,
    // looks up again and writes the folders with the line it finds then.
    put("VELMAR.DAT", "JOHN SMITH   Line read too early\r\n");
    const std::string folders_before = get("MESSAGES.RA");
    bool raced = false;
    std::string folders_while_racer_held;
    scripted::before(op_open, [&](long) {
        if (!raced && exists("VELMAR.LCK")) {
            raced = true;
            put("VELMAR.LCK", "racer's!");
            put("VELMAR.DAT", "JOHN SMITH   Line the racer stored\r\n");
            scripted::on_pause([&] {
                if (exists("VELMAR.LCK") && get("VELMAR.LCK") == "racer's!") {
                    folders_while_racer_held = get("MESSAGES.RA");
                    if (scripted::now_ms() >= 5000)
                        remove("VELMAR.LCK");
                }
            });
        }
    });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0) << out.screen;
    EXPECT_TRUE(raced);
    EXPECT_EQ(folders_while_racer_held, folders_before);
    EXPECT_NE(out.screen.find("Origin: 0 'Line the racer stored'"), std::string::npos) << out.screen;
    EXPECT_NE(get("MESSAGES.RA").find("Line the racer stored"), std::string::npos);
    EXPECT_EQ(get("MESSAGES.RA").find("Line read too early"), std::string::npos);
    EXPECT_GE(scripted::now_ms(), 5000);
    EXPECT_FALSE(exists("VELMAR.LCK"));
}

TEST_F(lock_rule, old_file_is_put_back_only_once_the_mark_is_confirmed) {
    // A replacement cut short left VELMAR.OLD alone: putting it back is a
    // write, which waits until the mark has been read back. A racer writes
    // its mark in the pause and holds the lock for 5 s.
    put("VELMAR.OLD", "JOHN SMITH   Old line\r\n");
    bool raced = false;
    bool old_there_when_raced = false;
    scripted::on_pause([&] {
        if (!raced && exists("VELMAR.LCK")) {
            raced = true;
            old_there_when_raced = exists("VELMAR.OLD") && !exists("VELMAR.DAT");
            put("VELMAR.LCK", "racer's!");
        }
        if (scripted::now_ms() >= 5000 && exists("VELMAR.LCK") && get("VELMAR.LCK") == "racer's!")
            remove("VELMAR.LCK");
    });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 0) << out.screen;
    EXPECT_TRUE(raced);
    EXPECT_TRUE(old_there_when_raced);
    EXPECT_EQ(get("VELMAR.DAT"), "JOHN SMITH   Old line\r\n");
    EXPECT_NE(out.screen.find("Origin: 0 'Old line'"), std::string::npos) << out.screen;
}

TEST_F(lock_rule, waiter_opens_the_lock_about_once_a_second) {
    // A share may refuse to remove a file that another client holds open:
    // waiters try the create at every pause, but read the lock (and its
    // holder's life file) only once a second of their clock.
    live_holder();
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    EXPECT_GE(scripted::now_ms(), 35000);
    EXPECT_LE(scripted::calls(op_peek), 2 * (scripted::now_ms() / 1000 + 2));
    EXPECT_GE(scripted::calls(op_lock), 600);
}

// ---- Another run breaks in at each step ------------------------------------

// Another run's lock as a break and a new taking leave it: this run's life
// file and work file gone, its lock replaced by the other's, with the
// other's life file beside it.
const std::string other_mark("\x01\x02\x03\x04\x05\x06\x09\x00", 8);
const char other_life[] = "VL050705.LIV";

// Calls what(n) before the n-th call of operation and after(m) before the
// m-th of also, with one hook (the scripted platform has one).
void before_both(int operation, const std::function<void(long)> &what, int also,
                 const std::function<void(long)> &after) {
    auto seen = std::make_shared<std::pair<long, long>>(0, 0);
    scripted::before(scripted::any_operation, [=](long) {
        if (scripted::calls(operation) != seen->first) {
            seen->first = scripted::calls(operation);
            what(seen->first);
        } else if (scripted::calls(also) != seen->second) {
            seen->second = scripted::calls(also);
            after(seen->second);
        }
    });
}

void broken_and_taken() {
    remove(own_life);
    remove(own_work);
    remove("VELMAR.LCK");
    board::put("VELMAR.LCK", other_mark);
    board::put(other_life, other_mark);
}

TEST_F(lost_lock, holder_stalled_at_each_step_of_its_check_writes_no_folder_after_the_break) {
    // Every folder used: each block is one write, checked before it. The
    // other run breaks in while this one stands at a step of the check (the
    // renewal of its life file, the look at its lock) or of the pass.
    const struct {
        const char *name;
        int operation;
        long call;
        int written;  // folders written before the break
    } cases[] = {
        {"at the first renewal, which makes the life file", op_lock, 2, 0},
        {"at the read-back of the life file just made", op_peek, 1, 0},
        {"at the first look", op_peek, 2, 0},
        {"at the second renewal", op_renew, 1, 1},
        {"at the second look", op_peek, 3, 1},
        {"at the second seek", op_seek, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        ASSERT_EQ(system("rm -f VL*"), 0);
        remove("VELMAR.LCK");
        put("MESSAGES.RA", folders(200));
        const std::string before = get("MESSAGES.RA");
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        long at = c.call;
        // The disk is slow: each block is due for a renewal.
        before_both(
            c.operation,
            [at](long n) {
                if (n == at)
                    broken_and_taken();
            },
            op_write, [](long) { scripted::set_now_ms(scripted::now_ms() + 3000); });
        scripted::outcome out = scripted::call([] { locked_folders(); });
        EXPECT_EQ(out.code, 10);
        EXPECT_EQ(out.screen, std::string("\nSetting origins...\n") + folders_lost);
        const std::string after = get("MESSAGES.RA");
        int changed = 0;
        for (int i = 0; i < 200; ++i)
            changed += after.compare(i * 128, 128, before, i * 128, 128) != 0;
        // None after the break; the first block when it came before.
        EXPECT_EQ(changed == 0, c.written == 0) << changed;
        EXPECT_LT(changed, 200);
        EXPECT_EQ(get("VELMAR.LCK"), other_mark);
        EXPECT_EQ(get(other_life), other_mark);
    }
}

TEST_F(lost_lock, giving_back_stalled_at_each_step_leaves_a_lock_made_since) {
    // The run gives its lock back by taking it aside, looking at it there
    // and removing it. Another run that broke in (this one stalled before
    // the giving back) or that took the lock while this one's was aside
    // keeps its lock.
    const struct {
        const char *name;
        int operation;
        bool broken;  // the other run broke this one's lock, else found none
    } cases[] = {
        {"broken before the lock is taken aside", op_rename, true},
        {"made while this run's lock is aside, before the look", op_peek, false},
        {"made while this run's lock is aside, before the removal", op_delete, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        ASSERT_EQ(system("rm -f VL*"), 0);
        remove("VELMAR.LCK");
        int operation = c.operation;
        bool broken = c.broken;
        bool acted = false;
        scripted::outcome out = scripted::call([&] {
            ASSERT_EQ(board_wait_lock(), board_ok);
            ASSERT_TRUE(board_check());
            scripted::before(operation, [&](long) {
                if (acted)
                    return;
                // The life file goes first; the lock's own steps are meant.
                if (!broken && exists("VELMAR.LCK"))
                    return;
                if (broken && exists(own_life))
                    return;
                acted = true;
                if (broken) {
                    broken_and_taken();
                } else {
                    put("VELMAR.LCK", other_mark);
                    put(other_life, other_mark);
                }
            });
            free_board();
        });
        EXPECT_TRUE(acted);
        EXPECT_EQ(out.screen, "");
        EXPECT_EQ(get("VELMAR.LCK"), other_mark);
        EXPECT_EQ(get(other_life), other_mark);
        EXPECT_FALSE(exists("VL557755.OFF"));
        EXPECT_FALSE(exists(own_life));
    }
}

TEST_F(lock_rule, break_that_meets_a_holder_waking_at_each_step_never_removes_a_live_lock) {
    // The dead lock's holder only stalled: it wakes while this run breaks
    // the lock, renews its life file (by name: where there is one, with the
    // content it wrote last) and then looks at its lock. When both its
    // renewal and its look found its files, the break leaves the lock; when
    // either found nothing, it knows its lock is broken.
    const std::string stalled_mark("\x01\x02\x03\x04\x05\x06\x09\x00", 8);
    const struct {
        const char *name;
        int operation;
        long call;  // of this run's calls of operation from the break on
    } cases[] = {
        {"before the life file is taken aside", op_rename, 1},
        {"before the life file is looked at aside", op_peek, 1},
        {"before the life file is removed", op_delete, 1},
        {"before the work file is removed", op_delete, 2},
        {"before the lock is taken aside", op_rename, 2},
        {"before the lock is looked at aside", op_peek, 2},
        {"before the lock is removed", op_delete, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        ASSERT_EQ(system("rm -f VL*"), 0);
        put("VELMAR.LCK", stalled_mark);
        put(other_life, stalled_mark);
        put("VL050705.TMP", "the stalled run's work");
        bool woke = false;
        bool holds = false;  // what the woken holder found
        int operation = c.operation;
        long at = c.call;
        auto calls = std::make_shared<long>(0);
        auto wake = [&, calls, operation, at](long) {
            if (woke || scripted::now_ms() < 30000 || scripted::calls(operation) == 0)
                return;
            if (++*calls != at)
                return;
            woke = true;
            bool renewed = exists(other_life) && get(other_life) == stalled_mark;
            if (renewed)
                put(other_life, std::string("\x01\x02\x03\x04\x05\x06\x0A\x00", 8));
            holds = renewed && exists("VELMAR.LCK") && get("VELMAR.LCK") == stalled_mark;
        };
        scripted::before(operation, wake);
        scripted::outcome out = scripted::run({"apply"});
        ASSERT_TRUE(woke);
        if (holds) {
            // Still its lock: this run did not take it in the moment.
            EXPECT_EQ(get("VELMAR.LCK").substr(0, 6), stalled_mark.substr(0, 6));
        } else {
            EXPECT_EQ(out.code, 0) << out.screen;
        }
    }
}

TEST_F(lock_rule, guard_race_of_two_stalled_breakers_loses_no_line) {
    // Two waiters broke one dead lock; one of them stalled between its look
    // and its removal, and wakes when the other has broken the lock and
    // holds its own: that one's lock is taken aside, found another's, and
    // put back, and the holder writes its folders and ends 0.
    put("VELMAR.LCK", "left by a run that died");
    bool other_took = false;
    scripted::before(op_rename, [&](long) {
        if (other_took || get("VELMAR.LCK") != "left by a run that died")
            return;
        other_took = true;
        remove("VELMAR.LCK");
        put("VELMAR.LCK", other_mark);
        put(other_life, other_mark);
        // The other run gives its lock back 3 s on, after its folders.
        scripted::on_pause([] {
            if (scripted::now_ms() >= 34000 && exists(other_life)) {
                remove(other_life);
                remove("VELMAR.LCK");
            }
        });
    });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_TRUE(other_took);
    EXPECT_FALSE(exists("VL557755.OFF"));
    // The other run's lock stood until it gave it back; this run took the
    // lock after, or gave up saying so: never both, never a line lost.
    if (out.code == 0) {
        EXPECT_GE(scripted::now_ms(), 34000);
    } else {
        EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + lock_held);
    }
}

TEST_F(lock_rule, new_lock_of_the_bytes_just_broken_is_watched_anew) {
    // An empty lock of a run that died is broken; while it is aside,
    // another run makes the lock and has not yet filled it: the same bytes,
    // a live lock, watched anew and never broken at once.
    put("VELMAR.LCK", "");
    bool made = false;
    before_both(
        op_peek,
        [&](long) {
            if (!made && scripted::now_ms() >= 30000 && !exists("VELMAR.LCK")) {
                made = true;
                put("VELMAR.LCK", "");
                // Filled a moment later, and renewed from then on.
                scripted::on_pause([] {
                    if (scripted::now_ms() >= 33000)
                        put("VELMAR.LCK", "held " + std::to_string(scripted::now_ms() / 2000));
                });
            }
        },
        op_delete, [](long) {});
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_TRUE(made);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + lock_held);
    EXPECT_EQ(get("VELMAR.LCK").compare(0, 5, "held "), 0);
}

TEST_F(lost_lock, no_file_of_the_lock_stays_open_while_it_is_held) {
    // A share refuses to remove a file that a client holds open: a holder
    // that stalls must stay breakable, so nothing of the lock is kept open.
    put("MESSAGES.RA", folders(200));
    std::vector<std::string> open_ones;
    scripted::outcome out = scripted::call([&] {
        ASSERT_EQ(board_wait_lock(), board_ok);
        ASSERT_TRUE(board_check(true));
        ASSERT_TRUE(exists(own_life));
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target.find("VELMAR.LCK") != std::string::npos || target.find(".LIV") != std::string::npos)
                open_ones.push_back(target);
        }
        board_unlock();
    });
    EXPECT_EQ(out.code, returned);
    EXPECT_TRUE(open_ones.empty()) << open_ones.front();
}

TEST_F(lost_lock, lock_and_life_file_are_readable_as_the_data_file_is_whatever_the_umask) {
    const struct {
        const char *name;
        mode_t data;      // VELMAR.DAT's mode; 0: none, the folder's then
        mode_t expected;  // the lock's and the life file's
    } cases[] = {
        {"data file for all to read", 0644, 0644},
        {"data file for the group", 0640, 0640},
        {"data file for its owner", 0600, 0600},
        {"no data file: the folder's read bits", 0, 0644},
    };
    put("MESSAGES.RA", folders(200));
    mode_t before = umask(077);
    ASSERT_EQ(chmod(".", 0755), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.DAT");
        if (c.data != 0) {
            put("VELMAR.DAT", "JOHN SMITH   A line\r\n");
            ASSERT_EQ(chmod("VELMAR.DAT", c.data), 0);
        }
        mode_t lock_mode = 0, life_mode = 0;
        scripted::call([&] {
            ASSERT_EQ(board_wait_lock(), board_ok);
            ASSERT_TRUE(board_check(true));
            struct stat info;
            if (stat("VELMAR.LCK", &info) == 0)
                lock_mode = info.st_mode & 0777;
            if (stat(own_life, &info) == 0)
                life_mode = info.st_mode & 0777;
            board_unlock();
        });
        EXPECT_EQ(lock_mode, c.expected);
        EXPECT_EQ(life_mode, c.expected);
    }
    umask(before);
    ASSERT_EQ(chmod(".", 0700), 0);
}

TEST_F(lost_lock, lock_that_cannot_be_read_is_said_as_that_not_as_lost) {
    // A server that stops answering (smbd killed): the look at the lock
    // fails, which says nothing of another run. The run's own lock cannot
    // be taken away either (a removal reads what it takes aside): it stays,
    // and the run says so.
    put("MESSAGES.RA", folders(200));
    text_copy(origin_to_use, sizeof origin_to_use, "New origin");
    std::string mark;
    scripted::outcome out = scripted::call([&] {
        ASSERT_EQ(board_wait_lock(), board_ok);
        mark = own_mark();
        scripted::arm(op_peek, 1, plat_failed, true);
        apply_origin_line();
    });
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen,
              "\nSetting origins...\nI can't read lock file: .\\VELMAR.LCK!\nLinux says: Input/output error\n"
              "I can't remove lock file: .\\VELMAR.LCK!\nLinux says: Input/output error\n");
    EXPECT_EQ(get("VELMAR.LCK"), mark);
}

TEST_F(lost_lock, life_file_whose_removal_the_share_refuses_for_a_moment_goes_with_the_lock) {
    // A share refuses to move a file that another client reads at that
    // moment (a waiter's look at the life file): the giving back tries the
    // life file again, as it does the lock.
    put("MESSAGES.RA", folders(200));
    scripted::outcome out = scripted::call([] {
        ASSERT_EQ(board_wait_lock(), board_ok);
        ASSERT_TRUE(board_check(true));
        ASSERT_TRUE(exists(own_life));
        scripted::arm(op_rename, 1, plat_failed, true);
        // The first two tries to move it aside are refused: one removal.
        scripted::before(op_rename, [](long n) {
            if (n == 3)
                scripted::disarm();
        });
        free_board();
    });
    EXPECT_EQ(out.code, returned) << out.screen;
    EXPECT_EQ(out.screen, "");
    EXPECT_FALSE(exists("VELMAR.LCK"));
    EXPECT_FALSE(exists(own_life));
}

TEST_F(lost_lock, life_file_that_a_failing_server_will_not_make_loses_no_lock) {
    // A server that stops answering (smbd stopped) fails the create of the
    // life file with an error that a restarting one gives, which the create
    // answers as busy. The name is this run's own: no other run stands
    // there, and the lock's mark still tells.
    put("MESSAGES.RA", folders(200));
    text_copy(origin_to_use, sizeof origin_to_use, "New origin");
    scripted::outcome out = scripted::call([] {
        ASSERT_EQ(board_wait_lock(), board_ok);
        scripted::arm(op_lock, 1, plat_busy, true);
        EXPECT_TRUE(board_check(true));
        EXPECT_FALSE(board_lost());
        apply_origin_line();
        free_board();
    });
    EXPECT_EQ(out.code, returned) << out.screen;
    EXPECT_EQ(out.screen, "\nSetting origins...\nOrigin line changed in 200 folders\n");
    EXPECT_FALSE(exists("VELMAR.LCK"));
    EXPECT_FALSE(exists(own_life));
}

// ---- Clocks that are set ---------------------------------------------------

TEST_F(lock_rule, clock_stepped_at_a_look_neither_breaks_a_live_lock_nor_ends_the_wait_early) {
    // A waiter's clock set forward or back (a resident program, DOS
    // function 2Dh, the host's clock) at one of its looks: each look counts
    // at most the time it could have seen pass.
    const int steps[] = {5, 40, 60, 3600, -5, -40, -60, -3600};
    const long looks[] = {1, 3, 20};
    for (int step : steps) {
        for (long look : looks) {
            SCOPED_TRACE("step " + std::to_string(step) + " s at look " + std::to_string(look));
            scripted::reset();
            const int64_t start = 4000000;  // room to set the clock back
            scripted::set_now_ms(start);
            live_holder();
            scripted::before(op_peek, [step, look](long n) {
                if (n == look)
                    scripted::set_now_ms(scripted::now_ms() + step * 1000LL);
            });
            scripted::outcome out = scripted::run({"apply"});
            EXPECT_EQ(out.code, 10);
            EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + lock_held);
            EXPECT_EQ(get("VELMAR.LCK").compare(0, 5, "held "), 0);
            // The time that passed, less the step: at least the wait, less
            // one look's margin for a step forward.
            int64_t passed = scripted::now_ms() - start - step * 1000LL;
            EXPECT_GE(passed, step > 0 ? 31000 : 35000);
        }
    }
}

TEST_F(lock_rule, clock_stepped_at_a_look_breaks_a_dead_lock_only_after_it_was_watched) {
    const int steps[] = {5, 40, 60, 3600, -5, -40, -60, -3600};
    for (int step : steps) {
        SCOPED_TRACE("step " + std::to_string(step) + " s");
        scripted::reset();
        const int64_t start = 4000000;
        scripted::set_now_ms(start);
        put("VELMAR.LCK", "left by a run that died");
        int64_t broken_at = -1;
        before_both(
            op_peek,
            [step](long n) {
                if (n == 2)
                    scripted::set_now_ms(scripted::now_ms() + step * 1000LL);
            },
            op_lock,
            [&](long) {
                if (broken_at < 0 && !exists("VELMAR.LCK"))
                    broken_at = scripted::now_ms();
            });
        scripted::outcome out = scripted::run({"apply"});
        EXPECT_EQ(out.code, 0) << out.screen;
        ASSERT_GE(broken_at, 0);
        // The step came at the second look, a second in: the time that
        // passed is the watch, give or take one look's margin.
        int64_t passed = broken_at - start - step * 1000LL;
        EXPECT_GE(passed, 26000);
        EXPECT_LE(passed, 34000);
    }
}

TEST_F(lost_lock, holder_whose_clock_is_set_back_renews_on) {
    // A clock set back an hour in a long pass: the life file still moves on
    // at least every two seconds that pass.
    std::string before;
    for (int i = 0; i < 200; ++i)
        before += i % 2 ? folder(0, "", 0, "") : folder(6, "Area " + std::to_string(i), 10, "Old origin");
    put("MESSAGES.RA", before);
    for (bool with_blocks : {false, true}) {
        SCOPED_TRACE(with_blocks ? "one write a block" : "many writes a block");
        scripted::reset();
        scripted::set_now_ms(4000000);
        std::vector<std::string> seen;
        scripted::before(op_write, [&](long n) {
            seen.push_back(get(own_life));
            scripted::set_now_ms(scripted::now_ms() + 1000 - (n == 3 ? 3600000 : 0));
        });
        text_copy(origin_to_use, sizeof origin_to_use, "New origin");
        scripted::outcome out = scripted::call([] { locked_folders(); });
        EXPECT_EQ(out.code, returned) << out.screen;
        ASSERT_GE(seen.size(), 10u);
        for (size_t i = 5; i < seen.size(); ++i)
            EXPECT_NE(seen[i], seen[i - 4]) << "write " << i;
        if (!with_blocks)
            break;
    }
}

// ---- What the program left, what the holder says --------------------------

TEST_F(lost_lock, signal_after_renewals_removes_the_lock_and_the_life_file) {
    // The kept content of each file follows its renewals: a signal's way out
    // after the first renewals of a pass still finds both this run's.
    put("MESSAGES.RA", folders(200));
    scripted::outcome out = scripted::call([] {
        ASSERT_EQ(board_wait_lock(), board_ok);
        ASSERT_TRUE(board_check(true));
        ASSERT_TRUE(board_check(true));
        posix_release_lock();
    });
    EXPECT_EQ(out.code, returned);
    EXPECT_FALSE(exists("VELMAR.LCK"));
    EXPECT_FALSE(exists(own_life));
    board_reset();
}

TEST_F(lost_lock, woken_holder_whose_work_file_a_break_removed_says_its_lock_was_broken) {
    // Stalled in its rewrite: a break removed its life file and its work
    // file. Its next write fails on a work file that is gone; what it says
    // is the lock broken, not the write.
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "CALLER " + std::to_string(i) + "   An origin line of some length\r\n";
    put("VELMAR.DAT", lines);
    remove("VELMAR.LCK");
    scripted::before(op_write, [](long n) {
        if (n == 1) {
            broken_and_taken();
            scripted::arm(op_write, 1, plat_failed);
        }
    });
    scripted::outcome out = scripted::call([] { locked_rewrite("Kept line here"); });
    EXPECT_EQ(out.code, 11);
    EXPECT_EQ(out.screen, rewrite_lost);
    EXPECT_EQ(get("VELMAR.DAT"), lines);
    EXPECT_EQ(get("VELMAR.LCK"), other_mark);
}

}  // namespace

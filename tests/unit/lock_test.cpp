// The board's lock as the field meets it: a lock left by a run that died is
// broken only after this run has watched it stand for 30 s of its own clock,
// whatever its time stamp says; a live holder, which renews its mark, is
// never broken; a run that stalled and lost its lock to another harms
// nothing, and gives back no lock that is not its own.
#include <set>

#include "board.h"

namespace {

using scripted::returned;

// The mark of this platform's runs: their identity, then a count.
const std::string identity = "\x11\x22\x33\x44\x55\x66";
const char own_work[] = "VL557755.TMP";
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

TEST_F(lock_rule, dead_guard_of_a_break_is_judged_as_a_lock_is) {
    put("VELMAR.LCK", "left by a run that died");
    put("VELMAR.BRK", "left by another that died while it broke one");
    EXPECT_EQ(scripted::run({"apply"}).code, 0);
    EXPECT_LT(scripted::now_ms(), 35000);
    EXPECT_FALSE(exists("VELMAR.LCK"));
    EXPECT_FALSE(exists("VELMAR.BRK"));
}

TEST_F(lock_rule, break_removes_only_the_lock_it_watched) {
    // Between this run's last look and its look under the guard, another
    // run broke the dead lock and took it: that lock stays.
    put("VELMAR.LCK", "dead");
    bool taken = false;
    scripted::before(op_peek, [&](long) {
        if (!taken && exists("VELMAR.BRK")) {
            taken = true;
            live_holder();
        }
    });
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_TRUE(taken);
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + lock_held);
    EXPECT_EQ(get("VELMAR.LCK").compare(0, 5, "held "), 0);
    EXPECT_FALSE(exists("VELMAR.BRK"));
}

TEST_F(lock_rule, dead_lock_that_cannot_be_removed_is_waited_on_and_given_up) {
    // A share that refuses the removal: the run goes on waiting as for any
    // lock, never in a loop of breaks, and gives up when the wait is over.
    put("VELMAR.LCK", "left by a run that died");
    scripted::arm(op_delete, 1, plat_failed, true);
    scripted::outcome out = scripted::run({"apply"});
    EXPECT_EQ(out.code, 10);
    EXPECT_EQ(out.screen, std::string("User: 'JOHN SMITH'\n") + lock_held);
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
        scripted::outcome out = scripted::call([] { update_user_data_file("Kept line here"); });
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
        scripted::outcome out = scripted::call([] { apply_origin_line(); });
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

TEST_F(lost_lock, holder_renews_its_mark_through_a_long_pass) {
    std::string before;
    for (int i = 0; i < 200; ++i)
        before += i % 2 ? folder(0, "", 0, "") : folder(6, "Area " + std::to_string(i), 10, "Old origin");
    put("MESSAGES.RA", before);
    // The disk is slow: a second for each write.
    std::vector<std::string> seen;
    scripted::before(op_write, [&](long) {
        seen.push_back(get("VELMAR.LCK"));
        scripted::set_now_ms(scripted::now_ms() + 1000);
    });
    text_copy(origin_to_use, sizeof origin_to_use, "New origin");
    scripted::outcome out = scripted::call([] { apply_origin_line(); });
    EXPECT_EQ(out.code, returned) << out.screen;
    ASSERT_EQ(seen.size(), 100u);
    // Never the same mark for more than two writes (two seconds), always
    // this run's.
    for (size_t i = 2; i < seen.size(); ++i)
        EXPECT_NE(seen[i], seen[i - 2]) << "write " << i;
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
        {"its own, the removal failing", [] { scripted::arm(op_unlock, 1, plat_failed); }, true,
         "I can't remove lock file: .\\VELMAR.LCK!\nLinux says: Input/output error\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("VELMAR.LCK");
        void (*meanwhile)() = c.meanwhile;
        scripted::outcome out = scripted::call([meanwhile] {
            ASSERT_EQ(board_try_lock(), board_ok);
            meanwhile();
            free_board();
        });
        EXPECT_EQ(out.screen, c.screen);
        EXPECT_EQ(exists("VELMAR.LCK"), c.stays);
        if (std::string(c.name) == "taken over") {
            EXPECT_EQ(get("VELMAR.LCK"), "another run's mark");
        }
    }
}

}  // namespace

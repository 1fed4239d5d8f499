// The rewrite of VELMAR.DAT under injected faults: every file operation it
// makes is failed in turn (and, in a second sweep, every one from some call
// on), as a plain failure and as a full disk. After each run the data file
// holds its old or its new content, complete; no work file is left behind;
// the program ended with one of its documented messages and codes; and the
// next run finds the caller and can store again. A power cut at each file
// operation, which loses what was not synced, leaves the old or the new
// content too, and one after the rewrite has returned the new. This binary
// links one of the two replacements of the data file (see
// replace_renames_aside).
#include <stdio.h>

#include <string>
#include <vector>

#include "board.h"

namespace {

const int returned = scripted::returned;

struct scenario {
    const char *name;
    bool file;             // VELMAR.DAT exists before the rewrite
    std::string old_data;  // its content
    bool old_found;        // the caller has a line in it
    std::string old_line;
    std::string new_data;  // the file after storing "Kept line here"
};

// Lines enough that the rewrite reads and writes its files in several
// buffers.
std::string many_lines(int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i)
        lines += "USER " + std::to_string(i) + "   Origin line number " + std::to_string(i) + "\r\n";
    return lines;
}

const scenario scenarios[] = {
    {"large", true, many_lines(0, 600) + "JOHN SMITH   Old line\r\n" + many_lines(600, 900), true, "Old line",
     many_lines(0, 600) + "JOHN SMITH   Kept line here\r\n" + many_lines(600, 900)},
    {"replace", true,
     "ANN ADAMS   Hers\r\n" + std::string(260, 'x') + "\r\nJOHN SMITH   Old line\r\nBOB BAKER   His\r\n",
     true, "Old line",
     "ANN ADAMS   Hers\r\n" + std::string(260, 'x') +
         "\r\nJOHN SMITH   Kept line here\r\nBOB BAKER   His\r\n"},
    {"append", true, "ANN ADAMS   Hers\r\nBOB BAKER   His\r\n", false, "",
     "ANN ADAMS   Hers\r\nBOB BAKER   His\r\nJOHN SMITH   Kept line here\r\n"},
    {"create", false, "", false, "", "JOHN SMITH   Kept line here\r\n"},
};

// Any operation, and each that the POSIX layer has: all but the one-step
// replace.
const std::vector<int> operations = [] {
    std::vector<int> list = {scripted::any_operation};
    for (int operation = 0; operation < op_count; ++operation) {
        if (operation != op_replace)
            list.push_back(operation);
    }
    return list;
}();

const char *operation_name(int operation) {
    return operation == scripted::any_operation ? "any" : file_operation_name(operation);
}

class store_faults : public board {
public:
    struct tally {
        long points = 0;
        long lost = 0;
        long truncated = 0;
        long by_operation[op_count] = {};  // single operations, "any" aside
    };

    static void start(const scenario &s) {
        remove("VELMAR.DAT");
        remove("VL557755.TMP");
        remove("VL557755.OFF");
        remove("VELMAR.OLD");
        if (s.file)
            put("VELMAR.DAT", s.old_data);
        new_run();
    }
    // The program state as a fresh run has it after the configuration and
    // the door file.
    static void new_run() {
        scripted::reset();
        reset_state();
        here();
        text_copy(default_origin, sizeof default_origin, "Default line");
        text_copy(user_name, sizeof user_name, "JOHN SMITH");
    }
    static uint8_t lookup() {
        uint8_t found = 9;
        scripted::outcome out = scripted::call([&] { found = locked_lookup(); });
        EXPECT_EQ(out.code, returned) << out.screen;
        return found;
    }

    // One run of the rewrite with the fault armed. Returns false when the
    // fault was never reached: the sweep of this kind is done.
    static bool inject(const scenario &s, int operation, long n, plat_status outcome, bool persistent,
                       tally *count) {
        start(s);
        lookup();
        scripted::arm(operation, n, outcome, persistent);
        scripted::outcome out = scripted::call([] { locked_rewrite("Kept line here"); });
        bool hit = scripted::fault_hit();
        scripted::disarm();
        if (!hit) {
            EXPECT_EQ(out.code, returned) << out.screen;
            EXPECT_EQ(get("VELMAR.DAT"), s.new_data);
            EXPECT_FALSE(exists("VL557755.TMP"));
            return false;
        }
        ++count->points;

        // The documented ends of a rewrite.
        const std::string messages_11[] = {
            "I can't create work file: VL557755.TMP!\n",
            "I can't write work file: VL557755.TMP! .\\VELMAR.DAT is unchanged.\n",
            "I can't read file: .\\VELMAR.DAT! It is unchanged; work file VL557755.TMP removed.\n",
            "I can't read file: .\\VELMAR.DAT! It is unchanged; work file VL557755.TMP left behind.\n",
            "I can't put work file VL557755.TMP in place of .\\VELMAR.DAT! It is unchanged.\n",
            "Lock file .\\VELMAR.LCK is no longer this run's! This run's change is not made.\n",
            "I can't read lock file: .\\VELMAR.LCK!\n",
        };
        // A lock file that stays is said last, with its reason, whatever
        // the run said before.
        const std::string unlock_failed = "I can't remove lock file: .\\VELMAR.LCK!\n";
        size_t stays_at = out.screen.rfind(unlock_failed);
        const std::string own = out.screen.substr(0, stays_at);
        if (stays_at != std::string::npos) {
            EXPECT_EQ(out.screen.compare(stays_at + unlock_failed.size(), 12, "Linux says: "), 0)
                << out.screen;
        }
        // The message of a failed operation, less the system's reason after it.
        const std::string said = own.substr(0, own.rfind("Linux says: "));
        bool documented = false;
        if (out.code == returned) {
            documented = own.empty();
        } else if (out.code == 11) {
            documented = said == "I can't create lock file: .\\VELMAR.LCK!\n";
            for (const std::string &m : messages_11)
                documented = documented || said == m;
        } else if (out.code == 10) {
            documented = said == "I can't create file: .\\VELMAR.DAT!\n" ||
                         said == "I can't read file: .\\VELMAR.DAT!\n";
        }
        EXPECT_TRUE(documented) << "code " << out.code << ": " << out.screen;

        // The content: in the data file or, after a replacement cut short
        // between its renames, aside.
        const char *holder = exists("VELMAR.DAT")   ? "VELMAR.DAT"
                             : exists("VELMAR.OLD") ? "VELMAR.OLD"
                                                    : nullptr;
        if (holder == nullptr) {
            if (s.file) {
                ++count->lost;
                ADD_FAILURE() << "data file lost";
            }
        } else {
            std::string data = get(holder);
            bool old = s.file ? data == s.old_data : data.empty();
            if (!old && data != s.new_data) {
                ++count->truncated;
                ADD_FAILURE() << "data file neither old nor new: " << data.size() << " bytes";
            }
            if (out.code == returned) {
                EXPECT_EQ(data, s.new_data);
            }
            // Only a disk that keeps failing can keep the old file aside
            // until the next run puts it back.
            if (std::string(holder) == "VELMAR.OLD") {
                EXPECT_TRUE(replace_renames_aside && persistent);
            }
        }
        if (!persistent || out.screen.find("VL557755.TMP removed") != std::string::npos) {
            EXPECT_FALSE(exists("VL557755.TMP")) << "work file left behind";
        }
        // Only a lock that could not be removed stays (in place, or under
        // the name it was taken aside to), and the run says so on every way
        // out. Once it is older than any live run holds one, the next run
        // takes it.
        EXPECT_EQ(exists("VELMAR.LCK") || exists("VL557755.OFF"), stays_at != std::string::npos)
            << out.screen;
        if (exists("VELMAR.LCK"))
            age("VELMAR.LCK", 31);

        // The next run finds the caller's line, old or new, and stores again.
        bool stored = holder != nullptr && get(holder) == s.new_data;
        new_run();
        uint8_t found = lookup();
        if (stored) {
            EXPECT_EQ(found, 1);
            EXPECT_STREQ(origin_to_use, "Kept line here");
        } else {
            EXPECT_EQ(found, s.old_found ? 1 : 0);
            EXPECT_STREQ(origin_to_use, s.old_found ? s.old_line.c_str() : "Default line");
        }
        if (s.file && !exists("VELMAR.DAT")) {
            ++count->lost;
            ADD_FAILURE() << "data file not back after the next lookup";
        }
        scripted::outcome again = scripted::call([] { locked_rewrite("Kept line here"); });
        EXPECT_EQ(again.code, returned) << again.screen;
        EXPECT_EQ(get("VELMAR.DAT"), s.new_data);
        EXPECT_FALSE(exists("VL557755.TMP"));
        return true;
    }

    static void sweep(bool persistent, tally *count) {
        for (const scenario &s : scenarios) {
            for (plat_status outcome : {plat_failed, plat_full}) {
                for (int operation : operations) {
                    for (long n = 1; n < 500; ++n) {
                        SCOPED_TRACE(std::string(s.name) + ", " + operation_name(operation) + " call " +
                                     std::to_string(n) + (outcome == plat_full ? ", disk full" : ", failed") +
                                     (persistent ? ", from then on" : ""));
                        if (!inject(s, operation, n, outcome, persistent, count))
                            break;
                        if (operation != scripted::any_operation)
                            ++count->by_operation[operation];
                        if (HasFatalFailure())
                            return;
                    }
                }
            }
        }
    }

    // One run of the rewrite stopped by a power cut at its n-th file
    // operation. Returns false when n lies past its last one: the rewrite
    // returned, and a power cut then must keep the new content.
    static bool cut_power(const scenario &s, long n, tally *count) {
        start(s);
        lookup();
        scripted::arm_crash(scripted::any_operation, n);
        scripted::outcome out = scripted::call([] { locked_rewrite("Kept line here"); });
        bool hit = scripted::fault_hit();
        scripted::disarm();
        if (!hit) {
            EXPECT_EQ(out.code, returned) << out.screen;
            scripted::power_cut();
            EXPECT_TRUE(get("VELMAR.DAT") == s.new_data) << "the returned rewrite is not durable";
            return false;
        }
        ++count->points;
        EXPECT_EQ(out.code, scripted::crashed) << out.screen;
        // A lock left by a run that died goes stale in time; here at once.
        remove("VELMAR.LCK");

        // The next run puts an aside file back and finds the old content or
        // the new, complete.
        new_run();
        uint8_t found = lookup();
        if (!exists("VELMAR.DAT")) {
            if (s.file) {
                ++count->lost;
                ADD_FAILURE() << "data file lost";
            }
        } else {
            std::string data = get("VELMAR.DAT");
            bool stored = data == s.new_data;
            if (!stored && data != (s.file ? s.old_data : std::string())) {
                ++count->truncated;
                ADD_FAILURE() << "data file neither old nor new: " << data.size() << " bytes";
            }
            EXPECT_EQ(found, stored || s.old_found ? 1 : 0);
        }
        scripted::outcome again = scripted::call([] { locked_rewrite("Kept line here"); });
        EXPECT_EQ(again.code, returned) << again.screen;
        EXPECT_TRUE(get("VELMAR.DAT") == s.new_data);
        return true;
    }

    static void report(const char *kind, const tally &count) {
        const std::string prefix = std::string(kind) + (replace_renames_aside ? "_aside" : "_rename");
        RecordProperty(prefix + "_fault_points", static_cast<int>(count.points));
        RecordProperty(prefix + "_files_lost", static_cast<int>(count.lost));
        RecordProperty(prefix + "_files_truncated", static_cast<int>(count.truncated));
        // Only the counts that are not zero: a fault kind that no operation
        // of the rewrite meets says nothing.
        long single = 0;
        std::string split;
        for (int operation = 0; operation < op_count; ++operation) {
            if (count.by_operation[operation] == 0)
                continue;
            single += count.by_operation[operation];
            split += std::string(split.empty() ? "" : ", ") + operation_name(operation) + " " +
                     std::to_string(count.by_operation[operation]);
        }
        if (count.points > single)
            split += std::string(split.empty() ? "" : ", ") + "any operation " +
                     std::to_string(count.points - single);
        std::string harm;
        if (count.lost)
            harm += std::to_string(count.lost) + " files lost";
        if (count.truncated)
            harm +=
                std::string(harm.empty() ? "" : ", ") + std::to_string(count.truncated) + " files truncated";
        printf("origin store, %s faults, replacement %s: %ld fault points injected (%s); %s\n", kind,
               replace_renames_aside ? "by renaming aside" : "by rename over", count.points, split.c_str(),
               harm.empty() ? "no file lost or truncated" : harm.c_str());
    }

    static void power_cuts(tally *count) {
        for (const scenario &s : scenarios) {
            for (long n = 1; n < 500; ++n) {
                SCOPED_TRACE(std::string(s.name) + ", power cut at file operation " + std::to_string(n));
                if (!cut_power(s, n, count) || HasFatalFailure())
                    break;
            }
        }
    }
};

// Each kind of fault: however it meets the rewrite, no data file is lost or
// left neither old nor new, and the sweep met the rewrite often enough to
// show it.
struct fault_kind {
    const char *name;
    const char *report;  // the kind as the report names it
    void (*sweep)(store_faults::tally *);
    long least_points;
};

void PrintTo(const fault_kind &k, std::ostream *os) {
    *os << k.name;
}

const fault_kind fault_kinds[] = {
    {"each_operation_fails_once", "single", [](store_faults::tally *c) { store_faults::sweep(false, c); },
     50},
    {"operations_fail_from_some_call_on", "lasting",
     [](store_faults::tally *c) { store_faults::sweep(true, c); }, 50},
    {"power_cut_at_each_operation", "power cut", store_faults::power_cuts, 20},
};

class store_fault_kind : public store_faults, public testing::WithParamInterface<fault_kind> {};

TEST_P(store_fault_kind, keeps_the_data_file_whole) {
    const fault_kind &k = GetParam();
    tally count;
    k.sweep(&count);
    report(k.report, count);
    EXPECT_GT(count.points, k.least_points);
    EXPECT_EQ(count.lost, 0);
    EXPECT_EQ(count.truncated, 0);
}

INSTANTIATE_TEST_SUITE_P(origin_store, store_fault_kind, testing::ValuesIn(fault_kinds),
                         case_name<fault_kind>);

}  // namespace

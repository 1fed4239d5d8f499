// The origin store and the folder writer in process, on real files: the
// rewrite of a 32,767-line VELMAR.DAT with the caller's line last, the
// lookup of that last caller, and the folder writer over 200 records; and,
// side by side, a plain copy of the same data file as cp makes it and a plain
// scan for the caller's name, so that the ratios need no process start-up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "../src/velmar.h"
#include "stream.h"

namespace {

const int data_lines = 32767;
const char caller_first[] = "Caller32767";
const char new_line[] = "A brand new origin line for the last caller";

std::string board;

std::string data_content() {
    std::string content;
    char line[128];
    for (int i = 1; i <= data_lines; ++i) {
        snprintf(line, sizeof line,
                 "Caller%05d Surname   Origin line of caller number %05d from the board\r\n", i, i);
        content += line;
    }
    return content;
}

void write_file(const std::string &name, const std::string &content) {
    FILE *f = fopen((board + "/" + name).c_str(), "wb");
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0) {
        perror(name.c_str());
        abort();
    }
}

// The board folder, made once for every benchmark of the run.
void make_board() {
    if (!board.empty())
        return;
    char pattern[] = "/tmp/velmar-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        abort();
    }
    board = pattern;
    write_file("VELMAR.DAT", data_content());
    std::string records;
    for (int r = 0; r < 200; ++r) {
        std::string record(128, '\0');
        record[0] = 7;
        record.replace(1, 7, "General");
        records += record;
    }
    write_file("MESSAGES.RA", records);
}

void caller_state() {
    stream_close_all();
    reset_state();
    text_copy(full_path, sizeof full_path, (board + "\\").c_str());
    text_copy(default_origin, sizeof default_origin, "Greetings from the night owls");
    text_copy(user_name, sizeof user_name, caller_first);
    text_append(user_name, sizeof user_name, " Surname");
}

void BM_rewrite(benchmark::State &state) {
    make_board();
    for (auto _ : state) {
        caller_state();
        user_count = data_lines - 1;
        hold_board(exit_not_stored);
        update_user_data_file(new_line);
        free_board();
    }
}

// What cp does: reads from in large blocks and writes them to a new file.
// Returns the new file, still open.
int copy_blocks(const std::string &from, const std::string &to) {
    static char buffer[128 * 1024];
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) {
        if (write(out, buffer, static_cast<size_t>(n)) != n)
            abort();
    }
    close(in);
    return out;
}

void BM_copy(benchmark::State &state) {
    make_board();
    std::string from = board + "/VELMAR.DAT";
    std::string to = board + "/COPY.DAT";
    for (auto _ : state)
        close(copy_blocks(from, to));
}

// The same copy with the durability the rewrite owes the sysop: the new file
// synced, renamed into place, and the directory synced.
void copy_durable(const std::string &from, const std::string &to) {
    int out = copy_blocks(from, to);
    fsync(out);
    close(out);
    if (rename(to.c_str(), (board + "/COPY2.DAT").c_str()) != 0)
        abort();
    int directory = open(board.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(directory);
    close(directory);
}

void BM_copy_durable(benchmark::State &state) {
    make_board();
    std::string from = board + "/VELMAR.DAT";
    std::string to = board + "/COPY.DAT";
    for (auto _ : state)
        copy_durable(from, to);
}

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The rewrite and the durable copy in turn, each timed on its own: a moment
// when the disk or the machine is busy falls on both alike. The counter
// ratio is the rewrites' time over the copies'.
void BM_rewrite_beside_copy(benchmark::State &state) {
    make_board();
    std::string from = board + "/VELMAR.DAT";
    std::string to = board + "/COPY.DAT";
    double rewrites = 0;
    double copies = 0;
    for (auto _ : state) {
        double start = seconds_now();
        caller_state();
        user_count = data_lines - 1;
        update_user_data_file(new_line);
        double between = seconds_now();
        copy_durable(from, to);
        rewrites += between - start;
        copies += seconds_now() - between;
    }
    state.counters["ratio"] = copies > 0 ? rewrites / copies : 0;
    state.counters["rewrite_ms"] = benchmark::Counter(rewrites * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["copy_ms"] = benchmark::Counter(copies * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_lookup(benchmark::State &state) {
    make_board();
    // The rewrite benchmark may have run: the caller's line is last either way.
    for (auto _ : state) {
        caller_state();
        hold_board(exit_setup);
        if (!match_user_name() || user_count != data_lines - 1)
            abort();
        free_board();
    }
}

// What grep does for a fixed string: read in large blocks, search each.
void BM_scan(benchmark::State &state) {
    make_board();
    std::string from = board + "/VELMAR.DAT";
    static char buffer[96 * 1024 + 64];
    const char needle[] = "\nCaller32767 Surname ";
    for (auto _ : state) {
        int in = open(from.c_str(), O_RDONLY);
        ssize_t n;
        bool found = false;
        while (!found && (n = read(in, buffer, sizeof buffer - 64)) > 0)
            found = memmem(buffer, static_cast<size_t>(n), needle, sizeof needle - 1) != nullptr;
        close(in);
        benchmark::DoNotOptimize(found);
    }
}

void BM_folders(benchmark::State &state) {
    make_board();
    for (auto _ : state) {
        caller_state();
        text_copy(origin_to_use, sizeof origin_to_use, new_line);
        hold_board(exit_setup);
        apply_origin_line();
        free_board();
    }
}

BENCHMARK(BM_rewrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_copy_durable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rewrite_beside_copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lookup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_scan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_folders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!board.empty()) {
        std::string command = "rm -rf '" + board + "'";
        if (system(command.c_str()) != 0)
            return 1;
    }
    return 0;
}

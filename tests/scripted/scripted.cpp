// The scripted platform; see scripted.h for what it promises.
#include "scripted.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "../../src/velmar.h"
#include "platform.h"
#include "posix/posix.h"
#include "stream.h"

// The program's main, renamed by the test build so that tests can call it.
int velmar_main(int argc, char **argv);

namespace scripted {
namespace {

// A byte stays in its queue after the program has taken it; an index beside the queue moves on
// instead, so earlier entries are never erased.
struct arrival {
    int64_t at;  // milliseconds
    uint8_t byte;
};

// Polls while the clock stands still beyond this count are taken for a
// program that spins instead of waiting.
const long spin_limit = 1000000;
// No run of the program lives this long in virtual time.
const int64_t clock_limit = 100000 * 1000LL;

struct state {
    bool fixed_time = false;  // plat_local_time answers time
    plat_time time = {};
    bool no_port = false;  // plat_com_status answers plat_no_port
    std::vector<arrival> keys;
    size_t next_key = 0;
    std::vector<arrival> line_in;
    size_t next_line = 0;
    int64_t now = 0;
    // Polls since the clock last moved; move_clock() sets it back to 0.
    long polls_still = 0;

    long line_takes = -1;  // bytes the line still takes; -1: no end
    std::string line_out;
    std::string screen_out;
    std::vector<int> ports;
    std::vector<unsigned> pauses;
    std::function<void()> on_pause;
    int before_operation = any_operation;
    long before_seen = 0;
    std::function<void(long)> before_call;
    std::vector<int> idles;
    int clears = 0;
    long clock_reads = 0;
    uint32_t node = 0;

    // The termination signal that comes at ending_at (ms; -1: none), and a
    // keyboard whose terminal is gone.
    int64_t ending_at = -1;
    int ending_signal = 0;
    bool keyboard_gone = false;

    bool armed = false;
    int fault_operation = any_operation;
    long fault_at = 0;
    plat_status fault_outcome = plat_failed;
    int fault_cause = 0;
    std::vector<int> then_operations;
    int then_cause = 0;
    bool fault_persistent = false;
    long fault_seen = 0;
    bool fault_hit = false;
    long counts[op_count] = {};
    long count_any = 0;

    bool crash = false;  // the armed fault stops the program
    bool watching = false;
    std::map<ino_t, std::string> durable;  // by inode: renames keep it

    bool running = false;
    int exit_code = 0;
};

state the;
jmp_buf jump;

// Seconds become milliseconds, rounded to the nearest so that a product just below a whole number
// is not cut: 0.3 gives 300, not 299.
void add(std::vector<arrival> *queue, size_t taken, double at, const std::string &bytes) {
    int64_t ms = static_cast<int64_t>(at * 1000.0 + 0.5);
    for (char c : bytes)
        queue->push_back({ms, static_cast<uint8_t>(c)});
    // Only the part not yet taken is sorted, as moving taken bytes would make the index point at
    // the wrong one. The sort is stable, so bytes of one moment keep the order in which the test
    // wrote them.
    std::stable_sort(queue->begin() + static_cast<long>(taken), queue->end(),
                     [](const arrival &a, const arrival &b) { return a.at < b.at; });
}

// Ends the run by jumping back into call(). No destructor between here and there runs. Outside a
// run the jump buffer has no live frame to return to, hence the abort.
[[noreturn]] void leave(int code) {
    if (!the.running) {
        fprintf(stderr, "scripted: the program ended outside a run (code %d)\n", code);
        abort();
    }
    the.exit_code = code;
    longjmp(jump, 1);
}

// Called by the functions a program can loop on. A plat_idle() or a pause longer than 0 between
// polls starts the count again; the poll after the millionth one without such a move ends the run
// as spun.
void poll_still() {
    if (++the.polls_still > spin_limit)
        leave(spun);
}

// Moving to the same time does not clear the poll count, so a pause of 0 does not hide a spinning
// loop.
void move_clock(int64_t to) {
    if (to != the.now)
        the.polls_still = 0;
    the.now = to;
    if (the.now > clock_limit)
        leave(spun);
}

// A byte due exactly now counts as arrived. Looking at the next one is enough because the queue is
// sorted by time.
bool waiting(const std::vector<arrival> &queue, size_t next) {
    return next < queue.size() && queue[next].at <= the.now;
}

// The whole content of an open file.
std::string content_of(int fd) {
    std::string bytes;
    char buffer[8192];
    ssize_t n;
    // pread leaves the descriptor's own position alone, which power_cut() relies on. A short read
    // just leads to another one; an error ends the loop with the bytes read so far.
    for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

// Calls f(name, inode) for each regular file of the current directory.
template <class F>
void each_file(F f) {
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return;
    while (dirent *entry = readdir(dir)) {
        struct stat info;
        // lstat does not follow links, so a symbolic link is skipped, as are directories,
        // including the entries "." and "..".
        if (lstat(entry->d_name, &info) == 0 && S_ISREG(info.st_mode))
            f(entry->d_name, info.st_ino);
    }
    closedir(dir);
}

void use_port(int port) {
    if (std::find(the.ports.begin(), the.ports.end(), port) == the.ports.end())
        the.ports.push_back(port);
}

}  // namespace

void reset() {
    stream_close_all();
    posix_forget_reason();
    the = state();
}

void key(double at, const std::string &bytes) {
    add(&the.keys, the.next_key, at, bytes);
}

void line(double at, const std::string &bytes) {
    add(&the.line_in, the.next_line, at, bytes);
}

double type(double at, const std::string &bytes, double step) {
    for (size_t i = 0; i < bytes.size(); ++i)
        line(at + step * static_cast<double>(i), bytes.substr(i, 1));
    // With "abc" at 1.0 and step 0.1 the bytes arrive at 1.0, 1.1 and 1.2, and 1.2 is returned.
    // Empty text returns at itself; without that case, size() - 1 would wrap to a huge number.
    return at + step * static_cast<double>(bytes.empty() ? 0 : bytes.size() - 1);
}

double type_keys(double at, const std::string &bytes, double step) {
    for (size_t i = 0; i < bytes.size(); ++i)
        key(at + step * static_cast<double>(i), bytes.substr(i, 1));
    return at + step * static_cast<double>(bytes.empty() ? 0 : bytes.size() - 1);
}

void local_time(const plat_time &time) {
    the.fixed_time = true;
    the.time = time;
}

void ends_by(int signal_number, double at) {
    the.ending_signal = signal_number;
    the.ending_at = static_cast<int64_t>(at * 1000);
}

void keyboard_gone() {
    the.keyboard_gone = true;
}

void port_absent() {
    the.no_port = true;
}

void line_dies(long after) {
    the.line_takes = after;
}

size_t keys_left() {
    return the.keys.size() - the.next_key;
}

size_t line_left() {
    return the.line_in.size() - the.next_line;
}

int64_t now_ms() {
    return the.now;
}

// Sets the clock directly, without the limit check and without clearing the poll count as
// move_clock() does.
void set_now_ms(int64_t ms) {
    the.now = ms;
}

const std::string &line_sent() {
    return the.line_out;
}

const std::string &screen() {
    return the.screen_out;
}

const std::vector<int> &ports_used() {
    return the.ports;
}

const std::vector<unsigned> &pauses() {
    return the.pauses;
}

void on_pause(const std::function<void()> &what) {
    the.on_pause = what;
}

const std::vector<int> &idles() {
    return the.idles;
}

int clears() {
    return the.clears;
}

long clock_reads() {
    return the.clock_reads;
}

uint32_t node() {
    return the.node;
}

void arm(int operation, long n, plat_status outcome, bool persistent, int cause) {
    the.armed = true;
    the.fault_operation = operation;
    the.fault_at = n;
    the.fault_outcome = outcome;
    the.fault_cause = cause != 0 ? cause : outcome == plat_full ? ENOSPC : EIO;
    the.then_operations.clear();
    the.fault_persistent = persistent;
    the.fault_seen = 0;
    the.fault_hit = false;
    std::fill(std::begin(the.counts), std::end(the.counts), 0);
    the.count_any = 0;
}

void then_fail(const std::vector<int> &operations, int cause) {
    the.then_operations = operations;
    the.then_cause = cause;
}

// There is one hook at a time: a second call replaces the first and counts from 1 again.
void before(int operation, const std::function<void(long)> &what) {
    the.before_operation = operation;
    the.before_seen = 0;
    the.before_call = what;
}

// The counts and fault_hit() stay readable after this.
void disarm() {
    the.armed = false;
    the.crash = false;
}

void watch_durability() {
    the.watching = true;
    // Inode numbers can be used again by new files, so entries of an earlier watch must not
    // survive.
    the.durable.clear();
    each_file([](const char *name, ino_t inode) {
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            the.durable[inode] = content_of(fd);
            close(fd);
        }
    });
}

void arm_crash(int operation, long n) {
    // The outcome given here is never returned to the program, because posix_fault() leaves the
    // run first when crash is set.
    arm(operation, n, plat_failed);
    the.crash = true;
    watch_durability();
}

void power_cut() {
    each_file([](const char *name, ino_t inode) {
        auto kept = the.durable.find(inode);
        std::string bytes = kept == the.durable.end() ? std::string() : kept->second;
        int fd = open(name, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        // A file of "AB" that was synced and then grew to "ABCD" goes back to "AB"; one that
        // already matches is not written at all. The write starts at offset 0 because content_of()
        // has not moved the position.
        if (content_of(fd) != bytes && (ftruncate(fd, 0) != 0 || write(fd, bytes.data(), bytes.size()) !=
                                                                     static_cast<ssize_t>(bytes.size())))
            fprintf(stderr, "scripted: the power cut could not put back %s\n", name);
        close(fd);
    });
}

bool fault_hit() {
    return the.fault_hit;
}

long calls(int operation) {
    return operation == any_operation ? the.count_any : the.counts[operation];
}

// Runs cannot be nested: an inner one would overwrite the jump buffer and clear running for the
// outer one.
outcome call(const std::function<void()> &body) {
    // The captured output grows over several runs, so these sizes mark where this run's share
    // begins. They are set before setjmp and not changed after it, which keeps them valid after
    // the jump.
    const size_t line_from = the.line_out.size();
    const size_t screen_from = the.screen_out.size();
    the.running = true;
    // setjmp gives 0 the first time and the body runs. After a jump from leave() it gives 1, the
    // body is skipped and the exit code that leave() stored stands.
    if (setjmp(jump) == 0) {
        body();
        the.exit_code = returned;
    }
    the.running = false;
    return {the.exit_code, the.line_out.substr(line_from), the.screen_out.substr(screen_from)};
}

outcome run(const std::vector<std::string> &args) {
    std::vector<std::string> words = {"VELMAR"};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers go into the strings of words, which must not grow or change from here on. Both
    // vectors live outside the lambda, so a jump out of the program does not skip their
    // destructors.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    return call([&] {
        reset_state();
        velmar_main(argc, argv.data());
    });
}

}  // namespace scripted

using scripted::the;

// ---- Start ---------------------------------------------------------------------

// Nothing to set up: the keyboard and the signals are the test's own.
void plat_start() {}

int plat_ending(bool local) {
    if (the.ending_at >= 0 && the.now >= the.ending_at)
        return the.ending_signal;
    return local && the.keyboard_gone ? -1 : 0;
}

// ---- Console -------------------------------------------------------------------

void plat_clear_screen() {
    ++the.clears;
}

int plat_key_waiting() {
    scripted::poll_still();
    return scripted::waiting(the.keys, the.next_key);
}

// Never waits: a caller must have seen plat_key_waiting() answer yes at this clock time, or the
// whole test binary aborts.
uint8_t plat_read_key() {
    if (!scripted::waiting(the.keys, the.next_key)) {
        fprintf(stderr, "scripted: plat_read_key with no key waiting\n");
        abort();
    }
    return the.keys[the.next_key++].byte;
}

void plat_screen_write(const char *bytes, size_t length) {
    the.screen_out.append(bytes, length);
}

// ---- Serial port -------------------------------------------------------------------

bool plat_com_send(int16_t port, uint8_t byte) {
    scripted::use_port(port);
    // A serial service without the port times the send out.
    if (the.line_takes == 0 || the.no_port)
        return false;
    if (the.line_takes > 0)
        --the.line_takes;
    the.line_out.push_back(static_cast<char>(byte));
    return true;
}

uint8_t plat_com_receive(int16_t port) {
    scripted::use_port(port);
    if (!scripted::waiting(the.line_in, the.next_line)) {
        fprintf(stderr, "scripted: plat_com_receive with no byte waiting\n");
        abort();
    }
    return the.line_in[the.next_line++].byte;
}

uint16_t plat_com_status(int16_t port) {
    scripted::use_port(port);
    // An absent port answers before the poll is counted, so asking for it does not itself add to
    // the spin count.
    if (the.no_port)
        return plat_no_port;
    scripted::poll_still();
    // Once the line is dead, bytes left in the script are no longer reported, though line_left()
    // still counts them.
    return the.line_takes != 0 && scripted::waiting(the.line_in, the.next_line) ? plat_data_ready : 0;
}

// ---- Clock -------------------------------------------------------------------

int32_t plat_seconds() {
    ++the.clock_reads;
    scripted::poll_still();
    // Whole seconds, rounded down: 1999 ms still reads as 1.
    return static_cast<int32_t>(the.now / 1000);
}

// A fixed day; the time of day moves with the virtual clock.
void plat_local_time(plat_time *now) {
    if (the.fixed_time) {
        *now = the.time;
        return;
    }
    // The hour runs from 6 to 23 and then starts at 6 again, so the time never passes midnight and
    // the date can stay fixed. At 3725 seconds the clock says 07:02:05.
    int64_t seconds = the.now / 1000;
    *now = plat_time{2026,
                     12,
                     22,
                     static_cast<uint8_t>(6 + seconds / 3600 % 18),
                     static_cast<uint8_t>(seconds / 60 % 60),
                     static_cast<uint8_t>(seconds % 60)};
}

// The same bytes every run, so that a run's work file has a name a test can
// write out; the node is kept for the test.
void plat_unique(uint8_t *bytes, uint16_t size, uint32_t node) {
    the.node = node;
    // Gives 0x11, 0x22 and so on up to 0xFF for the fifteenth byte; the sixteenth is cut to 0x10.
    for (uint16_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
}

void plat_pause(uint16_t milliseconds) {
    the.pauses.push_back(milliseconds);
    // The hook acts before the time passes. The clock is read after it, so a hook that calls
    // set_now_ms() shifts the end of the pause too.
    if (the.on_pause)
        the.on_pause();
    scripted::move_clock(the.now + milliseconds);
}

void plat_idle(int16_t port) {
    the.idles.push_back(port);
    // The next whole second is always later than now: both 1000 and 1250 lead to 2000. A key due
    // at 1300 would end the second case there. The max below keeps an overdue arrival from turning
    // the clock back, and the line counts only when a port is given.
    int64_t next = (the.now / 1000 + 1) * 1000;
    if (the.next_key < the.keys.size())
        next = std::min(next, std::max(the.now, the.keys[the.next_key].at));
    if (port >= 0 && the.next_line < the.line_in.size())
        next = std::min(next, std::max(the.now, the.line_in[the.next_line].at));
    // Idling while input is already waiting would be a fault of the caller;
    // the clock still moves, so that it cannot hang the test.
    if (next == the.now)
        next = the.now + 1;
    scripted::move_clock(next);
}

// ---- End -----------------------------------------------------------------------

void plat_exit(uint8_t code) {
    // Must come first, as leave() does not return.
    plat_close_all();
    scripted::leave(code);
}

// ---- Fault injection of the POSIX file layer -----------------------------------------

namespace {

// An injected failure has the system's reason of a real one, in errno, where
// the layer's call records it. The lock's calls of the layer are recorded
// here.
plat_status injected(int operation, plat_status outcome, int cause) {
    errno = cause;
    if (operation == op_lock || operation == op_renew || operation == op_peek || operation == op_unlock)
        posix_failed(cause);
    return outcome;
}

}  // namespace

plat_status posix_fault(posix_operation operation) {
    ++the.counts[operation];
    ++the.count_any;
    if (the.before_call &&
        (the.before_operation == scripted::any_operation || the.before_operation == operation)) {
        std::function<void(long)> what = the.before_call;
        what(++the.before_seen);
    }
    if (!the.armed)
        return plat_ok;
    if (the.fault_hit && std::find(the.then_operations.begin(), the.then_operations.end(),
                                   static_cast<int>(operation)) != the.then_operations.end())
        return injected(operation, plat_failed, the.then_cause);
    if (the.fault_operation != scripted::any_operation && the.fault_operation != operation)
        return plat_ok;
    ++the.fault_seen;
    if (the.fault_seen == the.fault_at || (the.fault_persistent && the.fault_seen > the.fault_at)) {
        the.fault_hit = true;
        if (the.crash) {
            scripted::power_cut();
            scripted::leave(scripted::crashed);
        }
        return injected(operation, the.fault_outcome, the.fault_cause);
    }
    return plat_ok;
}

// The POSIX file layer's fsync, watched: what it syncs is durable. The real
// call is made through syscall() as libc would make it.
extern "C" int fsync(int fd) {
    struct stat info;
    if (the.watching && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // The file may be open for writing only: read it through a
        // descriptor of its own.
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        int reader = open(path, O_RDONLY | O_CLOEXEC);
        // Filed under the inode, where power_cut() looks it up, so a rename after the sync does
        // not lose it. A file that cannot be reopened counts as empty.
        the.durable[info.st_ino] = reader >= 0 ? scripted::content_of(reader) : std::string();
        if (reader >= 0)
            close(reader);
    }
    // Calling fsync() by name here would only call this function again.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

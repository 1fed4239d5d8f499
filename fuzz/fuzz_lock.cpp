// The board's lock against another run that acts at any file operation: a
// lock of its own that it takes, renews through its life file and gives
// back, or leaves to die; a lock that it empties, fills with foreign bytes or
// removes (lost); a guard of an older version; clocks set forward and back;
// file failures. One stretch: the lock taken, checked before three writes,
// given back. The run never removes a file of the other run's while that
// run lives, never passes a check while the lock is not its own, and ends.
// (A new lock of the very bytes of a dead one can only be one not yet
// confirmed by its maker, whose read-back then fails: each taking here is a
// new run, of a mark of its own.)
#include <string.h>

#include "../src/velmar.h"
#include "check.h"
#include "platform.h"

namespace {

const char lock[] = "C:\\BBS\\VELMAR.LCK";
// The other run's mark and life file: a run that takes the lock again is a
// new run, of a mark (and so a life file) of its own.
std::string other_mark;
std::string other_life;

void new_other(uint8_t k) {
    other_mark = std::string("\x01\x02\x03\x04\x05\x06\x09\x00", 8);
    other_mark[0] = static_cast<char>(k);
    char name[] = "C:\\BBS\\VL000705.LIV";
    const char digits[] = "0123456789ABCDEF";
    name[9] = digits[(k ^ 4) >> 4];
    name[10] = digits[(k ^ 4) & 0x0F];
    other_life = name;
}
// The identity of this platform's runs.
const std::string own_identity("\x11\x22\x33\x44\x55\x66", 6);

struct event {
    uint32_t at;     // the file operation before which it comes
    uint8_t action;  // what the other run does
    uint8_t value;
};

struct script {
    std::vector<event> events;
    uint32_t operations;
    uint32_t renewed_ms;  // when the other run last renewed its life file
    uint8_t count;        // its life file's count
    bool alive;           // it holds a lock of its own and renews it
    // A third run made a lock while the other lived: one that it made in
    // the moment a removal had the other's lock aside leaves that lock no
    // name to go back to (its holder then finds it lost, and says so).
    bool crowded;
};

script the;

std::string life_of_other() {
    std::string life = other_mark;
    life[6] = static_cast<char>(the.count);
    return life;
}

bool holds_other(const char *name) {
    const std::string *f = mem::file(name);
    return f && (*f == other_mark || (*f).substr(0, 6) == other_mark.substr(0, 6));
}

void act(void *) {
    ++the.operations;
    // A live holder renews every second of the virtual clock.
    if (the.alive && mem::now_ms() - the.renewed_ms >= 1000 && mem::file(other_life)) {
        ++the.count;
        mem::put_file(other_life, life_of_other());
        the.renewed_ms = mem::now_ms();
    }
    for (const event &e : the.events) {
        if (e.at != the.operations)
            continue;
        switch (e.action % 8) {
        case 0:  // takes the lock, when there is none
            if (!mem::file(lock)) {
                new_other(static_cast<uint8_t>(other_mark[0] + 1));
                mem::put_file(lock, other_mark);
                mem::put_file(other_life, life_of_other());
                the.alive = true;
                the.renewed_ms = mem::now_ms();
            }
            break;
        case 1:  // dies, leaving its files
            the.alive = false;
            break;
        case 2:  // gives its lock back
            if (holds_other(lock)) {
                mem::remove_file(lock);
                mem::remove_file(other_life);
            }
            the.alive = false;
            break;
        case 3:  // a lock left empty by a run that died
            if (!mem::file(lock)) {
                mem::put_file(lock, "");
                the.crowded = the.crowded || the.alive;
            }
            break;
        case 4:  // foreign bytes
            if (!mem::file(lock)) {
                mem::put_file(lock, std::string(e.value % 20, static_cast<char>(e.value)));
                the.crowded = the.crowded || the.alive;
            }
            break;
        case 5:  // the clock set forward
            mem::step_clock(static_cast<int32_t>(e.value) * 1000 * 15);
            break;
        case 6:  // the clock set back
            mem::step_clock(-static_cast<int32_t>(e.value) * 1000 * 15);
            break;
        default:  // a guard of an older version
            mem::put_file("C:\\BBS\\VELMAR.BRK", other_mark);
            break;
        }
    }
}

int checks_passed;

void stretch(void *) {
    hold_board(exit_setup);
    for (int i = 0; i < 3; ++i) {
        if (!board_check(i == 0))
            fail_lost(exit_setup, "lost %s\n");
        // A check that passed: the lock was this run's at that moment, and
        // the other run holds none beside it.
        const std::string *f = mem::file(lock);
        mem::check(f && f->size() == 8 && f->substr(0, 6) == own_identity,
                   "a check passed on a lock that is not this run's");
        ++checks_passed;
        plat_pause(700);
    }
    free_board();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mem::reset();
    reset_state();
    text_copy(full_path, sizeof full_path, "C:\\BBS\\");
    text_copy(user_name, sizeof user_name, "JOHN SMITH");
    the = script();
    new_other(1);
    size_t at = 0;
    if (size > 0) {
        uint8_t start = data[at++];
        if (start % 4 == 1)
            mem::put_file(lock, "");
        else if (start % 4 == 2)
            mem::put_file(lock, "foreign content of some length");
        else if (start % 4 == 3) {
            mem::put_file(lock, other_mark);
            mem::put_file(other_life, life_of_other());
            the.alive = start & 4;
        }
    }
    uint32_t op = 0;
    while (at + 2 < size && the.events.size() < 64) {
        op += data[at];
        the.events.push_back({op, data[at + 1], data[at + 2]});
        at += 3;
    }
    if (at < size && data[at] % 5 == 0)
        mem::arm(static_cast<mem::operation>(data[at] % mem::op_count), 1 + data[at] / 5 % 40, data[at] & 1);
    mem::before_each(act, nullptr);
    checks_passed = 0;
    int code = mem::run(stretch, nullptr);
    mem::before_each(nullptr, nullptr);
    // A live other run's files are never removed by this one.
    if (the.alive && !the.crowded)
        mem::check(mem::file(other_life) && holds_other(lock), "a live run's lock or life file was removed");
    mem::check(code == mem::returned || code == exit_setup, "the stretch ended with another code");
    mem::check(code != mem::returned || checks_passed == 3, "the stretch returned without its checks");
    return 0;
}

// The scripted platform: console, serial port, clock and end of the program
// of platform.h for unit tests, plus the fault injector of the POSIX file
// layer. Files stay real (velmar_posix_files) in a folder of the test's own.
//
// Input is a script of bytes, each with the moment at which it arrives, on the
// keyboard or on the line. Time is virtual: plat_seconds reads it, plat_idle
// moves it on to the next arrival or the next whole second, so no test ever
// waits. Everything sent on the line and written to the screen is kept byte
// for byte. plat_exit jumps back to the run helper that called the program.
#ifndef VELMAR_SCRIPTED_H
#define VELMAR_SCRIPTED_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "posix/fault.h"

namespace scripted {

// The exit code that a run reports when the program returned instead of
// ending through plat_exit.
const int returned = -1;
// The exit code that a run reports when the program polled on and on while
// the clock stood still, or let the virtual clock run away.
const int spun = -2;
// The exit code that a run reports when an armed crash stopped the program.
const int crashed = -3;

// Puts the whole platform back: empty script, clock at 0, nothing captured,
// no fault armed, every count 0.
void reset();

// ---- Input script ----------------------------------------------------------

// Bytes that arrive at the keyboard / on the line, all at second at.
void key(double at, const std::string &bytes);
void line(double at, const std::string &bytes);
// Bytes that arrive on the line one by one, step seconds apart, the first at
// second at. Returns the moment of the last one.
double type(double at, const std::string &bytes, double step = 0.1);
double type_keys(double at, const std::string &bytes, double step = 0.1);
// The line takes after more bytes and is then gone, as when the caller hangs
// up: every later send fails, and nothing more arrives on it.
void line_dies(long after);
// A termination signal (SIGTERM, SIGHUP) comes at second at.
void ends_by(int signal_number, double at);
// The keyboard's terminal is gone (closed window).
void keyboard_gone();
// The port is not there: its status is plat_no_port.
void port_absent();
// Bytes of the script not yet taken by the program.
size_t keys_left();
size_t line_left();

// ---- Clock -----------------------------------------------------------------

// From now on plat_local_time answers time, as the machine's clock says it.
void local_time(const plat_time &time);
// The virtual clock, in milliseconds since the start of the script.
int64_t now_ms();
void set_now_ms(int64_t ms);

// ---- What the program did --------------------------------------------------

// Every byte sent on the line, on any port.
const std::string &line_sent();
// Every byte written to the local screen.
const std::string &screen();
// The ports that plat_com_send, plat_com_receive and plat_com_status were
// called with, once each in the order first used.
const std::vector<int> &ports_used();
// Each pause asked for, in milliseconds.
const std::vector<unsigned> &pauses();
// Calls what at the start of every pause from now on, until reset(): for
// another run that acts while the program waits (a lock it renews).
void on_pause(const std::function<void()> &what);
// The port argument of every plat_idle call.
const std::vector<int> &idles();
int clears();
// Calls of plat_seconds: the passes of a polling loop.
long clock_reads();
// The node that the program last gave plat_unique (which ignores it here).
uint32_t node();

// ---- Fault injection -------------------------------------------------------

// Any operation, for arm().
const int any_operation = -1;
// Fails the n-th call (counting from 1 from now) of operation (a
// posix_operation, or any_operation) with outcome. With persistent, that
// call and every later call of the same kind fail. The failure's cause is
// cause (an errno value), or without one EIO, ENOSPC for plat_full.
void arm(int operation, long n, plat_status outcome, bool persistent = false, int cause = 0);
// Once the armed fault has failed a call, every later call of the given
// operations fails too, with plat_failed and cause: a disk that goes on
// failing in the clean-up after the first failure.
void then_fail(const std::vector<int> &operations, int cause);
void disarm();
// Calls what(n) just before every call of operation (or of any operation)
// from now on, n counting them from 1: another run acting at that moment.
// Until reset().
void before(int operation, const std::function<void(long)> &what);
// True once the armed fault has failed a call.
bool fault_hit();
// Calls of operation (or of any operation) since reset() or arm().
long calls(int operation);

// ---- Durability ------------------------------------------------------------
//
// fsync() is watched here: the bytes of a file in the current directory are
// durable as the test put them or as they were at its last fsync, and a
// power cut loses the rest. Names (renames, deletes) count as durable at
// once; the in-memory platform of the fuzz harnesses models them too.

// From now on, what the program writes but does not fsync can be lost.
void watch_durability();
// Stops the program at the n-th call of operation (or of any operation) from
// now, before it is made, as a power cut would; the run reports crashed.
// Implies watch_durability().
void arm_crash(int operation, long n);
// Puts every file of the current directory back to its durable bytes (a
// file made since watch_durability() and never synced is left empty).
void power_cut();

// ---- Running the program -----------------------------------------------------

struct outcome {
    int code;            // exit code, returned or spun
    std::string line;    // bytes sent on the line during the run
    std::string screen;  // bytes written to the local screen during the run
};

// Runs body, which calls into the program, until it returns or the program
// ends. The program state is left as body left it. body must own no object
// with a destructor across a call that can end the program.
outcome call(const std::function<void()> &body);
// Puts the program state back (reset_state) and runs velmar_main with the
// program's name and args in the current directory.
outcome run(const std::vector<std::string> &args);

}  // namespace scripted

#endif

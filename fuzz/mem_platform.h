// The in-memory platform of the fuzz harnesses: every function of platform.h
// over files held as memory buffers, input bytes that arrive at chosen
// moments on the keyboard or on the line, and a virtual clock, so that one
// run costs microseconds and touches no disk.
//
// Time is virtual: plat_seconds reads it; plat_idle moves it on to the next
// arrival or the next whole second; plat_pause moves it on by its length.
// plat_exit jumps back to mem::run. A program that polls on and on while the
// clock stands still, touches the line in a local call, or uses a port other
// than the one it was given aborts the run: those are findings too.
#ifndef VELMAR_FUZZ_MEM_PLATFORM_H
#define VELMAR_FUZZ_MEM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../platform/file_operations.h"
#include "../platform/platform.h"

namespace mem {

// The exit code that run reports when body returned.
const int returned = -1;
// The exit code that run reports when an armed crash stopped the program.
const int crashed = -2;

// Empties the file table, the input, the captured output, the clock and the
// armed fault.
void reset();

// ---- Files -------------------------------------------------------------------

// Names are compared as DOS would: without regard to case, with / and \ alike.
void put_file(const std::string &name, const std::string &bytes);
// Takes a file away, as another run that removes it.
void remove_file(const std::string &name);
// Null when there is no such file.
const std::string *file(const std::string &name);
// Files that are in the table, in the order made.
std::vector<std::string> file_names();
// Handles still open.
int open_files();

// The file operations that a fault can hit, those of file_operations.h.
// This platform never meets op_create (a create is an op_open) nor op_renew
// (a renewal is an op_lock); op_peek is a look at a file of the lock.
enum operation { VELMAR_FILE_OPERATIONS(VELMAR_FILE_OPERATION_ENTRY) op_count };
// Fails the n-th call (from 1) of operation from now on; with persistent every
// later call of that kind too. A failed write moves half the bytes asked.
void arm(operation op, int n, bool persistent);
// Stops the program at the n-th call of operation, as a power cut would:
// before the call, or for a write after half its bytes. What was not yet
// durable is lost as power_cut(keep) loses it; run reports crashed.
void arm_crash(operation op, int n, const std::string &keep = std::string());
void disarm();
// Just before the n-th read (op_read), or the n-th look at a file's length
// (op_seek), from now on, cuts the file name to its first length bytes, as
// another program that cuts it meanwhile would.
void cut_at(operation op, int n, const std::string &name, size_t length);
// True once the cut of cut_at was made.
bool cut_done();
// Puts work in place of target in one step, as rename() does on POSIX; the
// fault of op_replace can fail it. False when it failed.
bool rename_over(const char *work, const char *target);
bool fault_hit();
// The reason of the failure that plat_reason says, by the rules of
// platform.h: "Memory says: write failed\n" for an armed fault of op_write,
// "Memory says: no such file\n" for a file that is not there.
const char *reason_line();
plat_cause reason_kind();
// The reason line of an armed fault of op.
std::string fault_reason(operation op);
// Calls what before every file operation from now on, until reset(): another
// run that acts at that moment (the lock's harness).
void before_each(void (*what)(void *), void *context);
// Moves the virtual clock by a step, forward or back, as a clock that is set.
void step_clock(int32_t ms);

// ---- Durability ----------------------------------------------------------------
//
// A file's bytes are durable once plat_sync has synced them, and a change of
// names (a file made, renamed, deleted, a lock taken or given back) once
// sync_directory has followed it. Files that the harness puts are durable.

// Makes every change of names so far durable, as an fsync of the directory.
void sync_directory();
// Loses what is not durable, as a power cut does. keep chooses, one byte per
// choice (0 past its end), how much survives, from 0 (nothing) to 255 (all):
// first how many of the changes of names since the last directory sync stay,
// in the order made, the rest undone; then, for each file with bytes not
// synced, in the order the files were made, where its bytes are cut: it
// holds that many of its bytes as they are now and beyond them what was
// durable (so a file made new is left empty or cut at any point).
void power_cut(const std::string &keep);
// The file operations of the program as they were made, one text each:
// "write NAME", "sync NAME", "close NAME" with the name the file has at that
// moment, "delete NAME", "rename FROM TO", "replace WORK TARGET" and
// "sync directory". Names as normalised (C:\BBS\VELMAR.TMP).
const std::vector<std::string> &calls();

// ---- Input and output --------------------------------------------------------

// A byte that arrives at the keyboard / on the line at the given millisecond.
// Arrivals must be given in order of time for each source.
void key(uint32_t at_ms, uint8_t byte);
void line(uint32_t at_ms, uint8_t byte);
// The port the line belongs to; the program must use no other.
void set_port(int16_t port);
// Set when the run is a local call: the line must never be touched.
void set_local(bool local);

const std::string &line_sent();
const std::string &screen();
uint32_t now_ms();
// Sets the virtual clock, before a run.
void set_now_ms(uint32_t ms);

// ---- Running -------------------------------------------------------------------

// Runs body until it returns (returned) or the program ends (its exit code).
int run(void (*body)(void *), void *context);

// Aborts with a message: the harness found a broken invariant.
[[noreturn]] void broken(const char *what);
inline void check(bool good, const char *what) {
    if (!good)
        broken(what);
}

}  // namespace mem

#endif

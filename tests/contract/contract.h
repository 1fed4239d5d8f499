// The platform's contract (platform.h) as one table of cases, run against
// every platform that the program or its tests link: the real POSIX one, the
// DOS one on stubbed services, the unit tests' scripted one, the fuzzers'
// in-memory one and the benchmarks' quiet one. cases.cpp holds the cases;
// each platform's adapter (arrange_*.cpp) gives what a case needs that the
// platform only gives through a hook of its own: a fresh folder, a read
// that fails, a disk that fills. cases.cpp also lists, in one place, the
// cases that a platform cannot arrange, with the reason.
#ifndef VELMAR_CONTRACT_H
#define VELMAR_CONTRACT_H

#include <stdint.h>

#include <string>

namespace contract {

// The platform's name, as the list of cases it cannot arrange gives it.
extern const char platform[];

// Before each case: an empty board folder, every file closed, no fault
// armed, no reason recorded.
void fresh();
// After each case: nothing armed, the folder gone.
void finish();

// The name by which the platform finds file in the board folder.
std::string name(const char *file);

// The next plat_read fails, as a disk that cannot read the sector.
void fail_next_read();
// The next plat_close fails, with a cause of its own (not a read's).
void fail_next_close();
// The next write to a file of length bytes lands a few bytes at most and
// then finds the disk full.
void disk_fills(uint32_t length);
// The disk takes every write again.
void disk_fixed();
// The next plat_lock cannot make or fill its file: a disk that takes
// nothing.
void next_lock_unfilled();
// Marks the file name read-only (DOS's attribute; on POSIX a mode without
// a write bit).
void make_read_only(const std::string &name);
// A folder of the name, where nothing was.
void folder_named(const std::string &name);
// The file of the lock at name can no longer be read.
void lock_unreadable(const std::string &name);

// Milliseconds on the clock by which plat_pause waits (real or virtual),
// from any fixed start.
int64_t clock_ms();

}  // namespace contract

#endif

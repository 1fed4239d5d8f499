// The unit tests' scripted platform: its fault injector (scripted::arm)
// fails reads, closes, writes and the lock's calls; its clock is virtual,
// moved by each pause, while real time passes too.
#include <errno.h>
#include <gtest/gtest.h>

#include "contract.h"
#include "platform.h"
#include "real_folder.h"
#include "scripted.h"

namespace contract {

const char platform[] = "scripted";

void fresh() {
    plat_close_all();
    scripted::reset();
    real_folder::make();
}

void finish() {
    plat_close_all();
    scripted::reset();
    real_folder::remove();
}

std::string name(const char *file) {
    return real_folder::path(file);
}

void fail_next_read() {
    scripted::arm(op_read, 1, plat_failed, false, EIO);
}

void fail_next_close() {
    scripted::arm(op_close, 1, plat_failed, false, ENOLINK);
}

void disk_fills(uint32_t) {
    scripted::arm(op_write, 1, plat_full);
}

void disk_fixed() {
    scripted::disarm();
}

void next_lock_unfilled() {
    scripted::arm(op_lock, 1, plat_failed);
}

void make_read_only(const std::string &file) {
    real_folder::read_only(file);
}

void folder_named(const std::string &file) {
    real_folder::make_folder(file);
}

void lock_unreadable(const std::string &) {
    scripted::arm(op_peek, 1, plat_failed);
}

// The time that the pauses skipped on the virtual clock, and the real time
// that passed meanwhile (the POSIX lock measures what is left of its pause
// on the real clock).
int64_t clock_ms() {
    return scripted::now_ms() + real_folder::monotonic_ms();
}

}  // namespace contract

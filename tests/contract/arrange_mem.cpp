// The fuzzers' in-memory platform: its own faults (mem::arm) fail reads,
// closes, writes (half the bytes land) and the lock's calls; its clock is
// virtual. Nothing in it is read-only (cases.cpp says so).
#include <gtest/gtest.h>

#include "../../fuzz/mem_platform.h"
#include "contract.h"
#include "platform.h"

namespace contract {

const char platform[] = "mem";

void fresh() {
    plat_close_all();
    mem::reset();
}

void finish() {
    plat_close_all();
    mem::reset();
}

std::string name(const char *file) {
    return std::string("C:\\BOARD\\") + file;
}

void fail_next_read() {
    mem::arm(mem::op_read, 1, false);
}

void fail_next_close() {
    mem::arm(mem::op_close, 1, false);
}

void disk_fills(uint32_t) {
    mem::arm(mem::op_write, 1, false);
}

void disk_fixed() {
    mem::disarm();
}

void next_lock_unfilled() {
    mem::arm(mem::op_lock, 1, false);
}

void make_read_only(const std::string &) {
    ADD_FAILURE() << "no file of the in-memory platform is read-only";
}

void folder_named(const std::string &) {
    ADD_FAILURE() << "the in-memory platform has files only";
}

void lock_unreadable(const std::string &) {
    mem::arm(mem::op_peek, 1, false);
}

int64_t clock_ms() {
    return mem::now_ms();
}

}  // namespace contract

// The DOS platform's own code over the stubbed DOS services
// (tests/dosplat/services_stub.h) with files by name: function 3Fh fails a
// read, 3Eh a close, 40h takes fewer bytes than asked with the carry clear,
// and the read-only attribute refuses a write. Its clock is the BIOS tick
// count, moved by each halt.
#include <gtest/gtest.h>

#include "contract.h"
#include "platform.h"
#include "services_stub.h"

using dos_stub::machine;

namespace contract {

const char platform[] = "dos";

void fresh() {
    plat_close_all();
    dos_stub::reset();
    machine.named_files = true;
    machine.folders = {"C:\\BOARD"};
}

void finish() {
    plat_close_all();
    dos_stub::reset();
}

std::string name(const char *file) {
    return std::string("C:\\BOARD\\") + file;
}

void fail_next_read() {
    machine.read_error = 30;  // read fault
}

void fail_next_close() {
    machine.close_error = 6;  // invalid handle
}

void disk_fills(uint32_t) {
    machine.write_takes = 3;
}

void disk_fixed() {
    machine.write_takes = -1;
}

void next_lock_unfilled() {
    machine.write_takes = 0;
}

void make_read_only(const std::string &file) {
    machine.read_only.push_back(file);
}

void folder_named(const std::string &) {
    ADD_FAILURE() << "the stubbed services keep files only";
}

void lock_unreadable(const std::string &) {
    machine.read_error = 30;
}

// 182 ticks in 10 seconds.
int64_t clock_ms() {
    return static_cast<int64_t>(machine.ticks) * 10000 / 182;
}

}  // namespace contract

// The benchmarks' quiet platform: its console, clock and end of the program
// over the real POSIX files, which have no fault hook here (nofault.cpp):
// what only a hook can fail is not applicable (cases.cpp says so).
#include <gtest/gtest.h>

#include "contract.h"
#include "platform.h"
#include "posix/posix.h"
#include "real_folder.h"

namespace contract {

const char platform[] = "quiet";

void fresh() {
    plat_close_all();
    posix_forget_reason();
    real_folder::make();
}

void finish() {
    plat_close_all();
    real_folder::remove();
}

std::string name(const char *file) {
    return real_folder::path(file);
}

void fail_next_read() {
    ADD_FAILURE() << "the quiet platform cannot fail a read";
}

void fail_next_close() {
    ADD_FAILURE() << "the quiet platform cannot fail a close";
}

void disk_fills(uint32_t length) {
    real_folder::limit_files(length + 3u);
}

void disk_fixed() {
    real_folder::lift();
}

void next_lock_unfilled() {
    real_folder::limit_files(0);
}

void make_read_only(const std::string &file) {
    real_folder::read_only(file);
}

void folder_named(const std::string &file) {
    real_folder::make_folder(file);
}

void lock_unreadable(const std::string &file) {
    real_folder::folder_in_place(file);
}

int64_t clock_ms() {
    return real_folder::monotonic_ms();
}

}  // namespace contract

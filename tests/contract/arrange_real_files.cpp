// What the POSIX and the quiet platform arrange alike: both run over real
// files in a folder of their own (real_folder.h), where a file size limit
// makes the disk full and a folder in a file's place makes it unreadable.
#include <stdint.h>

#include <string>

#include "contract.h"
#include "platform.h"
#include "real_folder.h"

namespace contract {

void finish() {
    plat_close_all();
    real_folder::remove();
}

std::string name(const char *file) {
    return real_folder::path(file);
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

/*
 * Gives each case a temporary folder and a file size limit that makes real writes fall short; the
 * folder's name and the limit to restore are kept between calls, so making a new folder first
 * clears both.
 */
#include "real_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

namespace real_folder {
namespace {

std::string folder;
rlimit before;
bool limited;

}  // namespace

void make() {
    remove();
    char name[] = "/tmp/velmar_contract_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
}

void remove() {
    lift();
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    folder.clear();
}

std::string path(const char *file) {
    return folder + "/" + file;
}

void limit_files(uint64_t bytes) {
    // Saved only while no limit is armed, or a second call would take the lowered limit for the
    // one to restore.
    if (!limited) {
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    }
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    // Only the soft limit drops; the hard one stays, so lift() may raise it again without
    // privileges.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    limited = true;
}

void lift() {
    if (limited) {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    }
    limited = false;
}

void read_only(const std::string &file) {
    ASSERT_EQ(chmod(file.c_str(), 0444), 0) << file;
}

void make_folder(const std::string &file) {
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0) << file;
}

void folder_in_place(const std::string &file) {
    ASSERT_EQ(unlink(file.c_str()), 0) << file;
    make_folder(file);
}

int64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 345678901 ns give 2345.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace real_folder

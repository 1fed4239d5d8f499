// The benchmarks' quiet platform: its console, clock and end of the program
// over the real POSIX files, which have no fault hook here (nofault.cpp):
// what only a hook can fail is not applicable (cases.cpp says so). What it
// arranges as the POSIX platform does is arrange_real_files.cpp's.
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

void fail_next_read() {
    ADD_FAILURE() << "the quiet platform cannot fail a read";
}

void fail_next_close() {
    ADD_FAILURE() << "the quiet platform cannot fail a close";
}

}  // namespace contract

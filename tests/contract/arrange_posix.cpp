// The real POSIX platform, on a folder of its own: a write falls short at a
// file size limit, and a read or close fails through the POSIX layer's own
// fault hook (posix/fault.h), which the host program links as nofault.cpp.
#include <errno.h>
#include <gtest/gtest.h>

#include "contract.h"
#include "platform.h"
#include "posix/fault.h"
#include "posix/posix.h"
#include "real_folder.h"

namespace {

// By operation: the errno with which its next call fails (0: none).
int armed[op_count];

}  // namespace

plat_status posix_fault(posix_operation operation) {
    int cause = armed[operation];
    if (cause == 0)
        return plat_ok;
    armed[operation] = 0;
    errno = cause;
    return plat_failed;
}

namespace contract {

const char platform[] = "posix";

void fresh() {
    plat_close_all();
    for (int &cause : armed)
        cause = 0;
    posix_forget_reason();
    real_folder::make();
}

void fail_next_read() {
    armed[op_read] = EIO;
}

void fail_next_close() {
    armed[op_close] = ENOLINK;
}

}  // namespace contract

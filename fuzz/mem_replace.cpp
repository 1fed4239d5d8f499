// The replacement of a file in memory, in one step, as on POSIX. The
// harnesses of the DOS way link platform/replace_aside.cpp instead.
#include "mem_platform.h"
#include "platform.h"

plat_status plat_replace(const char *work, const char *target, const char *) {
    return mem::rename_over(work, target) ? plat_ok : plat_failed;
}

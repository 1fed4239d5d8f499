// The replacement of a file in memory, in one step, as on POSIX, and the
// directory synced after it to make the new name durable. The harnesses of
// the DOS way link platform/dos/replace_aside.cpp instead.
#include "mem_platform.h"
#include "platform.h"

plat_status plat_replace(const char *work, const char *target, const char *) {
    if (!mem::rename_over(work, target))
        return plat_failed;
    mem::sync_directory();
    return plat_ok;
}

bool plat_owner_kept() {
    return true;
}

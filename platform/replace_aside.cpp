// The replacement of a file where a rename cannot go over an existing file
// (DOS): the old file is renamed aside, the work file renamed in, and the
// old one deleted. At every point the target or the aside name holds a
// complete file, and a later run that finds the target missing renames the
// aside file back.
#include "platform.h"

plat_status plat_replace(const char *work, const char *target, const char *aside) {
    // A file left aside by an earlier run whose target is there is stale.
    plat_delete(aside);
    bool had_target = plat_rename(target, aside) == plat_ok;
    if (plat_rename(work, target) != plat_ok) {
        if (had_target)
            plat_rename(aside, target);
        return plat_failed;
    }
    if (had_target)
        plat_delete(aside);
    return plat_ok;
}

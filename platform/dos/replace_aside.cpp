// The replacement of a file where a rename cannot go over an existing file
// (DOS): the old file is renamed aside, the work file renamed in, and the
// old one deleted. At every point the target or the aside name holds a
// complete file, and a later run that finds the target missing renames the
// aside file back.
#include "../platform.h"

namespace {

// 1 when the file is there, 0 when it is not; -1 when that cannot be told
// (a disk or server that fails), the open's failure recorded.
int presence(const char *name) {
    plat_file file = plat_open(name, plat_read_only);
    if (file == plat_no_file)
        return plat_reason_kind() == plat_cause_missing ? 0 : -1;
    plat_close(file);
    return 1;
}

}  // namespace

plat_status plat_replace(const char *work, const char *target, const char *aside) {
    int aside_there = presence(aside);
    if (aside_there < 0)
        return plat_failed;
    if (aside_there > 0) {
        // Beside its target an aside file is stale; without one it is the
        // only copy, and goes back first.
        int target_there = presence(target);
        if (target_there < 0)
            return plat_failed;
        if (target_there > 0) {
            if (plat_delete(aside) != plat_ok)
                return plat_failed;
        } else if (plat_rename(aside, target) != plat_ok) {
            return plat_failed;
        }
    }
    int had_target = presence(target);
    if (had_target < 0)
        return plat_failed;
    // A target that cannot be written (DOS's read-only attribute) would go
    // aside and stay there, for it cannot be deleted: refused first.
    if (had_target) {
        plat_file file = plat_open(target, plat_update);
        if (file == plat_no_file)
            return plat_failed;
        plat_close(file);
    }
    if (had_target && plat_rename(target, aside) != plat_ok)
        return plat_failed;
    if (plat_rename(work, target) != plat_ok) {
        if (had_target)
            plat_rename(aside, target);
        return plat_failed;
    }
    if (had_target)
        plat_delete(aside);
    return plat_ok;
}

// A file renamed in keeps what DOS knows of it: there is no owner to lose.
bool plat_owner_kept() {
    return true;
}

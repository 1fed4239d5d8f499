// The replacement of a file where a rename cannot go over an existing file
// (DOS): the old file is renamed aside, the work file renamed in, and the
// old one deleted. At every point the target or the aside name holds a
// complete file, and a later run that finds the target missing renames the
// aside file back.
#include "../platform.h"

namespace {

bool exists(const char *name) {
    plat_file file = plat_open(name, plat_read_only);
    if (file == plat_no_file)
        return false;
    plat_close(file);
    return true;
}

}  // namespace

plat_status plat_replace(const char *work, const char *target, const char *aside) {
    if (exists(aside)) {
        // Beside its target an aside file is stale; without one it is the
        // only copy, and goes back first.
        if (exists(target)) {
            if (plat_delete(aside) != plat_ok)
                return plat_failed;
        } else if (plat_rename(aside, target) != plat_ok) {
            return plat_failed;
        }
    }
    bool had_target = exists(target);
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

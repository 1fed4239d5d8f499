// The board's names on DOS. A directory search lists every file of the
// folder as its server gives it: a share that keeps letter case, served by a
// redirector that gives names in upper case, lists VELMAR.DAT and velmar.dat
// as two entries of one name. (DOSBox lists the second by a short name of its
// own, VELMAR~1.DAT, as it does a long name: that is no sure sign.)
#include "names.h"
#include "../platform.h"
#include "services.h"

namespace {

// The entry that a search found: 21 bytes of the search's own, the
// attributes, the time, the date, the size and the name (13 bytes).
const uint16_t transfer_size = 43;

void copy(char *to, const char *from, uint16_t size) {
    uint16_t i = 0;
    for (; i + 1 < size && from[i]; ++i)
        to[i] = from[i];
    to[i] = '\0';
}

}  // namespace

bool dos_listed(const char *name, bool twice) {
    char transfer[transfer_size];
    dos::set_transfer_area(transfer);
    // A name without wildcards matches only entries of that name.
    return !dos::find_first(name, 0) && (!twice || !dos::find_next());
}

bool plat_twins(const char *name, char *first, char *second, uint16_t size) {
    if (!dos_listed(name, true))
        return false;
    copy(first, name, size);
    copy(second, name, size);
    return true;
}

// A DOS machine's caches are its own to keep fresh.
const char *plat_stale_mount(const char *) {
    return nullptr;
}

/*
 * Injects no faults: posix_fault ignores its operation, so plat_replace always goes on to the real
 * rename.
 */
#include "fault.h"

plat_status posix_fault(posix_operation) {
    return plat_ok;
}

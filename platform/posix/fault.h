// Test builds turn chosen file operations of the POSIX layer into failures.
// The host program links nofault.cpp, which never does; the scripted
// platform of the tests links its own injector.
#ifndef VELMAR_POSIX_FAULT_H
#define VELMAR_POSIX_FAULT_H

#include "../platform.h"

enum posix_operation {
    op_open,
    op_create,
    op_read,
    op_write,
    op_seek,
    op_sync,
    op_close,
    op_delete,
    op_rename,
    op_lock,
    op_renew,
    op_peek,
    op_unlock,
};

// plat_ok to go on; plat_failed or plat_full to fail this call instead.
plat_status posix_fault(posix_operation operation);

#endif

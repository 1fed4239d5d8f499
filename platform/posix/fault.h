// Test builds turn chosen file operations of the POSIX layer into failures.
// The host program links nofault.cpp, which never does; the scripted
// platform of the tests links its own injector.
#ifndef VELMAR_POSIX_FAULT_H
#define VELMAR_POSIX_FAULT_H

#include "../file_operations.h"
#include "../platform.h"

// The operations of file_operations.h; this layer never meets op_replace.
enum posix_operation { VELMAR_FILE_OPERATIONS(VELMAR_FILE_OPERATION_ENTRY) op_count };

// plat_ok to go on; plat_failed or plat_full to fail this call instead.
plat_status posix_fault(posix_operation operation);

#endif

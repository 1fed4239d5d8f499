// The file operations that the test builds can make fail: one list for the
// fault injection of the POSIX layer (posix/fault.h, used by the scripted
// platform of the unit tests) and for the in-memory platform of the fuzz
// harnesses (fuzz/mem_platform.h). Each defines its enum from it, in this
// order, and names an operation by the text here. A layer hits only the
// operations it has: the POSIX layer's replacement is one rename() and is
// hit as a rename (rename for replace); the in-memory one creates only by
// opening and takes its renewals for takings (open for create, lock for
// renew). Neither hits unlock: a lock is given back by a rename and a delete,
// hit as those.
#ifndef VELMAR_FILE_OPERATIONS_H
#define VELMAR_FILE_OPERATIONS_H

// X(name) for each operation, in order.
// clang-format off
#define VELMAR_FILE_OPERATIONS(X) \
    X(open) X(create) X(read) X(write) X(seek) X(sync) X(close) \
    X(delete) X(rename) X(replace) X(lock) X(renew) X(peek) X(unlock)
// clang-format on

// The enum's entry of an operation: op_open, op_create, ...
#define VELMAR_FILE_OPERATION_ENTRY(name) op_##name,
#define VELMAR_FILE_OPERATION_TEXT(name) #name,

// The text of operation (an entry of either enum): "open", "create", ...
inline const char *file_operation_name(int operation) {
    static const char *const names[] = {VELMAR_FILE_OPERATIONS(VELMAR_FILE_OPERATION_TEXT)};
    return names[operation];
}

#endif

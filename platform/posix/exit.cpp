// The end of the program over POSIX, and the signals that end it from
// outside: either way the terminal and the ports are put back as they were
// found before the process goes.
#include <signal.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

bool guarded;

void restore_and_reraise(int signal_number) {
    posix_release_lock();
    posix_restore_ports();
    posix_restore_console();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
}

}  // namespace

void posix_guard_signals() {
    if (guarded)
        return;
    guarded = true;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction ending = {};
    ending.sa_handler = restore_and_reraise;
    sigemptyset(&ending.sa_mask);
    const int endings[] = {SIGTERM, SIGHUP, SIGINT};
    for (int signal_number : endings)
        sigaddset(&ending.sa_mask, signal_number);
    for (int signal_number : endings) {
        // A signal that the board ignores for its doors stays ignored.
        struct sigaction before;
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &ending, nullptr);
    }
}

void plat_exit(uint8_t code) {
    plat_close_all();
    posix_restore_ports();
    posix_restore_console();
    _exit(code);
}

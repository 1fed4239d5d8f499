// Start and end of the program over POSIX, and the signals that end it from
// outside: the start fills the standard descriptors, guards the ending
// signals and makes the keyboard raw; every way out, the end or a signal,
// puts the terminal and the ports back as they were found before the
// process goes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "../platform.h"
#include "posix.h"

namespace {

bool guarded;

// Per signal number: the board had it ignored when the program started.
volatile sig_atomic_t ignored_at_start[NSIG];
// The SIGTERM or SIGHUP that asked the run to end at its next wait.
volatile sig_atomic_t end_asked;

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

void on_signal(int signal_number, siginfo_t *info, void *) {
    // The screen's write timer only breaks off a write; the handler that
    // it needs is there even when the board ignores the signal.
    if (signal_number == posix_timer_signal && info != nullptr && info->si_code == SI_TIMER)
        return;
    if (ignored_at_start[signal_number])
        return;
    // Asked to end: the run ends through its way out, which writes the log
    // line, at its next wait (the wait that this cut short). A second ends
    // it at once.
    if ((signal_number == SIGTERM || signal_number == SIGHUP) && end_asked == 0) {
        end_asked = signal_number;
        return;
    }
    restore_and_reraise(signal_number);
}

void ignore(int signal_number) {
    struct sigaction ignoring = {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    sigaction(signal_number, &ignoring, nullptr);
}

// Whether the default action of the signal ends the program. SIGPIPE and
// SIGXFSZ do too, but they are ignored instead; SIGKILL cannot be caught.
bool ends_by_default(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX)
        return true;
    switch (signal_number) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGUSR1:
    case SIGSEGV:
    case SIGUSR2:
    case SIGALRM:
    case SIGTERM:
    case SIGSTKFLT:
    case SIGXCPU:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGPWR:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so
// that no file the program opens later is taken for the keyboard or the
// screen.
void fill_standard_fds() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor, which is fd: the ones
        // below it are open by now.
        int null = posix_open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
            close(null);
    }
}

// Installs, once, what every way out of the program needs: every signal
// whose default action ends the program removes a lock still held, restores
// the terminal and the ports, and then ends the program by that default
// action. SIGPIPE is ignored, so a screen without a reader is a failed
// write; SIGXFSZ too, so a file size limit is a full disk. A signal that the
// board ignores for its doors stays ignored.
void guard_signals() {
    if (guarded)
        return;
    guarded = true;
    ignore(SIGPIPE);
    ignore(SIGXFSZ);

    // While one signal is handled every other waits, so that the restoring
    // is never itself cut short.
    struct sigaction ending = {};
    ending.sa_sigaction = on_signal;
    ending.sa_flags = SA_SIGINFO;
    sigfillset(&ending.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!ends_by_default(signal_number))
            continue;
        struct sigaction before;
        if (sigaction(signal_number, nullptr, &before) != 0)
            continue;
        if (before.sa_handler == SIG_IGN) {
            ignored_at_start[signal_number] = 1;
            if (signal_number != posix_timer_signal)
                continue;
        }
        sigaction(signal_number, &ending, nullptr);
    }
}

}  // namespace

// The driver calls this first thing in main, before anything of the run is
// read or made: the standard descriptors are there, so that no file of the
// run's takes their numbers; the signals are guarded before the first file
// or terminal change that a way out must undo; and the keyboard is raw
// before the first key is read, so that nothing typed is echoed by the
// program's reads (what a terminal echoes before that, it echoes however
// early this runs).
void plat_start() {
    fill_standard_fds();
    guard_signals();
    posix_raw_console();
}

int plat_ending(bool local) {
    if (end_asked != 0)
        return end_asked;
    return local && posix_keyboard_hung_up() ? -1 : 0;
}

// A run asked to end by a signal ends by it, as the board that sent it
// expects, once its way out is done.
void plat_exit(uint8_t code) {
    if (end_asked != 0) {
        plat_close_all();
        restore_and_reraise(end_asked);
    }
    plat_close_all();
    posix_restore_ports();
    posix_restore_console();
    _exit(code);
}

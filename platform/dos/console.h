// Shared by the DOS platform's console and start-up code.
#ifndef VELMAR_DOS_CONSOLE_H
#define VELMAR_DOS_CONSOLE_H

// Throws away every key of the local keyboard that the run did not read, the
// one held for the next read included. Called at the end of the run, before
// BREAK is put back: DOS would find a Ctrl-C among them at its next call and
// print "^C" after the door's output.
void dos_drop_keys();

#endif

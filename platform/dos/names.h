// What a directory search of the DOS program's folders shows.
#ifndef VELMAR_DOS_NAMES_H
#define VELMAR_DOS_NAMES_H

// True when a directory search lists a plain file of name (no wildcards);
// with twice, when it lists two: one name in two letter cases on a server
// that keeps case. A server that looks names up in one case only (the
// redirector's, in lower case) lists a file that it cannot open.
bool dos_listed(const char *name, bool twice);

#endif

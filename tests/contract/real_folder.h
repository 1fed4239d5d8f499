// What the adapters of the platforms over real files (posix, scripted,
// quiet) share: a board folder of their own for each case, a file size
// limit by which a real write falls short, and the look of a file changed
// behind the platform's back.
#ifndef VELMAR_CONTRACT_REAL_FOLDER_H
#define VELMAR_CONTRACT_REAL_FOLDER_H

#include <stdint.h>

#include <string>

namespace real_folder {

// A new empty folder for the case (the one before removed), and its files'
// full names.
void make();
void remove();
std::string path(const char *file);
// From now on no file grows beyond bytes (RLIMIT_FSIZE, its signal
// ignored): a write across that length lands up to it and then fails as a
// full disk does. lift() takes the limit away.
void limit_files(uint64_t bytes);
void lift();
// The file's mode without a write bit.
void read_only(const std::string &file);
// A folder of the name, where nothing was.
void make_folder(const std::string &file);
// The file replaced by a folder of its name.
void folder_in_place(const std::string &file);
// The monotonic clock, in milliseconds.
int64_t monotonic_ms();

}  // namespace real_folder

#endif

// Stubs of the DOS and BIOS services of platform/dos/services.h, so that the
// DOS platform's own code runs on the host. Force-included ahead of the DOS
// sources: it takes the include guard of services.h, whose real wrappers
// then stay out. Each stub acts on the fake machine of dos_stub below.
#ifndef VELMAR_DOS_SERVICES_H
#define VELMAR_DOS_SERVICES_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dos {

bool direct_key(uint8_t *key);
void set_vector(uint8_t number, void (*handler)());
uint16_t version();
uint16_t sector_bytes(uint8_t drive);
bool create_new(const char *name, uint16_t *result);
bool open(const char *name, uint8_t access, uint16_t *result);
uint16_t close(uint16_t handle);
bool read(uint16_t handle, void *buffer, uint16_t size, uint16_t *result);
bool write(uint16_t handle, const void *buffer, uint16_t size, uint16_t *result);
uint16_t remove(const char *name);
uint16_t seek(uint16_t handle, uint32_t offset);
uint16_t seek_end(uint16_t handle, uint32_t *offset);
bool duplicate(uint16_t handle, uint16_t *result);
uint16_t rename(const char *from, const char *to);
uint16_t commit(uint16_t handle);
void get_date(uint16_t *year, uint16_t *month_day);
void get_time(uint16_t *hour_minute, uint16_t *second);
uint16_t video_state(uint8_t *page);
void clear_window(uint8_t bottom, uint8_t right, uint8_t attribute);
void cursor_home(uint8_t page);
uint16_t serial_send(uint16_t port, uint8_t byte);
uint16_t serial_receive(uint16_t port);
const uint16_t serial_unanswered = 0x03A5;
uint16_t serial_status(uint16_t port);
void release_time_slice();
void halt();
uint8_t peek8(uint16_t segment, uint16_t offset);
void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);
uint32_t peek32(uint16_t segment, uint16_t offset);
void forget_ctrl_break();
bool drive_owner(uint8_t drive, uint8_t *owner);
uint16_t extended_error();
uint8_t current_drive();
bool current_folder(char *folder);
bool attributes(const char *name, uint16_t *error, uint16_t *attribute);

}  // namespace dos

// The fake machine. Every test sets what it needs and starts from reset().
namespace dos_stub {

struct Machine {
    // The BIOS tick count at 0040:006C; each halt() is one timer tick.
    uint32_t ticks = 0;
    int halts = 0;
    int slices = 0;
    // What the latest halt() or release_time_slice() was: 'h' or 's'.
    std::string waits;

    // Function 40h: -1 takes every byte; else the count it answers, carry
    // clear. write_carry fails the call with carry set.
    int write_takes = -1;
    bool write_carry = false;
    int writes = 0;
    std::string written;
    // Function 5Bh refuses this many calls with error 2, as DOSBox does a
    // create that the host's file system refuses.
    int create_new_refusals = 0;
    // Function 36h has no answer this many times, as for a network drive
    // whose server does not answer; free_space_drive is the drive that it
    // was last asked for.
    int unanswered = 0;
    int free_space_drive = -1;
    // Function 42h: the position the last seek asked for, and the end that
    // a seek to the end answers.
    uint32_t position = 0;
    uint32_t end = 0;

    // Interrupt 14h; with no_port its service has no such port and
    // returns with AX as it was.
    bool no_port = false;
    std::vector<uint8_t> sent;
    int sends = 0;
    int receives = 0;
    int statuses = 0;
    uint16_t send_answer = 0x6000;  // transmitter empty
    std::deque<uint8_t> line;       // bytes waiting on the line

    // Direct console input, and the BIOS's Ctrl-Break flag.
    std::deque<uint8_t> keys;
    int key_calls = 0;
    bool ctrl_break = false;

    // Function 440Eh, by drive (1 for A:): -1 fails the call, else the
    // letter it answers (0: the device has one letter).
    int drive_owners[27] = {};

    // Functions 19h and 47h: the current drive (0 for A:) and its folder,
    // without the drive and the first backslash.
    uint8_t drive = 2;
    std::string folder;
    // Function 4300h: the folders that are there (no backslash at their
    // end); with named_files, a name in a folder not there fails with 3.
    // The files of read_only have the read-only attribute, and function 3Dh
    // opens them for reading alone.
    std::vector<std::string> folders;
    std::vector<std::string> read_only;
    // As DOSBox: a name in a folder not there fails with 2, not 3.
    bool gone_folder_as_file_not_found = false;

    // Function 3Fh: the error code with which the next read fails (0: none).
    uint16_t read_error = 0;

    // Function 59h: the code of the call that failed last.
    uint16_t extended_error = 0;
    // Functions 3Eh, 41h, 56h and 42h (from the start): the error code each
    // answers (0: done).
    uint16_t close_error = 0;
    uint16_t remove_error = 0;
    uint16_t rename_error = 0;
    uint16_t seek_error = 0;

    // Files by name, for the lock: with named_files, functions 3Ch-41h and
    // 5Bh act on files, each a name and its content; without, every file
    // is handle 5 and reads nothing. on_halt runs at each halt(): another
    // run that acts while this one pauses.
    bool named_files = false;
    std::map<std::string, std::string> files;
    std::function<void()> on_halt;
    // Runs before each write of function 40h: another run that acts while
    // this one's write is on its way. A write goes to the file that bears
    // the handle's name at that moment, as the redirector's server opens
    // the file by name for every write.
    std::function<void()> before_write;
    // Function 3Dh's calls by access code (0 read, 1 write, 2 both); a write
    // through a handle opened for reading is refused, as FreeDOS does.
    int opens[3] = {};
    // Function 5Bh as a server that makes it "open for writing, truncate"
    // answers it: a file that is there is cut to nothing, not refused.
    bool create_new_truncates = false;

    // The CMOS real-time clock behind ports 70h/71h: its registers (seconds
    // at 0, minutes at 2, hours at 4, status B at 0Bh), and the values that
    // status A answers in turn (bit 7: an update in progress), then 0.
    uint8_t cmos[0x40] = {};
    uint8_t cmos_index = 0;
    std::deque<uint8_t> cmos_updating;
    std::function<void()> on_cmos_update;  // when the last of them is read
    int cmos_reads = 0;

    // The DOS clock.
    uint16_t year = 1980, month_day = 0x0101, hour_minute = 0, second = 0;
};

extern Machine machine;
void reset();

}  // namespace dos_stub

#endif

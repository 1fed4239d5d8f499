// The fake DOS machine behind services_stub.h.
#include "services_stub.h"

#include <cstdio>

using dos_stub::machine;

namespace {

// The open files of named_files: handle to name and position.
struct open_file {
    // Key into machine.files, looked up again at each call. rename() and remove() leave it alone,
    // so a handle can outlive the file it was opened on.
    std::string name;
    // May lie past the end of the content: a read there gets no bytes, and a write first fills the
    // gap with zeros.
    size_t position;
    uint8_t access;  // 0 read, 1 write, 2 both
};
std::map<uint16_t, open_file> handles;

// Gives out the lowest free number from 5 up: with 5 and 6 open and 5 closed, the next open gets 5
// again. The false it returns is a clear carry, meaning success, as in the other bool calls that
// fill a result.
bool open_named(const char *name, uint8_t access, uint16_t *result) {
    uint16_t handle = 5;
    while (handles.count(handle))
        ++handle;
    handles[handle] = {name, 0, access};
    *result = handle;
    return false;
}

}  // namespace

namespace dos_stub {

Machine machine;

void reset() {
    machine = Machine();
    // The table lives outside Machine, so assigning a new Machine does not empty it. Handles left
    // open by one test would shift the numbers of the next.
    handles.clear();
}

}  // namespace dos_stub

namespace dos {

bool direct_key(uint8_t *key) {
    ++machine.key_calls;
    // A queued zero byte also gives key 0, so only the return value tells it from no key.
    if (machine.keys.empty()) {
        *key = 0;
        return false;
    }
    *key = machine.keys.front();
    machine.keys.pop_front();
    return true;
}

void set_vector(uint8_t, void (*)()) {}

uint16_t version() {
    return 0x1606;  // 6.22
}

uint16_t sector_bytes(uint8_t drive) {
    machine.free_space_drive = drive;
    if (machine.unanswered > 0) {
        --machine.unanswered;
        return 0;
    }
    return 512;
}

// Every file is one handle, 5; names are not looked at.
bool create_new(const char *name, uint16_t *result) {
    // Comes before the named_files check, so refusals work in both modes. A refused call makes no
    // file.
    if (machine.create_new_refusals > 0) {
        --machine.create_new_refusals;
        *result = 0x02;
        return true;
    }
    if (!machine.named_files) {
        *result = 5;
        return false;
    }
    if (machine.files.count(name) && !machine.create_new_truncates) {
        *result = 0x50;  // file exists
        return true;
    }
    // Makes a missing file, or cuts an existing one to nothing when create_new_truncates let it
    // through. Other handles on that name keep their positions.
    machine.files[name] = std::string();
    return open_named(name, 2, result);
}

bool open(const char *name, uint8_t access, uint16_t *result) {
    if (!machine.named_files) {
        *result = 5;
        return false;
    }
    if (!machine.files.count(name)) {
        *result = 2;  // file not found
        return true;
    }
    for (const std::string &file : machine.read_only) {
        if (access != 0 && file == name) {
            *result = 5;  // access denied
            return true;
        }
    }
    // Counts only opens that succeed with named_files set. The access code is the index, so it
    // must be 0, 1 or 2.
    ++machine.opens[access];
    return open_named(name, access, result);
}

uint16_t close(uint16_t handle) {
    // The handle is gone even when close_error is answered, and its number is free for the next
    // open.
    handles.erase(handle);
    return machine.close_error;
}

bool read(uint16_t handle, void *buffer, uint16_t size, uint16_t *result) {
    *result = 0;
    if (machine.read_error != 0) {
        *result = machine.read_error;
        // The error serves one read only, while close_error, remove_error and seek_error stay
        // until the test changes them.
        machine.read_error = 0;
        return true;
    }
    if (!machine.named_files || !handles.count(handle))
        return false;
    open_file &f = handles[handle];
    const std::string &content = machine.files[f.name];
    // string::copy throws when the position is past the end, hence the test. At 8 in a file of 10
    // bytes, a read of 512 gets 2; at 10 or beyond it gets 0 with no error.
    if (f.position < content.size())
        *result = static_cast<uint16_t>(content.copy(static_cast<char *>(buffer), size, f.position));
    f.position += *result;
    return false;
}

bool write(uint16_t handle, const void *buffer, uint16_t size, uint16_t *result) {
    ++machine.writes;
    // Runs before any setting or file is looked at, so what it changes, write_carry and
    // write_takes included, already applies to this write.
    if (machine.before_write)
        machine.before_write();
    if (machine.write_carry) {
        *result = 0x1D;  // write fault
        return true;
    }
    // For a size of 512, write_takes of -1 or 600 takes all 512, and 100 gives a short write of
    // 100 with carry clear.
    uint16_t taken = machine.write_takes < 0 || machine.write_takes > size
                         ? size
                         : static_cast<uint16_t>(machine.write_takes);
    // Bytes are recorded before the handle is looked at, so those of a write refused below are in
    // here too.
    machine.written.append(static_cast<const char *>(buffer), taken);
    *result = taken;
    if (machine.named_files && handles.count(handle)) {
        open_file &f = handles[handle];
        // FreeDOS refuses a write through a handle opened for reading.
        if (f.access == 0) {
            *result = 5;  // access denied
            return true;
        }
        if (!machine.files.count(f.name)) {
            *result = 2;  // the server finds no file of that name
            return true;
        }
        // The cut to the position depends on size, not taken: a write of some bytes of which none
        // is taken must not shorten the file.
        std::string &content = machine.files[f.name];
        // No byte to write sets the file's length to the position.
        if (size == 0)
            content.resize(f.position);
        // Growing comes first because replace throws when the position is past the end. With 3
        // bytes of content, position 5 and 2 bytes taken, the file grows to 7 and bytes 3 and 4
        // are zero.
        if (content.size() < f.position + taken)
            content.resize(f.position + taken);
        content.replace(f.position, taken, static_cast<const char *>(buffer), taken);
        f.position += taken;
    }
    return false;
}

uint16_t remove(const char *name) {
    if (machine.remove_error != 0)
        return machine.remove_error;
    if (!machine.named_files)
        return 0;
    return machine.files.erase(name) == 0 ? 2 : 0;
}

uint16_t seek(uint16_t handle, uint32_t offset) {
    if (machine.seek_error != 0)
        return machine.seek_error;
    // Not checked against the file's length. A seek that fails above moves neither this nor the
    // handle's position.
    machine.position = offset;
    if (machine.named_files && handles.count(handle))
        handles[handle].position = offset;
    return 0;
}

void port_out(uint16_t port, uint8_t value) {
    // Bit 7 of port 70h masks the NMI and is not part of the register number: 0x8A selects
    // register 0x0A.
    if (port == 0x70)
        machine.cmos_index = value & 0x7F;
}

// Port 71h: the CMOS register chosen at port 70h. Each read of status A
// (the update-in-progress bit) takes the next of cmos_updating, then 0.
uint8_t port_in(uint16_t port) {
    if (port != 0x71)
        return 0;
    ++machine.cmos_reads;
    if (machine.cmos_index == 0x0A) {
        if (machine.cmos_updating.empty())
            return 0;
        uint8_t a = machine.cmos_updating.front();
        machine.cmos_updating.pop_front();
        // Runs as the last queued value is taken, so a test can change the clock registers just as
        // the update ends. With two values queued, the second read runs it and still returns its
        // own value; the third read gets 0.
        if (machine.cmos_updating.empty() && machine.on_cmos_update)
            machine.on_cmos_update();
        return a;
    }
    return machine.cmos[machine.cmos_index];
}

uint16_t seek_end(uint16_t handle, uint32_t *offset) {
    *offset = machine.position = machine.end;
    if (machine.named_files && handles.count(handle)) {
        open_file &f = handles[handle];
        // Moves the handle as well, so that the next write through it appends.
        f.position = machine.files[f.name].size();
        *offset = machine.position = static_cast<uint32_t>(f.position);
    }
    return 0;
}

bool duplicate(uint16_t, uint16_t *result) {
    *result = 6;
    return false;
}

uint16_t rename(const char *from, const char *to) {
    if (!machine.named_files)
        return machine.rename_error;
    // DOS's codes: the file not found, or the new name taken.
    if (!machine.files.count(from))
        return 2;
    if (machine.files.count(to))
        return 5;
    // Open handles keep the old name, so a later write through one fails with error 2 unless a new
    // file has taken that name.
    machine.files[to] = machine.files[from];
    machine.files.erase(from);
    return 0;
}

uint16_t commit(uint16_t) {
    return 0;
}

void get_date(uint16_t *year, uint16_t *month_day) {
    *year = machine.year;
    *month_day = machine.month_day;
}

void get_time(uint16_t *hour_minute, uint16_t *second) {
    *hour_minute = machine.hour_minute;
    *second = machine.second;
}

uint16_t video_state(uint8_t *page) {
    *page = 0;
    // Columns in the high byte and the video mode in the low one, as the BIOS returns them in AH
    // and AL: 80 columns, mode 3.
    return 80 << 8 | 3;
}

void clear_window(uint8_t, uint8_t, uint8_t) {}

void cursor_home(uint8_t) {}

uint16_t serial_send(uint16_t, uint8_t byte) {
    ++machine.sends;
    // The byte is recorded whatever send_answer reports.
    machine.sent.push_back(byte);
    return machine.send_answer;
}

uint16_t serial_receive(uint16_t) {
    ++machine.receives;
    if (machine.line.empty())
        return 0x8000;  // timed out
    uint8_t byte = machine.line.front();
    machine.line.pop_front();
    return byte;
}

uint16_t serial_status(uint16_t) {
    ++machine.statuses;
    if (machine.no_port)
        return serial_unanswered;
    // Bit 8, the difference between the two, says that a byte is waiting. Asking does not take it
    // off the line.
    return machine.line.empty() ? 0x6000 : 0x6100;
}

void release_time_slice() {
    // Unlike halt(), this leaves ticks alone, so a wait that only gives up slices sees no time
    // pass.
    ++machine.slices;
    machine.waits += 's';
}

void halt() {
    ++machine.halts;
    machine.waits += 'h';
    // The tick moves before on_halt runs, so the callback sees the new time.
    ++machine.ticks;
    if (machine.on_halt)
        machine.on_halt();
}

uint8_t peek8(uint16_t, uint16_t) {
    return 0;
}

uint32_t peek32(uint16_t segment, uint16_t offset) {
    // Only this exact pair is known; the same address written as 0000:046C reads 0.
    return segment == 0x40 && offset == 0x6C ? machine.ticks : 0;
}

void forget_ctrl_break() {
    machine.ctrl_break = false;
}

bool drive_owner(uint8_t drive, uint8_t *owner) {
    // Drives above 26 fail like an entry of -1, which keeps the index inside the array.
    int answer = drive <= 26 ? machine.drive_owners[drive] : -1;
    *owner = answer < 0 ? 0 : static_cast<uint8_t>(answer);
    return answer < 0;
}

uint16_t extended_error() {
    return machine.extended_error;
}

uint8_t current_drive() {
    return machine.drive;
}

bool current_folder(char *folder) {
    // The caller's buffer must hold 64 bytes; a longer folder is cut to 63 characters and the
    // closing zero.
    std::snprintf(folder, 64, "%s", machine.folder.c_str());
    return false;
}

bool attributes(const char *name, uint16_t *error, uint16_t *attribute) {
    std::string path = name;
    if (machine.files.count(path)) {
        *error = 0x4300;
        // The archive bit, and the read-only one where the file is so.
        bool marked = false;
        for (const std::string &file : machine.read_only)
            marked = marked || file == path;
        *attribute = marked ? 0x21 : 0x20;
        return false;
    }
    // On success too the error argument is filled, so callers must go by the return value. For a
    // folder the attribute is not written.
    for (const std::string &known : machine.folders) {
        if (known == path) {
            *error = 0x10;  // a directory
            return false;
        }
    }
    // A root (C:) is always there.
    std::string folder = path.substr(0, path.rfind('\\'));
    // For C:\A.TXT the folder part is C:, two characters, so it counts as there. For C:\X\A.TXT it
    // is C:\X, which must be listed in folders.
    bool there = folder.size() <= 2;
    for (const std::string &known : machine.folders)
        there = there || known == folder;
    *error = there || machine.gone_folder_as_file_not_found ? 2 : 3;
    return true;
}

}  // namespace dos

// The directory search of names.cpp, over the fake machine's files: a name
// lists once when it is there. The machine keeps one case of each name.
bool dos_listed(const char *name, bool twice) {
    // The map holds each name once, so a second listing is never found.
    return !twice && dos_stub::machine.files.count(name) != 0;
}

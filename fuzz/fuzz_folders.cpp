// MESSAGES.RA, any bytes, with any origin line and a file fault at any point.
// The folder writer changes nothing but the origin field (bytes 66 to 127)
// of used records among the first 200, never the length of the file; it
// processes the records in order up to the first that fails or the end of
// the file, reads them back, and reports the count of used folders, the
// record that failed, or a last record cut short after the count.
#include <stdlib.h>

#include "../src/velmar.h"
#include "check.h"

namespace {

const char board[] = "C:\\BBS\\";
const char ra_name[] = "C:\\BBS\\MESSAGES.RA";
const size_t record = 128;
const size_t records = 200;
const size_t origin_at = 66;

const mem::operation fault_ops[] = {mem::op_open, mem::op_read, mem::op_write, mem::op_close, mem::op_seek};
const size_t fault_op_count = sizeof fault_ops / sizeof fault_ops[0];

// Inside a stretch of the board's lock, as the driver takes it.
void apply(void *) {
    hold_board(exit_setup);
    apply_origin_line();
    free_board();
}

// The record number in a failure message that starts with prefix, or -1.
long failed_record(const std::string &screen, const char *prefix) {
    size_t at = screen.find(prefix);
    if (at == std::string::npos)
        return -1;
    return strtol(screen.c_str() + at + std::string(prefix).size(), nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::input in(data, size);
    uint8_t fault = in.byte();
    int countdown = 1 + in.byte();
    std::string origin = in.bytes(in.byte() % 201);
    origin = origin.substr(0, origin.find('\0'));
    std::string old_raw = in.rest();

    fuzz::fresh();
    text_copy(full_path, sizeof full_path, board);
    text_copy(origin_to_use, sizeof origin_to_use, origin.c_str());
    mem::put_file(ra_name, old_raw);
    size_t op = fault % 8u;
    // Another program cuts the file during the pass: before a read, or
    // between a read and the writes of its records.
    bool cutting = fault & 0x40;
    size_t cut_length = old_raw.size() * (fault & 0x20 ? 1 : 3) / 4;
    if (cutting)
        mem::cut_at(fault >> 7 ? mem::op_read : mem::op_seek, countdown, ra_name, cut_length);
    else if (op < fault_op_count)
        mem::arm(fault_ops[op], countdown, fault & 0x10);

    int code = mem::run(apply, nullptr);
    fuzz::check_fields();
    mem::check(mem::open_files() == 0, "the folder writer left a file open");
    const std::string &now = *mem::file(ra_name);
    if (cutting && mem::cut_done()) {
        // Never a write past the new end, which would grow the file back with
        // zeroed records; nothing but origin fields changed; a known end.
        mem::check(now.size() == std::min(cut_length, old_raw.size()), "a file cut in the pass grew back");
        for (size_t at = 0; at < now.size(); ++at)
            mem::check(at % record >= origin_at || now[at] == old_raw[at],
                       "the folder writer changed a byte outside an origin field");
        const std::string &screen = mem::screen();
        mem::check(code == mem::returned ||
                       (code == exit_setup && (fuzz::ends_with(screen, " shrank in the pass!\n") ||
                                               fuzz::ends_with(screen, " of 128 bytes! Left as it is.\n"))),
                   "a file cut in the pass ends without its message");
        return 0;
    }
    mem::check(now.size() == old_raw.size(), "the folder writer changed the length of MESSAGES.RA");

    // Records before done were written in full; record done may be half
    // written; none after it was touched.
    size_t whole = old_raw.size() / record;
    size_t done = records;
    bool counted = false;  // the pass reached its end and told the count
    const std::string &screen = mem::screen();
    bool cut = whole < records && old_raw.size() % record != 0;
    std::string cut_message = "Record " + std::to_string(whole) + " of file " + ra_name + " holds only " +
                              std::to_string(old_raw.size() % record) + " of 128 bytes! Left as it is.\n";
    if (code == mem::returned) {
        mem::check(!cut, "a record cut short was taken for none");
        done = whole < records ? whole : records;
        counted = true;
    } else if (cut && fuzz::ends_with(screen, cut_message)) {
        mem::check(code == exit_setup, "a record cut short ends with a code other than 10");
        done = whole;
        counted = true;
    } else {
        mem::check(code == exit_setup, "a folder writer failure ends with a code other than 10");
        long read_fail = failed_record(screen, "Couldn't read record ");
        long write_fail = failed_record(screen, "Couldn't write record ");
        // Every failure here is the armed fault's: its reason ends the screen.
        mem::check(op < fault_op_count && fuzz::ends_with(screen, mem::fault_reason(fault_ops[op])),
                   "a folder writer failure without the reason of the call that failed");
        if (fuzz::starts_with(screen, "Couldn't find file: ") ||
            fuzz::starts_with(screen, "Couldn't open file: ") ||
            fuzz::starts_with(screen, "Couldn't write file: ")) {
            mem::check(mem::fault_hit(), "an existing MESSAGES.RA was not found");
            mem::check(screen == std::string("Couldn't open file: ") + ra_name + "!\n" +
                                     mem::fault_reason(mem::op_open),
                       "the open failure message is wrong");
            mem::check(mem::line_sent().empty(), "the caller heard of a file that could not be opened");
            done = 0;
        } else if (failed_record(screen, "Couldn't read back record ") >= 0) {
            // The reading back after the pass: every record written by then.
            mem::check(mem::fault_hit(), "a reading back failure without a fault");
        } else if (read_fail >= 0) {
            mem::check(fuzz::ends_with(screen, std::string(" from file ") + ra_name + "! Result 0\n" +
                                                   mem::fault_reason(fault_ops[op])),
                       "the read failure message is wrong");
            mem::check(mem::fault_hit(), "a read failure without a fault");
            done = static_cast<size_t>(read_fail);
        } else {
            mem::check(write_fail >= 0 && mem::fault_hit(), "a folder writer failure without its message");
            done = static_cast<size_t>(write_fail);
        }
    }

    size_t length = origin.size() < 61 ? origin.size() : 61;
    long used = 0;
    for (size_t at = 0; at < old_raw.size(); ++at) {
        size_t r = at / record;
        size_t in_record = at % record;
        bool used_record = r < records && r <= done && r < whole && old_raw[r * record] != 0;
        if (!used_record || in_record < origin_at) {
            mem::check(now[at] == old_raw[at], "the folder writer changed a byte outside an origin field");
            continue;
        }
        char expected = old_raw[at];
        if (in_record == origin_at)
            expected = static_cast<char>(length);
        else if (in_record - origin_at - 1 < length)
            expected = origin[in_record - origin_at - 1];
        if (r < done)
            mem::check(now[at] == expected, "a used record was not given the origin line");
        else
            mem::check(now[at] == expected || now[at] == old_raw[at], "a failed record holds foreign bytes");
    }
    if (counted) {
        for (size_t r = 0; r < done; ++r)
            used += old_raw[r * record] != 0;
        mem::check(mem::line_sent() == "\r\nSetting origins...\r\nOrigin line changed in " +
                                           std::to_string(used) + " folders\r\n",
                   "the caller was not told the count of used folders");
    }
    return 0;
}

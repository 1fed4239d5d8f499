// The folder writer: the origin line to use goes into every used folder
// record among the first 200 of MESSAGES.RA, in place; a board with fewer
// message areas has a shorter file, and the pass ends with it. The records
// are read a block at a time, and each run of consecutive used records in a
// block is written back in one write, before the next block is read, so
// that the records still change in index order.
#include "velmar.h"

#include "../platform/platform.h"
#include "../platform/scan.h"
#include "../platform/stream.h"

namespace {

const char messages_base[] = "MESSAGES.RA";
const uint16_t folder_records = 200;
const uint16_t record_size = sizeof(Messages_RA);

const char setting_origins[] = "\nSetting origins...\n";
const char changed_count[] = "Origin line changed in %d folders\n";
const char cant_find[] = "Couldn't find file: %s!\n";
const char cant_open_write[] = "Couldn't write file: %s!\n";
const char cant_open[] = "Couldn't open file: %s!\n";
const char cant_read[] = "Couldn't read record %d from file %s! Result %d\n";
const char cant_read_back[] = "Couldn't read back record %d from file %s! Result %d\n";
const char cant_write[] = "Couldn't write record %d to file %s! Result %d\n";
const char lock_lost[] = "Lock file %s is no longer this run's! This run writes no more folders.\n";
const char cut_short[] = "Record %d of file %s holds only %d of 128 bytes! Left as it is.\n";
const char shortened[] = "%s shrank in the pass!\n";
const char past_last[] = "%d areas past the 200th left as they were\n";
const char changed_by_other[] = "%d folders were changed by another program during the pass!\n";
const char buffers_busy[] = "Program fault: the file buffers are in use!\n";

// The records read and written at once, in the streams' buffers, which the
// pass borrows: no stream is open during it. A build may choose fewer (the
// unit tests run the pass with blocks of 8 as well: its rules hold for any
// block).
#ifndef VELMAR_FOLDER_BLOCK
#define VELMAR_FOLDER_BLOCK 64
#endif
const uint16_t block_records = VELMAR_FOLDER_BLOCK;
static_assert(block_records * sizeof(Messages_RA) <= 2 * stream_buffer_size,
              "a block fits the streams' buffers");

// The file's position as this pass left it, so that a positioning is asked
// for only where the next read or write would not start anyway.
uint32_t position;

bool seek_to(plat_file file, uint32_t offset) {
    if (offset == position)
        return true;
    if (plat_seek(file, offset) != plat_ok)
        return false;
    position = offset;
    return true;
}

// The record to name when the write of count records from record on failed:
// a failed write may have put a part of them. Read back, it is the first that
// does not hold what was written, so that the records before it are new and
// whole and none after it was touched; the first of the run when it cannot
// be read back.
uint16_t failed_record(plat_file file, uint16_t record, const Messages_RA *run, uint16_t count) {
    if (plat_seek(file, static_cast<uint32_t>(record) * record_size) != plat_ok)
        return record;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t got = 0;
        if (plat_read(file, &MRA, record_size, &got) != plat_ok || got != record_size)
            return record;
        if (scan_same(reinterpret_cast<const char *>(&MRA), reinterpret_cast<const char *>(&run[i]),
                      record_size) != record_size)
            return static_cast<uint16_t>(record + i);
    }
    return static_cast<uint16_t>(record + count - 1);
}

// The block of the pass, lent by the streams. A refusal (a stream left
// open) is a fault of the program, never of the board.
Messages_RA *borrow_block() {
    char *space = stream_lend(block_records * record_size);
    if (space == nullptr)
        fail(exit_fault, buffers_busy);
    return reinterpret_cast<Messages_RA *>(space);
}

// Opens MESSAGES.RA for the pass. One that is there but cannot be written
// (read-only, or held by another program) is no missing one, nor is one that
// a failing disk or server cannot open.
plat_file open_folders(const char *file_name) {
    // A look that changes nothing says a read-only one as such; whatever
    // else is in the way is the open's to meet, and its reason is said.
    check_writable(file_name, false);
    plat_file ra_file = plat_open(file_name, plat_update);
    if (ra_file != plat_no_file)
        return ra_file;
    plat_cause cause = plat_reason_kind();
    fail_why(exit_setup,
             cause == plat_cause_missing   ? cant_find
             : cause == plat_cause_refused ? cant_open_write
                                           : cant_open,
             file_name);
}

// Puts the origin line (origin_length characters) in every used record of
// the block's whole records, of which the first is record first, and
// writes each run of them back in one write, counted in *written.
// Before each write the lock is checked, and the mark renewed with the
// block: a run that stalled and lost its lock to another writes no folder
// after it, and one whose clock lags still shows that it lives.
void write_block(plat_file ra_file, const char *file_name, Messages_RA *block, uint16_t first, uint16_t whole,
                 uint8_t origin_length, int16_t *written) {
    bool renew = true;
    for (uint16_t i = 0; i < whole;) {
        if (block[i].title_length == 0) {
            ++i;
            continue;
        }
        uint16_t start = i;
        for (; i < whole && block[i].title_length != 0; ++i) {
            block[i].origin_length = origin_length;
            for (uint8_t k = 0; k < origin_length; ++k)
                block[i].origin[k] = origin_to_use[k];
        }
        uint16_t record = static_cast<uint16_t>(first + start);
        uint16_t count = static_cast<uint16_t>(i - start);
        // Another program (an area editor knows no lock) may have cut the
        // file since the read: a write past its end would make it grow back
        // with zeroed records.
        uint32_t size;
        if (plat_seek_end(ra_file, &size) != plat_ok)
            fail_why(exit_setup, cant_write, record, file_name, 0);
        position = size;
        if (size < static_cast<uint32_t>(i + first) * record_size)
            fail(exit_setup, shortened, file_name);
        if (!seek_to(ra_file, static_cast<uint32_t>(record) * record_size))
            fail_why(exit_setup, cant_write, record, file_name, 0);
        if (!board_check(renew))
            fail_lost(exit_setup, lock_lost);
        renew = false;
        if (plat_write(ra_file, &block[start], static_cast<uint16_t>(count * record_size)) != plat_ok)
            fail_why(exit_setup, cant_write, failed_record(ra_file, record, &block[start], count), file_name,
                     0);
        position += static_cast<uint32_t>(count) * record_size;
        *written = static_cast<int16_t>(*written + count);
    }
}

// Adds to *changed the used folders among the block's whole records that do
// not hold the line (origin_length characters) as the pass wrote it.
void count_changed(const Messages_RA *block, uint16_t whole, uint8_t origin_length, int16_t *changed) {
    for (uint16_t i = 0; i < whole; ++i) {
        if (block[i].title_length != 0 &&
            (block[i].origin_length != origin_length ||
             scan_same(block[i].origin, origin_to_use, origin_length) != origin_length))
            ++*changed;
    }
}

// Says how the pass went: the folders written, and the records past the
// 200th (size is the file's length in bytes), which are no areas of it.
void say_pass(int16_t folder_count, uint32_t size) {
    log_note("%d folders written", folder_count);
    char report[101];
    format_text(report, sizeof report, changed_count, folder_count);
    print_buffer(report);
    int32_t past = static_cast<int32_t>(size / record_size) - folder_records;
    if (past > 0) {
        say(past_last, past);
        log_note(past_last, past);
    }
}

}  // namespace

void check_folders() {
    char file_name[name_field];
    build_name(file_name, messages_base);
    plat_close(open_folders(file_name));
}

void apply_origin_line() {
    char file_name[name_field];
    build_name(file_name, messages_base);
    Messages_RA *const block = borrow_block();
    // The whole pass inside a stretch of the lock that the caller took, so
    // that when nodes write the folders one after the other every folder
    // ends with one caller's line.
    if (!board_taken())
        fail_lost(exit_setup, lock_lost);
    plat_file ra_file = open_folders(file_name);
    position = 0;

    // The record holds 61 characters: a longer line is cut to its first 61.
    size_t length = text_length(origin_to_use);
    uint8_t origin_length = static_cast<uint8_t>(length < origin_field ? length : origin_field);
    int16_t folder_count = 0;
    // Bytes of a last record cut short.
    uint16_t cut = 0;
    print_buffer(setting_origins);

    // Two rounds over the records. The first writes the line into the used
    // ones; the second reads them back through an open of its own (a new
    // file that another program put in place of the old one is read then,
    // not the one written) and counts those that no longer hold the line:
    // another program (an area editor knows no lock) wrote them meanwhile.
    int16_t changed = -1;
    uint16_t records = folder_records;
    uint16_t first;
    uint32_t size = 0;
    for (;;) {
        first = 0;
        while (first < records) {
            uint16_t wanted = records - first < block_records ? records - first : block_records;
            uint16_t got = 0;
            // A positioning that failed would leave the file on another
            // record, and a write would put one record over another.
            if (!seek_to(ra_file, static_cast<uint32_t>(first) * record_size) ||
                plat_read(ra_file, block, static_cast<uint16_t>(wanted * record_size), &got) != plat_ok)
                fail_why(exit_setup, changed >= 0 ? cant_read_back : cant_read, first, file_name, 0);
            position += got;
            uint16_t whole = got / record_size;
            if (changed >= 0) {
                count_changed(block, whole, origin_length, &changed);
            } else {
                if (whole > 0)
                    MRA = block[whole - 1];
                write_block(ra_file, file_name, block, first, whole, origin_length, &folder_count);
            }
            // A short read is the end of the file, within the block.
            if (whole < wanted) {
                cut = got % record_size;
                first = static_cast<uint16_t>(first + whole);
                break;
            }
            first = static_cast<uint16_t>(first + wanted);
        }
        if (changed >= 0)
            break;
        plat_seek_end(ra_file, &size);
        plat_close(ra_file);
        records = first;
        changed = 0;
        ra_file = plat_open(file_name, plat_read_only);
        position = 0;
        if (ra_file == plat_no_file)
            fail_why(exit_setup, cant_read_back, 0, file_name, 0);
    }
    plat_close(ra_file);
    stream_give_back();
    // Records that the second round no longer found were cut off.
    if (first < records)
        fail(exit_setup, shortened, file_name);
    if (changed != 0)
        fail(exit_setup, changed_by_other, changed);
    say_pass(folder_count, size);
    // No board writes part of a record: a file that ends inside one is
    // damaged, and the run ends as a failure does, after every whole record.
    if (cut != 0)
        fail(exit_setup, cut_short, first, file_name, cut);
}

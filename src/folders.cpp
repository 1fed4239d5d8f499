// The folder writer: the origin line to use goes into every used folder
// record among the first 200 of MESSAGES.RA, in place, one record at a time.
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const char messages_base[] = "MESSAGES.RA";
const uint16_t folder_records = 200;
const uint16_t record_size = sizeof(Messages_RA);

const char setting_origins[] = "\nSetting origins...\n";
const char changed_count[] = "Origin line changed in %d folders\n";
const char cant_find[] = "Couldn't find file: %s!\n";
const char cant_read[] = "Couldn't read record %d from file %s! Result %d\n";
const char cant_write[] = "Couldn't write record %d to file %s! Result %d\n";

}  // namespace

void apply_origin_line() {
    char file_name[name_field];
    build_name(file_name, messages_base);
    // The whole pass under the lock, so that when nodes write the folders
    // one after the other every folder ends with one caller's line.
    board_lock(exit_setup);
    plat_file ra_file = plat_open(file_name, plat_update);
    if (ra_file == plat_no_file)
        fail(exit_setup, cant_find, file_name);

    // The record holds 61 characters: a longer line is cut to its first 61.
    size_t length = text_length(origin_to_use);
    uint8_t origin_length = static_cast<uint8_t>(length < origin_field ? length : origin_field);
    int16_t folder_count = 0;
    print_buffer(setting_origins);

    for (uint16_t loop = 0; loop < folder_records; ++loop) {
        uint32_t offset = static_cast<uint32_t>(loop) * record_size;
        uint16_t got = 0;
        // A positioning that failed would leave the file on another record,
        // and the write below would put this one over it.
        if (plat_seek(ra_file, offset) != plat_ok || plat_read(ra_file, &MRA, record_size, &got) != plat_ok ||
            got != record_size)
            fail(exit_setup, cant_read, loop, file_name, 0);
        if (MRA.title_length == 0)
            continue;
        MRA.origin_length = origin_length;
        for (uint8_t i = 0; i < origin_length; ++i)
            MRA.origin[i] = origin_to_use[i];
        if (plat_seek(ra_file, offset) != plat_ok || plat_write(ra_file, &MRA, record_size) != plat_ok)
            fail(exit_setup, cant_write, loop, file_name, 0);
        ++folder_count;
    }
    plat_close(ra_file);
    board_unlock();
    log_note("%d folders written", folder_count);

    char report[101];
    format_text(report, sizeof report, changed_count, folder_count);
    print_buffer(report);
}

// The board's lock on DOS, and the calendar clock of the run log. The lock is
// a file made by function 5Bh, which fails when the file exists, as
// O_CREAT | O_EXCL does on Linux, so that both programs can share one board
// folder. Its age comes from its time stamp and the DOS
// clock, both in local time and counted here in seconds from 1980.
//
// DOSBox's function 5Bh on a folder of the host is two steps, not one: it
// looks for the file and then creates it, truncating one that appeared in
// between. Two instances that try at one moment both "create" the lock. So
// the run that made the file writes a mark of its own into it and, after a
// pause far longer than a racer takes from its create to its mark, reads it
// back: a racer has truncated it or written its own over it. Only the run
// whose mark stands holds the lock; the others wait as for any lock, and
// never remove it.
#include "../platform.h"
#include "services.h"

namespace {

// DOS's error code for a file that already exists.
const uint16_t error_file_exists = 0x50;
const int32_t seconds_per_day = 86400;
const uint16_t mark_check_pause = 100;  // milliseconds
const uint16_t mark_size = 6;

// The BIOS tick count and the timer chip's count within the tick: instances
// started apart run their timers out of phase, so two runs that race for the
// lock at one moment make different marks.
void make_mark(uint8_t *mark) {
    uint32_t ticks = dos::peek32(0x40, 0x6C);
    dos::port_out(0x43, 0x00);  // latch channel 0
    uint8_t low = dos::port_in(0x40);
    uint8_t high = dos::port_in(0x40);
    for (int i = 0; i < 4; ++i)
        mark[i] = static_cast<uint8_t>(ticks >> (8 * i));
    mark[4] = low;
    mark[5] = high;
}

bool mark_stands(const char *name, const uint8_t *mark) {
    uint16_t handle;
    if (dos::open(name, 0, &handle))
        return false;
    uint8_t seen[mark_size + 1];
    uint16_t got;
    bool failed = dos::read(handle, seen, sizeof seen, &got);
    dos::close(handle);
    if (failed || got != mark_size)
        return false;
    for (uint16_t i = 0; i < mark_size; ++i)
        if (seen[i] != mark[i])
            return false;
    return true;
}

// Seconds from 1980-01-01 00:00:00 to the given local date and time; DOS's
// dates run from 1980 to 2107, where every fourth year is a leap year but 2100.
int32_t since_1980(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                   uint16_t second) {
    static const uint16_t days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int32_t years = year - 1980;
    int32_t days = years * 365 + (years + 3) / 4 - (year > 2100 ? 1 : 0);
    if (month >= 1 && month <= 12)
        days += days_before[month - 1];
    if (month > 2 && year % 4 == 0 && year != 2100)
        ++days;
    days += day > 0 ? day - 1 : 0;
    return days * seconds_per_day + hour * 3600 + minute * 60 + second;
}

}  // namespace

void plat_local_time(plat_time *now) {
    uint16_t year, month_day, hour_minute, second;
    dos::get_date(&year, &month_day);
    dos::get_time(&hour_minute, &second);
    now->year = year;
    now->month = static_cast<uint8_t>(month_day >> 8);
    now->day = static_cast<uint8_t>(month_day);
    now->hour = static_cast<uint8_t>(hour_minute >> 8);
    now->minute = static_cast<uint8_t>(hour_minute);
    now->second = static_cast<uint8_t>(second >> 8);
}

plat_status plat_lock(const char *name) {
    uint16_t handle;
    if (dos::create_new(name, &handle))
        return handle == error_file_exists ? plat_busy : plat_failed;
    uint8_t mark[mark_size];
    make_mark(mark);
    uint16_t written;
    bool failed = dos::write(handle, mark, mark_size, &written) || written != mark_size;
    if (dos::close(handle) || failed) {
        dos::remove(name);
        return plat_failed;
    }
    plat_pause(mark_check_pause);
    return mark_stands(name, mark) ? plat_ok : plat_busy;
}

plat_status plat_unlock(const char *name) {
    return dos::remove(name) ? plat_failed : plat_ok;
}

plat_status plat_file_age(const char *name, int32_t *seconds) {
    *seconds = 0;
    uint16_t handle;
    if (dos::open(name, 0, &handle))
        return plat_failed;
    uint16_t time, date;
    bool failed = dos::file_stamp(handle, &time, &date);
    dos::close(handle);
    if (failed)
        return plat_failed;
    int32_t stamped = since_1980(static_cast<uint16_t>(1980 + (date >> 9)), (date >> 5) & 0x0F, date & 0x1F,
                                 time >> 11, (time >> 5) & 0x3F, static_cast<uint16_t>((time & 0x1F) * 2));
    uint16_t year, month_day, hour_minute, second;
    dos::get_date(&year, &month_day);
    dos::get_time(&hour_minute, &second);
    int32_t now =
        since_1980(year, month_day >> 8, month_day & 0xFF, hour_minute >> 8, hour_minute & 0xFF, second >> 8);
    *seconds = now - stamped;
    return plat_ok;
}

// The DOS date and time, for the run log. DOSBox's DOS clock does not wrap
// at midnight: after it, its hour is 24 (the next day's 00) while the date
// is still the old day's, until something asks DOS to move it on. Such an
// hour is carried into the date here, so that the time given out is always
// a day's.
#include "../platform.h"
#include "services.h"

namespace {

const uint8_t hours_per_day = 24;

// 31 days in the odd months up to July and the even ones after it.
uint8_t days_in(uint8_t month, uint16_t year) {
    if (month == 2)
        return static_cast<uint8_t>(28 + ((year & 3) == 0));
    return static_cast<uint8_t>(30 + ((month ^ month >> 3) & 1));
}

void next_day(plat_time *now) {
    if (++now->day <= days_in(now->month, now->year))
        return;
    now->day = 1;
    if (++now->month > 12) {
        now->month = 1;
        ++now->year;
    }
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
    if (now->hour >= hours_per_day) {
        now->hour = static_cast<uint8_t>(now->hour - hours_per_day);
        next_day(now);
    }
}

#pragma once
// Time stamps: the field buffers' native date and time format.
//
// A time stamp is (Date, Time): Date counts days from 1 January 0001 as day 1,
// so 30 December 1899 (date-time 0.0) is day 693594; Time is milliseconds
// since midnight, 0 .. 86399999. A date-time field's buffer holds the stamp as
// one double of milliseconds (Date * 86400000 + Time); a date field holds Date
// and a time field holds Time, each as a 32-bit integer.
#include <cstdint>

namespace sv::db {

inline constexpr int32_t kDateDelta = 693594;        // day of 30 December 1899
inline constexpr int32_t kMSecsPerDay = 86400000;
inline constexpr int32_t kMaxDateDay = 3652059;      // 31 December 9999

struct TTimeStamp {
    int32_t Time = 0;   // milliseconds of the day
    int32_t Date = 0;   // day number, 1 = 1 January 0001
};

// Rounds the time of day to the millisecond (carrying into the next day).
TTimeStamp DateTimeToTimeStamp(double dateTime);
// Pure arithmetic, no range check: (0, 0) gives -693594.0.
double TimeStampToDateTime(const TTimeStamp& ts);
double TimeStampToMSecs(const TTimeStamp& ts);
// Raises rtl::EConvertError unless the value names a day 1 .. kMaxDateDay.
TTimeStamp MSecsToTimeStamp(double msecs);
// Raises rtl::EConvertError when Date is not 1 .. kMaxDateDay or Time is outside the day.
void ValidateTimeStamp(const TTimeStamp& ts);

}  // namespace sv::db

/*
 * Converts between date-times, stamps and millisecond counts. In a negative date-time the fraction
 * still counts forward from midnight, so both directions treat the sign of the day apart from the
 * time.
 */
#include "platform/data/timestamp.h"

#include <cmath>
#include <string>

#include "platform/rtl/errors.h"

namespace sv::db {

namespace {
[[noreturn]] void InvalidStamp(const std::string& what) {
    throw rtl::EConvertError("'" + what + "' is not a valid timestamp");
}
}  // namespace

TTimeStamp DateTimeToTimeStamp(double dateTime) {
    // Keeps the later cast to 32 bits in range; it is no calendar check, which is left to
    // ValidateTimeStamp.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e7) {
        throw rtl::EConvertError("Invalid date-time value");
    }
    double days = std::trunc(dateTime);
    // For -1.25, days is -1 and the time 21600000, so the stamp is 06:00 on day 693593.
    double ms = std::round(std::fabs(dateTime - days) * kMSecsPerDay);
    if (ms >= kMSecsPerDay) {   // rounding reached midnight of the next day (away from zero)
        ms -= kMSecsPerDay;
        days += dateTime < 0 ? -1 : 1;
    }
    TTimeStamp ts;
    ts.Date = kDateDelta + static_cast<int32_t>(days);
    ts.Time = static_cast<int32_t>(ms);
    return ts;
}

double TimeStampToDateTime(const TTimeStamp& ts) {
    const double days = static_cast<double>(ts.Date) - kDateDelta;
    const double frac = static_cast<double>(ts.Time) / kMSecsPerDay;
    // Subtracting restores -1.25 from that stamp. Day 0 has no sign: -0.25 and 0.25 share one
    // stamp, which gives 0.25.
    return days < 0 ? days - frac : days + frac;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
    return static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
    if (!std::isfinite(msecs)) InvalidStamp("NaN");
    const double days = std::floor(msecs / kMSecsPerDay);
    // Tested while still a double, because casting an out-of-range value to int32_t is undefined.
    if (days < 1 || days > kMaxDateDay) InvalidStamp(std::to_string(msecs));
    TTimeStamp ts;
    ts.Date = static_cast<int32_t>(days);
    ts.Time = static_cast<int32_t>(msecs - days * kMSecsPerDay);
    return ts;
}

void ValidateTimeStamp(const TTimeStamp& ts) {
    if (ts.Date < 1 || ts.Date > kMaxDateDay || ts.Time < 0 || ts.Time >= kMSecsPerDay) {
        InvalidStamp(std::to_string(ts.Date) + "." + std::to_string(ts.Time));
    }
}

}  // namespace sv::db

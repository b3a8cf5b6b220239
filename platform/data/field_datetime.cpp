/*
 * Converts date, time and date-time fields between their buffer formats and one double date-time
 * value. One class serves the three types, so its methods branch on DataType, and reads and writes
 * must agree on the branch because the buffer sizes differ. Text goes through the rtl conversions,
 * and the default width is measured from sample texts those conversions produce.
 */
#include <cstring>

#include "platform/data/fields.h"
#include "platform/data/timestamp.h"
#include "platform/rtl/convert.h"

namespace sv::db {

double TDateTimeField::AsDateTime() const {
    TTimeStamp ts;
    if (DataType() == ftDateTime) {
        double msecs = 0;
        // Null reads as 0, which is also a possible value, so callers that must tell them apart
        // test IsNull first, as AsString and Value do.
        if (!GetData(&msecs)) return 0;
        ts = MSecsToTimeStamp(msecs);
    } else {
        int32_t v = 0;
        if (!GetData(&v)) return 0;
        if (DataType() == ftDate) {
            ts.Date = v;
        } else {
            // A time field stores no day, so kDateDelta supplies the day part the conversion
            // needs.
            ts.Date = kDateDelta;
            ts.Time = v;
        }
    }
    return TimeStampToDateTime(ts);
}

void TDateTimeField::SetAsDateTime(double value) {
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    if (DataType() == ftDateTime) {
        const double msecs = TimeStampToMSecs(ts);
        SetData(&msecs);
    } else {
        // Just one half of the time stamp is stored: a date field drops the time of day and a time
        // field drops the day.
        const int32_t v = DataType() == ftDate ? ts.Date : ts.Time;
        SetData(&v);
    }
}

std::string TDateTimeField::AsString() const {
    if (IsNull()) return {};
    const double v = AsDateTime();
    switch (DataType()) {
        case ftDate: return rtl::DateToStr(v);
        case ftTime: return rtl::TimeToStr(v);
        default: return rtl::DateTimeToStr(v);
    }
}

void TDateTimeField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    switch (DataType()) {
        case ftDate: SetAsDateTime(rtl::StrToDate(value)); break;
        case ftTime: SetAsDateTime(rtl::StrToTime(value)); break;
        default: SetAsDateTime(rtl::StrToDateTime(value)); break;
    }
}

namespace {

// The date with the longest text among candidates that cover two-digit
// months and days, every month's name and every day's name.
double LongestDate() {
    double best = 0;
    std::size_t bestLength = 0;
    const auto probe = [&](int month, int day) {
        const double d = rtl::EncodeDate(2000, month, day);
        const std::size_t length = rtl::DateToStr(d).size();
        if (length > bestLength) {
            best = d;
            bestLength = length;
        }
    };
    // Days 22 to 28 are seven consecutive two-digit days, so each weekday name occurs once. Day 28
    // in the next loop exists in every month. On equal lengths the earlier candidate stays.
    for (int day = 22; day <= 28; ++day) probe(12, day);
    for (int month = 1; month <= 12; ++month) probe(month, 28);
    return best;
}

// The time of day whose text is longest: a two-digit hour, morning or afternoon.
double LongestTime() {
    const double am = rtl::EncodeTime(10, 59, 59, 0), pm = rtl::EncodeTime(22, 59, 59, 0);
    // In a 12-hour format both samples show hour 10 and differ only in their morning or afternoon
    // marks; equal lengths choose the morning.
    return rtl::TimeToStr(pm).size() > rtl::TimeToStr(am).size() ? pm : am;
}

}  // namespace

int TDateTimeField::DefaultWidth() const {
    switch (DataType()) {
        case ftDate: return static_cast<int>(rtl::DateToStr(LongestDate()).size());
        case ftTime: return static_cast<int>(rtl::TimeToStr(LongestTime()).size());
        // Adding works because the date is a whole number of days and the time a fraction of one.
        default: return static_cast<int>(rtl::DateTimeToStr(LongestDate() + LongestTime()).size());
    }
}

TVariant TDateTimeField::Value() const {
    if (IsNull()) return TVariant::Null();
    return TVariant::DateTime(AsDateTime());
}

}  // namespace sv::db

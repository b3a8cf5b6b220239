#include <cstring>

#include "platform/data/fields.h"
#include "platform/data/timestamp.h"
#include "platform/rtl/convert.h"

namespace sv::db {

double TDateTimeField::AsDateTime() const {
    TTimeStamp ts;
    if (DataType() == ftDateTime) {
        double msecs = 0;
        if (!GetData(&msecs)) return 0;
        ts = MSecsToTimeStamp(msecs);
    } else {
        int32_t v = 0;
        if (!GetData(&v)) return 0;
        if (DataType() == ftDate) {
            ts.Date = v;
        } else {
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

TVariant TDateTimeField::Value() const {
    if (IsNull()) return TVariant::Null();
    return TVariant::DateTime(AsDateTime());
}

}  // namespace sv::db

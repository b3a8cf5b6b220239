#pragma once
// Text <-> number and date conversions that honour FormatSettings.
//
// Grammar (strict; no locale of the C library is consulted):
//   integer : blank* [+|-] digit+ blank*             (signed 32-bit range)
//   float   : blank* [+|-] digits [DecimalSeparator digits] [(e|E) [+|-] digit+] blank*
//             where digits may be empty on one side of the separator but not both;
//             no "inf", "nan", hexadecimal or thousand separators.
//             A finite text whose value exceeds the double range raises EOverflow.
//   date    : fields in the order of ShortDateFormat (d, m, y letters), separated
//             by DateSeparator; a two-digit year is taken in the current century
//             window (00-49 -> 2000s, 50-99 -> 1900s); a missing year means the
//             current year.
//   time    : h[:n[:s[.zzz]]] separated by TimeSeparator, optional blank and
//             TimeAMString/TimePMString (case-insensitive).
//   datetime: date, or time, or date blank+ time.
// A text that does not match raises EConvertError with the text quoted.
//
// A date-time value is a double: days since 30 December 1899, the time of day
// as the fraction.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/formatsettings.h"

namespace sv::rtl {

int32_t StrToInt(std::string_view s);
double StrToFloat(std::string_view s, const FormatSettings& fs = DefaultFormatSettings());
double StrToDate(std::string_view s, const FormatSettings& fs = DefaultFormatSettings());
double StrToTime(std::string_view s, const FormatSettings& fs = DefaultFormatSettings());
double StrToDateTime(std::string_view s, const FormatSettings& fs = DefaultFormatSettings());

std::string IntToStr(int64_t v);
// Shortest text that reads back to the same double (up to 15 significant
// digits, general format, DecimalSeparator).
std::string FloatToStr(double v, const FormatSettings& fs = DefaultFormatSettings());
// ShortDateFormat, then LongTimeFormat when the time of day is not zero.
std::string DateTimeToStr(double v, const FormatSettings& fs = DefaultFormatSettings());
std::string DateToStr(double v, const FormatSettings& fs = DefaultFormatSettings());
std::string TimeToStr(double v, const FormatSettings& fs = DefaultFormatSettings());

// Calendar helpers (proleptic Gregorian). Encode* raise EConvertError on an
// invalid date or time.
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(double dt, int& year, int& month, int& day);
void DecodeTime(double dt, int& hour, int& min, int& sec, int& msec);
bool IsLeapYear(int year);

}  // namespace sv::rtl

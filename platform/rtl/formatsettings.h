#pragma once
// Locale settings for number and date texts. The defaults are fixed (they do
// not follow the machine's locale) so files and tests read the same everywhere:
//   DecimalSeparator '.', ThousandSeparator ',', DateSeparator '/',
//   TimeSeparator ':', ShortDateFormat "m/d/yyyy", LongDateFormat
//   "dddd, mmmm d, yyyy", ShortTimeFormat "h:nn AMPM", LongTimeFormat
//   "h:nn:ss AMPM", TimeAMString "AM", TimePMString "PM", English day and
//   month names.
// Tests may change DefaultFormatSettings() and must restore it.
#include <array>
#include <string>

namespace sv::rtl {

struct FormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "m/d/yyyy";
    std::string LongDateFormat = "dddd, mmmm d, yyyy";
    std::string ShortTimeFormat = "h:nn AMPM";
    std::string LongTimeFormat = "h:nn:ss AMPM";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March", "April",
                                                "May", "June", "July", "August",
                                                "September", "October", "November", "December"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
};

FormatSettings& DefaultFormatSettings();

}  // namespace sv::rtl

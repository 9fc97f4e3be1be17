// Dates and times of the framework: TDateTime and its text forms.
//
// TDateTime counts days (and fractions of a day) from 1899-12-30. Fields hold
// dates as day numbers (0001-01-01 is day 1, 1899-12-30 day 693594) and times
// as milliseconds since midnight; the helpers below convert between the forms.
#pragma once

#include <cstdint>
#include <string>

namespace vdb {

using TDateTime = double;

inline constexpr int32_t kDateDelta = 693594;  // day number of 1899-12-30
inline constexpr int64_t kMSecsPerDay = 86400000;

bool DateIsValid(int Year, int Month, int Day);
// Day number of a calendar date. REQUIRES: DateIsValid(Year, Month, Day).
int32_t DateToDayNumber(int Year, int Month, int Day);
void DayNumberToDate(int32_t Days, int& Year, int& Month, int& Day);

TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
// Day number and milliseconds of a TDateTime, rounded to the millisecond.
void DateTimeToParts(TDateTime Value, int32_t& Days, int32_t& MSecs);
TDateTime PartsToDateTime(int32_t Days, int32_t MSecs);

// "YYYY-MM-DD", "HH:MM:SS" (".mmm" added when the milliseconds are not 0)
// and the two joined by a blank.
std::string DayNumberToText(int32_t Days);
std::string MSecsToText(int32_t MSecs);
std::string DateTimeToText(TDateTime Value);
// Readers of the same forms (the seconds and milliseconds may be left out);
// false when the text is not such a value.
bool TextToDayNumber(const std::string& Text, int32_t& Days);
bool TextToMSecs(const std::string& Text, int32_t& MSecs);
bool TextToDateTime(const std::string& Text, TDateTime& Value);

}  // namespace vdb

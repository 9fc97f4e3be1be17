// Dates and times of the framework: TDateTime and its text forms.
#include "framework/date_time.h"

#include <cmath>
#include <cstdio>

namespace vdb {

namespace {

// Century years need division by 400: 1900 is a common year, 2000 a leap year.
bool IsLeap(int Y) { return (Y % 4 == 0) && (Y % 100 != 0 || Y % 400 == 0); }

int DaysInMonth(int Y, int M) {
  static const int D[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // D[M - 1] is read unchecked, so callers must pass a month from 1 to 12.
  return (M == 2 && IsLeap(Y)) ? 29 : D[M - 1];
}

// Reads an unsigned decimal number of 1 to MaxDigits digits at S[P].
bool ReadNumber(const std::string& S, size_t& P, int MaxDigits, int& Value) {
  size_t Start = P;
  Value = 0;
  // A digit beyond MaxDigits stays unread, so the caller's separator or end test rejects it:
  // "12345-01-01" stops at the 5.
  while (P < S.size() && S[P] >= '0' && S[P] <= '9' && static_cast<int>(P - Start) < MaxDigits)
    Value = Value * 10 + (S[P++] - '0');
  return P > Start;
}

}  // namespace

bool DateIsValid(int Year, int Month, int Day) {
  // The month is tested before DaysInMonth, which indexes its table with it.
  return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= DaysInMonth(Year, Month);
}

int32_t DateToDayNumber(int Year, int Month, int Day) {
  int32_t Days = Day;
  for (int M = 1; M < Month; ++M) Days += DaysInMonth(Year, M);
  int32_t I = Year - 1;
  return I * 365 + I / 4 - I / 100 + I / 400 + Days;
}

void DayNumberToDate(int32_t Days, int& Year, int& Month, int& Day) {
  // Day numbers below 1 have no date; the zeros make DayNumberToText give "0000-00-00".
  if (Days <= 0) {
    Year = Month = Day = 0;
    return;
  }
  int32_t T = Days - 1;
  int Y = 1;
  Y += 400 * (T / 146097);
  T %= 146097;
  int32_t C = T / 36524;
  // The fourth century of a 400-year cycle is a day longer, so its last day divides to 4. For
  // 2000-12-31, T is 146096, and 146096 / 36524 = 4 must count as 3.
  if (C == 4) C = 3;
  Y += 100 * C;
  T -= C * 36524;
  Y += 4 * (T / 1461);
  T %= 1461;
  int32_t A = T / 365;
  // The last day of a leap year that closes a four-year group does the same: 1460 / 365 = 4.
  if (A == 4) A = 3;
  Y += A;
  T -= A * 365;
  int M = 1;
  while (T >= DaysInMonth(Y, M)) {
    T -= DaysInMonth(Y, M);
    ++M;
  }
  Year = Y;
  Month = M;
  Day = static_cast<int>(T) + 1;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  return static_cast<TDateTime>(DateToDayNumber(Year, Month, Day) - kDateDelta);
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  return (((Hour * 60.0 + Min) * 60.0 + Sec) * 1000.0 + MSec) / kMSecsPerDay;
}

void DateTimeToParts(TDateTime Value, int32_t& Days, int32_t& MSecs) {
  // The whole part is the day; the fraction, of either sign, the time of day.
  double Whole = std::trunc(Value);
  int64_t D = static_cast<int64_t>(Whole);
  int64_t Ms = std::llround(std::fabs(Value - Whole) * static_cast<double>(kMSecsPerDay));
  // Rounding can fill the day: a Value of 1.9999999999 gives 86400000 here and becomes the next
  // day at time 0.
  if (Ms >= kMSecsPerDay) {
    Ms -= kMSecsPerDay;
    D += Value < 0 ? -1 : 1;
  }
  Days = static_cast<int32_t>(D + kDateDelta);
  MSecs = static_cast<int32_t>(Ms);
}

TDateTime PartsToDateTime(int32_t Days, int32_t MSecs) {
  double D = static_cast<double>(Days - kDateDelta);
  double F = static_cast<double>(MSecs) / kMSecsPerDay;
  // Before day 0 the time is subtracted, as DateTimeToParts reads the fraction without its sign:
  // day -1 at 06:00 is -1.25.
  return D >= 0 ? D + F : D - F;
}

std::string DayNumberToText(int32_t Days) {
  int Y, M, D;
  DayNumberToDate(Days, Y, M, D);
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02d", Y, M, D);
  return Buf;
}

std::string MSecsToText(int32_t MSecs) {
  int H = MSecs / 3600000, Mi = MSecs / 60000 % 60, S = MSecs / 1000 % 60, Ms = MSecs % 1000;
  char Buf[32];
  if (Ms)
    std::snprintf(Buf, sizeof Buf, "%02d:%02d:%02d.%03d", H, Mi, S, Ms);
  else
    std::snprintf(Buf, sizeof Buf, "%02d:%02d:%02d", H, Mi, S);
  return Buf;
}

std::string DateTimeToText(TDateTime Value) {
  int32_t D, Ms;
  DateTimeToParts(Value, D, Ms);
  return DayNumberToText(D) + " " + MSecsToText(Ms);
}

bool TextToDayNumber(const std::string& Text, int32_t& Days) {
  size_t P = 0;
  int Y, M, D;
  if (!ReadNumber(Text, P, 4, Y) || P >= Text.size() || Text[P++] != '-') return false;
  if (!ReadNumber(Text, P, 2, M) || P >= Text.size() || Text[P++] != '-') return false;
  if (!ReadNumber(Text, P, 2, D) || P != Text.size()) return false;
  // "2023-02-29" stops here, before Days is touched.
  if (!DateIsValid(Y, M, D)) return false;
  Days = DateToDayNumber(Y, M, D);
  return true;
}

bool TextToMSecs(const std::string& Text, int32_t& MSecs) {
  size_t P = 0;
  int H, Mi, S = 0, Ms = 0;
  if (!ReadNumber(Text, P, 2, H) || P >= Text.size() || Text[P++] != ':') return false;
  if (!ReadNumber(Text, P, 2, Mi)) return false;
  if (P < Text.size()) {
    if (Text[P++] != ':' || !ReadNumber(Text, P, 2, S)) return false;
    if (P < Text.size()) {
      // Start marks the first digit after the point, so the loop below can count the digits read:
      // ".05" gives 5 from two digits, then 50.
      size_t Start = P + 1;
      if (Text[P++] != '.' || !ReadNumber(Text, P, 3, Ms) || P != Text.size()) return false;
      // ".5" is half a second, as in every clock text.
      for (size_t Digits = P - Start; Digits < 3; ++Digits) Ms *= 10;
    }
  }
  if (H > 23 || Mi > 59 || S > 59) return false;
  MSecs = ((H * 60 + Mi) * 60 + S) * 1000 + Ms;
  return true;
}

bool TextToDateTime(const std::string& Text, TDateTime& Value) {
  size_t Blank = Text.find(' ');
  int32_t D = kDateDelta, Ms = 0;
  // Text without a blank is a date at midnight; a bare time is refused.
  if (Blank == std::string::npos) {
    if (!TextToDayNumber(Text, D)) return false;
  } else if (!TextToDayNumber(Text.substr(0, Blank), D) || !TextToMSecs(Text.substr(Blank + 1), Ms)) {
    return false;
  }
  Value = PartsToDateTime(D, Ms);
  return true;
}

}  // namespace vdb

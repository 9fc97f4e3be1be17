// Day numbers of the engine's date values: 0001-01-01 is day 1, 1899-12-30 is
// day 693594, 2000-01-01 is day 730120 (proleptic Gregorian calendar).
#pragma once

#include <cstdint>

namespace vdb {

// Converts between calendar dates and day numbers by counting years from March, so that a leap day
// falls at the end of its year, and derives the weekday from the day number. The two conversions
// undo each other for real dates; neither checks its arguments.
inline constexpr std::int64_t kMillisecondsPerDay = 86400000;

inline std::int32_t DayNumberOf(int Year, int Month, int Day) {
  const int Y = Year - (Month <= 2);
  const int Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = unsigned(Y - Era * 400);
  const unsigned Doy = unsigned((153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1);
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  // The two offsets net to -305: 0001-01-01 has Doy and Doe 306, which gives day 1.
  return std::int32_t(std::int64_t(Era) * 146097 + std::int64_t(Doe) - 719468 + 719163);
}

inline void CivilOfDayNumber(std::int64_t DayNumber, int& Year, int& Month, int& Day) {
  std::int64_t Z = DayNumber - 719163 + 719468;
  const std::int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = unsigned(Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const std::int64_t Y = std::int64_t(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  Day = int(Doy - (153 * Mp + 2) / 5 + 1);
  Month = int(Mp < 10 ? Mp + 3 : Mp - 9);
  Year = int(Y + (Month <= 2));
}

// 1 Monday .. 7 Sunday. Day 1 (0001-01-01) was a Monday.
inline int IsoDayOfWeek(std::int64_t DayNumber) {
  std::int64_t R = (DayNumber - 1) % 7;
  // The remainder is negative before day 1: day 0 gives -1, then 6, so 7, a Sunday.
  if (R < 0) R += 7;
  return int(R) + 1;
}

}  // namespace vdb

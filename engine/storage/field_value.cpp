// Field values: a field's bytes in a record, text readers and writers, BCD, conversions.
// The layout and value encodings are documented in field_value.h.
#include "engine/storage/field_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/storage/field_types.h"
#include "engine/storage/table_header.h"
#include "platform/locale.h"

namespace vdb {

namespace {

using u8 = uint8_t;
using u128 = unsigned __int128;

std::string Quoted(const std::string& text, const char* rest) { return "'" + text + "'" + rest; }

// Strips blanks only, so a tab stays and makes the parsers reject the text. An empty or all-blank
// input gives an empty string, which those parsers then refuse.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  return platform::CompareStrings(0, platform::kCompareIgnoreCase, a, b) == 0;
}

// An optionally signed decimal integer, blanks around it allowed.
bool ParseInteger(const std::string& text, int64_t& value) {
  std::string s = Trim(text);
  const char* p = s.data();
  const char* end = p + s.size();
  // std::from_chars accepts a minus but no plus, so the plus is skipped by hand. The next test
  // then refuses "+-5", which from_chars would otherwise read as -5.
  if (p != end && *p == '+') ++p;
  if (p == end || (p != s.data() && *p == '-')) return false;
  auto [ptr, ec] = std::from_chars(p, end, value);
  // Both tests are needed: ec reports a missing number or int64 overflow, while ptr == end refuses
  // trailing characters, as in "12x".
  return ec == std::errc() && ptr == end;
}

// Reads one component of a date or time. The caller passes its finished message, so the error
// quotes the whole text and not just the bad component. The int32 check comes before the
// narrowing, as a larger number would otherwise turn into a different one.
int ReadPart(const std::string& text, const std::string& message) {
  int64_t v = 0;
  if (!ParseInteger(text, v) || v < INT32_MIN || v > INT32_MAX) throw EConvertError(message);
  return int(v);
}

// A decimal number: sign, digits with at most one point, optional exponent.
// Splits it into its digits and a power of ten.
bool ParseDecimal(const std::string& text, bool& negative, std::string& digits, int& exponent) {
  // Example: "-12.50e2" gives negative = true, digits "1250" and exponent -2 + 2 = 0. The value is
  // digits * 10^exponent, with the sign kept apart.
  std::string s = Trim(text);
  size_t i = 0;
  negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  digits.clear();
  exponent = 0;
  bool point = false, any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      digits += c;
      // Each digit after the point is appended like the others, so the power of ten drops by one
      // to make up for it.
      if (point) --exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Refuses texts without a digit in the mantissa, such as "", "-", "." or "e5". "5." and ".5"
  // pass.
  if (!any) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size()) return false;
    int e = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      // Stops accumulating once e reaches 100000, so a long exponent can't overflow the int. The
      // loop still runs on, because the remaining characters must be digits too.
      if (e < 100000) e = e * 10 + (s[i] - '0');
    }
    exponent += neg ? -e : e;
  }
  if (i != s.size()) return false;
  // ScaleDecimal judges size by the number of digits, so leading zeros must go. Zero in any
  // spelling becomes an empty string.
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "" : digits.substr(nz);
  return true;
}

// |value| * 10^shift as an integer rounded half away from zero, where the
// value is `digits` * 10^exponent. False when it exceeds `limit`.
bool ScaleDecimal(const std::string& digits, int exponent, int shift, unsigned __int128 limit, unsigned __int128& out) {
  // Example: 12.345678 with shift 4 arrives as "12345678" with exponent -6, so e = -2. Six digits
  // are kept, giving 123456, and the next digit, 7, rounds it up to 123457. The result is a
  // magnitude; callers apply the sign.
  int e = exponent + shift;
  out = 0;
  // Zero leaves before the size checks, so "0e999" is a valid zero and not an overflow.
  if (digits.empty()) return true;
  if (e >= 0) {
    // Any 38-digit number fits in 128 bits, but not every 39-digit one does. Testing the length
    // first keeps the multiplications below from wrapping past the limit check.
    if (int(digits.size()) + e > 38) return false;
    for (char c : digits) out = out * 10 + unsigned(c - '0');
    for (int k = 0; k < e; ++k) out *= 10;
    return out <= limit;
  }
  int keep = int(digits.size()) + e;  // digits before the cut
  if (keep > 38) return false;
  for (int k = 0; k < keep; ++k) out = out * 10 + unsigned(digits[size_t(k)] - '0');
  // The first dropped digit alone decides rounding half away from zero. With keep == 0 the value
  // may still round up to 1: 0.00005 at shift 4 has digits "5" and keep 0. With a negative keep
  // the value is below a tenth of a unit and stays 0.
  if (keep >= 0 && keep < int(digits.size()) && digits[size_t(keep)] >= '5') ++out;
  return out <= limit;
}

// Writes the low bytes of v, lowest first, whatever the byte order of the host. Negative numbers
// cast to unsigned keep their two's complement form at each width.
void PutLE(u8* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = u8(v >> (8 * i));
}
// The upper bytes of the result are zero, with no sign extension. Callers reading a signed value
// must cast to its exact width first, as in int32_t(GetLE(p, 4)).
uint64_t GetLE(const u8* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
// The bits go through a uint64_t and memcpy, so p needs no alignment and no aliasing rule is
// broken.
double GetDouble(const u8* p) {
  uint64_t u = GetLE(p, 8);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
void PutDouble(u8* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  PutLE(p, u, 8);
}

void SplitTimeStamp(double value, int32_t& day, int32_t& ms) {
  // A non-finite value is taken as 0, since it can't be converted to an integer.
  if (!std::isfinite(value)) value = 0;
  // floor, not truncation, keeps the milliseconds from going negative before day 0: -1 splits into
  // day -1 and 86399999 ms.
  double d = std::floor(value / double(kMsPerDay));
  // A day outside int32 resets both parts. value must become 0 along with d, or the subtraction
  // below would yield a huge millisecond count.
  if (d < double(INT32_MIN) || d > double(INT32_MAX)) d = 0, value = 0;
  day = int32_t(d);
  ms = int32_t(value - d * double(kMsPerDay));
}

}  // namespace

// ---------------------------------------------------------------------------
// Record images

void ReadFieldValue(const TFieldDescriptor& Field, const uint8_t* RecordBuffer, bool& IsNull, void* Destination) {
  // An AutoInc field has neither a flag nor a value at RecordOffset, so this must be known before
  // the flag byte is read.
  bool autoinc = IsAutoInc(Field.DataType, Field.SubType);
  IsNull = autoinc ? false : RecordBuffer[Field.RecordOffset] == kFieldIsNull;
  if (!Destination) return;
  auto* out = static_cast<u8*>(Destination);
  // Destination must have room for StorageSize bytes even where four are copied below; the rest
  // stays zero. The value bytes are copied for a null field too, so the caller has to look at
  // IsNull.
  std::memset(out, 0, Field.StorageSize);
  if (autoinc)
    std::memcpy(out, RecordBuffer + kAutoIncRecordOffset, 4);
  else if (Field.DataType == dtBlob)
    std::memcpy(out, RecordBuffer + Field.RecordOffset + 1, 4);
  else
    std::memcpy(out, RecordBuffer + Field.RecordOffset + 1, Field.StorageSize);
}

bool WriteFieldValue(const TFieldDescriptor& Field, uint8_t* RecordBuffer, bool BlobIsNull, bool Force,
                     const void* Value, uint32_t Locale) {
  if (Field.Derived && !Force) return false;
  bool autoinc = IsAutoInc(Field.DataType, Field.SubType);
  // For an AutoInc field these pointers address no bytes of that field. Its branches below return
  // without writing through them.
  u8* flag = RecordBuffer + Field.RecordOffset;
  u8* bytes = flag + 1;
  const auto* in = static_cast<const u8*>(Value);
  if (!in) {
    // Writing null to an AutoInc field leaves the row id as it is and still reports true, because
    // false is kept for derived fields.
    if (autoinc) return true;
    *flag = kFieldIsNull;
    // For a blob only FirstBlock is cleared; the Stamp behind it keeps its bytes.
    std::memset(bytes, 0, Field.DataType == dtBlob ? 4 : Field.StorageSize);
    return true;
  }
  if (autoinc) {
    std::memcpy(RecordBuffer + kAutoIncRecordOffset, in, 4);
    return true;
  }
  switch (Field.DataType) {
    case dtString: {
      // The last storage byte is reserved for the terminating zero. The text is cut to this room
      // first and trimmed afterwards, so blanks laid bare by the cut go too: "ab   c" with room 4
      // becomes "ab  " and then "ab".
      size_t room = Field.StorageSize > 0 ? size_t(Field.StorageSize - 1) : 0;
      size_t n = 0;
      while (n < room && in[n] != 0) ++n;
      while (n > 0 && in[n - 1] == ' ') --n;
      // Clearing the whole field supplies the terminator and removes the tail of a longer old
      // text. Value must not point into this field, as it would be wiped before the copy.
      std::memset(bytes, 0, Field.StorageSize);
      std::memcpy(bytes, in, n);
      if (Field.CharCase == ccLower)
        platform::MapLower(Locale, reinterpret_cast<char*>(bytes), n);
      else if (Field.CharCase == ccUpper)
        platform::MapUpper(Locale, reinterpret_cast<char*>(bytes), n);
      *flag = n > 0 ? kFieldHasValue : kFieldIsNull;
      return true;
    }
    case dtBlob: {
      // The sign of FirstBlock selects the rule: a positive number means a value, 0 means null,
      // and for a negative one the caller's BlobIsNull decides. BlobIsNull has no effect in the
      // first two cases.
      int32_t first = int32_t(GetLE(in, 4));
      *flag = first < 0 ? (BlobIsNull ? kFieldIsNull : kFieldHasValue) : (first != 0 ? kFieldHasValue : kFieldIsNull);
      std::memcpy(bytes, in, 4);
      return true;
    }
    case dtBoolean: {
      // Any non-zero input is stored as 1, so stored booleans have one form for true.
      uint16_t v = uint16_t(GetLE(in, 2));
      PutLE(bytes, v != 0 ? 1 : 0, 2);
      *flag = kFieldHasValue;
      return true;
    }
    // Value must supply StorageSize bytes here; they are copied without a check of their content.
    default:
      *flag = kFieldHasValue;
      std::memcpy(bytes, in, Field.StorageSize);
      return true;
  }
}

// ---------------------------------------------------------------------------
// Calendar

namespace {
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month indexes the table directly, so it must be 1 to 12. IsValidDate tests the month before
// it calls this.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}
// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of the year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to get the floor. That
  // keeps yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of the March-based year, from 0. The (153 * n + 2) / 5 term yields the days before month
  // n: March 1 gives 0, and February 29 gives 337 + 28 = 365.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year cycle has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + int64_t(doe) - 719468;
}
// Moves the 1970-based count to the stored one, where 0001-01-01 is day 1.
constexpr int64_t kDayOf19700101 = 719163;
}  // namespace

bool IsValidDate(int Year, int Month, int Day) {
  return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= DaysInMonth(Year, Month);
}

int32_t EncodeDayNumber(int Year, int Month, int Day) {
  // Example: 1899-12-30 lies 25569 days before 1970-01-01, so it becomes -25569 + 719163 = 693594,
  // equal to kDayOf18991230.
  return int32_t(DaysFromCivil(Year, unsigned(Month), unsigned(Day)) + kDayOf19700101);
}

// Inverse of EncodeDayNumber, without a range check: day 0 decodes to 0000-12-31, which
// IsValidDate would refuse. The steps mirror DaysFromCivil, so a change to one needs the matching
// change in the other.
void DecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day) {
  int64_t z = int64_t(DayNumber) - kDayOf19700101 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes out the leap days before dividing by 365; otherwise the last days of a cycle would count
  // as an extra year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Day = int(doy - (153 * mp + 2) / 5 + 1);
  Month = int(mp < 10 ? mp + 3 : mp - 9);
  // Returns January and February to the calendar year that DaysFromCivil moved them out of.
  Year = int(y + (Month <= 2));
}

// ---------------------------------------------------------------------------
// Text readers

int32_t ReadDateText(const std::string& Text) {
  std::string message = Quoted(Text, " is not a valid date");
  // A leading minus counts as the first separator and leaves an empty year, which ReadPart
  // refuses. The number of digits is free: "2009-3-7" reads the same as "2009-03-07", and a year
  // of "09" is year 9.
  size_t first = Text.find('-');
  if (first == std::string::npos) throw EConvertError(message);
  size_t second = Text.find('-', first + 1);
  if (second == std::string::npos) throw EConvertError(message);
  int y = ReadPart(Text.substr(0, first), message);
  int m = ReadPart(Text.substr(first + 1, second - first - 1), message);
  int d = ReadPart(Text.substr(second + 1), message);
  if (!IsValidDate(y, m, d)) throw EConvertError(message);
  return EncodeDayNumber(y, m, d);
}

int32_t ReadTimeText(const std::string& Text) {
  std::string message = Quoted(Text, " is not a valid time");
  // Upper case lets one search find the marker in any case. Erasing it may leave a blank, which
  // the Trim below removes.
  std::string s = platform::ToUpper(0, Text);
  bool twelve = false, pm = false;
  size_t at = s.find("AM");
  if (at != std::string::npos) {
    s.erase(at, 2);
    twelve = true;
  } else if ((at = s.find("PM")) != std::string::npos) {
    s.erase(at, 2);
    twelve = pm = true;
  }
  s = Trim(s);
  size_t colon = s.find(':');
  if (colon == std::string::npos) throw EConvertError(message);
  int hour = ReadPart(s.substr(0, colon), message);
  std::string rest = s.substr(colon + 1);
  int minute = 0, second = 0, ms = 0;
  size_t colon2 = rest.find(':');
  if (colon2 != std::string::npos) {
    minute = ReadPart(rest.substr(0, colon2), message);
    std::string secs = rest.substr(colon2 + 1);
    size_t dot = secs.find('.');
    if (dot != std::string::npos) {
      second = ReadPart(secs.substr(0, dot), message);
      // The digits after the point are a count of milliseconds, not a decimal fraction: ".5" is 5
      // ms and ".250" is 250 ms. TimeToText writes the count without padding, so the two must
      // change together.
      ms = ReadPart(secs.substr(dot + 1), message);
    } else {
      second = ReadPart(secs, message);
    }
  } else {
    minute = ReadPart(rest, message);
  }
  // 12 AM is hour 0 and 12 PM stays 12, while other PM hours move up by 12: "1:30 PM" becomes
  // 13:30.
  if (twelve) {
    if (hour == 12)
      hour = pm ? 12 : 0;
    else if (pm)
      hour += 12;
  }
  // Checked after the 12-hour shift, so "13:00 PM" turns into hour 25 and fails here. The largest
  // result is 86399999, one below kMsPerDay.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
    throw EConvertError(message);
  return ((hour * 60 + minute) * 60 + second) * 1000 + ms;
}

double ReadDateTimeText(const std::string& Text) {
  std::string message = Quoted(Text, " is not a valid date and time");
  // The part readers quote only their own piece. Catching and throwing again makes the error name
  // the whole text.
  try {
    // The first blank separates date and time; a later one may belong to the time, as in
    // "2009-03-07 9:05 PM".
    size_t blank = Text.find(' ');
    if (blank != std::string::npos) {
      int32_t day = ReadDateText(Text.substr(0, blank));
      int32_t ms = ReadTimeText(Text.substr(blank + 1));
      return double(day) * double(kMsPerDay) + ms;
    }
    // A time alone is placed on 1899-12-30: "06:00" gives 693594 * 86400000 + 21600000. A date
    // alone means its midnight.
    if (Text.find(':') != std::string::npos) return double(kDayOf18991230) * double(kMsPerDay) + ReadTimeText(Text);
    return double(ReadDateText(Text)) * double(kMsPerDay);
  } catch (const EConvertError&) {
    throw EConvertError(message);
  }
}

bool ReadBooleanText(const std::string& Text) {
  // The text is compared untrimmed, unlike the numeric readers, which drop surrounding blanks.
  if (SameIgnoringCase(Text, "TRUE")) return true;
  if (SameIgnoringCase(Text, "FALSE")) return false;
  throw EConvertError(Quoted(Text, " is not a valid boolean"));
}

double ReadFloatText(const std::string& Text) {
  bool negative;
  std::string digits;
  int exponent;
  // ParseDecimal serves purely as a syntax check here; its digits are not used. It keeps out "inf"
  // and "nan", which std::from_chars would accept.
  if (!ParseDecimal(Text, negative, digits, exponent))
    throw EConvertError(Quoted(Text, " is not a valid floating point value"));
  std::string s = Trim(Text);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ptr != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      !std::isfinite(value))
    throw EConvertError(Quoted(Text, " is not a valid floating point value"));
  return value;
}

int64_t ReadCurrencyText(const std::string& Text) {
  bool negative;
  std::string digits;
  int exponent;
  unsigned __int128 scaled = 0;
  // The negative range reaches one unit further than the positive one, hence limit + 1 for
  // negative texts.
  const unsigned __int128 limit = u128(INT64_MAX);
  if (!ParseDecimal(Text, negative, digits, exponent) ||
      !ScaleDecimal(digits, exponent, 4, negative ? limit + 1 : limit, scaled))
    throw EConvertError(Quoted(Text, " is not a valid currency value"));
  // The negation is done on the unsigned value, so a magnitude of 2^63 becomes INT64_MIN without
  // signed overflow. Example: "-1.00005" scales to 10000, rounds to 10001 and returns -10001.
  return negative ? int64_t(-scaled) : int64_t(scaled);
}

int64_t ReadIntegerText(const std::string& Text) {
  int64_t v = 0;
  if (!ParseInteger(Text, v)) throw EConvertError(Quoted(Text, " is not a valid integer value"));
  return v;
}

// ---------------------------------------------------------------------------
// Text writers

std::string DateToText(int32_t DayNumber) {
  int y, m, d;
  DecodeDayNumber(DayNumber, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeToText(int32_t Milliseconds) {
  // Example: 32730250 splits into ms 250 and 32730 seconds, which is 9 h, 5 min, 30 s.
  int ms = Milliseconds % 1000;
  int total = Milliseconds / 1000;
  int s = total % 60, m = (total / 60) % 60, h = total / 3600;
  char buf[48];
  if (s == 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
  else if (ms == 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%d", h, m, s, ms);
  return buf;
}

std::string TimeStampToText(double TimeStamp) {
  int32_t day, ms;
  // The split never fails: a non-finite or far too large value prints as day 0 at midnight.
  SplitTimeStamp(TimeStamp, day, ms);
  return DateToText(day) + " " + TimeToText(ms);
}

std::string BooleanToText(bool Value) { return Value ? "True" : "False"; }

std::string FloatToText(double Value) {
  // printf spellings of these values can differ between platforms, so they are fixed here.
  // ReadFloatText does not read them back.
  if (!std::isfinite(Value)) return std::isnan(Value) ? "NAN" : Value > 0 ? "INF" : "-INF";
  char buf[64];
  // Fifteen digits hide binary noise, so 0.1 + 0.2 prints as "0.3"; a double that needs 17 digits
  // doesn't survive a round trip through text.
  std::snprintf(buf, sizeof buf, "%.15G", Value);
  std::string s = buf;
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  // "1.5E-05" -> "1.5E-5", "1E+20" -> "1E20".
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  size_t nz = exp.find_first_not_of('0');
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mantissa + "E" + (neg ? "-" : "") + exp;
}

std::string CurrencyToText(int64_t Currency) {
  bool negative = Currency < 0;
  // Subtracting in unsigned arithmetic gives the right magnitude for INT64_MIN as well, whose
  // negation doesn't fit int64.
  uint64_t v = negative ? uint64_t(0) - uint64_t(Currency) : uint64_t(Currency);
  std::string out = std::to_string(v / 10000);
  uint64_t frac = v % 10000;
  if (frac != 0) {
    char buf[8];
    // Padding to four digits keeps the leading zeros of the fraction: 5 becomes "0005" and prints
    // as "0.0005". As frac is not 0, the loop that strips trailing zeros stops at a digit.
    std::snprintf(buf, sizeof buf, "%04u", unsigned(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return negative ? "-" + out : out;
}

// ---------------------------------------------------------------------------
// BCD

bool CurrencyToBCD(int64_t Currency, int Decimals, uint8_t* Bcd) {
  // Cleared before any check, so a failed call leaves precision 0, which BCDToCurrency reads as 0.
  std::memset(Bcd, 0, kBCDSize);
  if (Decimals < 0 || Decimals > 32) return false;
  bool negative = Currency < 0;
  // Widened before negating, because -INT64_MIN overflows int64.
  unsigned __int128 v = negative ? u128(-__int128(Currency)) : u128(Currency);
  if (Decimals <= 4) {
    // Drops the currency places beyond Decimals, rounding half away from zero. Example: 12.3456 is
    // 123456; with two decimals div = 100, q = 1234 and r = 56, so the result is 1235, or 12.35.
    unsigned __int128 div = 1;
    for (int k = Decimals; k < 4; ++k) div *= 10;
    unsigned __int128 q = v / div, r = v % div;
    if (r * 2 >= div && div > 1) ++q;
    v = q;
  } else {
    const u128 limit = u128(10000000000000000ULL) * u128(10000000000000000ULL);  // 10^32
    for (int k = 4; k < Decimals; ++k) {
      v *= 10;
      // Tested after each step, so v stays below 10^33 and can't wrap 128 bits.
      if (v >= limit) return false;
    }
  }
  // 32 digits, the last Decimals of them the fraction.
  u8 digits[32] = {};
  for (int k = 31; k >= 0; --k) {
    digits[k] = u8(v % 10);
    v /= 10;
  }
  if (v != 0) return false;
  Bcd[0] = 32;
  Bcd[1] = u8((negative && Currency != 0 ? 0x80 : 0) | (Decimals & 0x3F));
  // Packs two digits per byte, the earlier one in the high half: 12.35 with two decimals ends in
  // the bytes 0x12 0x35.
  for (int k = 0; k < 32; k += 2) Bcd[2 + k / 2] = u8((digits[k] << 4) | digits[k + 1]);
  return true;
}

bool BCDToCurrency(const uint8_t* Bcd, int64_t& Currency) {
  Currency = 0;
  int precision = Bcd[0];
  if (precision == 0) return true;
  // The 32 digit bytes hold at most 64 digits; a larger precision would read past the value.
  if (precision > 64) return false;
  int places = Bcd[1] & 0x3F;
  bool negative = (Bcd[1] & 0x80) != 0;
  if (places > precision) return false;
  std::string digits;
  for (int k = 0; k < precision; ++k) {
    // Digits are counted from the first byte, so an odd precision ends in a high nibble and the
    // low one is ignored.
    int nibble = (k % 2 == 0) ? (Bcd[2 + k / 2] >> 4) : (Bcd[2 + k / 2] & 0x0F);
    if (nibble > 9) return false;
    digits += char('0' + nibble);
  }
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "" : digits.substr(nz);
  unsigned __int128 scaled = 0;
  const unsigned __int128 limit = u128(INT64_MAX);
  // The places become a negative exponent, and those beyond the fourth are rounded. Example:
  // digits 1235 with two places give 123500.
  if (!ScaleDecimal(digits, -places, 4, negative ? limit + 1 : limit, scaled)) return false;
  Currency = negative ? int64_t(-scaled) : int64_t(scaled);
  return true;
}

// ---------------------------------------------------------------------------
// Checks and conversions

bool IsValidConstantText(const std::string& Text, uint8_t DataType) {
  if (Text.empty()) return true;
  try {
    switch (DataType) {
      case dtDate:
        // The keywords are accepted by name without being evaluated. The readers know nothing of
        // them, so this test must precede the call.
        if (SameIgnoringCase(Text, "CURRENT_DATE")) return true;
        ReadDateText(Text);
        return true;
      case dtTime:
        if (SameIgnoringCase(Text, "CURRENT_TIME")) return true;
        ReadTimeText(Text);
        return true;
      case dtTimeStamp:
        if (SameIgnoringCase(Text, "CURRENT_TIMESTAMP") || SameIgnoringCase(Text, "CURRENT_DATE") ||
            SameIgnoringCase(Text, "CURRENT_TIME"))
          return true;
        ReadDateTimeText(Text);
        return true;
      case dtBoolean: ReadBooleanText(Text); return true;
      case dtSmallInt: {
        int64_t v = ReadIntegerText(Text);
        return v >= -32768 && v <= 32767;
      }
      case dtWord: {
        int64_t v = ReadIntegerText(Text);
        return v >= 0 && v <= 65535;
      }
      case dtInteger: {
        int64_t v = ReadIntegerText(Text);
        return v >= INT32_MIN && v <= INT32_MAX;
      }
      case dtLargeInt: ReadIntegerText(Text); return true;
      case dtFloat: ReadFloatText(Text); return true;
      // Checked as a currency value, so a number outside the currency range is refused even if it
      // would fit 32 BCD digits.
      case dtBCD: ReadCurrencyText(Text); return true;
      default: return true;
    }
  } catch (const EConvertError&) {
    return false;
  }
}

namespace {

// Stops one byte short of the buffer's end, so a text lacking its terminator can't be read past
// it.
std::string BufferText(const u8* buffer) {
  size_t n = 0;
  while (n < size_t(kValueBufferSize) - 1 && buffer[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(buffer), n);
}

void PutText(u8* out, const std::string& text) {
  // A longer text is cut silently to leave room for the terminator.
  size_t n = std::min(text.size(), size_t(kValueBufferSize) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

int RawCount(int source_size, int target_size) {
  int n = std::min(source_size, target_size);
  // Caps the count at the buffer size and turns a negative size into 0, so the callers' cast to
  // size_t can't produce a huge length.
  return std::max(0, std::min(n, kValueBufferSize));
}

// Stores v into an integer target; false (nothing stored) when the target
// cannot hold it: keeping only the low bits would store another number.
bool PutInteger(u8* out, uint8_t target, int64_t v) {
  switch (target) {
    case dtSmallInt:
      if (v < INT16_MIN || v > INT16_MAX) return false;
      PutLE(out, uint64_t(v), 2);
      return true;
    case dtWord:
      if (v < 0 || v > UINT16_MAX) return false;
      PutLE(out, uint64_t(v), 2);
      return true;
    case dtInteger:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      PutLE(out, uint64_t(v), 4);
      return true;
    case dtLargeInt: PutLE(out, uint64_t(v), 8); return true;
    default: return false;
  }
}

bool IsIntegerType(uint8_t t) { return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt; }

bool CurrencyOfInteger(int64_t v, int64_t& currency) {
  // Tests against the divided limits before multiplying, as overflow of a signed product is
  // undefined.
  if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) return false;
  currency = v * 10000;
  return true;
}

// Converts with `in` as the source value; writes the target into the zeroed `out`.
bool Convert(uint8_t source, int source_size, const u8* in, int decimals, int target_size, uint8_t target, u8* out) {
  // Copies the bytes unconverted, up to the smaller size; the rest of the target stays zero. It
  // returns true so that a case can return it directly.
  auto raw = [&] {
    std::memcpy(out, in, size_t(RawCount(source_size, target_size)));
    return true;
  };
  switch (source) {
    case dtString: {
      // The readers called below throw on bad text. Nothing is caught here; ConvertValue turns the
      // exception into false.
      std::string text = BufferText(in);
      switch (target) {
        case dtDate: PutLE(out, uint32_t(ReadDateText(text)), 4); return true;
        case dtTime: PutLE(out, uint32_t(ReadTimeText(text)), 4); return true;
        case dtTimeStamp: PutDouble(out, ReadDateTimeText(text)); return true;
        case dtBoolean: PutLE(out, ReadBooleanText(text) ? 1 : 0, 2); return true;
        case dtSmallInt:
        case dtWord:
        case dtLargeInt: return PutInteger(out, target, ReadIntegerText(text));
        case dtInteger: {
          int64_t v = ReadIntegerText(text);
          if (v < INT32_MIN || v > INT32_MAX) throw EConvertError(Quoted(text, " is not a valid integer value"));
          return PutInteger(out, target, v);
        }
        case dtFloat: PutDouble(out, ReadFloatText(text)); return true;
        case dtBCD: return CurrencyToBCD(ReadCurrencyText(text), decimals, out);
        case dtBytes:
        case dtVarBytes: return raw();
        default: return false;
      }
    }
    case dtDate: {
      int32_t day = int32_t(GetLE(in, 4));
      if (target == dtString) return PutText(out, DateToText(day)), true;
      if (target == dtTimeStamp) return PutDouble(out, double(day) * double(kMsPerDay)), true;
      if (target == dtBytes || target == dtVarBytes) return raw();
      return false;
    }
    case dtBoolean: {
      bool v = GetLE(in, 2) != 0;
      if (target == dtString) return PutText(out, BooleanToText(v)), true;
      if (IsIntegerType(target)) return PutInteger(out, target, v ? 1 : 0);
      // 10000 is the number 1 as a currency value.
      if (target == dtBCD) return CurrencyToBCD(v ? 10000 : 0, decimals, out);
      if (target == dtBytes || target == dtVarBytes) return raw();
      return false;
    }
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt: {
      // Each type is read at its own width and cast to its own signedness before widening: the
      // bytes FF FF are -1 as dtSmallInt and 65535 as dtWord.
      int64_t v = source == dtSmallInt  ? int64_t(int16_t(GetLE(in, 2)))
                  : source == dtWord    ? int64_t(uint16_t(GetLE(in, 2)))
                  : source == dtInteger ? int64_t(int32_t(GetLE(in, 4)))
                                        : int64_t(GetLE(in, 8));
      if (target == dtString) return PutText(out, std::to_string(v)), true;
      if (target == dtBoolean) {
        if (source != dtSmallInt && source != dtWord) return false;
        PutLE(out, v != 0 ? 1 : 0, 2);
        return true;
      }
      if (IsIntegerType(target)) return PutInteger(out, target, v);
      if (target == dtFloat) return PutDouble(out, double(v)), true;
      if (target == dtBCD) {
        int64_t currency;
        return CurrencyOfInteger(v, currency) && CurrencyToBCD(currency, decimals, out);
      }
      if (target == dtBytes || target == dtVarBytes) return raw();
      return false;
    }
    case dtFloat: {
      double v = GetDouble(in);
      if (target == dtString) return PutText(out, FloatToText(v)), true;
      if (IsIntegerType(target)) {
        double t = std::trunc(v);
        // Must precede the cast, which is undefined for NaN or values out of range. The upper test
        // uses >= because 2^63 is exact as a double while INT64_MAX is not.
        if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0) return false;
        return PutInteger(out, target, int64_t(t));
      }
      if (target == dtBCD) {
        double c = std::round(v * 10000.0);
        if (!std::isfinite(c) || c >= 9223372036854775808.0 || c < -9223372036854775808.0) return false;
        return CurrencyToBCD(int64_t(c), decimals, out);
      }
      if (target == dtBytes || target == dtVarBytes) return raw();
      return false;
    }
    case dtBCD: {
      int64_t currency;
      // Comes before decoding, so the bytes can be copied even if they are not a valid BCD.
      if (target == dtBytes || target == dtVarBytes) return raw();
      if (!BCDToCurrency(in, currency)) return false;
      if (target == dtString) return PutText(out, CurrencyToText(currency)), true;
      if (target == dtFloat) return PutDouble(out, double(currency) / 10000.0), true;
      // Truncates toward zero: -1.9 is -19000 and gives -1.
      if (IsIntegerType(target)) return PutInteger(out, target, currency / 10000);
      return false;
    }
    case dtBytes:
    case dtVarBytes:
      if (target == dtBlob) return false;
      return raw();
    case dtTime: {
      int32_t ms = int32_t(GetLE(in, 4));
      if (target == dtString) return PutText(out, TimeToText(ms)), true;
      if (target == dtTimeStamp) return PutDouble(out, double(kDayOf18991230) * double(kMsPerDay) + ms), true;
      if (target == dtBytes || target == dtVarBytes) return raw();
      return false;
    }
    case dtTimeStamp: {
      double v = GetDouble(in);
      if (target == dtBytes || target == dtVarBytes) return raw();
      // Refuses what SplitTimeStamp would quietly turn into day 0. The raw copy above is not
      // subject to this test.
      if (!std::isfinite(v) || std::fabs(v) > 1e18) return false;
      int32_t day, ms;
      SplitTimeStamp(v, day, ms);
      if (target == dtString) return PutText(out, TimeStampToText(v)), true;
      if (target == dtDate) return PutLE(out, uint32_t(day), 4), true;
      if (target == dtTime) return PutLE(out, uint32_t(ms), 4), true;
      return false;
    }
    // Source types without a case of their own count as converted, with the whole buffer carried
    // over unchanged.
    default: std::memcpy(out, in, kValueBufferSize); return true;
  }
}

}  // namespace

bool DateTimeTextToValue(uint8_t* Buffer, uint8_t DataType) {
  if (DataType != dtDate && DataType != dtTime && DataType != dtTimeStamp) return true;
  // The text must be copied out before the next line clears the buffer it sits in.
  std::string text = BufferText(Buffer);
  std::memset(Buffer, 0, kValueBufferSize);
  try {
    if (DataType == dtDate)
      PutLE(Buffer, uint32_t(ReadDateText(text)), 4);
    else if (DataType == dtTime)
      PutLE(Buffer, uint32_t(ReadTimeText(text)), 4);
    else
      PutDouble(Buffer, ReadDateTimeText(text));
    return true;
  } catch (const EConvertError&) {
    // The buffer is still all zero here, since the readers throw before anything is stored. A
    // dtTime therefore already holds midnight and needs no branch.
    if (DataType == dtDate)
      PutLE(Buffer, uint32_t(kDayOf18991230), 4);
    else if (DataType == dtTimeStamp)
      PutDouble(Buffer, double(kDayOf18991230) * double(kMsPerDay));
    return false;
  }
}

bool ConvertValue(uint8_t SourceType, int SourceSize, uint8_t* Buffer, int TargetDecimals, int TargetSize,
                  uint8_t TargetType) {
  // A separate output is needed because Convert still reads the source from Buffer. It starts
  // zeroed, as Convert writes only the target's own bytes.
  u8 out[kValueBufferSize] = {};
  if (SourceType == TargetType) {
    // With equal types only these can change, by being cut to the target size. Other types keep
    // their buffer as it is, and TargetDecimals is not applied.
    if (SourceType == dtString || SourceType == dtBytes || SourceType == dtVarBytes) {
      int n = RawCount(SourceSize, TargetSize);
      std::memcpy(out, Buffer, size_t(n));
      if (SourceType == dtString) out[kValueBufferSize - 1] = 0;
      std::memcpy(Buffer, out, kValueBufferSize);
    }
    return true;
  }
  bool ok = false;
  try {
    ok = Convert(SourceType, SourceSize, Buffer, TargetDecimals, TargetSize, TargetType, out);
  } catch (const EConvertError&) {
    ok = false;
  }
  // Clears anything stored before the failure. The copy below then replaces the whole buffer, so
  // no bytes of the source value remain behind a shorter result.
  if (!ok) std::memset(out, 0, kValueBufferSize);
  std::memcpy(Buffer, out, kValueBufferSize);
  return ok;
}

}  // namespace vdb

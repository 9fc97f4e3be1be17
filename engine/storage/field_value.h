// clang-format off
// Field values in record images, their text forms, and conversions between types.
//
// A field's bytes in a record image (at the field's RecordOffset):
//
//   offset  width         meaning
//   0       1             null flag: 1 = a value is present, 0 = null
//   1       StorageSize   the value (little-endian), encoded by type:
//
//   type  bytes  encoding
//   1     n+1    characters, then a zero byte; never trailing blanks; "" is null
//   2     4      int32 day number (0001-01-01 = 1, 1899-12-30 = 693594)
//   3     8      int32 FirstBlock, int32 Stamp; null when FirstBlock is 0
//   4     2      int16 0 or 1
//   5     2      int16
//   6     4      int32
//   7     8      double (also currency, sub-type 21)
//   8     34     BCD: precision byte, sign/places byte (bit 7 = negative, bits
//                0-5 = decimal places), 32 bytes of digits, two per byte, high
//                nibble first, most significant first; precision 0 reads as 0
//   9     n      raw bytes
//   10    4      int32 milliseconds since midnight
//   11    8      double: day number * 86,400,000 + milliseconds since midnight
//   12    2      uint16
//   13    4      int32
//   14    10     opaque
//   15    n      raw bytes
//   18    8      int64
//
// The AutoInc field (type 6, sub-type 29) has no bytes of its own: its value is
// the record's 4-byte row id at offset 5, and it is never null.
//
// BCD values pass through a currency value in every computation: an int64
// holding the value * 10,000.
// clang-format on
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vdb {

struct TFieldDescriptor;

constexpr int32_t kDayOf18991230 = 693594;
constexpr int64_t kMsPerDay = 86400000;

// A text that does not read as a value of the wanted type. Not an engine
// error: callers turn it into their own error or a false result.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- record images

// IsNull and, when Destination is given, the field's value bytes (Destination
// is zero-filled to StorageSize first; a blob gives only its first 4 bytes).
void ReadFieldValue(const TFieldDescriptor& Field, const uint8_t* RecordBuffer, bool& IsNull, void* Destination);

// Stores Value (nullptr: null) into the record image. A derived field is
// written only with Force; returns false when nothing was written for that
// reason. Strings are cut, trimmed of trailing blanks and case-folded by
// CharCase with the table's locale id (language 0 maps as US English).
bool WriteFieldValue(const TFieldDescriptor& Field, uint8_t* RecordBuffer, bool BlobIsNull, bool Force,
                     const void* Value, uint32_t Locale);

// ---- calendar

bool IsValidDate(int Year, int Month, int Day);
// REQUIRES: IsValidDate(Year, Month, Day).
int32_t EncodeDayNumber(int Year, int Month, int Day);
void DecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day);

// ---- text readers (each throws EConvertError with its message)

int32_t ReadDateText(const std::string& Text);      // "'%s' is not a valid date"
int32_t ReadTimeText(const std::string& Text);      // "'%s' is not a valid time"
double ReadDateTimeText(const std::string& Text);   // "'%s' is not a valid date and time"
bool ReadBooleanText(const std::string& Text);      // "'%s' is not a valid boolean"
double ReadFloatText(const std::string& Text);      // "'%s' is not a valid floating point value"
int64_t ReadCurrencyText(const std::string& Text);  // value * 10,000, rounded
int64_t ReadIntegerText(const std::string& Text);   // "'%s' is not a valid integer value"

// ---- text writers

std::string DateToText(int32_t DayNumber);      // "2009-03-07"
std::string TimeToText(int32_t Milliseconds);   // "09:05", "09:05:30", "09:05:30.250"
std::string TimeStampToText(double TimeStamp);  // date, blank, time
std::string BooleanToText(bool Value);          // "True" / "False"
std::string FloatToText(double Value);          // up to 15 significant digits
std::string CurrencyToText(int64_t Currency);   // "12.5", "-0.0001"

// ---- BCD

// False when the value does not fit 32 digits with that many decimals.
bool CurrencyToBCD(int64_t Currency, int Decimals, uint8_t* Bcd);
// False when the bytes are not a valid BCD or the value exceeds the currency range.
bool BCDToCurrency(const uint8_t* Bcd, int64_t& Currency);

// ---- checks and conversions

// The check of default, minimum and maximum texts. Empty texts, and any text
// for types 1, 9, 15 and types without a text form, are valid.
bool IsValidConstantText(const std::string& Text, uint8_t DataType);

// Reads the NUL-terminated text in Buffer as a value of type 2, 10 or 11 and
// stores the value in place; on failure stores 1899-12-30 at midnight and
// returns false. Other types: true, buffer unchanged.
bool DateTimeTextToValue(uint8_t* Buffer, uint8_t DataType);

// Converts the value in the kValueBufferSize-byte Buffer in place from one
// type to another. False when the pair cannot convert or the value does not;
// the buffer then holds a zero value.
bool ConvertValue(uint8_t SourceType, int SourceSize, uint8_t* Buffer, int TargetDecimals, int TargetSize,
                  uint8_t TargetType);

}  // namespace vdb

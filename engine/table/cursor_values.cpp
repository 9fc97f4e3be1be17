// Field values from their text forms (cursor_values.h): default values and
// limits, the constraint comparison, and folding a filter constant into a
// column's type without changing its value.
#include "engine/table/cursor_values.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/field_types.h"
#include "engine/storage/field_value.h"
#include "platform/locale.h"

namespace vdb {

namespace {

// Matches the whole text in any letter case. Locale 0 is used instead of the LocaleId that callers
// of this file pass, so recognising a keyword does not depend on a table's locale.
bool IsWord(const std::string& Text, const char* Word) {
  return platform::CompareStrings(0, platform::kCompareIgnoreCase, Text, Word) == 0;
}

// Today's day number and the milliseconds since midnight, local time.
void Now(int32_t& Day, int32_t& Milliseconds) {
  auto Point = std::chrono::system_clock::now();
  std::time_t T = std::chrono::system_clock::to_time_t(Point);
  std::tm Local{};
  // localtime_r fills the caller's structure, whereas localtime shares one static buffer that
  // another thread could overwrite.
  localtime_r(&T, &Local);
  Day = EncodeDayNumber(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday);
  auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Point.time_since_epoch()).count() % 1000;
  // Ms is only the fraction within the current second; the rest comes from local clock fields.
  // 13:45:30.250 gives ((13 * 60 + 45) * 60 + 30) * 1000 + 250 = 49530250.
  Milliseconds = int32_t(((Local.tm_hour * 60 + Local.tm_min) * 60 + Local.tm_sec) * 1000 + Ms);
}

// The value of Text as field F's type into Value (kValueBufferSize bytes, the
// record encoding); throws EConvertError for a text that is no such value.
void ReadTextValue(const TFieldDescriptor& F, const std::string& Text, uint8_t* Value) {
  std::memset(Value, 0, kValueBufferSize);
  int32_t Day = 0, Ms = 0;
  switch (F.DataType) {
    case dtString: {
      // The cap leaves at least one zero byte from the memset above, so the string always ends
      // inside the buffer. A longer text is cut here, not refused.
      size_t N = std::min<size_t>(Text.size(), kValueBufferSize - 1);
      std::memcpy(Value, Text.data(), N);
      return;
    }
    case dtDate: {
      int32_t V;
      if (IsWord(Text, "CURRENT_DATE"))
        Now(V, Ms);
      else
        V = ReadDateText(Text);
      std::memcpy(Value, &V, 4);
      return;
    }
    case dtTime: {
      int32_t V;
      if (IsWord(Text, "CURRENT_TIME"))
        Now(Day, V);
      else
        V = ReadTimeText(Text);
      std::memcpy(Value, &V, 4);
      return;
    }
    case dtTimeStamp: {
      double V;
      if (IsWord(Text, "CURRENT_TIMESTAMP")) {
        Now(Day, Ms);
        // A timestamp is one double counting milliseconds, day part plus time part. The product is
        // formed in double because it outgrows 32 bits.
        V = double(Day) * double(kMsPerDay) + Ms;
      } else if (IsWord(Text, "CURRENT_DATE")) {
        Now(Day, Ms);
        V = double(Day) * double(kMsPerDay);
      } else if (IsWord(Text, "CURRENT_TIME")) {
        Now(Day, Ms);
        // A time without a date gets one fixed day, so timestamps made from times alone differ
        // only by their time of day.
        V = double(kDayOf18991230) * double(kMsPerDay) + Ms;
      } else {
        V = ReadDateTimeText(Text);
      }
      std::memcpy(Value, &V, 8);
      return;
    }
    case dtBoolean: {
      int16_t V = ReadBooleanText(Text) ? 1 : 0;
      std::memcpy(Value, &V, 2);
      return;
    }
    case dtSmallInt:
    case dtWord: {
      // One signed cast serves both types because only the 16 bits are stored. 40000 becomes
      // -25536 here, and NumberOf reads the same bits back as 40000 for dtWord.
      int16_t V = int16_t(ReadIntegerText(Text));
      std::memcpy(Value, &V, 2);
      return;
    }
    case dtInteger:
    case dtInteger13: {
      int32_t V = int32_t(ReadIntegerText(Text));
      std::memcpy(Value, &V, 4);
      return;
    }
    case dtLargeInt: {
      int64_t V = ReadIntegerText(Text);
      std::memcpy(Value, &V, 8);
      return;
    }
    case dtFloat: {
      double V = ReadFloatText(Text);
      std::memcpy(Value, &V, 8);
      return;
    }
    case dtBCD: {
      // A value that the BCD conversion rejects raises the same exception as unreadable text, so
      // callers have one failure to handle.
      if (!CurrencyToBCD(ReadCurrencyText(Text), F.StorageDecimals, Value)) throw EConvertError(Text);
      return;
    }
    default: throw EConvertError(Text);
  }
}

// A stored value as a number (types other than strings, bytes and blobs).
bool NumberOf(uint8_t Type, const uint8_t* V, long double& Out) {
  switch (Type) {
    case dtBoolean:
    case dtSmallInt: {
      int16_t X;
      std::memcpy(&X, V, 2);
      Out = X;
      return true;
    }
    case dtWord: {
      // Read unsigned, apart from dtSmallInt, or 65535 would come out as -1 and sort below zero.
      uint16_t X;
      std::memcpy(&X, V, 2);
      Out = X;
      return true;
    }
    case dtDate:
    case dtTime:
    case dtInteger:
    case dtInteger13: {
      int32_t X;
      std::memcpy(&X, V, 4);
      Out = X;
      return true;
    }
    case dtLargeInt: {
      int64_t X;
      std::memcpy(&X, V, 8);
      // A double has 53 bits of precision and would merge neighbouring large integers such as
      // 9007199254740992 and 9007199254740993; long double keeps them apart where it is wider.
      Out = X;
      return true;
    }
    case dtFloat:
    case dtTimeStamp: {
      double X;
      std::memcpy(&X, V, 8);
      Out = X;
      return true;
    }
    case dtBCD: {
      int64_t Cur = 0;
      if (!BCDToCurrency(V, Cur)) return false;
      // The currency form is an integer scaled by 10000: 125000 stands for 12.5.
      Out = (long double)Cur / 10000.0L;
      return true;
    }
    default: return false;
  }
}

}  // namespace

bool StoreTextValue(const TFieldDescriptor& F, const std::string& Text, uint8_t* Record, uint32_t LocaleId) {
  // The text is parsed into a separate buffer, so a failed conversion leaves Record as it was.
  std::vector<uint8_t> Value(kValueBufferSize);
  try {
    ReadTextValue(F, Text, Value.data());
  } catch (const EConvertError&) {
    return false;
  }
  return WriteFieldValue(F, Record, false, true, Value.data(), LocaleId);
}

int CompareWithText(const TFieldDescriptor& F, const uint8_t* Record, const std::string& Text, uint32_t LocaleId) {
  std::vector<uint8_t> Limit(kValueBufferSize), Value(kValueBufferSize);
  try {
    ReadTextValue(F, Text, Limit.data());
  } catch (const EConvertError&) {
    return 0;  // an unreadable limit restricts nothing (creation refuses such texts)
  }
  bool Null = false;
  ReadFieldValue(F, Record, Null, Value.data());
  if (F.DataType == dtString) {
    const char* A = reinterpret_cast<const char*>(Value.data());
    const char* B = reinterpret_cast<const char*>(Limit.data());
    // Both buffers hold zero-terminated text, and strnlen keeps the search for the end inside
    // them. Unlike IsWord, this passes the caller's locale and no ignore-case flag.
    return platform::CompareStrings(LocaleId, 0, std::string_view(A, strnlen(A, Value.size())),
                                    std::string_view(B, strnlen(B, Limit.size())));
  }
  long double X = 0, Y = 0;
  // Types without a numeric form also give 0, so a caller cannot tell "equal" from "not
  // comparable".
  if (!NumberOf(F.DataType, Value.data(), X) || !NumberOf(F.DataType, Limit.data(), Y)) return 0;
  return X < Y ? -1 : X > Y ? 1 : 0;
}

bool ConvertConstantExactly(TExpToken* Constant, uint8_t DataType, uint8_t SubType, int32_t Size, uint8_t Scale) {
  // Both sizes are checked against the buffer size because they later serve as copy lengths for
  // the fixed-size buffers below.
  if (!Constant || Constant->IsNull || Constant->ValueSize <= 0 || Constant->ValueSize > kValueBufferSize ||
      Size <= 0 || Size > kValueBufferSize)
    return false;
  std::vector<uint8_t> Original(kValueBufferSize, 0), Converted(kValueBufferSize, 0);
  std::memcpy(Original.data(), Constant->Data(), size_t(Constant->ValueSize));
  // ConvertValue works in place, so Original is kept apart for the comparison after the round
  // trip.
  Converted = Original;
  if (!ConvertValue(Constant->DataType, Constant->ValueSize, Converted.data(), Scale, Size, DataType)) return false;
  // The value must survive the way back unchanged: 2.5 does not fit an
  // integer, 2147483648 does not fit 32 bits.
  std::vector<uint8_t> Back = Converted;
  if (!ConvertValue(DataType, Size, Back.data(), Constant->Scale, Constant->ValueSize, Constant->DataType))
    return false;
  long double X = 0, Y = 0;
  if (NumberOf(Constant->DataType, Original.data(), X) && NumberOf(Constant->DataType, Back.data(), Y)) {
    // Numbers are compared by value, since equal numbers can differ in bytes, as 0.0 and -0.0 do.
    // NaN is refused because it equals nothing, itself included.
    if (X != Y || std::isnan(double(X))) return false;
  } else if (std::memcmp(Original.data(), Back.data(), size_t(Constant->ValueSize)) != 0) {
    return false;
  }
  // The constant is first altered here, after every check has passed, so each earlier return
  // leaves it intact. The size is set before the copy because the new type can be wider, such as a
  // 2-byte integer becoming an 8-byte float.
  Constant->SetValueSize(Size);
  std::memcpy(Constant->Data(), Converted.data(), size_t(Size));
  Constant->ValueSize = Size;
  Constant->DataType = DataType;
  Constant->SubType = SubType;
  Constant->Scale = Scale;
  return true;
}

}  // namespace vdb

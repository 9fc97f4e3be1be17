// Field objects: conversions between the native value and the As... forms.
#include "framework/field.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/db_error.h"
#include "framework/data_set.h"
#include "framework/framework_messages.h"
#include "framework/str_utils.h"

namespace vdb {

namespace {

// memcpy reads the value without asking for alignment of B. B must hold at least sizeof(T) bytes;
// NativeValue's eight spare bytes cover the types loaded here.
template <typename T>
T Load(const std::vector<uint8_t>& B) {
  T V;
  std::memcpy(&V, B.data(), sizeof V);
  return V;
}

template <typename T>
std::vector<uint8_t> Store(T V, int Size) {
  std::vector<uint8_t> B(Size > static_cast<int>(sizeof V) ? Size : sizeof V, 0);
  std::memcpy(B.data(), &V, sizeof V);
  return B;
}

std::string FloatText(double V) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.15g", V);
  return Buf;
}

std::string CurrencyText(int64_t V) {
  bool Neg = V < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude does not
  // fit in int64_t.
  uint64_t A = Neg ? 0 - static_cast<uint64_t>(V) : static_cast<uint64_t>(V);
  std::string S = std::to_string(A / 10000);
  uint64_t Frac = A % 10000;
  if (Frac) {
    char Buf[8];
    // Leading zeros matter: 10500 has Frac 500, which becomes "0500", then "05", giving "1.05".
    std::snprintf(Buf, sizeof Buf, "%04u", static_cast<unsigned>(Frac));
    std::string F = Buf;
    while (!F.empty() && F.back() == '0') F.pop_back();
    S += "." + F;
  }
  return Neg ? "-" + S : S;
}

bool ParseInt(const std::string& Text, int64_t& V) {
  std::string S = Trim(Text);
  if (S.empty()) return false;
  char* End = nullptr;
  // strtoll sets errno on overflow but does not reset it, so an old ERANGE would reject good text.
  errno = 0;
  long long R = std::strtoll(S.c_str(), &End, 10);
  // Stopping before the end means trailing text, so "12x" fails; V is left unchanged on failure.
  if (*End != '\0' || errno == ERANGE) return false;
  V = R;
  return true;
}

bool ParseFloat(const std::string& Text, double& V) {
  std::string S = Trim(Text);
  if (S.empty()) return false;
  char* End = nullptr;
  double R = std::strtod(S.c_str(), &End);
  // isfinite refuses overflowing numbers as well as "inf" and "nan", which strtod accepts.
  if (*End != '\0' || !std::isfinite(R)) return false;
  V = R;
  return true;
}

}  // namespace

// --- native sizes and BCD ---

int FieldDataSize(TFieldType T, int Size) {
  switch (T) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return Size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return 8;
    case ftBCD: return kBcdSize;
    case ftBytes:
    // For VarBytes, Size includes the two-byte length prefix, so nothing is added; AsString and
    // SetAsString use FSize - 2 for the data.
    case ftVarBytes: return Size;
    default: return IsBlobType(T) ? 8 : 0;
  }
}

const char* FieldTypeName(TFieldType T) {
  // Indexed by the numeric value of T, so the order must follow TFieldType and the array must
  // reach ftFMTBcd.
  static const char* Names[] = {
      "Unknown",    "String",    "Smallint",  "Integer",    "Word",      "Boolean",     "Float",   "Currency",
      "BCD",        "Date",      "Time",      "DateTime",   "Bytes",     "VarBytes",    "AutoInc", "Blob",
      "Memo",       "Graphic",   "FmtMemo",   "ParadoxOle", "DBaseOle",  "TypedBinary", "Cursor",  "FixedChar",
      "WideString", "Largeint",  "ADT",       "Array",      "Reference", "DataSet",     "OraBlob", "OraClob",
      "Variant",    "Interface", "IDispatch", "Guid",       "TimeStamp", "FMTBcd"};
  return T <= ftFMTBcd ? Names[T] : "Unknown";
}

// Byte 0 holds the digit count, byte 1 the sign in its top bit and the decimal places in its low
// six bits; the digits follow two to a byte, high half first. Value comes back in units of
// 1/10000, and false means a malformed or too large number.
bool DecodeBcd(const uint8_t* Bcd, int64_t& Value) {
  int Precision = Bcd[0];
  if (Precision == 0) {
    Value = 0;
    return true;
  }
  if (Precision > 64) return false;
  bool Neg = (Bcd[1] & 0x80) != 0;
  int Places = Bcd[1] & 0x3F;
  if (Places > Precision) return false;
  // Digits as an integer, scaled to four decimals.
  __int128 Acc = 0;
  int RoundDigit = 0;
  for (int I = 0; I < Precision; ++I) {
    int D = (I % 2 == 0) ? (Bcd[2 + I / 2] >> 4) : (Bcd[2 + I / 2] & 0x0F);
    if (D > 9) return false;
    // With Precision 7 and Places 5 the digits get 2, 1, 0, -1, -2, -3, -4. Place -3 is the fourth
    // decimal, the last one kept, and place -4 decides the rounding.
    int DigitPlace = Precision - I - Places;  // > 0 integer digits, <= 0 fraction digits
    if (DigitPlace <= -4) {
      if (DigitPlace == -4) RoundDigit = D;
      continue;
    }
    Acc = Acc * 10 + D;
    // Leaving early keeps Acc far below the 128-bit limit, even after the scaling by up to 10000
    // that follows.
    if (Acc > static_cast<__int128>(std::numeric_limits<int64_t>::max()) * 10) return false;
  }
  // 123.45 arrives as 12345 with two places and is scaled twice, to 1234500.
  for (int P = Places; P < 4; ++P) Acc *= 10;
  // The sign is applied later, so halves round away from zero for both signs.
  if (RoundDigit >= 5) Acc += 1;
  if (Acc > static_cast<__int128>(std::numeric_limits<int64_t>::max())) return false;
  Value = static_cast<int64_t>(Neg ? -Acc : Acc);
  return true;
}

// Writes Value, in units of 1/10000, as a 32-digit number with Places decimals, right-aligned
// behind leading zeros.
void EncodeBcd(int64_t Value, int Places, uint8_t* Bcd) {
  std::memset(Bcd, 0, kBcdSize);
  if (Places < 0) Places = 0;
  if (Places > 32) Places = 32;
  const int Precision = 32;
  bool Neg = Value < 0;
  uint64_t A = Neg ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // A counts units of 1/10000; fewer places round half away from zero.
  int Last = Precision - 1;  // digit position of the last decimal place
  if (Places < 4) {
    uint64_t Div = 1;
    for (int P = Places; P < 4; ++P) Div *= 10;
    // For 1.235 with two places, A is 12350 and Div 100: 123 remains, the rest of 50 reaches half,
    // and 124 is stored.
    A = A / Div + (A % Div >= Div / 2 ? 1 : 0);
  } else {
    Last -= Places - 4;  // the 1/10000 digit; the places after it stay 0
  }
  int Digits[Precision] = {0};
  for (int I = Last; I >= 0 && A > 0; --I) {
    Digits[I] = static_cast<int>(A % 10);
    A /= 10;
  }
  Bcd[0] = Precision;
  Bcd[1] = static_cast<uint8_t>((Neg && Value != 0 ? 0x80 : 0) | Places);
  // Even positions go to the high half of a byte, odd ones to the low half. The halves are
  // combined by OR, so the bytes must have been cleared by the memset above.
  for (int I = 0; I < Precision; ++I) Bcd[2 + I / 2] |= static_cast<uint8_t>(I % 2 == 0 ? Digits[I] << 4 : Digits[I]);
}

// Accepts an optional sign, digits and a point, but no exponent, so the value never passes through
// a double. Value is in units of 1/10000, and Places counts the decimals left after trailing zeros
// are cut: "1.50" gives 15000 and 1.
bool DecimalTextToCurrency(const std::string& Text, int64_t& Value, int& Places) {
  std::string S = Trim(Text);
  size_t I = 0;
  bool Neg = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) Neg = S[I++] == '-';
  std::string Int, Frac;
  for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) Int += S[I];
  if (I < S.size() && S[I] == '.')
    for (++I; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) Frac += S[I];
  // "5." and ".5" pass, while ".", a lone sign and "1e5" do not.
  if (I != S.size() || (Int.empty() && Frac.empty())) return false;
  while (!Frac.empty() && Frac.back() == '0') Frac.pop_back();
  Places = static_cast<int>(Frac.size());
  unsigned __int128 Acc = 0;
  // The negative range reaches one unit further, so the limit depends on the sign.
  const unsigned __int128 Limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (Neg ? 1 : 0);
  for (char C : Int) {
    Acc = Acc * 10 + static_cast<unsigned>(C - '0');
    if (Acc > Limit) return false;
  }
  // Four decimals are appended whatever the text has: "1.5" becomes 1, then 15, 150, 1500, 15000.
  for (size_t P = 0; P < 4; ++P) {
    Acc = Acc * 10 + (P < Frac.size() ? static_cast<unsigned>(Frac[P] - '0') : 0);
    if (Acc > Limit) return false;
  }
  // "0.00005" becomes 1 unit. The limit is tested again because this step can pass it.
  if (Frac.size() > 4 && Frac[4] >= '5') ++Acc;
  if (Acc > Limit) return false;
  // Unsigned negation lets a magnitude of 2^63 become the lowest int64_t without overflow.
  Value = Neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(Acc)) : static_cast<int64_t>(Acc);
  return true;
}

// --- TField ---

TField::TField(TDataSet* DataSet, const std::string& FieldName, TFieldType DataType, int Size, TFieldKind Kind)
    : FDataSet(DataSet), FFieldName(FieldName), FDataType(DataType), FSize(Size), FFieldKind(Kind) {}

bool TField::IsIndexField() const { return FDataSet->GetIsIndexField(const_cast<TField*>(this)); }

bool TField::GetData(void* Buffer) const { return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer); }

void TField::SetData(const void* Buffer) { FDataSet->SetFieldData(this, Buffer); }

// GetData's result tells whether there is a value; with a null buffer that is all it is asked for.
bool TField::IsNull() const { return !GetData(nullptr); }

std::vector<uint8_t> TField::NativeValue(bool& NotNull) const {
  // The eight spare bytes start at zero, so a string filling its whole size still ends in a zero
  // and a Load of up to eight bytes stays inside.
  std::vector<uint8_t> B(DataSize() + 8, 0);
  NotNull = GetData(B.data());
  return B;
}

// Callers reach this at the end of functions that must return a value and have no return after it,
// so it must not come back.
void TField::TypeMismatch() const { DatabaseErrorFmt(msg::kSFieldTypeMismatch, FFieldName); }

// Throws, and the setters count on that: their range tests stand directly before narrowing casts.
void TField::RangeError(const std::string& Value) const {
  throw EDatabaseError(FormatMessage(msg::kSFieldRangeError, Value.c_str(), FFieldName.c_str()));
}

void TField::Validate(const void*) {
  if (OnValidate) OnValidate(this);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

std::string TField::AsString() const {
  bool NotNull;
  std::vector<uint8_t> B = NativeValue(NotNull);
  // Null reads as empty text, as does an empty string; IsNull tells them apart.
  if (!NotNull) return std::string();
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return std::string(reinterpret_cast<const char*>(B.data()));
    case ftBoolean: return Load<int16_t>(B) ? "True" : "False";
    case ftDate: return DayNumberToText(Load<int32_t>(B));
    case ftTime: return MSecsToText(Load<int32_t>(B));
    // Goes through AsDateTime because the native value counts milliseconds, not days.
    case ftDateTime: return DateTimeToText(AsDateTime());
    case ftFloat:
    case ftCurrency: return FloatText(Load<double>(B));
    case ftBCD: {
      int64_t C;
      // Malformed digits read as empty text here, and as 0 in AsLargeInt and AsFloat.
      if (!DecodeBcd(B.data(), C)) return std::string();
      return CurrencyText(C);
    }
    case ftBytes: return std::string(reinterpret_cast<const char*>(B.data()), FSize);
    case ftVarBytes: {
      uint16_t Len = Load<uint16_t>(B);
      // The stored length is capped to the data part: with FSize 10, a length of 20 is cut to 8.
      if (Len > FSize - 2) Len = static_cast<uint16_t>(FSize > 2 ? FSize - 2 : 0);
      return std::string(reinterpret_cast<const char*>(B.data()) + 2, Len);
    }
    default: return std::to_string(AsLargeInt());
  }
}

void TField::SetAsString(const std::string& Value) {
  // The text and byte types come first because empty text is a value for them; for the other types
  // it clears the field below.
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: {
      std::vector<uint8_t> B(FSize + 1, 0);
      // Text is cut at its first zero byte or after FSize bytes, and the buffer's extra byte keeps
      // the terminator.
      size_t N = std::min<size_t>(std::strlen(Value.c_str()), FSize);
      std::memcpy(B.data(), Value.data(), N);
      SetData(B.data());
      return;
    }
    case ftBytes: {
      std::vector<uint8_t> B(FSize, 0);
      std::memcpy(B.data(), Value.data(), std::min<size_t>(Value.size(), FSize));
      SetData(B.data());
      return;
    }
    case ftVarBytes: {
      std::vector<uint8_t> B(FSize < 2 ? 2 : FSize, 0);
      uint16_t Len = static_cast<uint16_t>(std::min<size_t>(Value.size(), FSize > 2 ? FSize - 2 : 0));
      std::memcpy(B.data(), &Len, 2);
      std::memcpy(B.data() + 2, Value.data(), Len);
      SetData(B.data());
      return;
    }
    default: break;
  }
  if (Value.empty()) {
    Clear();
    return;
  }
  switch (FDataType) {
    case ftBoolean: {
      std::string U = UpperCase(Trim(Value));
      if (U == "TRUE" || U == "T" || U == "1")
        SetAsBoolean(true);
      else if (U == "FALSE" || U == "F" || U == "0")
        SetAsBoolean(false);
      else
        throw EDatabaseError(FormatMessage(msg::kSInvalidBoolValue, Value.c_str(), FFieldName.c_str()));
      return;
    }
    case ftDate: {
      int32_t D;
      if (!TextToDayNumber(Trim(Value), D))
        throw EDatabaseError(FormatMessage(msg::kSInvalidDateValue, Value.c_str(), FFieldName.c_str()));
      SetData(&D);
      return;
    }
    case ftTime: {
      int32_t Ms;
      if (!TextToMSecs(Trim(Value), Ms))
        throw EDatabaseError(FormatMessage(msg::kSInvalidDateValue, Value.c_str(), FFieldName.c_str()));
      SetData(&Ms);
      return;
    }
    case ftDateTime: {
      TDateTime V;
      if (!TextToDateTime(Trim(Value), V))
        throw EDatabaseError(FormatMessage(msg::kSInvalidDateValue, Value.c_str(), FFieldName.c_str()));
      SetAsDateTime(V);
      return;
    }
    case ftBCD: {
      // Plain decimal text is kept exactly; other number texts (an
      // exponent) are read as floats below.
      int64_t C;
      int Places;
      // C holds four decimals, and EncodeBcd then writes the field's FSize places. Text such as
      // "1.5e3" fails here and takes the float path, where SetAsFloat writes the BCD from 1500.
      if (DecimalTextToCurrency(Value, C, Places)) {
        uint8_t B[kBcdSize];
        EncodeBcd(C, FSize, B);
        SetData(B);
        return;
      }
      [[fallthrough]];
    }
    case ftFloat:
    case ftCurrency: {
      double V;
      if (!ParseFloat(Value, V))
        throw EDatabaseError(FormatMessage(msg::kSInvalidFloatValue, Value.c_str(), FFieldName.c_str()));
      SetAsFloat(V);
      return;
    }
    default: {
      int64_t V;
      if (!ParseInt(Value, V))
        throw EDatabaseError(FormatMessage(msg::kSInvalidIntegerValue, Value.c_str(), FFieldName.c_str()));
      SetAsLargeInt(V);
      return;
    }
  }
}

int32_t TField::AsInteger() const {
  int64_t V = AsLargeInt();
  if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max()) RangeError(std::to_string(V));
  return static_cast<int32_t>(V);
}

int64_t TField::AsLargeInt() const {
  bool NotNull;
  std::vector<uint8_t> B = NativeValue(NotNull);
  if (!NotNull) return 0;
  switch (FDataType) {
    case ftSmallint: return Load<int16_t>(B);
    case ftWord: return Load<uint16_t>(B);
    case ftBoolean: return Load<int16_t>(B) ? 1 : 0;
    case ftInteger:
    case ftAutoInc: return Load<int32_t>(B);
    case ftLargeint: return Load<int64_t>(B);
    case ftFloat:
    // llround takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    case ftCurrency: return static_cast<int64_t>(std::llround(Load<double>(B)));
    case ftBCD: {
      int64_t C;
      if (!DecodeBcd(B.data(), C)) return 0;
      // Division drops the decimals toward zero: 2.75 is held as 27500 and gives 2.
      return C / 10000;
    }
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      int64_t V;
      std::string S(reinterpret_cast<const char*>(B.data()));
      if (!ParseInt(S, V))
        throw EDatabaseError(FormatMessage(msg::kSInvalidIntegerValue, S.c_str(), FFieldName.c_str()));
      return V;
    }
    default: TypeMismatch();
  }
}

void TField::SetAsLargeInt(int64_t Value) {
  switch (FDataType) {
    case ftSmallint: {
      // Without this test 40000 would be stored as -25536.
      if (Value < -32768 || Value > 32767) RangeError(std::to_string(Value));
      int16_t V = static_cast<int16_t>(Value);
      SetData(&V);
      return;
    }
    case ftWord: {
      if (Value < 0 || Value > 65535) RangeError(std::to_string(Value));
      uint16_t V = static_cast<uint16_t>(Value);
      SetData(&V);
      return;
    }
    case ftBoolean: SetAsBoolean(Value != 0); return;
    case ftInteger:
    case ftAutoInc: {
      if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max())
        RangeError(std::to_string(Value));
      int32_t V = static_cast<int32_t>(Value);
      SetData(&V);
      return;
    }
    case ftLargeint: SetData(&Value); return;
    case ftFloat:
    case ftCurrency: SetAsFloat(static_cast<double>(Value)); return;
    case ftBCD: {
      // Exact: a double would round integers past 2^53.
      if (Value > std::numeric_limits<int64_t>::max() / 10000 || Value < std::numeric_limits<int64_t>::min() / 10000)
        RangeError(std::to_string(Value));
      uint8_t B[kBcdSize];
      // The product fits, as the test above limits Value to the int64_t range divided by 10000.
      EncodeBcd(Value * 10000, FSize, B);
      SetData(B);
      return;
    }
    case ftString:
    case ftFixedChar:
    case ftWideString: SetAsString(std::to_string(Value)); return;
    default: TypeMismatch();
  }
}

double TField::AsFloat() const {
  bool NotNull;
  std::vector<uint8_t> B = NativeValue(NotNull);
  if (!NotNull) return 0;
  switch (FDataType) {
    case ftFloat:
    case ftCurrency: return Load<double>(B);
    case ftBCD: {
      int64_t C;
      if (!DecodeBcd(B.data(), C)) return 0;
      return static_cast<double>(C) / 10000.0;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: return AsDateTime();
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      double V;
      std::string S(reinterpret_cast<const char*>(B.data()));
      if (!ParseFloat(S, V))
        throw EDatabaseError(FormatMessage(msg::kSInvalidFloatValue, S.c_str(), FFieldName.c_str()));
      return V;
    }
    default: return static_cast<double>(AsLargeInt());
  }
}

void TField::SetAsFloat(double Value) {
  switch (FDataType) {
    case ftFloat:
    case ftCurrency: SetData(&Value); return;
    case ftBCD: {
      double Scaled = std::round(Value * 10000.0);
      // 9.2e18 lies just under 2^63, so the cast to int64_t below cannot overflow; NaN and
      // infinities fail the first test.
      if (!std::isfinite(Scaled) || std::fabs(Scaled) >= 9.2e18) RangeError(FloatText(Value));
      uint8_t B[kBcdSize];
      EncodeBcd(static_cast<int64_t>(Scaled), FSize, B);
      SetData(B);
      return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: SetAsDateTime(Value); return;
    case ftString:
    case ftFixedChar:
    case ftWideString: SetAsString(FloatText(Value)); return;
    default:
      // The same bound protects llround. SetAsLargeInt then checks the type's own range and
      // rejects unsupported types.
      if (!std::isfinite(Value) || std::fabs(Value) >= 9.2e18) RangeError(FloatText(Value));
      SetAsLargeInt(static_cast<int64_t>(std::llround(Value)));
      return;
  }
}

bool TField::AsBoolean() const {
  bool NotNull;
  std::vector<uint8_t> B = NativeValue(NotNull);
  if (!NotNull) return false;
  switch (FDataType) {
    case ftBoolean: return Load<int16_t>(B) != 0;
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      // Text follows the words SetAsString accepts, in either case and with blanks around; other
      // text throws rather than counting as false.
      std::string U = UpperCase(Trim(std::string(reinterpret_cast<const char*>(B.data()))));
      if (U == "TRUE" || U == "T" || U == "1") return true;
      if (U == "FALSE" || U == "F" || U == "0") return false;
      throw EDatabaseError(FormatMessage(msg::kSInvalidBoolValue, U.c_str(), FFieldName.c_str()));
    }
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint:
    case ftAutoInc: return AsLargeInt() != 0;
    default: TypeMismatch();
  }
}

void TField::SetAsBoolean(bool Value) {
  switch (FDataType) {
    case ftBoolean: {
      // Booleans are stored as a 16-bit 1 or 0, though the readers take any nonzero value as true.
      int16_t V = Value ? 1 : 0;
      SetData(&V);
      return;
    }
    case ftString:
    case ftFixedChar:
    case ftWideString: SetAsString(Value ? "True" : "False"); return;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint: SetAsLargeInt(Value ? 1 : 0); return;
    default: TypeMismatch();
  }
}

TDateTime TField::AsDateTime() const {
  bool NotNull;
  std::vector<uint8_t> B = NativeValue(NotNull);
  if (!NotNull) return 0;
  switch (FDataType) {
    case ftDate: return PartsToDateTime(Load<int32_t>(B), 0);
    // Gives day 0 plus a fraction: 21600000 ms is 0.25.
    case ftTime: return static_cast<double>(Load<int32_t>(B)) / kMSecsPerDay;
    case ftDateTime: {
      // The native form is one count of milliseconds, day number times 86400000 plus the time of
      // day. Rounding to an integer first lets / and % split it exactly.
      double Ms = Load<double>(B);
      int64_t Total = static_cast<int64_t>(std::llround(Ms));
      return PartsToDateTime(static_cast<int32_t>(Total / kMSecsPerDay), static_cast<int32_t>(Total % kMSecsPerDay));
    }
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      TDateTime V;
      std::string S(reinterpret_cast<const char*>(B.data()));
      if (!TextToDateTime(Trim(S), V))
        throw EDatabaseError(FormatMessage(msg::kSInvalidDateValue, S.c_str(), FFieldName.c_str()));
      return V;
    }
    default: TypeMismatch();
  }
}

void TField::SetAsDateTime(TDateTime Value) {
  int32_t Days, Ms;
  // The value is split once; date fields keep the day, time fields the milliseconds, and the other
  // half is dropped.
  DateTimeToParts(Value, Days, Ms);
  switch (FDataType) {
    case ftDate: SetData(&Days); return;
    case ftTime: SetData(&Ms); return;
    case ftDateTime: {
      // Day numbers below 1 lie before 0001-01-01, and a negative total would give a negative time
      // of day when split on reading.
      if (Days < 1) RangeError(FloatText(Value));
      // For 1.5, Days is 693595 and Ms 43200000; AsDateTime takes the sum apart into the same pair
      // and returns 1.5.
      double V = static_cast<double>(Days) * kMSecsPerDay + Ms;
      SetData(&V);
      return;
    }
    case ftString:
    case ftFixedChar:
    case ftWideString: SetAsString(DateTimeToText(Value)); return;
    default: TypeMismatch();
  }
}

Variant TField::AsVariant() const {
  // Tested first because the getters below turn null into 0, false or empty text.
  if (IsNull()) return Variant();
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return Variant(AsString());
    case ftBoolean: return Variant(AsBoolean());
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: return Variant(AsLargeInt());
    case ftFloat:
    case ftCurrency:
    case ftBCD: return Variant(AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime: return Variant::FromDateTime(AsDateTime());
    case ftBytes:
    case ftVarBytes: return Variant::FromBytes(AsString());
    default: return Variant(AsString());
  }
}

void TField::SetAsVariant(const Variant& Value) {
  switch (Value.GetKind()) {
    case Variant::vkNull: Clear(); return;
    case Variant::vkBoolean: SetAsBoolean(Value.AsBoolean()); return;
    case Variant::vkInteger: SetAsLargeInt(Value.AsInteger()); return;
    case Variant::vkFloat: SetAsFloat(Value.AsFloat()); return;
    case Variant::vkDateTime: SetAsDateTime(Value.AsDateTime()); return;
    // Kinds without a case of their own go in as text, where SetAsString parses them for the
    // field's type.
    default: SetAsString(Value.AsString()); return;
  }
}

Variant TField::OldValue() const { return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField*>(this)); }

void TField::SetOldValue(const Variant& Value) { FDataSet->SetStateFieldValue(dsOldValue, this, Value); }

void TField::SetNewValue(const Variant& Value) { FDataSet->SetStateFieldValue(dsNewValue, this, Value); }

// --- TBlobField ---

TBlobField::TBlobField(TDataSet* DataSet, const std::string& FieldName, TFieldType DataType, int Size, TFieldKind Kind)
    : TField(DataSet, FieldName, DataType, Size, Kind) {}

bool TBlobField::IsNull() const { return TField::IsNull(); }

void TBlobField::Clear() {
  // Clearing is done by opening a write stream and closing it with nothing written, not through
  // SetData.
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(this, bmWrite);
  S.reset();
}

std::string TBlobField::AsString() const {
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  int64_t Len = S->Seek(0, soEnd);
  std::string Out(static_cast<size_t>(Len > 0 ? Len : 0), '\0');
  // Finding the length moved the position to the end, so the stream must be rewound before Read.
  S->Seek(0, soBeginning);
  // Read may return fewer bytes than Len, and the result is cut to what arrived.
  if (Len > 0) Out.resize(static_cast<size_t>(S->Read(Out.data(), Len)));
  return Out;
}

void TBlobField::SetAsString(const std::string& Value) {
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(this, bmWrite);
  // Empty text takes the same steps as Clear: the stream is opened and nothing is written.
  if (!Value.empty()) S->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

Variant TBlobField::AsVariant() const {
  if (IsNull()) return Variant();
  // The two memo types come out as text, the other blob types as bytes.
  return DataType() == ftMemo || DataType() == ftFmtMemo ? Variant(AsString()) : Variant::FromBytes(AsString());
}

void TBlobField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull())
    Clear();
  else
    SetAsString(Value.AsString());
}

int64_t TBlobField::BlobSize() const {
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return S->Seek(0, soEnd);
}

void TBlobField::LoadFromStream(TStream& Stream) {
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(this, bmWrite);
  S->CopyFrom(Stream, 0);
}

void TBlobField::SaveToStream(TStream& Stream) const {
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  // The whole blob is held in memory before the target is written. An empty blob leads to a write
  // of zero bytes.
  std::string All = S->ReadAll();
  Stream.WriteBuffer(All.data(), static_cast<int64_t>(All.size()));
}

void TBlobField::LoadFromFile(const std::string& FileName) {
  // The file is opened before the blob's write stream, so an open that throws leaves the blob
  // untouched.
  TFileStream F(FileName, fmOpenRead);
  LoadFromStream(F);
}

void TBlobField::SaveToFile(const std::string& FileName) const {
  TFileStream F(FileName, fmCreate);
  SaveToStream(F);
}

}  // namespace vdb

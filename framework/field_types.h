// Field types of the dataset framework and the native form of their values.
//
// Native value form of a field (what GetFieldData and SetFieldData move):
//   ftString, ftFixedChar   Size + 1 bytes: the characters, then a zero byte
//   ftSmallint              int16          ftWord     uint16
//   ftInteger, ftAutoInc    int32          ftLargeint int64
//   ftBoolean               int16, 0 or 1
//   ftFloat, ftCurrency     IEEE double
//   ftBCD                   34 bytes: precision byte, sign (top bit) and
//                           decimal places (low six bits), 32 bytes of packed
//                           digits, most significant first, high nibble first
//   ftDate                  int32 day number, 0001-01-01 is day 1
//   ftTime                  int32 milliseconds since midnight
//   ftDateTime              double: day number * 86400000 + milliseconds
//   ftBytes                 Size raw bytes
//   ftVarBytes              Size bytes: a 16-bit length, then the data
//   blob types              4 bytes: the dataset's blob reference
#pragma once

#include <cstdint>
#include <string>

namespace vdb {

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

inline bool IsBlobType(TFieldType T) { return (T >= ftBlob && T <= ftTypedBinary) || T == ftOraBlob || T == ftOraClob; }

inline bool IsStringType(TFieldType T) { return T == ftString || T == ftFixedChar || T == ftWideString || T == ftGuid; }

// Size in bytes of a field's native value; Size is the declared size.
int FieldDataSize(TFieldType T, int Size);

// Name of a field type as written in messages and tools ("String", "Integer"...).
const char* FieldTypeName(TFieldType T);

// Packed decimal of the ftBCD native form.
inline constexpr int kBcdSize = 34;
// Value * 10000 (four decimal places), rounded; false when it does not fit.
bool DecodeBcd(const uint8_t* Bcd, int64_t& Value);
// Writes Value / 10000 with Places decimals (0 to 32) and precision 32;
// extra decimals are rounded off.
void EncodeBcd(int64_t Value, int Places, uint8_t* Bcd);
// Plain decimal text ("-12.50": a sign, digits, at most one point, no
// exponent) as Value * 10000, read digit by digit so that no binary fraction
// comes between. Places: the decimals the text carries after its trailing
// zeros are dropped; more than four are rounded off (half away from zero).
// False when the text is not plain decimal text or the value does not fit.
bool DecimalTextToCurrency(const std::string& Text, int64_t& Value, int& Places);

}  // namespace vdb

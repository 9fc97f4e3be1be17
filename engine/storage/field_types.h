// clang-format off
// The engine's field types: DataType and SubType codes and their storage widths.
//
//   DataType  SubType                         value bytes       meaning
//   1         0 (31 fixed, 32 wide)           DeclaredSize + 1  string, NUL-terminated
//   2         0                               4                 date (day number)
//   3         0,22,23,24,25,26,27,28          8                 blob (first block, stamp)
//   4         0                               2                 boolean
//   5         0                               2                 signed 16-bit integer
//   6         0 (29 AutoInc)                  4                 signed 32-bit integer
//   7         0 (21 currency)                 8                 double
//   8         0                               34                BCD
//   9         0                               DeclaredSize      fixed bytes
//   10        0                               4                 time (ms since midnight)
//   11        0                               8                 date and time
//   12        0                               2                 unsigned 16-bit integer
//   13        0                               4                 32-bit integer (second code)
//   14        0                               10                reserved, opaque
//   15        0                               DeclaredSize      variable bytes
//   18        0                               8                 signed 64-bit integer
//   16, 17, 19-23                             0                 no behaviour
// clang-format on
#pragma once

#include <cstdint>

namespace vdb {

enum : uint8_t {
  dtUnknown = 0,
  dtString = 1,
  dtDate = 2,
  dtBlob = 3,
  dtBoolean = 4,
  dtSmallInt = 5,
  dtInteger = 6,
  dtFloat = 7,
  dtBCD = 8,
  dtBytes = 9,
  dtTime = 10,
  dtTimeStamp = 11,
  dtWord = 12,
  dtInteger13 = 13,
  dtReserved14 = 14,
  dtVarBytes = 15,
  // Codes the dataset layer maps to field classes of its own; no value bytes.
  dtCursor = 17,
  dtLargeInt = 18,
  dtLargeInt19 = 19,
  dtADT = 20,
  dtArray = 21,
  dtReference = 22,
  dtDataSet = 23,
};

// The highest type code a descriptor may hold.
constexpr uint8_t kLastDataType = dtDataSet;

enum : uint8_t {
  stNone = 0,
  stCurrency = 21,       // type 7
  stMemo = 22,           // type 3
  stBinary = 23,         // type 3
  stFormattedMemo = 24,  // type 3
  stBinary25 = 25,       // type 3
  stGraphic = 26,        // type 3
  stBinary27 = 27,       // type 3
  stTypedBinary = 28,    // type 3
  stAutoInc = 29,        // type 6
  stFixedString = 31,    // type 1
  stWideString = 32,     // type 1
};

// Size of a BCD value in a record.
constexpr int kBCDSize = 34;
// Size of the value work buffer of conversions and text forms.
constexpr int kValueBufferSize = 251;
// Longest declared size of types 1, 9 and 15.
constexpr int kMaxDeclaredSize = 250;

// Types whose size is declared with the field.
constexpr bool HasDeclaredSize(uint8_t data_type) {
  return data_type == dtString || data_type == dtBytes || data_type == dtVarBytes;
}

constexpr bool IsAutoInc(uint8_t data_type, uint8_t sub_type) {
  return data_type == dtInteger && sub_type == stAutoInc;
}

// Bytes of the value of a field in a record image (StorageSize).
constexpr int StorageSizeOf(uint8_t data_type, uint8_t declared_size) {
  switch (data_type) {
    case dtString: return declared_size + 1;
    case dtDate: return 4;
    case dtBlob: return 8;
    case dtBoolean: return 2;
    case dtSmallInt: return 2;
    case dtInteger: return 4;
    case dtFloat: return 8;
    case dtBCD: return kBCDSize;
    case dtBytes: return declared_size;
    case dtTime: return 4;
    case dtTimeStamp: return 8;
    case dtWord: return 2;
    case dtInteger13: return 4;
    case dtReserved14: return 10;
    case dtVarBytes: return declared_size;
    case dtLargeInt: return 8;
    default: return 0;
  }
}

}  // namespace vdb

// Index keys: the selected-slot state of a cursor, how a key is built from a record image, how two keys
// compare, and the low and high ends of key ranges.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/index/index_page.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_header.h"

namespace vdb {

constexpr int32_t kMaxKeyBytes = 522;    // key fields of slots 0 to 30, flag bytes included
constexpr int32_t kKeyBufferSize = 526;  // room for any key, row-id suffix included
constexpr int32_t kMaxKeyFields = 16;
constexpr int32_t kTextKeyLength = 68;
constexpr int32_t kSlotKeyLength = 5;
constexpr uint8_t kNoIndexSlot = 255;

// What a key needs of a field descriptor.
struct TKeyField {
  uint16_t FieldNumber = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t StorageSize = 0;
  uint16_t RecordOffset = 0;  // the null flag; the AutoInc field's value is the row id at offset 5
  bool IsAutoInc() const { return vdb::IsAutoInc(DataType, SubType); }
};

// Bytes a field takes in a key after its flag byte: 8 for BCD, else the storage size.
inline int32_t FieldKeySize(const TKeyField& f) { return f.DataType == dtBCD ? 8 : f.StorageSize; }

// Writes V as an N-byte key integer: big-endian with the top bit of the first byte inverted.
inline void PutKeyInt(uint8_t* p, int64_t v, int n) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = n - 1; i >= 0; --i, u >>= 8) p[i] = static_cast<uint8_t>(u);
  p[0] ^= 0x80;
}
inline int32_t GetKeyInt32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t(p[0] ^ 0x80) << 24) | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// -1, 0 or 1: A against B as unsigned bytes, eight (then four) at a time.
inline int ByteOrderCompare(const uint8_t* A, const uint8_t* B, int32_t Length) {
  int32_t i = 0;
  for (; i + 8 <= Length; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, A + i, 8);
    std::memcpy(&b, B + i, 8);
    if (a != b) return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1;
  }
  if (i + 4 <= Length) {
    uint32_t a, b;
    std::memcpy(&a, A + i, 4);
    std::memcpy(&b, B + i, 4);
    if (a != b) return __builtin_bswap32(a) < __builtin_bswap32(b) ? -1 : 1;
    i += 4;
  }
  for (; i < Length; ++i)
    if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
  return 0;
}

// TIndexKeyDef: the selected slot of a cursor (its descriptor flags and key fields) and the table's locale.
// Slot 255 means record-number order and carries no key. Plain value: a cursor keeps one and copies freely.
class TIndexKeyDef {
 public:
  // Members in order of width, without holes (a cursor keeps a layout per slot it uses).
  std::string IndexName;
  uint8_t Slot = kNoIndexSlot;
  uint16_t KeyLength = 0;
  uint8_t IndexFieldCount = 0;
  bool Descending = false;
  uint8_t FieldDescending[kMaxKeyFields] = {};
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = kCompressNone;
  bool NoKeyCounts = false;
  uint8_t LowestChar = 0;
  uint8_t HighestChar = 255;
  uint32_t LocaleId = 0;  // sort * 65536 + language
  TKeyField Fields[kMaxKeyFields];

  bool ByteOrder() const { return (LocaleId & 0xFFFF) == 0 || Slot == kSlotIndexSlot; }

  // The key of slots 0 to 30 for the fields of Record and the row id of RowIdSource.
  // REQUIRES: Key has room for KeyLength bytes.
  void BuildKey(const uint8_t* Record, uint8_t* Key, const uint8_t* RowIdSource) const;
  // -1, 0 or 1: A against B over Length bytes in this slot's order.
  int CompareKeys(const uint8_t* A, const uint8_t* B, int32_t Length) const {
    if (ByteOrder()) {  // the text slot too: its three parts compare bytewise in order
      const int c = ByteOrderCompare(A, B, Length);
      return Descending ? -c : c;
    }
    return CompareSlow(A, B, Length);
  }
  int CompareKeys(const uint8_t* A, const uint8_t* B) const { return CompareKeys(A, B, KeyLength); }
  void FillLowKey(uint8_t* Key) const;
  void FillHighKey(uint8_t* Key) const;
  void PadKeyLow(uint8_t* Key, int32_t Kept) const { Pad(Key, Kept, false); }
  void PadKeyHigh(uint8_t* Key, int32_t Kept) const { Pad(Key, Kept, true); }

 private:
  int CompareSlow(const uint8_t* A, const uint8_t* B, int32_t Length) const;
  void Pad(uint8_t* Key, int32_t Kept, bool High) const;
};

// The slot-31 key of a record image: its Deleted byte and its row id as a key integer.
inline void BuildSlotKey(const uint8_t* Record, uint8_t* Key) {
  Key[0] = Record[kRecordDeletedOffset];
  PutKeyInt(Key + 1, GetLE32(Record + kAutoIncRecordOffset), 4);
}

// The currency value (x 10000) of a stored BCD value; a precision byte of 0 reads as 0.
int64_t BcdToCurrency(const uint8_t* Bcd);

}  // namespace vdb

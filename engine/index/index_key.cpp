// Builds and compares index keys.
//
// Key of slots 0 to 30, per key field in the slot's order, then the row id unless the slot is unique:
//
//   Width             Content
//   1                 1 when the field has a value, 0 when null (the AutoInc field always has one)
//   FieldKeySize      the value encoded so that byte order is value order (below)
//   4 (non-unique)    the record's row id as a key integer
//
// Field encodings ("key integer" = big-endian, top bit of the first byte inverted):
//   string            the characters (upper-cased in case-insensitive slots), terminating 0, rest 0
//   date, int, time   4-byte key integer           16-bit int         2-byte key integer
//   boolean, word     2 bytes big-endian            64-bit int         8-byte key integer
//   double, stamp     IEEE bits big-endian; top bit set when not negative, all bytes inverted when negative
//   BCD               the currency value (x 10000) as an 8-byte key integer
//   other types       the stored bytes unchanged
// With byte order (language 0) a descending field of an ascending slot is stored inverted (255 - b), its flag
// byte included, except the last byte of a string area.
//
// Slot 31 key (5 bytes): Deleted byte | row id (key integer).
// Slot 32 key (68 bytes): 1 | field number (2, big-endian) | word (61, upper-cased, 0-padded) | row id (4).
#include "engine/index/index_key.h"

#include <algorithm>
#include <string_view>

#include "platform/locale.h"

namespace vdb {

namespace {

int ByteCompare(const uint8_t* a, const uint8_t* b, size_t n) {
  int c = std::memcmp(a, b, n);
  return (c > 0) - (c < 0);
}

int LocaleCompare(uint32_t locale, const uint8_t* a, const uint8_t* b, size_t n) {
  if ((locale & 0xFFFF) == 0) return ByteCompare(a, b, n);
  return platform::CompareStrings(locale, 0, std::string_view(reinterpret_cast<const char*>(a), n),
                                  std::string_view(reinterpret_cast<const char*>(b), n));
}

uint32_t CaseLocale(uint32_t locale) { return (locale & 0xFFFF) == 0 ? platform::kLocaleUsEnglish : locale; }

}  // namespace

int64_t BcdToCurrency(const uint8_t* Bcd) {
  int precision = std::min<int>(Bcd[0], 64);
  if (precision == 0) return 0;
  const bool negative = (Bcd[1] & 0x80) != 0;
  const int places = Bcd[1] & 0x3F;
  // Digits two per byte, high nibble first; the value is the digits / 10^places.
  const __int128 cap = static_cast<__int128>(INT64_MAX) * 100000;
  __int128 value = 0;
  for (int i = 0; i < precision; ++i) {
    uint8_t b = Bcd[2 + i / 2];
    int d = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    if (value < cap) value = value * 10 + (d > 9 ? 0 : d);
  }
  for (int k = places; k < 4; ++k) value = value < cap ? value * 10 : value;
  for (int k = 4; k < places; ++k) value /= 10;
  if (value > INT64_MAX) value = INT64_MAX;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

void TIndexKeyDef::BuildKey(const uint8_t* Record, uint8_t* Key, const uint8_t* RowIdSource) const {
  std::memset(Key, 0, KeyLength);
  int32_t p = 0;
  const bool invertFields = (LocaleId & 0xFFFF) == 0 && !Descending;
  for (int i = 0; i < IndexFieldCount; ++i) {
    const TKeyField& f = Fields[i];
    const int32_t size = FieldKeySize(f);
    uint8_t* out = Key + p + 1;
    if (f.IsAutoInc()) {
      Key[p] = kFieldHasValue;
      PutKeyInt(out, GetLE32(Record + kAutoIncRecordOffset), 4);
    } else {
      Key[p] = Record[f.RecordOffset] != kFieldIsNull ? kFieldHasValue : kFieldIsNull;
      const uint8_t* v = Record + f.RecordOffset + 1;
      switch (f.DataType) {
        case dtString: {
          const uint8_t* end = static_cast<const uint8_t*>(std::memchr(v, 0, f.StorageSize));
          size_t n = end ? static_cast<size_t>(end - v) : (f.StorageSize ? f.StorageSize - 1u : 0u);
          std::memcpy(out, v, n);
          if (CaseInsensitive && n) platform::MapUpper(CaseLocale(LocaleId), reinterpret_cast<char*>(out), n);
          break;
        }
        case dtDate:
        case dtInteger:
        case dtTime: PutKeyInt(out, GetLE32(v), 4); break;
        case dtSmallInt: PutKeyInt(out, GetLE16(v), 2); break;
        case dtBoolean:
        case dtWord: out[0] = v[1], out[1] = v[0]; break;
        case dtFloat:
        case dtTimeStamp: {
          for (int k = 0; k < 8; ++k) out[k] = v[7 - k];
          if (out[0] & 0x80) {
            for (int k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(255 - out[k]);
          } else {
            out[0] |= 0x80;
          }
          break;
        }
        case dtBCD: PutKeyInt(out, BcdToCurrency(v), 8); break;
        case dtLargeInt: {
          int64_t x = 0;
          for (int k = 7; k >= 0; --k) x = (x << 8) | v[k];
          PutKeyInt(out, x, 8);
          break;
        }
        default: std::memcpy(out, v, size); break;
      }
    }
    if (invertFields && FieldDescending[i]) {
      int32_t n = 1 + (f.DataType == dtString ? size - 1 : size);
      for (int32_t k = 0; k < n; ++k) Key[p + k] = static_cast<uint8_t>(255 - Key[p + k]);
    }
    p += size + 1;
  }
  if (!Unique && p + 4 <= KeyLength) PutKeyInt(Key + p, GetLE32(RowIdSource + 5), 4);
}

int TIndexKeyDef::CompareSlow(const uint8_t* A, const uint8_t* B, int32_t Length) const {
  if (Slot == kTextSlot) {
    int c = ByteCompare(A, B, 3);
    if (c == 0) c = LocaleCompare(LocaleId, A + 3, B + 3, 61);
    if (c == 0) c = ByteCompare(A + 64, B + 64, 4);
    return c;
  }
  if (ByteOrder()) {
    int c = ByteCompare(A, B, Length);
    return Descending ? -c : c;
  }
  int32_t s = 0;
  for (int i = 0; i < IndexFieldCount && s < Length; ++i) {
    const TKeyField& f = Fields[i];
    const int32_t size = FieldKeySize(f);
    const bool reverse = Descending || FieldDescending[i];
    int c;
    if (f.DataType == dtString) {
      c = ByteCompare(A + s, B + s, 1);
      int32_t n = std::min(size, Length - s - 1);
      if (c == 0 && n > 0) c = LocaleCompare(LocaleId, A + s + 1, B + s + 1, n);
      s += n + 1;
    } else {
      int32_t n = std::min(size + 1, Length - s);
      c = ByteCompare(A + s, B + s, n);
      s += n;
    }
    if (c != 0) return reverse ? -c : c;
  }
  if (s < Length) {
    int c = ByteCompare(A + s, B + s, Length - s);
    return Descending ? -c : c;
  }
  return 0;
}

void TIndexKeyDef::FillLowKey(uint8_t* Key) const {
  std::memset(Key, 0, KeyLength);
  Pad(Key, 0, false);
}

void TIndexKeyDef::FillHighKey(uint8_t* Key) const {
  std::memset(Key, 0xFF, KeyLength);
  if (Slot == kTextSlot) {
    Pad(Key, 0, true);
  } else if (!ByteOrder()) {
    int32_t p = 0;
    for (int i = 0; i < IndexFieldCount; ++i) {
      const int32_t size = FieldKeySize(Fields[i]);
      Key[p] = kFieldHasValue;
      std::memset(Key + p + 1, Fields[i].DataType == dtString ? HighestChar : 0xFF, size);
      p += size + 1;
    }
  }
}

void TIndexKeyDef::Pad(uint8_t* Key, int32_t Kept, bool High) const {
  const uint8_t fill = High ? 0xFF : 0x00;
  const uint8_t chr = High ? HighestChar : LowestChar;
  if (Slot == kTextSlot) {
    int32_t from = Kept == 0 ? 3 : Kept + 2;
    for (int32_t k = from; k < 64; ++k) Key[k] = chr;
    std::memset(Key + 64, fill, 4);
    return;
  }
  if (ByteOrder()) {
    if (Kept < KeyLength) std::memset(Key + Kept, fill, KeyLength - Kept);
    return;
  }
  int32_t p = 0;
  for (int i = 0; i < IndexFieldCount; ++i) {
    const int32_t size = FieldKeySize(Fields[i]);
    const int32_t end = p + size + 1;  // one past the field
    for (int32_t k = std::max(p, Kept); k < end; ++k) {
      bool area = k > p && Fields[i].DataType == dtString;
      Key[k] = area ? chr : fill;
    }
    p = end;
  }
  const int32_t from = std::max(p, Kept);
  if (from < KeyLength) std::memset(Key + from, fill, KeyLength - from);
}

}  // namespace vdb

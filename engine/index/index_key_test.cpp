#include "engine/index/index_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vdb {
namespace {

std::string Hex(const uint8_t* p, int n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// A one-field slot over a record whose field's null flag sits at offset 9.
TIndexKeyDef OneField(uint8_t type, uint8_t sub, uint8_t size, bool unique = true) {
  TIndexKeyDef d;
  d.Slot = 1;
  d.IndexFieldCount = 1;
  d.Unique = unique;
  d.Fields[0] = TKeyField{1, type, sub, size, static_cast<uint16_t>(type == dtInteger && sub == stAutoInc ? 5 : 9)};
  d.KeyLength = static_cast<uint16_t>(FieldKeySize(d.Fields[0]) + 1 + (unique ? 0 : 4));
  return d;
}

// Row id at offset 5, null flag at 9, value from 10 on. At most 110 value bytes fit; n is not
// checked.
std::vector<uint8_t> Record(int32_t rowId, const void* value, size_t n, bool present = true) {
  std::vector<uint8_t> r(9 + 1 + 110, 0);
  PutLE32(r.data() + 5, rowId);
  r[9] = present ? 1 : 0;
  if (value) std::memcpy(r.data() + 10, value, n);
  return r;
}

TEST(IndexKey, FieldEncodings) {
  struct Case {
    const char* Name;
    uint8_t Type, Sub, Size;
    std::vector<uint8_t> Value;
    int32_t RowId;
    const char* Key;
  };
  auto le32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    PutLE32(b.data(), v);
    return b;
  };
  auto dbl = [](double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  const Case cases[] = {
      {"autoinc 1", dtInteger, stAutoInc, 4, {}, 1, "01 80 00 00 01"},
      {"autoinc 256", dtInteger, stAutoInc, 4, {}, 256, "01 80 00 01 00"},
      {"int -1", dtInteger, 0, 4, le32(-1), 1, "01 7F FF FF FF"},
      {"int 0", dtInteger, 0, 4, le32(0), 1, "01 80 00 00 00"},
      {"double -1", dtFloat, 0, 8, dbl(-1.0), 1, "01 40 0F FF FF FF FF FF FF"},
      {"double +1", dtFloat, 0, 8, dbl(1.0), 1, "01 BF F0 00 00 00 00 00 00"},
      {"smallint -2", dtSmallInt, 0, 2, {0xFE, 0xFF}, 1, "01 7F FE"},
      {"boolean true", dtBoolean, 0, 2, {1, 0}, 1, "01 00 01"},
      {"largeint 1", dtLargeInt, 0, 8, {1, 0, 0, 0, 0, 0, 0, 0}, 1, "01 80 00 00 00 00 00 00 01"},
      // 12.5 with 2 decimals: precision 32, places 2, digits ...1250 -> 125000 x 10^-4.
      {"bcd 12.5",
       dtBCD,
       0,
       34,
       {32, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       1,
       "01 80 00 00 00 00 01 E8 48"},
      {"string", dtString, 0, 4, {'a', 'b', 0, 'x'}, 1, "01 61 62 00 00"},
  };
  for (const Case& c : cases) {
    TIndexKeyDef d = OneField(c.Type, c.Sub, c.Size);
    auto rec = Record(c.RowId, c.Value.data(), c.Value.size());
    uint8_t key[kKeyBufferSize];
    d.BuildKey(rec.data(), key, rec.data());
    EXPECT_EQ(Hex(key, d.KeyLength), c.Key) << c.Name;
  }
}

TEST(IndexKey, NonUniqueStringKeysOrderByValueThenRowId) {
  TIndexKeyDef d = OneField(dtString, 0, 101, false);
  ASSERT_EQ(d.KeyLength, 106);
  uint8_t k1[kKeyBufferSize], k2[kKeyBufferSize], kn[kKeyBufferSize];
  auto r1 = Record(5, "reef", 5), r2 = Record(9, "reef", 5), rn = Record(1, nullptr, 0, false);
  d.BuildKey(r1.data(), k1, r1.data());
  d.BuildKey(r2.data(), k2, r2.data());
  d.BuildKey(rn.data(), kn, rn.data());
  EXPECT_EQ(std::memcmp(k1, k2, 102), 0);
  EXPECT_EQ(d.CompareKeys(k1, k2), -1);
  EXPECT_EQ(d.CompareKeys(kn, k1), -1);
}

TEST(IndexKey, CaseInsensitiveKeysAreEqualBytes) {
  TIndexKeyDef d = OneField(dtString, 0, 11);
  d.CaseInsensitive = true;
  uint8_t a[kKeyBufferSize], b[kKeyBufferSize];
  auto ra = Record(1, "abc", 4), rb = Record(2, "ABC", 4);
  d.BuildKey(ra.data(), a, ra.data());
  d.BuildKey(rb.data(), b, rb.data());
  EXPECT_EQ(std::memcmp(a, b, d.KeyLength), 0);
}

TEST(IndexKey, DescendingFieldIsStoredInverted) {
  TIndexKeyDef d = OneField(dtInteger, 0, 4);
  d.FieldDescending[0] = 1;
  uint8_t zero[kKeyBufferSize], one[kKeyBufferSize], null[kKeyBufferSize];
  int32_t v0 = 0, v1 = 1;
  auto r0 = Record(1, &v0, 4), r1 = Record(2, &v1, 4), rn = Record(3, nullptr, 0, false);
  d.BuildKey(r0.data(), zero, r0.data());
  d.BuildKey(r1.data(), one, r1.data());
  d.BuildKey(rn.data(), null, rn.data());
  EXPECT_EQ(Hex(zero, 5), "FE 7F FF FF FF");
  EXPECT_EQ(d.CompareKeys(one, zero), -1);
  EXPECT_EQ(d.CompareKeys(null, zero), 1);
  // A whole descending slot stores ascending bytes and compares in reverse.
  d.FieldDescending[0] = 0;
  d.Descending = true;
  d.BuildKey(r0.data(), zero, r0.data());
  d.BuildKey(r1.data(), one, r1.data());
  EXPECT_EQ(Hex(zero, 5), "01 80 00 00 00");
  EXPECT_EQ(d.CompareKeys(one, zero), -1);
}

TEST(IndexKey, LocalizedStringsCompareByTheLocale) {
  TIndexKeyDef d = OneField(dtString, 0, 6);
  uint8_t a[kKeyBufferSize], b[kKeyBufferSize];
  auto ra = Record(1, "apple", 6), rb = Record(2, "Berry", 6);
  d.BuildKey(ra.data(), a, ra.data());
  d.BuildKey(rb.data(), b, rb.data());
  EXPECT_EQ(d.CompareKeys(a, b), 1);  // byte order: 'a' > 'B'
  d.LocaleId = 1033;
  EXPECT_EQ(d.CompareKeys(a, b), -1);
}

TEST(IndexKey, SlotAndTextKeysAndTheirRanges) {
  uint8_t rec[9] = {1, 0, 0, 0, 0, 7, 0, 0, 0};
  uint8_t key[5];
  BuildSlotKey(rec, key);
  EXPECT_EQ(Hex(key, 5), "01 80 00 00 07");

  TIndexKeyDef t;
  t.Slot = kTextSlot;
  t.KeyLength = kTextKeyLength;
  uint8_t k[68] = {1, 0, 3, 'R', 'E', 'E', 'F'};
  uint8_t low[68], high[68];
  std::memcpy(low, k, 68);
  std::memcpy(high, k, 68);
  t.PadKeyLow(low, 5);  // keep "REEF"
  t.PadKeyHigh(high, 5);
  uint8_t reefs[68] = {1, 0, 3, 'R', 'E', 'E', 'F', 'S'};
  uint8_t reed[68] = {1, 0, 3, 'R', 'E', 'E', 'D'};
  // The padded pair encloses every word starting with REEF, so REEFS falls inside and REED lies
  // below.
  EXPECT_LE(t.CompareKeys(low, reefs), 0);
  EXPECT_GE(t.CompareKeys(high, reefs), 0);
  EXPECT_GT(t.CompareKeys(low, reed), 0);
  // Starts again from the unpadded key, since the earlier padding overwrote the bytes after REEF.
  // Those zeros now stay, and 'S' in REEFS exceeds them.
  std::memcpy(high, k, 68);
  t.PadKeyHigh(high, 64);  // the whole word: only the row id is open
  EXPECT_LT(t.CompareKeys(high, reefs), 0);
  uint8_t lo[68], hi[68];
  t.FillLowKey(lo);
  t.FillHighKey(hi);
  EXPECT_LT(t.CompareKeys(lo, reed), 0);
  EXPECT_GT(t.CompareKeys(hi, reed), 0);
}

}  // namespace
}  // namespace vdb

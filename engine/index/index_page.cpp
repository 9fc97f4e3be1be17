// clang-format off
// Encodes and decodes index pages and keeps the entries of a page in memory.
//
// Page on file (4096 bytes, page n at offset n * 4096; integers little-endian):
//
//   Offset Width Name        Meaning
//   0      1     PageType    0 RootNode, 1 Node, 2 Leaf, 3 RootLeaf, 4 ParameterPage
//   1      2     EntryCount  signed; 0 for a free page
//   3      4     PrevPage    left neighbour on the same level, 0 when none
//   7      4     NextPage    right neighbour; next free page of a free page; next page of a parameter chain
//   11     2     UsedBytes   encoded entry bytes of a compressed leaf, 0 otherwise
//   13     4083  entries     packed, no padding; the unused rest is 0
//
// Entries on file (KL = the slot's KeyLength; the record number and child page are 4-byte little-endian):
//
//   interior          key(KL) | ChildPage(4) | SubtreeKeyCount(4)     (no count for the text slot and
//                                                                      slots without key counts)
//   leaf, mode 0      key(KL) | record(4)
//   leaf, mode 1      P(1) | key[P..KL) | record(4)                    P = leading bytes shared with the
//                                                                      previous key (0 for the first entry)
//   leaf, mode 2      Z(1) | key[0..KL-Z) | record(4)                  Z = trailing zero bytes dropped
//   leaf, mode 3      P(1) | Z(1) | key[P..KL-Z) | record(4)
//
// In modes 2 and 3 a non-unique slot keeps its 4-byte row-id suffix apart: the zero run is counted in the
// key without the suffix, whose bytes are written after the shortened key; in mode 3 this holds only while
// KL - P >= 5 (a shorter remainder is one run). P <= min(KL, 254), Z <= 254; in mode 3 Z counts only bytes
// after the prefix. Encoded sizes: mode 1 KL - P + 5, mode 2 KL - Z + 5, mode 3 KL - P - Z + 6.
//
// A parameter page carries 4083 raw bytes after the header.
// clang-format on
#include "engine/index/index_page.h"

#include <algorithm>
#include <bit>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"

namespace vdb {

namespace {

constexpr int32_t kCorrupt = -kErrIndexCorrupt;
// Entries a page makes room for at least when it grows, and the step of its position table. Small: the only
// leaf of a table of a few records (a server keeps one such table per live session) needs little.
constexpr int32_t kFewEntries = 16;

// Leading bytes a and b share, at most Limit.
int32_t SharedPrefix(const uint8_t* a, const uint8_t* b, int32_t Limit) {
  int32_t p = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; p + 8 <= Limit; p += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + p, 8);
      std::memcpy(&y, b + p, 8);
      if (x != y) return p + std::countr_zero(x ^ y) / 8;
    }
  }
  while (p < Limit && a[p] == b[p]) ++p;
  return p;
}

// Copies Words eight-byte words (fixed-size copies the compiler keeps inline).
inline void CopyWords(uint8_t* Dst, const uint8_t* Src, int32_t Words) {
  for (int32_t k = 0; k < Words; ++k) {
    uint64_t x;
    std::memcpy(&x, Src + 8 * k, 8);
    std::memcpy(Dst + 8 * k, &x, 8);
  }
}

// Zero bytes at the end of [Start, End) of k, at most Limit.
int32_t TrailingZeros(const uint8_t* k, int32_t Start, int32_t End, int32_t Limit) {
  int32_t z = 0;
  const int32_t room = std::min(End - Start, Limit);
  for (; z + 8 <= room; z += 8) {
    uint64_t x;
    std::memcpy(&x, k + End - z - 8, 8);
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little) return z + std::countl_zero(x) / 8;
      break;
    }
  }
  while (z < room && k[End - z - 1] == 0) ++z;
  return z;
}

}  // namespace

void TPage::Reset(const TPageFormat& format) {
  Format = format;
  Modified = false;
  PinCount = 0;
  PageNumber = 0;
  UsedBytes = 0;
  EntryCount = 0;
  PrevPage = NextPage = 0;
  PageType = ptRootNode;
  Freed = false;
  UsePrev = UseNext = nullptr;
  Referenced = false;
  EmptyOnFile = Detached = false;
}

int32_t TPage::Capacity() const {
  int32_t kl = Format.KeyLength;
  if (IsInterior()) return kPageDataSize / (kl + (Format.NoKeyCounts ? 4 : 8));
  if (Format.Compression == kCompressNone) return kPageDataSize / (kl + 4);
  return kPageDataSize / 5;  // an upper bound; the encoded size decides
}

bool TPage::Overfull() const {
  if (IsCompressedLeaf()) return UsedBytes > kPageDataSize;
  return EntryCount > Capacity();
}

void TPage::Reserve(int32_t entries) {
  size_t need = static_cast<size_t>(entries) * Stride();
  if (need > Data_.size()) {
    // A page with many entries grows in one step to the most a page of this kind holds (plus the entry before
    // a split), not in many small ones. A page with few (the only leaf of a small table's index) gets room
    // for twice what it holds, so that a small index costs little memory.
    const int32_t most = (IsCompressedLeaf() ? kPageDataSize / 5 : Capacity()) + 2;
    const int32_t want = entries > most / 4 ? most : std::max<int32_t>(entries * 2, kFewEntries);
    Data_.Grow(need, static_cast<size_t>(want) * Stride());
  }
  if (static_cast<size_t>(entries) > Order_.size())
    Order_.resize((static_cast<size_t>(entries) + kFewEntries - 1) / kFewEntries * kFewEntries);
}

void TPage::TRecords::Grow(size_t Need, size_t Want) {
  if (Need <= Size_) return;
  const size_t size = std::max(Need, Want);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  if (Size_) std::memcpy(bytes.get(), Bytes_.get(), Size_);
  Bytes_ = std::move(bytes);
  Size_ = size;
}

void TPage::Normalize() {
  if (!IsCompressedLeaf()) return;  // records already in position order
  const int32_t n = EntryCount;
  int32_t first = 0;  // entries before this one already sit at their own place
  while (first < n && Order_[first] == first) ++first;
  if (first == n) return;
  const size_t s = static_cast<size_t>(Stride());
  thread_local std::vector<uint8_t> scratch;
  if (scratch.size() < n * s) scratch.resize(n * s);
  for (int32_t i = first; i < n; ++i) std::memcpy(scratch.data() + i * s, Data_.data() + Order_[i] * s, s);
  std::memcpy(Data_.data() + first * s, scratch.data() + first * s, (n - first) * s);
  for (int32_t i = first; i < n; ++i) Order_[i] = static_cast<uint16_t>(i);
}

uint8_t* TPage::ParameterData() {
  if (Data_.size() < static_cast<size_t>(kIndexPageSize)) {
    Data_.Grow(kIndexPageSize, kIndexPageSize);
    std::memset(Data_.data(), 0, kIndexPageSize);
  }
  return Data_.data();
}

int32_t TPage::EncodedSize(uint8_t P, uint8_t Z) const {
  int32_t kl = Format.KeyLength;
  switch (Format.Compression) {
    case kCompressPrefix: return kl - P + 5;
    case kCompressZeros: return kl - Z + 5;
    case kCompressBoth: return kl - P - Z + 6;
    default: return kl + 4;
  }
}

void TPage::Recompress(int32_t i, bool Counted) {
  if (!IsCompressedLeaf()) return;
  if (Counted) UsedBytes -= EncodedSize(Prefix(i), Zeros(i));
  const int32_t kl = Format.KeyLength;
  const uint8_t* k = Key(i);
  int32_t p = 0, z = 0;
  if ((Format.Compression & kCompressPrefix) && i > 1) p = SharedPrefix(k, Key(i - 1), std::min(kl, 254));
  if (Format.Compression & kCompressZeros) {
    int32_t start = Format.Compression == kCompressBoth ? p : 0;
    int32_t end = kl;  // the zero run is counted in [start, end)
    if (!Format.Unique && (Format.Compression == kCompressZeros || kl - p >= 5)) end = kl - 4;
    z = TrailingZeros(k, start, end, 254);
  }
  Prefix(i) = static_cast<uint8_t>(p);
  Zeros(i) = static_cast<uint8_t>(z);
  UsedBytes += EncodedSize(static_cast<uint8_t>(p), static_cast<uint8_t>(z));
}

void TPage::RecompressAll() {
  UsedBytes = 0;
  if (!IsCompressedLeaf()) return;
  for (int32_t i = 1; i <= EntryCount; ++i) Recompress(i, false);
}

void TPage::InsertEntry(int32_t After, const uint8_t* key, int32_t a, int32_t b) {
  Reserve(EntryCount + 1);
  if (!IsCompressedLeaf()) {
    // Pages of fixed-size entries (at most a few hundred, most far fewer) keep their records in position
    // order, which keeps a search's last probes close together in memory.
    const size_t st = static_cast<size_t>(Stride());
    uint8_t* at = Data_.data() + static_cast<size_t>(After) * st;
    std::memmove(at + st, at, static_cast<size_t>(EntryCount - After) * st);
    std::memcpy(at, key, Format.KeyLength);
    Order_[EntryCount] = static_cast<uint16_t>(EntryCount);
    ++EntryCount;
    SetA(After + 1, a);
    SetB(After + 1, b);  // no B in a leaf's record
    Modified = true;
    return;
  }
  // The records are dense: the new one takes the first free record.
  const uint16_t rec = static_cast<uint16_t>(EntryCount);
  std::memcpy(Data_.data() + static_cast<size_t>(rec) * Stride(), key, Format.KeyLength);
  uint16_t* order = Order_.data();
  std::memmove(order + After + 1, order + After, static_cast<size_t>(EntryCount - After) * sizeof(uint16_t));
  order[After] = rec;
  ++EntryCount;
  SetA(After + 1, a);
  SetB(After + 1, b);
  Prefix(After + 1) = 0;
  Zeros(After + 1) = 0;
  Recompress(After + 1, false);
  if (After + 2 <= EntryCount) Recompress(After + 2, true);
  Modified = true;
}

void TPage::RemoveEntry(int32_t i) {
  if (!IsCompressedLeaf()) {
    const size_t st = static_cast<size_t>(Stride());
    uint8_t* at = Data_.data() + static_cast<size_t>(i - 1) * st;
    std::memmove(at, at + st, static_cast<size_t>(EntryCount - i) * st);
    --EntryCount;
    Modified = true;
    return;
  }
  UsedBytes -= EncodedSize(Prefix(i), Zeros(i));
  uint16_t* order = Order_.data();
  const uint16_t rec = order[i - 1];
  std::memmove(order + i - 1, order + i, static_cast<size_t>(EntryCount - i) * sizeof(uint16_t));
  --EntryCount;
  // Keep the records dense: the last record moves into the freed one.
  const uint16_t last = static_cast<uint16_t>(EntryCount);
  if (rec != last) {
    int32_t j = 0;
    while (order[j] != last) ++j;
    order[j] = rec;
    const size_t s = static_cast<size_t>(Stride());
    std::memcpy(Data_.data() + rec * s, Data_.data() + last * s, s);
  }
  if (i <= EntryCount) Recompress(i, true);
  Modified = true;
}

void TPage::SetKey(int32_t i, const uint8_t* key) {
  std::memcpy(Key(i), key, Format.KeyLength);
  Recompress(i, true);
  if (i + 1 <= EntryCount) Recompress(i + 1, true);
  Modified = true;
}

void TPage::DropMovedRecords(int32_t First, int32_t Count) {
  // Entries First .. First + Count - 1 (positions, 1-based) have left: the records of the others fill the
  // holes below the new entry count, so the records stay dense without rewriting the page.
  const int32_t n = EntryCount, m = n - Count;
  const size_t s = static_cast<size_t>(Stride());
  uint16_t* order = Order_.data();
  thread_local std::vector<uint16_t> holes;
  holes.clear();
  for (int32_t k = First - 1; k < First - 1 + Count; ++k)
    if (order[k] < m) holes.push_back(order[k]);
  std::memmove(order + First - 1, order + First - 1 + Count, static_cast<size_t>(n - (First - 1) - Count) * 2);
  size_t h = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (order[i] < m) continue;
    const uint16_t to = holes[h++];
    std::memcpy(Data_.data() + to * s, Data_.data() + order[i] * s, s);
    order[i] = to;
  }
  EntryCount = m;
}

void TPage::MoveCompressed(TPage& Target, int32_t First, int32_t Count, bool ToFront) {
  // Compressed leaves: the moved records are appended to Target's and their positions put in front of (or
  // after) Target's; no page is rewritten. The moved entries keep their lengths but the two whose
  // neighbour changed.
  const size_t s = static_cast<size_t>(Stride());
  const int32_t moved = EncodedBytes(First, First + Count - 1);
  const int32_t had = Target.EntryCount;
  Target.Reserve(had + Count);
  uint16_t* order = Target.Order_.data();
  if (ToFront) std::memmove(order + Count, order, static_cast<size_t>(had) * 2);
  for (int32_t k = 0; k < Count; ++k) {
    std::memcpy(Target.Data_.data() + static_cast<size_t>(had + k) * s, Key(First + k), s);
    order[ToFront ? k : had + k] = static_cast<uint16_t>(had + k);
  }
  Target.EntryCount = had + Count;
  DropMovedRecords(First, Count);
  UsedBytes -= moved;
  Target.UsedBytes += moved;
  if (ToFront) {
    Target.Recompress(1, true);
    if (had > 0) Target.Recompress(Count + 1, true);
  } else {
    Target.Recompress(had + 1, true);
    if (EntryCount > 0) Recompress(1, true);
  }
  Modified = Target.Modified = true;
}

void TPage::MoveTailTo(TPage& Target, int32_t Count) {
  if (Count <= 0) return;
  if (IsCompressedLeaf() && Target.IsCompressedLeaf()) {
    MoveCompressed(Target, EntryCount - Count + 1, Count, true);
    return;
  }
  int32_t s = Stride();
  Normalize();
  Target.Normalize();
  Target.Reserve(Target.EntryCount + Count);
  for (int32_t k = Target.EntryCount; k < Target.EntryCount + Count; ++k) Target.Order_[k] = static_cast<uint16_t>(k);
  std::memmove(Target.Data_.data() + static_cast<size_t>(Count) * s, Target.Data_.data(),
               static_cast<size_t>(Target.EntryCount) * s);
  std::memcpy(Target.Data_.data(), Key(EntryCount - Count + 1), static_cast<size_t>(Count) * s);
  const bool compressed = IsCompressedLeaf() && Target.IsCompressedLeaf();
  const int32_t moved = compressed ? EncodedBytes(EntryCount - Count + 1, EntryCount) : 0;
  Target.EntryCount += Count;
  EntryCount -= Count;
  if (compressed) {
    // The moved entries keep their lengths but the first (now first of its page) and the one after them.
    UsedBytes -= moved;
    Target.UsedBytes += moved;
    Target.Recompress(1, true);
    if (Target.EntryCount > Count) Target.Recompress(Count + 1, true);
  } else {
    RecompressAll();
    Target.RecompressAll();
  }
  Modified = Target.Modified = true;
}

void TPage::MoveHeadTo(TPage& Target, int32_t Count) {
  if (Count <= 0) return;
  if (IsCompressedLeaf() && Target.IsCompressedLeaf()) {
    MoveCompressed(Target, 1, Count, false);
    return;
  }
  int32_t s = Stride();
  Normalize();
  Target.Normalize();
  Target.Reserve(Target.EntryCount + Count);
  for (int32_t k = Target.EntryCount; k < Target.EntryCount + Count; ++k) Target.Order_[k] = static_cast<uint16_t>(k);
  std::memcpy(Target.Data_.data() + static_cast<size_t>(Target.EntryCount) * s, Data_.data(),
              static_cast<size_t>(Count) * s);
  const bool compressed = IsCompressedLeaf() && Target.IsCompressedLeaf();
  const int32_t moved = compressed ? EncodedBytes(1, Count) : 0;
  std::memmove(Data_.data(), Data_.data() + static_cast<size_t>(Count) * s,
               static_cast<size_t>(EntryCount - Count) * s);
  const int32_t after = Target.EntryCount + 1;  // the first moved entry in Target
  Target.EntryCount += Count;
  EntryCount -= Count;
  if (compressed) {
    // The moved entries keep their lengths but the first (it follows Target's last); this page's new first
    // entry loses its prefix.
    UsedBytes -= moved;
    Target.UsedBytes += moved;
    Target.Recompress(after, true);
    if (EntryCount > 0) Recompress(1, true);
  } else {
    RecompressAll();
    Target.RecompressAll();
  }
  Modified = Target.Modified = true;
}

int32_t TPage::EncodedBytes(int32_t First, int32_t Last) const {
  int32_t n = 0;
  for (int32_t i = First; i <= Last; ++i) n += EncodedSize(Prefix(i), Zeros(i));
  return n;
}

int64_t TPage::SubtreeKeys() const {
  int64_t n = 0;
  for (int32_t i = 1; i <= EntryCount; ++i) n += B(i);
  return n;
}

int32_t TPage::Decode(const uint8_t* raw, bool HeaderOnly) {
  PageType = raw[0];
  int32_t count = GetLE16(raw + 1);
  PrevPage = GetLE32(raw + 3);
  NextPage = GetLE32(raw + 7);
  int32_t used = GetLE16(raw + 11);
  EntryCount = 0;
  UsedBytes = 0;
  Freed = false;
  EmptyOnFile = count == 0;
  if (PageType > ptParameterPage || count < 0) return kCorrupt;
  if (PageType == ptParameterPage) {
    if (!HeaderOnly) std::memcpy(ParameterData(), raw + kPageHeaderSize, kPageDataSize);
    return 0;
  }
  if (HeaderOnly) return 0;
  const int32_t kl = Format.KeyLength;
  if (kl <= 0) return kCorrupt;
  if (IsInterior() || Format.Compression == kCompressNone) {
    if (count > Capacity()) return kCorrupt;
    Reserve(count);
    for (int32_t i = 0; i < count; ++i) Order_[i] = static_cast<uint16_t>(i);
    const uint8_t* p = raw + kPageHeaderSize;
    bool counts = IsInterior() && !Format.NoKeyCounts;
    const int32_t w = kl + (counts ? 8 : 4);
    const size_t s = static_cast<size_t>(Stride());
    if (std::endian::native == std::endian::little && s == static_cast<size_t>(w)) {
      // Leaves and interior pages with counts lie in memory as on file: the entries in one copy.
      if (count > 0) std::memcpy(Data_.data(), p, static_cast<size_t>(count) * s);
    } else if constexpr (std::endian::native == std::endian::little) {
      // An interior page without counts: key and A as on file, B 0. One copy per entry, in whole words; the
      // bytes a word copies beyond the entry's stored ones are set below or belong to the next record, written
      // next, and the last record has a record of room after it.
      Reserve(count + 1);
      const int32_t words = (w + 7) / 8;
      const uint8_t* wordsFit = raw + kIndexPageSize - words * 8;  // no whole-word read beyond the page
      uint8_t* e = Data_.data();
      for (int32_t i = 1; i <= count; ++i, e += s, p += w) {
        if (p <= wordsFit) {
          CopyWords(e, p, words);
        } else {
          std::memcpy(e, p, static_cast<size_t>(w));
        }
        std::memset(e + kl + 4, 0, 4);
      }
    } else {
      for (int32_t i = 1; i <= count; ++i) {
        uint8_t* e = Key(i);
        std::memcpy(e, p, kl);
        std::memset(e + kl, 0, s - static_cast<size_t>(kl));
        SetA(i, GetLE32(p + kl));
        SetB(i, counts ? GetLE32(p + kl + 4) : 0);
        p += w;
      }
    }
    EntryCount = count;
    return 0;
  }
  // Compressed leaf: decode entry by entry, checking every length against the bytes that remain.
  if (used < 0 || used > kPageDataSize) return kCorrupt;
  if (count > kPageDataSize / 5) return kCorrupt;
  Reserve(count);
  for (int32_t i = 0; i < count; ++i) Order_[i] = static_cast<uint16_t>(i);
  const uint8_t* p = raw + kPageHeaderSize;
  const uint8_t* end = p + kPageDataSize;
  const uint8_t mode = Format.Compression;
  for (int32_t i = 1; i <= count; ++i) {
    uint8_t* e = Key(i);
    int32_t pl = 0, zl = 0;
    if (mode & kCompressPrefix) {
      if (p >= end) return kCorrupt;
      pl = *p++;
    }
    if (mode & kCompressZeros) {
      if (p >= end) return kCorrupt;
      zl = *p++;
    }
    if (pl > std::min(kl, 254) || (i == 1 && pl != 0)) return kCorrupt;
    if (pl > 0) std::memcpy(e, Key(i - 1), pl);
    bool apart = (mode & kCompressZeros) && !Format.Unique && (mode == kCompressZeros || kl - pl >= 5);
    int32_t runEnd = apart ? kl - 4 : kl;  // the zero run ends here
    if (zl > 254 || zl > runEnd - pl) return kCorrupt;
    int32_t body = runEnd - pl - zl;
    if (end - p < body + (apart ? 4 : 0) + 4) return kCorrupt;
    std::memcpy(e + pl, p, body);
    p += body;
    std::memset(e + pl + body, 0, zl);
    if (apart) {
      std::memcpy(e + kl - 4, p, 4);
      p += 4;
    }
    std::memset(e + kl, 0, 10);
    SetA(i, GetLE32(p));
    // The lengths as stored: they describe a valid encoding of the key, so encoding again gives these bytes.
    Prefix(i) = static_cast<uint8_t>(pl);
    Zeros(i) = static_cast<uint8_t>(zl);
    UsedBytes += EncodedSize(static_cast<uint8_t>(pl), static_cast<uint8_t>(zl));
    p += 4;
    EntryCount = i;
  }
  if (p - (raw + kPageHeaderSize) != UsedBytes) return kCorrupt;
  return 0;
}

void TPage::CheckEntries() const {
  if constexpr (kCheckInvariants) {
    if (PageType == ptParameterPage || Freed) return;
    VDB_INVARIANT(EntryCount >= 0, "a page's entry count is never negative");
    if (!IsCompressedLeaf()) {
      VDB_INVARIANT(EntryCount <= Capacity() + 1, "a page holds at most one entry more than fits, until it splits");
      return;
    }
    const int32_t kl = Format.KeyLength;
    const uint8_t mode = Format.Compression;
    VDB_INVARIANT(UsedBytes <= kPageDataSize + kl + 6,
                  "a page holds at most one entry more than fits, until it splits");
    std::vector<bool> taken(static_cast<size_t>(EntryCount));
    int32_t used = 0;
    for (int32_t i = 1; i <= EntryCount; ++i) {
      const uint16_t rec = Order_[static_cast<size_t>(i - 1)];
      VDB_INVARIANT(rec < EntryCount && !taken[rec], "a compressed leaf's records are dense, one per entry");
      taken[rec] = true;
      const int32_t pl = Prefix(i), zl = Zeros(i);
      VDB_INVARIANT(i > 1 || pl == 0, "a page's first entry shares no prefix");
      VDB_INVARIANT(i == 1 || pl <= SharedPrefix(Key(i), Key(i - 1), std::min(kl, 254)),
                    "an entry's prefix length is shared with the entry before it");
      const bool apart = (mode & kCompressZeros) && !Format.Unique && (mode == kCompressZeros || kl - pl >= 5);
      const int32_t runEnd = apart ? kl - 4 : kl;
      VDB_INVARIANT(zl <= runEnd - pl && TrailingZeros(Key(i), runEnd - zl, runEnd, zl) == zl,
                    "an entry's dropped trailing bytes are zeros");
      used += EncodedSize(static_cast<uint8_t>(pl), static_cast<uint8_t>(zl));
    }
    VDB_INVARIANT(used == UsedBytes, "a compressed leaf's UsedBytes is the exact size of its entries");
  }
}

int32_t TPage::Encode(uint8_t* raw) const {
  CheckEntries();
  std::memset(raw, 0, kIndexPageSize);
  raw[0] = PageType;
  int32_t count = Freed ? 0 : EntryCount;
  PutLE16(raw + 1, count);
  PutLE32(raw + 3, PrevPage);
  PutLE32(raw + 7, NextPage);
  if (PageType == ptParameterPage && !Freed) {
    if (Data_.size() >= static_cast<size_t>(kPageDataSize))
      std::memcpy(raw + kPageHeaderSize, Data_.data(), kPageDataSize);
    return 0;
  }
  if (count == 0) return 0;
  const int32_t kl = Format.KeyLength;
  uint8_t* p = raw + kPageHeaderSize;
  uint8_t* end = raw + kIndexPageSize;
  if (IsInterior() || Format.Compression == kCompressNone) {
    bool counts = IsInterior() && !Format.NoKeyCounts;
    int32_t w = kl + (counts ? 8 : 4);
    if (static_cast<int64_t>(count) * w > kPageDataSize) return kCorrupt;
    if (std::endian::native == std::endian::little && Stride() == w) {
      std::memcpy(p, Data_.data(), static_cast<size_t>(count) * static_cast<size_t>(w));  // as in memory
      return 0;
    }
    const int32_t words = (w + 7) / 8;
    for (int32_t i = 1; i <= count; ++i) {
      if constexpr (std::endian::native == std::endian::little) {
        // Key, A and B as they lie in memory, in whole words but for the last entry: what a word writes
        // beyond an entry is the next entry's place, written next.
        if (i < count) {
          CopyWords(p, Key(i), words);
        } else {
          std::memcpy(p, Key(i), static_cast<size_t>(w));
        }
      } else {
        std::memcpy(p, Key(i), kl);
        PutLE32(p + kl, A(i));
        if (counts) PutLE32(p + kl + 4, B(i));
      }
      p += w;
    }
    return 0;
  }
  if (UsedBytes > kPageDataSize) return kCorrupt;
  PutLE16(raw + 11, UsedBytes);
  const uint8_t mode = Format.Compression;
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* k = Key(i);
    int32_t pl = Prefix(i), zl = Zeros(i);
    bool apart = (mode & kCompressZeros) && !Format.Unique && (mode == kCompressZeros || kl - pl >= 5);
    int32_t runEnd = apart ? kl - 4 : kl;
    int32_t body = runEnd - pl - zl;
    const int32_t need =
        ((mode & kCompressPrefix) ? 1 : 0) + ((mode & kCompressZeros) ? 1 : 0) + body + (apart ? 4 : 0) + 4;
    if (end - p < need) return kCorrupt;
    if (mode & kCompressPrefix) *p++ = static_cast<uint8_t>(pl);
    if (mode & kCompressZeros) *p++ = static_cast<uint8_t>(zl);
    std::memcpy(p, k + pl, body);
    p += body;
    if (apart) {
      std::memcpy(p, k + kl - 4, 4);
      p += 4;
    }
    PutLE32(p, A(i));
    p += 4;
  }
  return 0;
}

std::unique_ptr<TPage> TPageStack::TakePage() {
  if (Idle_.empty()) return std::make_unique<TPage>();
  std::unique_ptr<TPage> p = std::move(Idle_.back());
  Idle_.pop_back();
  p->Reset(TPageFormat{});
  return p;
}

void TPageStack::GivePage(std::unique_ptr<TPage> Page) {
  if (Page && Idle_.size() < kMaxIdle) Idle_.push_back(std::move(Page));
}

}  // namespace vdb

/*
 * Checks the byte layout of index pages and the idle-page stack against known numbers. Most tests
 * set a page's format, insert keys in ascending order and call Encode, then read the bytes back
 * with Decode or compare them with expected ones. Others damage one byte, or break a page's
 * bookkeeping, and expect a refusal. Insert positions count the entries before the new one, while
 * Key and RecordNumber count from 1.
 */
#include "engine/index/index_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vdb {
namespace {

// Slot 32 is the one slot given NoKeyCounts here, which makes its interior entries smaller; the
// default slot 1 keeps the counts.
TPageFormat Format(uint16_t kl, bool unique, uint8_t mode, uint8_t slot = 1) {
  TPageFormat f;
  f.Slot = slot;
  f.KeyLength = kl;
  f.Unique = unique;
  f.Compression = mode;
  f.NoKeyCounts = slot == 32;
  return f;
}

// Gives 16 distinct keys, already in ascending byte order, so callers can insert key i at position
// i without a search. KeyLength must leave room for byte 0 and the last four bytes.
std::vector<std::string> SampleKeys(uint16_t kl, bool unique) {
  // Shared prefixes, zero runs in the body, a zero byte inside the row-id suffix, and a key whose prefix
  // reaches into the suffix.
  std::vector<std::string> keys;
  const char* words[] = {"", "A", "AB", "ABC", "ABCD", "ABD", "B", "BZZZZZZ"};
  int row = 1;
  for (const char* w : words) {
    for (int dup = 0; dup < 2; ++dup) {
      std::string k(kl, '\0');
      k[0] = 1;
      // The body ends before the last four bytes: with length 9 it is bytes 1 to 4, so "BZZZZZZ"
      // is cut to "BZZZ" and still differs from the other words.
      for (size_t i = 0; w[i] && 1 + i < kl - 4u; ++i) k[1 + i] = w[i];
      if (!unique) {
        k[kl - 4] = static_cast<char>(0x80);
        // The row is stored high byte first so that byte order follows row order. This line must
        // precede the next one, which increments row.
        k[kl - 2] = static_cast<char>(row >> 8);
        k[kl - 1] = static_cast<char>(row++ & 0xFF);
      } else {
        k[kl - 1] = static_cast<char>(dup);
      }
      keys.push_back(k);
    }
  }
  return keys;
}

TEST(IndexPage, EveryCompressionModeRoundTrips) {
  for (bool unique : {true, false}) {
    for (uint8_t mode = 0; mode <= 3; ++mode) {
      for (uint16_t kl : {uint16_t(9), uint16_t(26), uint16_t(68)}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " unique " + std::to_string(unique) + " kl " +
                     std::to_string(kl));
        TPage page;
        page.Reset(Format(kl, unique, mode));
        page.PageType = ptLeaf;
        auto keys = SampleKeys(kl, unique);
        for (size_t i = 0; i < keys.size(); ++i)
          page.InsertEntry(static_cast<int32_t>(i), reinterpret_cast<const uint8_t*>(keys[i].data()), 100 + int(i), 0);
        page.PrevPage = 7;
        page.NextPage = 9;
        std::vector<uint8_t> raw(kIndexPageSize);
        ASSERT_EQ(page.Encode(raw.data()), 0);
        if (mode != 0) {
          // Compressed pages store their used size at offset 11, low byte first.
          EXPECT_EQ(GetLE16(raw.data() + 11), page.UsedBytes);
        }
        TPage back;
        back.Reset(Format(kl, unique, mode));
        ASSERT_EQ(back.Decode(raw.data(), false), 0);
        ASSERT_EQ(back.EntryCount, static_cast<int32_t>(keys.size()));
        EXPECT_EQ(back.PrevPage, 7);
        EXPECT_EQ(back.NextPage, 9);
        EXPECT_EQ(back.UsedBytes, page.UsedBytes);
        for (size_t i = 0; i < keys.size(); ++i) {
          // The length is passed because keys hold zero bytes, at which a plain C string would
          // end.
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Key(int(i) + 1)), kl), keys[i]) << i;
          EXPECT_EQ(back.RecordNumber(int(i) + 1), 100 + int(i));
        }
      }
    }
  }
}

// Entries start at offset 13. The first takes 2 + 6 + 4 + 4 = 16 bytes and the second 2 + 1 + 4 =
// 7, so UsedBytes is 23.
TEST(IndexPage, ModeThreeLayoutOfTextKeys) {
  // Two text keys of one word: the second shares everything but the row id.
  std::string a(68, '\0'), b;
  a[0] = 1, a[2] = 3, a[3] = 'S', a[4] = 'E', a[5] = 'A';
  a[64] = char(0x80), a[67] = 7;
  b = a;
  b[67] = 8;
  TPage page;
  page.Reset(Format(68, false, 3, 32));
  page.PageType = ptRootLeaf;
  page.InsertEntry(0, reinterpret_cast<const uint8_t*>(a.data()), 5, 0);
  page.InsertEntry(1, reinterpret_cast<const uint8_t*>(b.data()), 6, 0);
  std::vector<uint8_t> raw(kIndexPageSize);
  ASSERT_EQ(page.Encode(raw.data()), 0);
  // First entry: P 0, Z 58 (bytes 6..63), key bytes 0..5, suffix 80 00 00 07, record 5.
  const uint8_t first[] = {0, 58, 1, 0, 3, 'S', 'E', 'A', 0x80, 0, 0, 7, 5, 0, 0, 0};
  EXPECT_EQ(std::memcmp(raw.data() + 13, first, sizeof first), 0);
  // Second entry: P 67 (KL - P < 5: the remainder is one run), Z 0, the last byte, record 6.
  const uint8_t second[] = {67, 0, 8, 6, 0, 0, 0};
  EXPECT_EQ(std::memcmp(raw.data() + 13 + sizeof first, second, sizeof second), 0);
  EXPECT_EQ(page.UsedBytes, int(sizeof first + sizeof second));
}

TEST(IndexPage, DamagedBytesAreRefused) {
  // Builds fresh bytes for each case, so one case's damage cannot reach the next.
  auto encoded = [](uint8_t mode) {
    TPage page;
    page.Reset(Format(26, false, mode));
    page.PageType = ptLeaf;
    auto keys = SampleKeys(26, false);
    for (size_t i = 0; i < keys.size(); ++i)
      page.InsertEntry(int(i), reinterpret_cast<const uint8_t*>(keys[i].data()), 1, 0);
    std::vector<uint8_t> raw(kIndexPageSize);
    page.Encode(raw.data());
    return raw;
  };
  struct Case {
    const char* Name;
    uint8_t Mode;
    int Offset;
    uint8_t Value;
  };
  // Offset 0 is the page type and offsets 1 and 2 the entry count, whose sign is in byte 2. In
  // mode 1 the first entry takes 1 prefix byte, 26 key bytes and 4 record bytes, 31 in all, so 13
  // + 31 is the second entry's prefix byte.
  const Case cases[] = {
      {"bad page type", 0, 0, 9},
      {"entry count beyond capacity", 0, 1, 200},
      {"negative entry count", 0, 2, 0x80},
      {"first entry with a prefix", 1, 13, 3},
      {"prefix beyond the key", 1, 13 + 31, 200},
      {"zero run beyond the key", 2, 13, 250},
      {"entries run past the page", 3, 1, 250},
  };
  for (const Case& c : cases) {
    auto raw = encoded(c.Mode);
    raw[c.Offset] = c.Value;
    TPage page;
    page.Reset(Format(26, false, c.Mode));
    EXPECT_EQ(page.Decode(raw.data(), false), -8965) << c.Name;
  }
}

// A zeroed page (a file extended but never written there) reads as an empty leaf of any format, without
// copying from an entry store that was never allocated.
TEST(IndexPage, AZeroedPageIsAnEmptyLeaf) {
  const std::vector<uint8_t> raw(kIndexPageSize, 0);
  // The used size at offset 11 is zero here too, so the compressed modes must accept that along
  // with a count of 0.
  for (uint8_t mode : {0, 1, 2, 3}) {
    TPage page;
    page.Reset(Format(26, false, mode));
    EXPECT_EQ(page.Decode(raw.data(), false), 0) << int(mode);
    EXPECT_EQ(page.EntryCount, 0) << int(mode);
    EXPECT_TRUE(page.EmptyOnFile) << int(mode);
  }
}

// The numbers agree with leaf entries of key plus 4 bytes: 5 + 4 = 9, and 453 * 9 = 4077. A node
// with key counts needs 4 more: 314 * 13 = 4082. Capacity follows the current PageType, with no
// new Reset between the two checks.
TEST(IndexPage, CapacitiesFollowTheKeyLength) {
  TPage p;
  p.Reset(Format(5, true, 0, 0));
  p.PageType = ptLeaf;
  EXPECT_EQ(p.Capacity(), 453);
  p.PageType = ptNode;
  EXPECT_EQ(p.Capacity(), 314);
  // Without key counts a node entry is 68 + 4 = 72 bytes, and 56 * 72 = 4032. Mode 3 does not
  // change this, as interior pages are limited by entry count.
  p.Reset(Format(68, false, 3, 32));
  p.PageType = ptNode;
  EXPECT_EQ(p.Capacity(), 56);
}

TEST(PageStack, KeepsAtMostFourIdlePages) {
  TPageStack stack;
  // The fifth and sixth pages must not raise the idle count.
  for (int i = 0; i < 6; ++i) stack.GivePage(std::make_unique<TPage>());
  EXPECT_EQ(stack.IdleCount(), 4u);
  auto p = stack.TakePage();
  EXPECT_EQ(p->EntryCount, 0);
  EXPECT_EQ(stack.IdleCount(), 3u);
}

#ifdef VDB_CHECK_INVARIANTS

// A page whose bookkeeping no longer matches its entries is not written: a checked build stops at the write.
TEST(IndexPageDeathTest, APageThatBrokeItsInvariantsStopsAtTheWrite) {
  struct Case {
    const char* Name;
    uint8_t Mode;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*Break)(TPage&);
    const char* Message;
  };
  // One entry above capacity is a legal state, since an insert puts the entry in before the split,
  // so the second case needs + 2 to break the rule.
  const Case cases[] = {
      {"UsedBytes off by one", 3, [](TPage& p) { ++p.UsedBytes; }, "UsedBytes is the exact size of its entries"},
      {"two entries beyond capacity", 0, [](TPage& p) { p.EntryCount = p.Capacity() + 2; },
       "at most one entry more than fits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPage page;
    page.Reset(Format(26, false, c.Mode));
    page.PageType = ptLeaf;
    const auto keys = SampleKeys(26, false);
    for (size_t i = 0; i < keys.size(); ++i)
      page.InsertEntry(int(i), reinterpret_cast<const uint8_t*>(keys[i].data()), int(i + 1), 0);
    std::vector<uint8_t> raw(kIndexPageSize);
    // The intact page must encode first; this ties the death below to Break alone.
    ASSERT_EQ(page.Encode(raw.data()), 0);
    c.Break(page);
    // The statement dies in a child process, so the loop goes on to the next case. Message is
    // matched as a pattern against the child's error output.
    EXPECT_DEATH(page.Encode(raw.data()), c.Message);
  }
}

#endif

}  // namespace
}  // namespace vdb

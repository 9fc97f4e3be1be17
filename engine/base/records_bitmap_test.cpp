#include "engine/base/records_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vdb {
namespace {

TEST(RecordsBitmap, EmptyBitmapCountsAndFindsNothing) {
  TRecordsBitmap b;
  int32_t pos = 0, moved = 0;
  EXPECT_EQ(b.CountSet(), 0);
  EXPECT_EQ(b.CountSetBefore(5), 0);
  EXPECT_FALSE(b.FindNext(pos, 1, moved));
  pos = 1;
  EXPECT_FALSE(b.FindPrior(pos, 1, moved));
  b.Fill();
  EXPECT_EQ(b.CountSet(), 0);
}

TEST(RecordsBitmap, SizeWordsAndCountsStopAtRecordCount) {
  TRecordsBitmap b;
  b.SetRecordCount(33);
  EXPECT_EQ(b.WordCount(), 2);
  // 33 records round up to 64, so 2 words or 8 bytes are in use, and the first step of 16 bytes
  // covers them.
  EXPECT_EQ(b.Capacity(), 16);  // a small bitmap takes what it needs, in steps of 16 bytes
  b.Fill();
  EXPECT_EQ(b.CountSet(), 33);
  EXPECT_EQ(b.CountSetBefore(1), 0);
  EXPECT_EQ(b.CountSetBefore(33), 32);
  EXPECT_EQ(b.CountSetBefore(34), 33);
  b.Invert();
  EXPECT_EQ(b.CountSet(), 0);
  b.Fill();               // all 16 allocated bytes
  b.SetRecordCount(300);  // needs 40 bytes: grows to 48, only the added bytes clear
  EXPECT_EQ(b.Capacity(), 48);
  // The 16 filled bytes hold 128 set bits. They count now although the record count was 33 when
  // Fill ran, because growing clears only the bytes it adds.
  EXPECT_EQ(b.CountSet(), 128);
  b.Fill();                // all 48 bytes
  b.SetRecordCount(2049);  // needs 260 bytes: from 256 on the steps are 256 bytes
  EXPECT_EQ(b.Capacity(), 512);
  // 48 filled bytes give 384 set bits. The 2049 records round up to 65 words, or 260 bytes, which
  // the 256-byte steps turn into 512.
  EXPECT_EQ(b.CountSet(), 384);
  b.SetRecordCount(0);
  EXPECT_EQ(b.Capacity(), 0);
}

// A view's bitmap grows with its table: records added one at a time, past the first buffer and past 256 bytes,
// keep their bits, and every new record starts clear.
TEST(RecordsBitmap, GrowingOneRecordAtATimeKeepsEveryBit) {
  TRecordsBitmap b;
  std::vector<bool> model;
  for (int32_t n = 1; n <= 2100; ++n) {
    b.SetRecordCount(n);
    // Checked before Include can touch the bit, so a stale bit from a reallocation would show at
    // the record that exposes it.
    ASSERT_FALSE(b.Contains(n)) << n;
    model.push_back(n % 3 == 0 || n % 7 == 0);
    if (model.back()) b.Include(n);
  }
  // 2100 records need 66 words, or 264 bytes: just past the switch to steps of 256.
  EXPECT_EQ(b.Capacity(), 512);
  int32_t expected = 0;
  for (int32_t n = 1; n <= 2100; ++n) {
    ASSERT_EQ(b.Contains(n), model[size_t(n - 1)]) << n;
    expected += model[size_t(n - 1)];
  }
  EXPECT_EQ(b.CountSet(), expected);
}

TEST(RecordsBitmap, FindNextAndPriorAtTheEnds) {
  TRecordsBitmap b;
  b.SetRecordCount(100);
  b.Include(3);
  b.Include(64);
  b.Include(100);
  int32_t pos = 0, moved = 0;
  ASSERT_TRUE(b.FindNext(pos, 1, moved));
  EXPECT_EQ(pos, 3);
  ASSERT_TRUE(b.FindNext(pos, 2, moved));
  EXPECT_EQ(pos, 100);
  EXPECT_EQ(moved, 2);
  EXPECT_FALSE(b.FindNext(pos, 1, moved));
  EXPECT_EQ(pos, 100);
  // The call before left 2 here, so 0 shows that each search restarts the count.
  EXPECT_EQ(moved, 0);
  pos = 0;
  EXPECT_FALSE(b.FindNext(pos, 5, moved));  // three members only: ends on the last one
  EXPECT_EQ(pos, 100);
  EXPECT_EQ(moved, 3);
  // One past the last record is the start for a backward search that may also return the last
  // record: the two steps go to 100, then 64.
  pos = 101;
  ASSERT_TRUE(b.FindPrior(pos, 2, moved));
  EXPECT_EQ(pos, 64);
  EXPECT_EQ(moved, -2);
  EXPECT_FALSE(b.FindPrior(pos, 2, moved));
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(moved, -1);
}

TEST(RecordsBitmap, ShrinkThenGrowKeepsOldWordsButClearsNewBytes) {
  TRecordsBitmap b;
  b.SetRecordCount(64);
  b.Include(40);
  b.SetRecordCount(10);
  EXPECT_FALSE(b.Contains(40));  // beyond the count
  b.SetRecordCount(64);
  EXPECT_TRUE(b.Contains(40));  // the word comes back with its old bits
}

// Random operations against a vector<bool> model.
TEST(RecordsBitmap, RandomizedAgainstModel) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 40; ++round) {
    // Every fifth bitmap is long and very sparse: runs of many empty words,
    // which searches pass without testing their bits.
    const bool Long = round % 5 == 4;
    int32_t n = static_cast<int32_t>(Long ? 2000 + rng() % 3000 : rng() % 300);
    TRecordsBitmap a, other;
    a.SetRecordCount(n);
    other.SetRecordCount(n);
    std::vector<bool> ma(n + 1), mo(n + 1);
    const int changes = Long ? n / 300 : round % 3 == 0 ? n / 40 : n / 2;  // some sparse sets, with empty words
    for (int i = 0; i < changes; ++i) {
      int32_t r = 1 + static_cast<int32_t>(rng() % (n ? n : 1));
      if (n == 0) break;
      a.Include(r), ma[r] = true;
      r = 1 + static_cast<int32_t>(rng() % n);
      other.Include(r), mo[r] = true;
      r = 1 + static_cast<int32_t>(rng() % n);
      a.Exclude(r), ma[r] = false;
    }
    switch (rng() % 4) {
      case 0:
        a.IntersectWith(other);
        for (int i = 1; i <= n; ++i) ma[i] = ma[i] && mo[i];
        break;
      case 1:
        a.UnionWith(other);
        for (int i = 1; i <= n; ++i) ma[i] = ma[i] || mo[i];
        break;
      case 2:
        a.Invert();
        for (int i = 1; i <= n; ++i) ma[i] = !ma[i];
        break;
      default: break;
    }
    std::vector<int32_t> members;
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(a.Contains(i), ma[i]) << i;
      if (ma[i]) members.push_back(i);
    }
    ASSERT_EQ(a.CountSet(), static_cast<int32_t>(members.size()));
    ASSERT_EQ(a.Any(), !members.empty());
    for (int32_t q = 0; q <= n + 1; ++q) {
      int32_t before = 0;
      for (int32_t m : members) before += m < q;
      ASSERT_EQ(a.CountSetBefore(q), before) << q;
      for (int32_t steps : {1, 2, 7, 40}) {
        // Model: the steps-th member after q, and the one before q.
        size_t idx = before + (q >= 1 && q <= n && ma[q] ? 1 : 0);
        int32_t pos = q, moved = 0;
        bool ok = a.FindNext(pos, steps, moved);
        ASSERT_EQ(ok, idx + steps <= members.size()) << q << " " << steps;
        if (ok) {
          ASSERT_EQ(pos, members[idx + steps - 1]);
        }
        pos = q;
        ok = a.FindPrior(pos, steps, moved);
        ASSERT_EQ(ok, static_cast<size_t>(before) >= static_cast<size_t>(steps)) << q << " " << steps;
        if (ok) {
          ASSERT_EQ(pos, members[before - steps]);
        }
      }
    }
    TRecordsBitmap copy;
    copy.Assign(a);
    ASSERT_EQ(copy.CountSet(), a.CountSet());
  }
}

TEST(RecordsBitmapStack, RecyclesClearedAndHoldsAtMost64) {
  TRecordsBitmapStack pool;
  std::vector<std::unique_ptr<TRecordsBitmap>> held;
  for (int i = 0; i < 70; ++i) held.push_back(pool.GetBitmap());
  held[0]->SetRecordCount(10);
  held[0]->Include(5);
  TRecordsBitmap* first = held[0].get();
  pool.ReleaseBitmap(held[0]);
  EXPECT_EQ(held[0], nullptr);
  auto again = pool.GetBitmap();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(again->CountSet(), 0);
  pool.ReleaseBitmap(again);
  // One bitmap is idle already and 69 more come back, so the limit is passed; held[0] is null by
  // now and goes through ReleaseBitmap as well.
  for (auto& b : held) pool.ReleaseBitmap(b);
  EXPECT_EQ(pool.IdleCount(), 64u);
}

}  // namespace
}  // namespace vdb

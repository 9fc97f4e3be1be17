#include "engine/index/slot_key_buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "engine/index/index_test_util.h"
#include "engine/index/index_tree.h"

namespace vdb {
namespace {

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A 36-byte key of a non-unique string slot: flag, a word of 1 to 3 letters, zeros, the row id.
std::string NameKey(std::mt19937& rng, int32_t rowId) {
  std::string k(36, '\0');
  k[0] = 1;
  for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) k[1 + i] = static_cast<char>('A' + rng() % 26);
  PutKeyInt(reinterpret_cast<uint8_t*>(&k[32]), rowId, 4);
  return k;
}

// A non-unique 36-byte slot of a test index file whose keys wait in a buffer.
struct TBufferedSlot {
  testing::TTestIndexFile holder;
  TIndexFile& file = holder.File;
  TIndexKeyDef def = testing::DefineRawSlot(file, 1, 36, false, 0);
  TIndexTree tree{file, def};
  TSlotKeyBuffer& buffer = Install(file, def);

  static TSlotKeyBuffer& Install(TIndexFile& file, const TIndexKeyDef& def) {
    auto owned = std::make_unique<TSlotKeyBuffer>(def);
    TSlotKeyBuffer& buffer = *owned;
    file.SetPendingKeys(1, std::move(owned));
    return buffer;
  }
};

// Keys added to the buffer in random order and keys deleted from the tree (each delete merges what waits
// first) against a model; every walk through the tree sees exactly the model's keys with their records.
TEST(SlotKeyBuffer, WaitingKeysReachTheTreeSortedBeforeAnyRead) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TBufferedSlot slot;
  TIndexFile& file = slot.file;
  TIndexTree& tree = slot.tree;
  TSlotKeyBuffer& buffer = slot.buffer;
  std::map<std::string, int32_t> model;  // byte order is the slot's order
  int32_t row = 0;
  try {
    for (int round = 0; round < 30; ++round) {
      for (int i = 0, n = static_cast<int>(rng() % 400); i < n; ++i) {
        std::string k = NameKey(rng, ++row);
        buffer.Add(U(k), row);
        model[k] = row;
      }
      if (round % 3 == 2 && !model.empty()) {
        for (int i = 0; i < 50 && !model.empty(); ++i) {
          auto it = model.begin();
          std::advance(it, rng() % model.size());
          tree.DeleteKey(U(it->first));
          model.erase(it);
        }
        EXPECT_EQ(buffer.Count(), 0u);
      }
      if (round % 5 == 4) {
        file.FlushPages(false);  // written with every waiting key, then read back
        file.DropPages(false);
      }
      ASSERT_EQ(tree.CheckTree(), static_cast<int64_t>(model.size()));
      TKeyPosition pos;
      bool ok = tree.SeekFirst(pos);
      for (const auto& [k, rec] : model) {
        ASSERT_TRUE(ok);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(pos.Key), 36), k);
        ASSERT_EQ(pos.Record, rec);
        ok = tree.Next(pos);
      }
      ASSERT_FALSE(ok);
      ASSERT_EQ(file.PinnedPageCount(), 0);
    }
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

// A post's keys are taken back from its mark; keys merged before it stay; dropped pages forget what waits.
TEST(SlotKeyBuffer, TakenBackFromAMarkAndForgottenWithDroppedPages) {
  TBufferedSlot slot;
  TIndexFile& file = slot.file;
  TIndexTree& tree = slot.tree;
  TSlotKeyBuffer& buffer = slot.buffer;
  std::mt19937 rng(5);
  std::string a = NameKey(rng, 1), b = NameKey(rng, 2), c = NameKey(rng, 3), d = NameKey(rng, 4);
  buffer.Add(U(a), 1);
  file.FlushPages(false);
  TIndexFile::TPendingMark mark = file.PendingMark(1);
  buffer.Add(U(b), 2);
  buffer.Add(U(c), 3);
  file.DiscardPendingKeys(1, mark);
  EXPECT_EQ(tree.CheckTree(), 1);
  EXPECT_TRUE(tree.FindKey(U(a)));
  EXPECT_FALSE(tree.FindKey(U(b)));
  mark = file.PendingMark(1);
  buffer.Add(U(b), 2);
  EXPECT_TRUE(tree.FindKey(U(b)));  // the read merged it
  buffer.Add(U(c), 3);
  file.DiscardPendingKeys(1, mark);
  EXPECT_EQ(tree.CheckTree(), 2);
  EXPECT_FALSE(tree.FindKey(U(c)));
  file.FlushPages(false);
  buffer.Add(U(d), 4);
  file.DropPages(false);
  EXPECT_EQ(tree.CheckTree(), 2);
  EXPECT_FALSE(tree.FindKey(U(d)));
}

}  // namespace
}  // namespace vdb

/*
 * Drives the B+-tree and the page file under it from both ends: small fixed cases with
 * hand-counted pages, splits and ordinals, and long random runs compared with a std::map that
 * orders keys by the slot's own CompareKeys. Each test builds its own file through a holder,
 * defines a slot on it, makes a tree on both and then checks the result by CheckTree, the free
 * chain, a key-by-key walk and the pin count. Page references taken by a test count as pins too,
 * so they must be gone before a pin count of 0 is expected. Later tests damage links, report a
 * change by another session before file reads, fill the page cache and compare header bytes.
 * Random tests put their seed in the failure trace, which is what makes a failing run repeatable.
 */
#include "engine/index/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/base/records_bitmap.h"
#include "engine/base/start_again.h"
#include "engine/index/index_test_util.h"
#include "engine/storage/cursor_link.h"

namespace vdb {
namespace {

using testing::DefineRawSlot;
using testing::ErrorOf;

// Builds the 5-byte key of the unique slot: the flag byte 1, then the value as PutKeyInt stores
// it, high byte first with the sign bit flipped. 1 becomes 01 80 00 00 01 and 256 becomes 01 80 00
// 01 00, so comparing bytes from the left gives the order of the numbers.
std::string PrimaryKey(int32_t v) {
  uint8_t k[5];
  k[0] = 1;
  PutKeyInt(k + 1, v, 4);
  return std::string(reinterpret_cast<char*>(k), 5);
}
// The pointer lives as long as the string does. U(PrimaryKey(1)) as a call argument is fine
// because the temporary lasts to the end of the full expression, but keeping that pointer in a
// variable would leave it dangling.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Every TEST_F gets a fresh fixture object and with it an empty file, which is why the tests can
// name exact page numbers and page counts.
class IndexTreeTest : public ::testing::Test {
 protected:
  testing::TTestIndexFile Holder;
  // Bound to the holder's member, so Holder has to stay declared before it: members are
  // initialized in declaration order.
  TIndexFile& File = Holder.File;
};

TEST_F(IndexTreeTest, FirstKeyMakesRootLeafOnPageOne) {
  TIndexKeyDef def = DefineRawSlot(File, 0, 5, true, 0);
  TIndexTree tree(File, def);
  tree.InsertKey(U(PrimaryKey(1)), 1);
  EXPECT_EQ(File.RootPage(0), 1);
  // Page 0 is the header, so a tree of one leaf makes two pages.
  EXPECT_EQ(File.PageCount(), 2);
  TPageRef root(&File, File.GetRootPage(0, nullptr));
  EXPECT_EQ(root->PageType, ptRootLeaf);
  const uint8_t expect[5] = {0x01, 0x80, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(root->Key(1), expect, 5), 0);
}

TEST_F(IndexTreeTest, The454thKeySplitsTheRootLeaf) {
  // Wherever the 454th key goes, in front or appended after the last one, the full root leaf splits into
  // halves: the last 454 div 2 entries move to the new leaf.
  struct Case {
    int32_t First, Last, Then;  // keys First..Last ascending, then Then
    int32_t LeftKeys, RightKeys;
  };
  // Both cases hold 453 keys before the last insert, the most one leaf takes here. The first then
  // puts 1 in front of 2..454, the second puts 454 behind 1..453. Either way 454 div 2 = 227
  // entries move right and 454 - 227 = 227 stay.
  for (const Case& c : {Case{2, 454, 1, 227, 227}, Case{1, 453, 454, 227, 227}}) {
    testing::TTestIndexFile holder;
    TIndexFile& file = holder.File;
    TIndexKeyDef def = DefineRawSlot(file, 0, 5, true, 0);
    TIndexTree tree(file, def);
    for (int32_t i = c.First; i <= c.Last; ++i) tree.InsertKey(U(PrimaryKey(i)), i);
    // Still the header and one root leaf: 453 keys must not have caused a split yet.
    EXPECT_EQ(file.PageCount(), 2);
    tree.InsertKey(U(PrimaryKey(c.Then)), c.Then);
    TPageRef root(&file, file.GetRootPage(0, nullptr));
    ASSERT_EQ(root->PageType, ptRootNode);
    ASSERT_EQ(root->EntryCount, 2);
    // The counts in the root's two entries are the number of leaf keys below each child, so they
    // show the split sizes without opening the leaves.
    EXPECT_EQ(root->SubtreeCount(1), c.LeftKeys) << c.Then;
    EXPECT_EQ(root->SubtreeCount(2), c.RightKeys) << c.Then;
    EXPECT_EQ(root->Capacity(), 314);
    // Gives up the test's own pin on the root. Without it the pin count below would be 1 even if
    // the tree had released everything.
    root.Reset();
    EXPECT_EQ(tree.CheckTree(), 454);
    EXPECT_EQ(file.PinnedPageCount(), 0);
  }
}

TEST_F(IndexTreeTest, SmallerKeyReplacesFirstSeparators) {
  TIndexKeyDef def = DefineRawSlot(File, 0, 5, true, 0);
  TIndexTree tree(File, def);
  // 990 keys are more than two full leaves of 453, so the root is a node with separators by the
  // time the smaller key arrives.
  for (int32_t i = 10; i < 1000; ++i) tree.InsertKey(U(PrimaryKey(i)), i);
  // 3 is below every separator, so it goes to the leftmost leaf and becomes the smallest key
  // there. The first entry of the root must then change from 10 to 3, or invariant 2 (an entry's
  // key is the smallest key below its child) would be broken.
  tree.InsertKey(U(PrimaryKey(3)), 3);
  TPageRef root(&File, File.GetRootPage(0, nullptr));
  EXPECT_EQ(std::memcmp(root->Key(1), U(PrimaryKey(3)), 5), 0);
  root.Reset();
  EXPECT_EQ(tree.CheckTree(), 991);
}

TEST_F(IndexTreeTest, DeletingEverythingFreesAllPagesAndTheChainIsReused) {
  TIndexKeyDef def = DefineRawSlot(File, 0, 5, true, 0);
  TIndexTree tree(File, def);
  const int32_t n = 3000;
  for (int32_t i = 1; i <= n; ++i) tree.InsertKey(U(PrimaryKey(i)), i);
  // Taken at the tree's largest extent. Deleting puts pages on the slot's free chain and does not
  // shrink the file, so the same count is expected afterwards.
  const int32_t pages = File.PageCount();
  for (int32_t i = 1; i <= n; ++i) tree.DeleteKey(U(PrimaryKey(i)));
  EXPECT_EQ(File.RootPage(0), 0);
  EXPECT_EQ(File.PageCount(), pages);
  int32_t chain = 0;
  // The bound on chain ends the loop if the links form a cycle; the count check after it then
  // fails instead of the test hanging.
  for (int32_t p = File.FirstFreePage(0); p != 0 && chain <= pages; ++chain) {
    TPageRef pg(&File, File.GetPage(0, p, true, nullptr));
    EXPECT_TRUE(pg->Freed || pg->EmptyOnFile);
    // The link has to be read while the reference still pins the page, as the reference is
    // released at the end of this pass.
    p = pg->NextPage;
  }
  // Every page but the header, page 0, must be on the chain.
  EXPECT_EQ(chain, pages - 1);
  // The next insert needs one page and must take the head of the chain, so the file does not grow.
  const int32_t head = File.FirstFreePage(0);
  tree.InsertKey(U(PrimaryKey(5)), 5);
  EXPECT_EQ(File.RootPage(0), head);
  EXPECT_EQ(File.PageCount(), pages);
}

TEST_F(IndexTreeTest, MissingKeyToDeleteIs8965AndChangesNothing) {
  TIndexKeyDef def = DefineRawSlot(File, 0, 5, true, 0);
  TIndexTree tree(File, def);
  // The slot has no root yet, so this covers the empty tree; the second delete covers a key that
  // falls between two present ones.
  EXPECT_EQ(ErrorOf([&] { tree.DeleteKey(U(PrimaryKey(1))); }), 8965);
  for (int32_t i = 1; i <= 1000; i += 2) tree.InsertKey(U(PrimaryKey(i)), i);
  EXPECT_EQ(ErrorOf([&] { tree.DeleteKey(U(PrimaryKey(2))); }), 8965);
  EXPECT_EQ(ErrorOf([&] { tree.InsertKey(U(PrimaryKey(3)), 3); }), 9729);
  // The odd numbers from 1 to 999 are 500 keys. CheckTree also compares the counts in the interior
  // entries, so a failed insert or delete that had already adjusted counts on its way down would
  // show up here.
  EXPECT_EQ(tree.CheckTree(), 500);
  EXPECT_EQ(tree.TotalKeys(), 500);
  EXPECT_EQ(File.PinnedPageCount(), 0);
}

TEST_F(IndexTreeTest, OrdinalsCountsAndRanges) {
  TIndexKeyDef def = DefineRawSlot(File, 0, 5, true, 0);
  TIndexTree tree(File, def);
  // Key 2i carries record i, so the keys are 2, 4, ..., 4000 and a key's ordinal equals its record
  // number. The checks below rely on that.
  for (int32_t i = 1; i <= 2000; ++i) tree.InsertKey(U(PrimaryKey(i * 2)), i);
  TKeyPosition pos;
  // 1001 is odd and so absent. The first key at or above it is 1002 = 2 * 501, ordinal 501; the
  // last at or below it is 1000 = 2 * 500, ordinal 500.
  ASSERT_TRUE(tree.SeekAtLeast(U(PrimaryKey(1001)), pos));
  EXPECT_EQ(pos.Ordinal, 501);
  EXPECT_EQ(pos.Record, 501);
  ASSERT_TRUE(tree.SeekAtMost(U(PrimaryKey(1001)), pos));
  EXPECT_EQ(pos.Ordinal, 500);
  ASSERT_TRUE(tree.SeekOrdinal(1234, pos));
  EXPECT_EQ(pos.Record, 1234);
  // There are 2000 keys, so 2001 is the first ordinal past the end.
  EXPECT_FALSE(tree.SeekOrdinal(2001, pos));
  // Both bounds count: 10, 12, 14, 16, 18 and 20 make 6. Bounds in the wrong order give 0, not an
  // error or a negative number.
  EXPECT_EQ(tree.CountKeys(U(PrimaryKey(10)), U(PrimaryKey(20))), 6);
  EXPECT_EQ(tree.CountKeys(U(PrimaryKey(20)), U(PrimaryKey(10))), 0);
  EXPECT_EQ(tree.CountKeys(U(PrimaryKey(40)), U(PrimaryKey(40))), 1);
  EXPECT_EQ(tree.CountKeys(U(PrimaryKey(41)), U(PrimaryKey(41))), 0);
  // A range of partial keys: the keys whose first 4 bytes equal those of 01 80 00 01 xx.
  uint8_t low[5], high[5];
  std::memcpy(low, U(PrimaryKey(256)), 5);
  std::memcpy(high, low, 5);
  def.PadKeyLow(low, 4);
  def.PadKeyHigh(high, 4);
  // Four fixed bytes leave the last one free, which covers the values 256 to 511. The even ones,
  // 256 to 510, are 128 keys, with records 128 to 255.
  EXPECT_EQ(tree.CountKeys(low, high), 128);
  TRecordsBitmap bits;
  bits.SetRecordCount(2000);
  tree.ScanRange(low, high, bits);
  EXPECT_EQ(bits.CountSet(), 128);
  EXPECT_TRUE(bits.Contains(128));
  EXPECT_TRUE(bits.Contains(255));
  // Record 256 belongs to key 512, 01 80 00 02 00, which differs in the fourth byte and is the
  // first key beyond the range.
  EXPECT_FALSE(bits.Contains(256));
}

// One slot kind of the randomized test.
struct TSlotKind {
  // Also becomes the suffix of the test's name, where gtest accepts letters, digits and
  // underscores and wants no duplicates.
  const char* Name;
  int32_t Slot;
  // Total bytes of a key, including the 4-byte row id that ends a key of a non-unique slot.
  uint16_t KeyLength;
  bool Unique;
  uint8_t Compression;
  bool Descending;
  // Without counts a position's Ordinal is 0 and CountKeys does not apply, so the model checks on
  // both are skipped.
  bool NoKeyCounts;
};

class IndexTreeRandomTest : public ::testing::TestWithParam<TSlotKind> {};

// Keys shaped like the slot's real keys: a flag byte, a short word padded with zeros (long shared prefixes and
// zero runs, so the compression modes are exercised), and for non-unique slots a row-id suffix.
std::string MakeKey(const TSlotKind& k, std::mt19937& rng, int32_t rowId) {
  std::string key(k.KeyLength, '\0');
  static const char* stems[] = {"AB", "ABC", "ABCD", "B", "BA", "ZZ", "MNOP", "Q"};
  // The bytes before the row id: 26 - 4 = 22 for the string slots. For the 5-byte non-unique slot
  // it is 1, so no letter of the word fits and the key is the flag byte and the row id.
  int32_t body = k.KeyLength - (k.Unique ? 0 : 4);
  key[0] = 1;
  // A text key has two more bytes between the flag and the word, here 00 01 to 00 03, so its word
  // starts at byte 3.
  if (k.Slot == kTextSlot) key[1] = 0, key[2] = static_cast<char>(1 + rng() % 3);
  std::string w = stems[rng() % 8];
  w += static_cast<char>('A' + rng() % 26);
  if (rng() % 2) w += static_cast<char>('A' + rng() % 26);
  int32_t from = k.Slot == kTextSlot ? 3 : 1;
  // Stops at body so that a long word is cut off and does not run into the row id.
  for (size_t i = 0; i < w.size() && from + static_cast<int32_t>(i) < body; ++i) key[from + i] = w[i];
  // Replaces the word by a number from 0 to 4999. Repeats are to be expected in unique slots, so
  // callers look the key up in their model before inserting it.
  if (k.KeyLength == 5 && k.Unique) PutKeyInt(reinterpret_cast<uint8_t*>(&key[1]), rng() % 5000, 4);
  if (!k.Unique) PutKeyInt(reinterpret_cast<uint8_t*>(&key[k.KeyLength - 4]), rowId, 4);
  return key;
}

using TModel = std::map<std::string, int32_t, std::function<bool(const std::string&, const std::string&)>>;

// The tree against the model: invariants, pins, the free chain, every key in order with its record and
// ordinal, a range count, and the same again read back from the file bytes.
void ExpectMatchesModel(TIndexTree& tree, TIndexFile& file, const TSlotKind& kind, const TModel& model,
                        std::mt19937& rng) {
  // An ASSERT in a helper returns from the helper alone. Callers therefore ask HasFatalFailure
  // afterwards, or they would go on with a broken tree.
  int32_t treePages = 0;
  ASSERT_EQ(tree.CheckTree(&treePages), static_cast<int64_t>(model.size()));
  ASSERT_EQ(file.PinnedPageCount(), 0);
  // Every page is in the tree or on the free chain, once.
  int32_t chain = 0;
  std::set<int32_t> freePages;
  for (int32_t p = file.FirstFreePage(kind.Slot); p && chain < file.PageCount(); ++chain) {
    // The insert fails when a page turns up twice, so a cycle in the chain is caught at its first
    // repeat.
    ASSERT_TRUE(freePages.insert(p).second);
    TPageRef pg(&file, file.GetPage(kind.Slot, p, true, nullptr));
    p = pg->NextPage;
  }
  // Page 0 is the header and belongs to neither set. The sum is right only while this slot is the
  // one that owns pages in the file, so a test with two filled slots cannot use this helper as it
  // is.
  ASSERT_EQ(treePages + chain, file.PageCount() - 1);
  TKeyPosition pos;
  // Walk the keys in order through the leaves and compare with the model.
  bool ok = tree.SeekFirst(pos);
  int64_t ordinal = 0;
  for (auto& [k, rec] : model) {
    ASSERT_TRUE(ok);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(pos.Key), kind.KeyLength), k);
    ASSERT_EQ(pos.Record, rec);
    ++ordinal;
    if (!kind.NoKeyCounts && kind.Slot != kTextSlot) {
      ASSERT_EQ(pos.Ordinal, ordinal);
    }
    ok = tree.Next(pos);
  }
  // The walk must end together with the model; a further key here would be one the model does not
  // know.
  ASSERT_FALSE(ok);
  // A range count and scan against the model.
  if (model.size() > 10 && !kind.NoKeyCounts && kind.Slot != kTextSlot) {
    auto a = model.begin();
    // Each offset is below half the size, so their sum stays inside the map. With 11 keys each is
    // at most 4 and b lands at index 8 at the latest. b is never before a, and the distance plus 1
    // counts both ends.
    std::advance(a, rng() % (model.size() / 2));
    auto b = a;
    std::advance(b, rng() % (model.size() / 2));
    ASSERT_EQ(tree.CountKeys(U(a->first), U(b->first)), std::distance(a, b) + 1);
  }
  // Write everything, forget the cache and read the tree back from the file bytes.
  file.FlushPages(false);
  file.DropPages(false);
  // The cache was emptied after the flush, so this check reads pages decoded from their stored
  // form. That covers the compressed layouts, which a check of cached pages could miss.
  ASSERT_EQ(tree.CheckTree(), static_cast<int64_t>(model.size()));
}

TEST_P(IndexTreeRandomTest, MatchesModelAfterInsertsReplacesAndDeletes) {
  const TSlotKind kind = GetParam();
  // A new seed on each run. To repeat a failure, put the seed from the trace in place of this
  // value; the sequence of rng calls must stay the same for that to work.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(std::string(kind.Name) + " seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  testing::TTestIndexFile holder;
  TIndexFile& file = holder.File;
  TIndexKeyDef def =
      DefineRawSlot(file, kind.Slot, kind.KeyLength, kind.Unique, kind.Compression, kind.Descending, kind.NoKeyCounts);
  TIndexTree tree(file, def);
  // The order comes from the slot definition and not from the strings, so that a descending slot
  // is walked in the same order in the model and the tree. The lambda refers to def, which must
  // outlive the model.
  TModel model([&](const std::string& a, const std::string& b) { return def.CompareKeys(U(a), U(b)) < 0; });
  int32_t nextRow = 1;
  const int ops = 6000;
  for (int op = 0; op < ops; ++op) {
    int r = rng() % 10;
    // Of ten values, 0 to 5 insert, 6 and 7 replace, 8 and 9 delete. Below 20 keys every step
    // inserts, so the random pick in the other branch always has a key to choose from.
    if (r < 6 || model.size() < 20) {
      // The increment happens in this call, so the key ends in the old value and the record is the
      // new one: the first key has row id 1 and record 2. Skipped duplicates use up a number as
      // well.
      std::string k = MakeKey(kind, rng, nextRow++);
      if (model.count(k)) continue;
      tree.InsertKey(U(k), nextRow);
      model[k] = nextRow;
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      // A copy, because the entry that holds the string is erased further down while the key is
      // still needed.
      std::string old = it->first;
      if (r < 8) {
        std::string k = MakeKey(kind, rng, nextRow++);
        if (model.count(k)) continue;
        // The negative number sets a replaced entry apart from an inserted one, so a replacement
        // that kept the old record number fails the walk.
        tree.ReplaceKey(U(old), U(k), -nextRow);
        model.erase(old);
        model[k] = -nextRow;
      } else {
        tree.DeleteKey(U(old));
        model.erase(old);
      }
    }
    if (op % 500 == 499 || op == ops - 1) {
      ExpectMatchesModel(tree, file, kind, model, rng);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Deleting the rest empties the slot.
  while (!model.empty()) {
    // The tree reads the key out of the map's own string, so the entry may be erased only after
    // the delete has returned.
    tree.DeleteKey(U(model.begin()->first));
    model.erase(model.begin());
  }
  // Root page 0 marks a slot without a tree.
  EXPECT_EQ(file.RootPage(kind.Slot), 0);
}

// Sorted runs (InsertSortedKey) into a tree that already holds keys give the same keys as inserting them one
// at a time, a valid tree after every run, and 9729 for a key already there with nothing left pinned.
TEST_P(IndexTreeRandomTest, SortedRunsMatchOneAtATimeInserts) {
  const TSlotKind kind = GetParam();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(std::string(kind.Name) + " seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // The same keys go into two files: one tree takes them one at a time, the other in sorted runs.
  // Their pages may be filled differently, so the comparison is by keys and records, not by page.
  testing::TTestIndexFile single, sorted;
  TIndexKeyDef defA = DefineRawSlot(single.File, kind.Slot, kind.KeyLength, kind.Unique, kind.Compression,
                                    kind.Descending, kind.NoKeyCounts);
  TIndexKeyDef defB = DefineRawSlot(sorted.File, kind.Slot, kind.KeyLength, kind.Unique, kind.Compression,
                                    kind.Descending, kind.NoKeyCounts);
  TIndexTree a(single.File, defA), b(sorted.File, defB);
  auto less = [&](const std::string& x, const std::string& y) { return defA.CompareKeys(U(x), U(y)) < 0; };
  std::map<std::string, int32_t, decltype(less)> model(less);
  int32_t nextRow = 1;
  for (int run = 0; run < 12; ++run) {
    // Runs of a few keys up to a few thousand, the first into the empty tree.
    const int n = run % 3 == 0 ? 1 + static_cast<int>(rng() % 8) : 200 + static_cast<int>(rng() % 2500);
    // The map sorts the batch and drops repeats within it, which gives InsertSortedKey the
    // strictly ascending keys it asks for. A repeated key keeps the record number of its last
    // occurrence.
    std::map<std::string, int32_t, decltype(less)> batch(less);
    for (int i = 0; i < n; ++i) {
      std::string k = MakeKey(kind, rng, nextRow);
      if (!model.count(k)) batch[k] = nextRow;
      ++nextRow;
    }
    for (auto& [k, rec] : batch) {
      a.InsertKey(U(k), rec);
      b.InsertSortedKey(U(k), rec);
      model[k] = rec;
    }
    // A key out of order still goes to its place.
    if (run == 5) {
      std::string k = MakeKey(kind, rng, nextRow++);
      if (!model.count(k)) {
        a.InsertKey(U(k), 7);
        b.InsertSortedKey(U(k), 7);
        model[k] = 7;
      }
    }
    // The path stays pinned between sorted inserts, so the run must be ended before the pin count
    // and the tree are checked.
    b.EndSortedInsert();
    ASSERT_EQ(sorted.File.PinnedPageCount(), 0);
    ASSERT_EQ(b.CheckTree(), static_cast<int64_t>(model.size()));
    if (!kind.NoKeyCounts) {
      ASSERT_EQ(b.TotalKeys(), static_cast<int64_t>(model.size()));
    }
    TKeyPosition pa, pb;
    bool okA = a.SeekFirst(pa), okB = b.SeekFirst(pb);
    for (auto& [k, rec] : model) {
      ASSERT_TRUE(okA && okB);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(pb.Key), kind.KeyLength), k);
      ASSERT_EQ(std::memcmp(pa.Key, pb.Key, kind.KeyLength), 0);
      ASSERT_EQ(pb.Record, rec);
      okA = a.Next(pa);
      okB = b.Next(pb);
    }
    ASSERT_FALSE(okA || okB);
  }
  // The same key again, alone or after a smaller one in the same run.
  auto first = model.begin();
  // The run was ended above, so this call starts a new one, and the error must release the pages
  // its descent pinned.
  EXPECT_EQ(ErrorOf([&] { b.InsertSortedKey(U(first->first), 1); }), 9729);
  EXPECT_EQ(sorted.File.PinnedPageCount(), 0);
  auto second = std::next(first);
  EXPECT_EQ(ErrorOf([&] {
              b.InsertSortedKey(U(first->first), 1);
              b.InsertSortedKey(U(second->first), 1);
            }),
            9729);
  EXPECT_EQ(sorted.File.PinnedPageCount(), 0);
  // Written and read back from the file bytes.
  sorted.File.FlushPages(false);
  sorted.File.DropPages(false);
  EXPECT_EQ(b.CheckTree(), static_cast<int64_t>(model.size()));
}

// Keys appended in ascending order split every full leaf in halves, as any insert does: each leaf but the last
// keeps (capacity + 1) - (capacity + 1) div 2 entries. Random deletes and inserts then work on those pages.
TEST_P(IndexTreeRandomTest, AscendingAppendsThenRandomChanges) {
  const TSlotKind kind = GetParam();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(std::string(kind.Name) + " seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  testing::TTestIndexFile holder;
  TIndexFile& file = holder.File;
  TIndexKeyDef def =
      DefineRawSlot(file, kind.Slot, kind.KeyLength, kind.Unique, kind.Compression, kind.Descending, kind.NoKeyCounts);
  TIndexTree tree(file, def);
  // An engine error (8965 from a damaged page) fails the test with the seed in the trace.
  auto run = [&] {
    TModel model([&](const std::string& a, const std::string& b) { return def.CompareKeys(U(a), U(b)) < 0; });
    // Key n: the value n where a key field starts (after the field number of a text key), and n as row id.
    auto key = [&](int32_t n) {
      std::string k(kind.KeyLength, '\0');
      k[0] = 1;
      // For the 5-byte non-unique slot the row id falls on the same four bytes as this value; as
      // both are n, the key is the same either way.
      PutKeyInt(reinterpret_cast<uint8_t*>(&k[kind.Slot == kTextSlot ? 3 : 1]), n, 4);
      if (!kind.Unique) PutKeyInt(reinterpret_cast<uint8_t*>(&k[kind.KeyLength - 4]), n, 4);
      return k;
    };
    const int32_t n = 8000;
    for (int32_t i = 1; i <= n; ++i) {
      tree.InsertKey(U(key(i)), i);
      model[key(i)] = i;
      if (i % 2000 == 0) {
        ExpectMatchesModel(tree, file, kind, model, rng);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    // The exact size holds where keys are appended at the right end and a leaf's capacity is a
    // fixed number of entries, so descending and compressed slots are left out.
    if (!kind.Descending && kind.Compression == 0) {
      TKeyPosition first;
      ASSERT_TRUE(tree.SeekFirst(first));
      int32_t leaves = 0;
      for (int32_t page = first.Page; page;) {
        TPageRef leaf(&file, file.GetPage(kind.Slot, page, false, nullptr));
        // What stays in the left leaf when one entry too many arrives. With a capacity of 453 that
        // is 454 - 227 = 227; for an even capacity such as 100 it is 101 - 50 = 51, the larger
        // half.
        const int32_t half = (leaf->Capacity() + 1) - (leaf->Capacity() + 1) / 2;
        // Fetched before the check because it also tells whether this is the last leaf, which may
        // hold any number of keys the appends left there.
        page = leaf->NextPage;
        if (page) {
          ASSERT_EQ(leaf->EntryCount, half) << "leaf " << leaves;
        }
        ++leaves;
      }
      EXPECT_GT(leaves, 1);
    }
    for (int op = 0; op < 6000; ++op) {
      if (rng() % 3 == 0) {
        // Values run from 1 to 16000, twice the range loaded, so inserts go into gaps left by
        // deletes as well as beyond the old right end. With two deletes tried for each insert the
        // tree shrinks, which brings merges and redistribution into play.
        int32_t v = 1 + static_cast<int32_t>(rng() % (2 * n));
        if (model.count(key(v))) continue;
        tree.InsertKey(U(key(v)), v);
        model[key(v)] = v;
      } else if (!model.empty()) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        tree.DeleteKey(U(it->first));
        model.erase(it);
      }
      if (op % 300 == 299) {
        ExpectMatchesModel(tree, file, kind, model, rng);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    while (!model.empty()) {
      // Removes from the right end, the opposite of the ascending deletes in the other tests. The
      // check also runs at size 0, where SeekFirst must find nothing and every page but the header
      // must be free.
      tree.DeleteKey(U(std::prev(model.end())->first));
      model.erase(std::prev(model.end()));
      if (model.size() % 500 == 0) {
        ExpectMatchesModel(tree, file, kind, model, rng);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    EXPECT_EQ(file.RootPage(kind.Slot), 0);
  };
  try {
    run();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

// Each row gives name, slot, key length, unique, compression, descending and no counts, in that
// order. Together they cover compression 0 to 3, unique and row-id keys, and the two system slots
// 31 and 32. A new row runs through every TEST_P above.
INSTANTIATE_TEST_SUITE_P(SlotKinds, IndexTreeRandomTest,
                         ::testing::Values(TSlotKind{"primary", 0, 5, true, 0, false, false},
                                           TSlotKind{"string0", 1, 26, false, 0, false, false},
                                           TSlotKind{"string1", 2, 26, false, 1, false, false},
                                           TSlotKind{"string2", 3, 26, false, 2, false, false},
                                           TSlotKind{"string3", 4, 26, false, 3, false, false},
                                           TSlotKind{"unique3", 5, 40, true, 3, false, false},
                                           TSlotKind{"descending", 6, 12, false, 0, true, false},
                                           TSlotKind{"nocounts", 7, 30, false, 0, false, true},
                                           TSlotKind{"slots", 31, 5, false, 0, false, false},
                                           TSlotKind{"text", 32, 68, false, 3, false, true}),
                         [](const ::testing::TestParamInfo<TSlotKind>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// A three-level tree of 36-byte keys, then damaged links: each walk ends in 8965, and no page stays pinned.
TEST(IndexTreeDamage, BadLinksEndInErrorsWithNothingPinned) {
  testing::TTestIndexFile holder;
  TIndexFile& file = holder.File;
  TIndexKeyDef def = testing::DefineRawSlot(file, 1, 36, false, 0);
  TIndexTree tree(file, def);
  auto key = [](int32_t i) {
    std::string k(36, '\0');
    k[0] = 1;
    // 7 and 20011 have no common factor, so the 20000 values are distinct but do not arrive in
    // ascending order: 5 gives 35, and the sequence wraps around several times. Inserts therefore
    // split leaves all over the tree.
    PutKeyInt(reinterpret_cast<uint8_t*>(&k[1]), i * 7 % 20011, 4);
    PutKeyInt(reinterpret_cast<uint8_t*>(&k[32]), i, 4);
    return k;
  };
  for (int32_t i = 1; i <= 20000; ++i) tree.InsertKey(U(key(i)), i);
  ASSERT_TRUE(tree.FindKey(U(key(5))));
  // With three levels, level 2 is an interior page that is not the root and level 3 is the leaf;
  // the damage below depends on that.
  ASSERT_EQ(tree.Path.Depth, 3);
  // Copied out at once, as Path describes the last descent and later operations overwrite it.
  const int32_t mid = tree.Path.Levels[2].Page;
  const int32_t leaf = tree.Path.Levels[3].Page;
  const int32_t pos = tree.Path.Levels[2].Position;
  // The insert case changes the last 4 bytes to 80 00 99 99, a row id above the 20000 in use. The
  // key is then new but sorts directly after key(5), since no other key has the value 35, and so
  // its descent goes through the damaged entry.
  std::string probe = key(5);
  TRecordsBitmap bits;
  bits.SetRecordCount(20000);
  uint8_t low[36], high[36];
  def.FillLowKey(low);
  def.FillHighKey(high);
  struct Case {
    const char* Name;
    std::function<void()> Damage, Repair, Walk;
  };
  // Shared by all cases: Damage stores the old link here and Repair puts it back. A case must be
  // repaired before the next one is damaged.
  int32_t saved = 0;
  const Case cases[] = {
      {"child outside the file",
       [&] {
         // The reference ends with the lambda, so the page is not pinned by the test when the walk
         // runs.
         TPageRef p(&file, file.GetPage(1, mid, false, nullptr));
         saved = p->ChildPage(pos);
         p->SetChildPage(pos, file.PageCount() + 5);
       },
       [&] { TPageRef(&file, file.GetPage(1, mid, false, nullptr))->SetChildPage(pos, saved); },
       [&] { tree.InsertKey(U(probe.replace(32, 4, std::string("\x80\x00\x99\x99", 4))), 1); }},
      {"child that is the root",
       [&] {
         TPageRef p(&file, file.GetPage(1, mid, false, nullptr));
         saved = p->ChildPage(pos);
         // The descent would come back to the root instead of reaching a leaf.
         p->SetChildPage(pos, file.RootPage(1));
       },
       [&] { TPageRef(&file, file.GetPage(1, mid, false, nullptr))->SetChildPage(pos, saved); },
       [&] { tree.DeleteKey(U(key(5))); }},
      {"leaf link cycle",
       [&] {
         TPageRef p(&file, file.GetPage(1, leaf, false, nullptr));
         saved = p->NextPage;
         // The leaf becomes its own right neighbour, so a scan that merely followed links would
         // not end.
         p->NextPage = leaf;
       },
       [&] { TPageRef(&file, file.GetPage(1, leaf, false, nullptr))->NextPage = saved; },
       [&] { tree.ScanRange(low, high, bits); }},
  };
  for (const Case& c : cases) {
    c.Damage();
    EXPECT_EQ(testing::ErrorOf(c.Walk), 8965) << c.Name;
    EXPECT_EQ(file.PinnedPageCount(), 0) << c.Name;
    c.Repair();
  }
  // With the links restored, the count also shows that the failed insert added nothing and the
  // failed delete removed nothing.
  EXPECT_EQ(tree.CheckTree(), 20000);
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// A link that reports another session's change before every file read.
struct TChangedLink : TCursorLink {
  // Lets the test tell that the link was really asked, and so that the exception came from a file
  // read.
  int Calls = 0;
  bool ChangedBeforeFileRead() override {
    ++Calls;
    return true;
  }
};

// Every operation, read or write, that must read a page from the file while the link reports a change
// throws EStartAgain before changing anything and leaves no page pinned.
TEST(IndexTreeStartAgain, AReadThatSeesAChangeThrowsOutOfTheOperationWithNothingPinned) {
  testing::TTestIndexFile holder;
  TIndexFile& file = holder.File;
  TIndexKeyDef def = testing::DefineRawSlot(file, 0, 5, true, 0);
  // Made without a link, so it never throws EStartAgain and can build and check the tree while the
  // reader cannot.
  TIndexTree writer(file, def);
  for (int32_t i = 1; i <= 2000; ++i) writer.InsertKey(U(PrimaryKey(i)), i);
  TKeyPosition at;
  ASSERT_TRUE(writer.SeekAtLeast(U(PrimaryKey(1000)), at));
  // The loop below drops the cache before each case, so the 2000 keys must be in the file by then.
  file.FlushPages(false);
  // The reader keeps a pointer to it, so it is declared first and outlives the reader.
  TChangedLink link;
  TIndexTree reader(file, def, &link);
  TRecordsBitmap bits;
  bits.SetRecordCount(2000);
  uint8_t low[5], high[5];
  def.FillLowKey(low);
  def.FillHighKey(high);
  struct Case {
    const char* Name;
    std::function<void()> Op;
  };
  const Case cases[] = {
      {"find", [&] { reader.FindKey(U(PrimaryKey(7))); }},
      {"scan", [&] { reader.ScanRange(low, high, bits); }},
      {"count", [&] { reader.CountKeys(low, high); }},
      {"next",
       [&] {
         // Starts from a position the writer found earlier, so the step has to fetch its leaf from
         // the file again.
         TKeyPosition p = at;
         reader.Next(p);
       }},
      {"insert", [&] { reader.InsertKey(U(PrimaryKey(5000)), 5000); }},
      {"delete", [&] { reader.DeleteKey(U(PrimaryKey(7))); }},
      {"sorted insert", [&] { reader.InsertSortedKey(U(PrimaryKey(5000)), 5000); }},
  };
  for (const Case& c : cases) {
    file.DropPages(false);  // the next reads must go to the file
    const int calls = link.Calls;
    EXPECT_THROW(c.Op(), EStartAgain) << c.Name;
    EXPECT_GT(link.Calls, calls) << c.Name;
    EXPECT_EQ(file.PinnedPageCount(), 0) << c.Name;
  }
  // Nothing changed: the tree still holds its 2000 keys and takes the insert on a clean read.
  EXPECT_EQ(writer.CheckTree(), 2000);
  writer.InsertKey(U(PrimaryKey(5000)), 5000);
  EXPECT_EQ(writer.CheckTree(), 2001);
}

// A full slot cache reuses a clean page while one is left, however many pages are modified; with none left
// it writes the modified pages in one batch and reuses one of them; inside a transaction it writes nothing
// and grows by 4.
TEST(IndexFilePageCache, AFullCacheWritesModifiedPagesOnlyWhenNoCleanOneIsLeft) {
  struct Case {
    int32_t Modified;
    bool InTransaction;
    bool Written;
    int32_t CachedAfter;
  };
  // With 3 modified pages, page 4 is still clean and gives way: nothing is written and 4 stay
  // cached. With 4 modified, they are written and one is reused. In a transaction they may not be
  // written, so page 5 comes on top and 5 are cached.
  for (const Case& c : {Case{3, false, false, 4}, Case{4, false, true, 4}, Case{4, true, false, 5}}) {
    SCOPED_TRACE(::testing::Message() << c.Modified << " modified, transaction " << c.InTransaction);
    testing::TTestIndexFile holder;
    TIndexFile& file = holder.File;
    file.SetIndexCacheBytes(4 * 8192);  // 4 pages per slot
    testing::DefineRawSlot(file, 0, 5, true, 0);
    for (int32_t n = 1; n <= 8; ++n) {
      TPageRef p(&file, file.NewPage(0, nullptr));
      p->PageType = ptLeaf;
      p->Modified = true;
    }
    file.FlushPages(false);
    file.DropPages(false);
    // Fills the cache with four clean, unpinned pages. GetPage pins and ReleasePage gives the pin
    // back; a page still pinned could not be reused.
    for (int32_t n = 1; n <= 4; ++n) file.ReleasePage(file.GetPage(0, n, false, nullptr));
    for (int32_t n = 1; n <= c.Modified; ++n) {
      TPageRef p(&file, file.GetPage(0, n, false, nullptr));
      // A number that tells the changed page from the one stored before, for the read-back at the
      // end.
      p->NextPage = 100 + n;
      p->Modified = true;
    }
    ASSERT_EQ(file.CachedPageCount(0), 4);
    bool inTransaction = c.InTransaction;
    file.InTransaction = [&] { return inTransaction; };
    // The step under test: page 5 is not cached and the cache is full.
    file.ReleasePage(file.GetPage(0, 5, false, nullptr));
    EXPECT_EQ(file.CachedPageCount(0), c.CachedAfter);
    // What reached the file: read the pages back without the cache.
    inTransaction = false;
    bool leftToWrite = file.FlushPages(false);
    EXPECT_EQ(leftToWrite, !c.Written);
    file.DropPages(false);
    for (int32_t n = 1; n <= c.Modified; ++n) {
      TPageRef p(&file, file.GetPage(0, n, false, nullptr));
      EXPECT_EQ(p->NextPage, 100 + n) << n;
    }
  }
}

TEST(IndexFileSlots, TemporarySlotsStayOutOfTheFile) {
  testing::TTestIndexFile holder;
  TIndexFile& file = holder.File;
  std::vector<TKeyField> fields = {TKeyField{1, dtInteger, 0, 4, 9}};
  TIndexDefinition d;
  d.IndexName = "Scratch";
  d.IndexFields[0] = 1;
  d.IndexFieldCount = 1;
  d.KeyLength = 9;
  d.TemporaryIndex = true;
  file.AddIndexSlot(d, fields);
  ASSERT_EQ(file.SecondaryIndexCount(), 1);
  TIndexKeyDef def = testing::DefineRawSlot(file, 1, 9, false, 0);
  // The definition set up for raw keys is read back and marked temporary before the first insert,
  // since that mark decides where the slot's pages go.
  TIndexDefinition back = file.Slot(1);
  back.TemporaryIndex = true;
  file.SetIndexSlot(1, back);
  TIndexTree tree(file, def);
  std::string k(9, '\0');
  for (int32_t i = 1; i <= 1000; ++i) {
    PutKeyInt(reinterpret_cast<uint8_t*>(&k[1]), i, 4);
    PutKeyInt(reinterpret_cast<uint8_t*>(&k[5]), i, 4);
    tree.InsertKey(U(k), i);
  }
  // 1000 keys of 9 bytes do not fit in one 4096-byte page, yet the count stays at the header page
  // alone.
  EXPECT_EQ(file.PageCount(), 1);  // the index file did not grow
  file.FlushPages(true);
  file.DropPages(true);
  EXPECT_EQ(tree.CheckTree(), 1000);
  file.WriteIndexHeader(true);
  // Reading replaces the slot definitions in memory by those on file, so the slot that was left
  // out on writing is gone afterwards.
  file.ReadIndexHeader();  // the header on file has no temporary slot
  EXPECT_EQ(file.SecondaryIndexCount(), 0);
}

// The header image keeps the secondary slots apart from the rest of page 0: on file every byte stands where
// it did, with and without secondary slots.
TEST(IndexFileSlots, TheHeaderOnFileHasEverySlotInItsPlace) {
  // Reads the first page through a separate handler, so the bytes are checked without the header
  // code that wrote them. The index file has to be closed first.
  const auto page0 = [](const std::string& Name) {
    std::vector<uint8_t> raw(kIndexPageSize);
    TFileHandler h(nullptr);
    h.InMemory = true;
    h.FileName = Name;
    h.Open();
    h.Seek(0, 0);
    h.ReadBuffer(raw.data(), kIndexPageSize);
    h.Close();
    return raw;
  };
  const auto name = [](const std::vector<uint8_t>& raw, int32_t Slot) {
    // Descriptors start at byte 14 and follow each other in slot order. Each begins with its name
    // as a length byte and the characters, so an unused, zeroed slot reads as an empty name.
    const uint8_t* p = raw.data() + 14 + kSlotDescriptorSize * Slot;
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
  };
  std::vector<TKeyField> fields = {TKeyField{1, dtInteger, 0, 4, 9}, TKeyField{2, dtInteger, 0, 4, 14}};
  for (int32_t secondaries : {0, 1, kMaxSecondaryIndexes}) {
    SCOPED_TRACE(secondaries);
    testing::TTestIndexFile holder;
    TIndexFile& file = holder.File;
    for (int32_t s = 1; s <= secondaries; ++s) {
      TIndexDefinition d;
      d.IndexName = "Ix" + std::to_string(s);
      d.IndexFields[0] = static_cast<uint16_t>(1 + s % 2);
      d.IndexFieldCount = 1;
      d.KeyLength = 9;
      file.AddIndexSlot(d, fields);
    }
    file.SetActiveRecordCount(7);
    file.WriteIndexHeader(true);
    file.CloseIndexFile();
    const std::vector<uint8_t> raw = page0(file.FileName);
    EXPECT_EQ(raw[13], secondaries);
    EXPECT_EQ(name(raw, kSlotIndexSlot), "Sys Deleted");
    EXPECT_EQ(name(raw, kTextSlot), "Sys Text");
    EXPECT_EQ(GetLE32(raw.data() + 3974), 7);
    for (int32_t s = 1; s <= kMaxSecondaryIndexes; ++s)
      EXPECT_EQ(name(raw, s), s <= secondaries ? "Ix" + std::to_string(s) : "");
    const auto zero = [](const uint8_t* p, int32_t n) {
      return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
    };
    // First byte after the last used secondary descriptor; slot 0 comes before them, hence the +
    // 1. The range up to slot 31 must be zero, and it is empty, which all_of accepts, when every
    // secondary slot is in use.
    const int32_t unused = 14 + kSlotDescriptorSize * (secondaries + 1);
    EXPECT_TRUE(zero(raw.data() + unused, 14 + kSlotDescriptorSize * kSlotIndexSlot - unused));
    file.OpenIndexFile();
    EXPECT_EQ(file.SecondaryIndexCount(), secondaries);
    EXPECT_EQ(file.ActiveRecordCount(), 7);
    EXPECT_EQ(file.Slot(kTextSlot).IndexName, "Sys Text");
    for (int32_t s = 1; s <= kMaxSecondaryIndexes; ++s) {
      EXPECT_EQ(file.Slot(s).IndexName, s <= secondaries ? "Ix" + std::to_string(s) : "");
      // The zeroes must also come back in memory, so that a reopened file has no remains in unused
      // descriptors.
      if (s > secondaries) {
        EXPECT_TRUE(zero(file.SlotDescriptor(s), kSlotDescriptorSize));
      }
    }
  }
}

TEST(IndexFileSlots, DefinitionsAreValidated) {
  std::vector<TKeyField> fields = {TKeyField{1, dtInteger, stAutoInc, 4, 5}, TKeyField{2, dtString, 0, 101, 9},
                                   TKeyField{3, dtBlob, stMemo, 8, 111}, TKeyField{4, dtString, 0, 250, 120}};
  struct Case {
    const char* Name;
    // Changes one thing in a valid set of definitions, so the expected code can be traced to that
    // change. Code 0 means the set is accepted.
    std::function<void(TIndexDefinition*, TIndexDefinition&)> Change;
    int32_t Code;
  };
  const Case cases[] = {
      {"valid", [](TIndexDefinition*, TIndexDefinition&) {}, 0},
      {"name starts with a digit", [](TIndexDefinition* d, TIndexDefinition&) { d[1].IndexName = "1x"; }, 10022},
      {"names equal ignoring case", [](TIndexDefinition* d, TIndexDefinition&) { d[2].IndexName = " BYNAME"; }, 10027},
      {"gap in the fields", [](TIndexDefinition* d, TIndexDefinition&) { d[1].IndexFields[2] = 1; }, 10023},
      {"unknown field", [](TIndexDefinition* d, TIndexDefinition&) { d[1].IndexFields[0] = 9; }, 10023},
      {"blob key field", [](TIndexDefinition* d, TIndexDefinition&) { d[1].IndexFields[0] = 3; }, 12292},
      {"key longer than 522",
       [](TIndexDefinition* d, TIndexDefinition&) {
         // Together with field 2 in front this makes four strings, at least 2 * 101 + 2 * 250 =
         // 702 bytes, well over the limit.
         d[1].IndexFields[1] = 4, d[1].IndexFields[2] = 4, d[1].IndexFields[3] = 2;
       },
       10026},
      {"text index on an integer", [](TIndexDefinition*, TIndexDefinition& t) { t.IndexFields[0] = 1; }, 12292},
  };
  for (const Case& c : cases) {
    // Built anew for each case because validation writes into the definitions, as the key lengths
    // checked below show.
    TIndexDefinition defs[3], text;
    defs[0].IndexFields[0] = 1;
    defs[1].IndexName = "ByName";
    defs[1].IndexFields[0] = 2;
    defs[2].IndexName = "Other";
    defs[2].IndexFields[0] = 4;
    text.IndexFields[0] = 3;
    c.Change(defs, text);
    // The count of 2 is that of the secondary indexes; the primary in defs[0] comes on top, so the
    // array has three elements.
    int32_t code = testing::ErrorOf([&] { TIndexFile::ValidateIndexDefinitions("T", defs, 2, &text, fields, false); });
    EXPECT_EQ(code, c.Code) << c.Name;
    if (c.Code == 0) {
      // Flag byte and 4-byte integer make 5. The string key is 1 + 101 + 4 = 106, where the last 4
      // bytes are the row id of a non-unique key.
      EXPECT_EQ(defs[0].KeyLength, 5);
      EXPECT_TRUE(defs[0].Unique);
      EXPECT_EQ(defs[1].KeyLength, 106);
      EXPECT_EQ(text.KeyLength, 68);
    }
  }
  {
    // The message names the field.
    TIndexDefinition defs[1], text;
    defs[0].IndexFields[0] = 1;
    text.IndexFields[0] = 1;
    try {
      TIndexFile::ValidateIndexDefinitions("T", defs, 0, &text, fields, false);
      // Reached only when nothing was thrown; without it the test would pass silently in that
      // case.
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(),
                   "VDB Engine Error # 12292 Invalid field '1' specified for the index 'Sys Text' in the table 'T'");
    }
  }
  EXPECT_EQ(testing::ErrorOf([&] {
              // One primary and 31 secondary indexes, which is more than the slots before the
              // system slot 31 can take.
              TIndexDefinition many[32];
              TIndexFile::ValidateIndexDefinitions("T", many, 31, nullptr, fields, false);
            }),
            9487);
}

TEST(IndexFileSlots, NewHeaderAndVersionCheck) {
  testing::TTestIndexFile holder;
  TIndexFile& file = holder.File;
  EXPECT_EQ(file.PageCount(), 1);
  EXPECT_EQ(file.FormatVersion(), 5);
  EXPECT_EQ(file.Slot(31).IndexName, "Sys Deleted");
  EXPECT_EQ(file.Slot(31).KeyLength, 5);
  EXPECT_EQ(file.Slot(32).IndexName, "Sys Text");
  EXPECT_EQ(file.Slot(32).Compression, 3);
  EXPECT_EQ(file.GetFileSize(), 4096);
  // Closed so that the byte below is changed in the stored header and OpenIndexFile has to read it
  // again.
  file.CloseIndexFile();
  {
    TFileHandler h(nullptr);
    h.InMemory = true;
    h.FileName = file.FileName;
    h.Open();
    h.Seek(0, 8);
    // The new header reports version 5; with a 4 in its place, opening must fail with 12035.
    uint8_t four = 4;
    h.WriteBuffer(&four, 1);
    h.Close();
  }
  EXPECT_EQ(testing::ErrorOf([&] { file.OpenIndexFile(); }), 12035);
}

}  // namespace
}  // namespace vdb

#include "engine/index/text_index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/base/records_bitmap.h"
#include "engine/base/start_again.h"
#include "engine/index/index_test_util.h"
#include "engine/index/index_tree.h"
#include "engine/storage/cursor_link.h"

namespace vdb {
namespace {

using testing::ErrorOf;

class TextIndexTest : public ::testing::Test {
 protected:
  static TIndexKeyDef TextDef() {
    TIndexKeyDef d;
    d.Slot = kTextSlot;
    d.KeyLength = kTextKeyLength;
    d.Compression = kCompressBoth;
    d.NoKeyCounts = true;
    return d;
  }
  // The words (bytes 3..63, trailing zeros dropped) and row ids of every key of the slot, in key order.
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    TKeyPosition pos;
    for (bool ok = Tree.SeekFirst(pos); ok; ok = Tree.Next(pos)) {
      std::string w(reinterpret_cast<char*>(pos.Key + 3), 61);
      w.resize(w.find_last_not_of('\0') + 1);
      out.push_back(std::to_string(pos.Key[2]) + ":" + w + "/" + std::to_string(GetKeyInt32(pos.Key + 64)));
    }
    return out;
  }
  testing::TTestIndexFile Holder;
  TIndexFile& File = Holder.File;
  TIndexKeyDef Def = TextDef();
  TIndexTree Tree{File, Def};
  TWordRule Rule;
  TTextIndexer Indexer{Tree, Rule};
};

TEST_F(TextIndexTest, KeysOfAText) {
  Indexer.AddWords(3, "The sea-bed's REEFS", 7, 1);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"3:BEDS/7", "3:REEFS/7", "3:SEA/7"}));
  uint8_t key[kTextKeyLength];
  BuildTextKey(key, 3, "sea", 7, 0);
  const uint8_t head[] = {1, 0, 3, 'S', 'E', 'A', 0};
  EXPECT_EQ(std::memcmp(key, head, sizeof head), 0);
  EXPECT_EQ(key[64], 0x80);
  EXPECT_EQ(key[67], 7);
}

TEST_F(TextIndexTest, DistinctWordsLongWordsAndAccents) {
  Indexer.AddWords(1, "reef Reef REEF", 1, 1);
  EXPECT_EQ(Keys().size(), 1u);
  std::string longWord(70, 'x');
  Indexer.AddWords(1, longWord + " caf\xe9", 2, 2);
  auto keys = Keys();
  EXPECT_TRUE(std::count(keys.begin(), keys.end(), "1:CAF\xc9/2"));
  EXPECT_TRUE(std::count(keys.begin(), keys.end(), "1:" + std::string(61, 'X') + "/2"));
  TRecordsBitmap bits;
  bits.SetRecordCount(2);
  Indexer.LookupWord(1, longWord, bits);
  EXPECT_TRUE(bits.Contains(2));
}

TEST_F(TextIndexTest, LookupsOfWordsAndPrefixes) {
  Indexer.AddWords(1, "reef", 1, 1);
  Indexer.AddWords(1, "reefs", 2, 2);
  Indexer.AddWords(1, "reefing", 3, 3);
  Indexer.AddWords(1, "reed", 4, 4);
  Indexer.AddWords(2, "reef", 5, 5);  // another field
  TRecordsBitmap bits;
  bits.SetRecordCount(5);
  struct Case {
    const char* Word;
    std::set<int> Records;
  };
  const Case cases[] = {{"reef*", {1, 2, 3}},  {"reef", {1}}, {"REEF", {1}}, {"*", {}},
                        {"re*", {1, 2, 3, 4}}, {"reefy", {}}};
  for (const Case& c : cases) {
    Indexer.LookupWord(1, c.Word, bits);
    std::set<int> got;
    for (int r = 1; r <= 5; ++r)
      if (bits.Contains(r)) got.insert(r);
    EXPECT_EQ(got, c.Records) << c.Word;
  }
}

TEST_F(TextIndexTest, ChangeTouchesOnlyChangedWordsAndDeleteRemovesAll) {
  Indexer.AddWords(1, "coral reef", 4, 9);
  EXPECT_TRUE(Indexer.ChangeWords(1, "reef atoll", 4, "coral reef", 4, 9));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1:ATOLL/4", "1:REEF/4"}));
  EXPECT_FALSE(Indexer.ChangeWords(1, "Reef atoll", 4, "reef atoll", 4, 9));
  Indexer.RemoveWords(1, "reef atoll", 4);
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(File.RootPage(kTextSlot), 0);
  Indexer.AddWords(1, "", 5, 5);
  EXPECT_TRUE(Keys().empty());
  // A word the index does not hold: the stored text and the index disagree.
  EXPECT_EQ(ErrorOf([&] { Indexer.RemoveWords(1, "ghost", 5); }), 8965);
}

TEST_F(TextIndexTest, WithoutStopWordsEveryWordIsIndexed) {
  TWordRule none(0, DefaultSpaceChars(), DefaultIncludeChars(), {});
  TTextIndexer indexer(Tree, none);
  indexer.AddWords(1, "the a", 1, 1);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1:A/1", "1:THE/1"}));
}

TEST_F(TextIndexTest, ManyTextsSplitCompressedLeaves) {
  for (int r = 1; r <= 400; ++r)
    Indexer.AddWords(1, "alpha beta gamma delta word" + std::to_string(r) + " w" + std::to_string(r * 7), r, r);
  EXPECT_EQ(Tree.CheckTree(), 400 * 6);
  TRecordsBitmap bits;
  bits.SetRecordCount(400);
  Indexer.LookupWord(1, "gamma", bits);
  EXPECT_EQ(bits.CountSet(), 400);
  Indexer.LookupWord(1, "word1*", bits);
  EXPECT_EQ(bits.CountSet(), 1 + 10 + 100);  // word1, word10 to word19, word100 to word199
}

// Texts of random words (mixed case, accents, dropped and separator bytes, over-long words, stop words), many
// at a time: the keys in the tree are those of SplitWords' distinct words less the stop words, for the
// table-driven path of locale 0 and the general path of another locale alike.
TEST_F(TextIndexTest, BufferedKeysMatchTheWordRule) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::vector<std::string> pieces = {
      "reef", "REEF",     "Reefs", "the", "THE", "a", "caf\xe9", "CAF\xc9", "bed's", "x", std::string(70, 'q'),
      "12",   "\xff\xe0", "of",    "Of"};
  const std::string gaps[] = {" ", "  ", ", ", "-", "\n", "*"};
  for (uint32_t locale : {0u, 1031u}) {
    SCOPED_TRACE("locale " + std::to_string(locale));
    testing::TTestIndexFile holder;
    TIndexKeyDef def = TextDef();
    def.LocaleId = locale;
    TIndexTree tree(holder.File, def);
    TWordRule rule(locale, DefaultSpaceChars(), DefaultIncludeChars(), DefaultStopWords());
    TTextIndexer indexer(tree, rule);
    std::set<std::string> expect;
    TWordList words;
    for (int32_t r = 1; r <= 300; ++r) {
      std::string text;
      for (int i = 0, n = 1 + static_cast<int>(rng() % 30); i < n; ++i)
        text += pieces[rng() % pieces.size()] + gaps[rng() % 6];
      const uint16_t field = static_cast<uint16_t>(1 + rng() % 2);
      indexer.AddWords(field, text, r * 3, r);
      rule.SplitWords(text.data(), text.size(), false, words);
      uint8_t key[kTextKeyLength];
      for (const TTextWord& w : words) {
        if (rule.IsStopWord(w.Text)) continue;
        BuildTextKey(key, field, w.Text, r * 3, locale);
        expect.insert(std::string(reinterpret_cast<char*>(key), kTextKeyLength));
      }
      if (r % 97 == 0) {
        ASSERT_GT(tree.CheckTree(), 0);  // a read merges what waits
      }
    }
    std::set<std::string> got;
    TKeyPosition pos;
    for (bool ok = tree.SeekFirst(pos); ok; ok = tree.Next(pos))
      got.insert(std::string(reinterpret_cast<char*>(pos.Key), kTextKeyLength));
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
    EXPECT_EQ(tree.CheckTree(), static_cast<int64_t>(expect.size()));
  }
}

// Keys wait until a read or a flush: flushed, they are on file; dropped pages forget them; a failed post's
// keys are taken back from its mark, those merged before it stay.
TEST_F(TextIndexTest, WaitingKeysAreFlushedDroppedOrTakenBack) {
  Indexer.AddWords(1, "coral reef", 1, 1);
  File.FlushPages(false);
  File.DropPages(false);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1:CORAL/1", "1:REEF/1"}));
  Indexer.AddWords(1, "atoll", 2, 2);
  File.DropPages(false);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1:CORAL/1", "1:REEF/1"}));

  TIndexFile::TPendingMark mark = File.PendingMark(kTextSlot);
  Indexer.AddWords(1, "lagoon", 3, 3);
  File.DiscardPendingKeys(kTextSlot, mark);
  Indexer.AddWords(1, "shoal", 4, 4);
  mark = File.PendingMark(kTextSlot);
  Indexer.AddWords(1, "lagoon", 5, 5);
  TRecordsBitmap bits;
  bits.SetRecordCount(5);
  Indexer.LookupWord(1, "lagoon", bits);  // merges: record 5 is in the tree now
  Indexer.AddWords(1, "cay", 5, 5);
  File.DiscardPendingKeys(kTextSlot, mark);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1:CORAL/1", "1:LAGOON/5", "1:REEF/1", "1:SHOAL/4"}));
  EXPECT_EQ(File.PendingKeys(kTextSlot)->Count(), 0u);
}

TEST_F(TextIndexTest, ParametersRoundTripOverSeveralPages) {
  EXPECT_EQ(File.GetParameterPage(kTextSlot, nullptr), nullptr);  // no chain yet
  TTextIndexParams p = TTextIndexParams::Defaults();
  for (int i = 0; i < 600; ++i) p.StopWords.push_back("STOPWORD" + std::to_string(i));
  p.SpaceChars.Add('!');
  SaveTextIndexParams(File, nullptr, p);
  File.FlushPages(false);
  File.DropPages(false);
  {
    TPageRef first(&File, File.GetParameterPage(kTextSlot, nullptr));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->PageNumber, File.FirstParameterPage(kTextSlot));
    EXPECT_EQ(first->PageType, ptParameterPage);
    EXPECT_EQ(File.PinnedPageCount(), 1);
  }
  EXPECT_EQ(File.PinnedPageCount(), 0);
  TTextIndexParams back;
  LoadTextIndexParams(File, nullptr, back);
  EXPECT_EQ(back.StopWords, p.StopWords);
  EXPECT_TRUE(back.SpaceChars == p.SpaceChars);
  EXPECT_TRUE(back.IncludeChars == p.IncludeChars);
  const int32_t pages = File.PageCount();
  // A shorter list reuses the chain.
  p.StopWords.resize(3);
  SaveTextIndexParams(File, nullptr, p);
  LoadTextIndexParams(File, nullptr, back);
  EXPECT_EQ(back.StopWords.size(), 3u);
  EXPECT_EQ(File.PageCount(), pages);
}

// Reading the parameters leaves none of the chain's pages in the cache, except pages with changes not yet
// written: those are the only copy of the new parameters until the next flush.
TEST_F(TextIndexTest, ReadParametersLeaveTheCacheUnlessTheirPagesWaitToBeWritten) {
  TTextIndexParams p = TTextIndexParams::Defaults();
  for (int i = 0; i < 600; ++i) p.StopWords.push_back("STOPWORD" + std::to_string(i));
  SaveTextIndexParams(File, nullptr, p);
  File.FlushPages(false);
  TTextIndexParams back;
  LoadTextIndexParams(File, nullptr, back);
  EXPECT_EQ(back.StopWords, p.StopWords);
  EXPECT_EQ(File.CachedPageCount(kTextSlot), 0);
  p.StopWords.assign({"REEF", "LAGOON"});
  SaveTextIndexParams(File, nullptr, p);  // modified, not written
  LoadTextIndexParams(File, nullptr, back);
  EXPECT_EQ(back.StopWords, p.StopWords);
  EXPECT_GT(File.CachedPageCount(kTextSlot), 0);
  File.FlushPages(false);
  LoadTextIndexParams(File, nullptr, back);  // read again from the file
  EXPECT_EQ(back.StopWords, p.StopWords);
  EXPECT_EQ(File.CachedPageCount(kTextSlot), 0);
}

// A link that reports another session's change before every file read.
struct TChangedLink : TCursorLink {
  bool ChangedBeforeFileRead() override { return true; }
};

// Reading or writing the parameter chain through a link that reports a change, at its first page or in its
// middle: the operation throws EStartAgain, what it read is not handed out, and no page stays pinned.
TEST_F(TextIndexTest, ParameterReadsThatMeetAChangeStartAgainWithNothingPinned) {
  TTextIndexParams p = TTextIndexParams::Defaults();
  for (int i = 0; i < 600; ++i) p.StopWords.push_back("STOPWORD" + std::to_string(i));
  SaveTextIndexParams(File, nullptr, p);
  File.FlushPages(false);
  File.DropPages(false);
  TChangedLink link;
  TTextIndexParams back = TTextIndexParams::Defaults();
  EXPECT_THROW(LoadTextIndexParams(File, &link, back), EStartAgain);
  EXPECT_EQ(back.StopWords, DefaultStopWords());
  EXPECT_EQ(File.PinnedPageCount(), 0);
  {
    TPageRef first(&File, File.GetPage(kTextSlot, File.FirstParameterPage(kTextSlot), false, nullptr));
  }  // the first page cached, the next on file: the change is met in the middle of the chain
  EXPECT_THROW(LoadTextIndexParams(File, &link, back), EStartAgain);
  EXPECT_THROW(SaveTextIndexParams(File, &link, p), EStartAgain);
  EXPECT_EQ(File.PinnedPageCount(), 0);
}

TEST_F(TextIndexTest, MalformedParameterChainsAre8965) {
  TTextIndexParams p = TTextIndexParams::Defaults();
  SaveTextIndexParams(File, nullptr, p);
  const int32_t first = File.FirstParameterPage(kTextSlot);
  auto load = [&] {
    TTextIndexParams q;
    LoadTextIndexParams(File, nullptr, q);
  };
  {
    TPageRef pg(&File, File.GetPage(kTextSlot, first, false, nullptr));
    PutLE32(pg->ParameterData(), -1);  // negative count
  }
  EXPECT_EQ(ErrorOf(load), 8965);
  {
    TPageRef pg(&File, File.GetPage(kTextSlot, first, false, nullptr));
    PutLE32(pg->ParameterData(), 2000);  // runs off the last page
  }
  EXPECT_EQ(ErrorOf(load), 8965);
  {
    TPageRef pg(&File, File.GetPage(kTextSlot, first, false, nullptr));
    pg->NextPage = first;  // and comes back to itself
  }
  EXPECT_EQ(ErrorOf(load), 8965);
  {
    TPageRef pg(&File, File.GetPage(kTextSlot, first, false, nullptr));
    pg->PageType = ptLeaf;
    pg->EntryCount = 0;
  }
  EXPECT_EQ(ErrorOf(load), 8965);
}

}  // namespace
}  // namespace vdb

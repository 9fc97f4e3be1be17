// clang-format off
// Text-index parameters, text keys and the word maintenance of slot 32.
//
// Stored parameters: a chain of ParameterPage pages from slot 32's FirstParameterPage, linked by NextPage,
// holding one byte stream in their 4083 data bytes each. Integers are signed 32-bit little-endian:
//
//   Item                      Content
//   N                         the number of stop words (N >= 0)
//   N times: L, bytes         the word's length (0 to 255), then its L bytes
//   32, 32 bytes              the space-character set
//   32, 32 bytes              the include-character set
//
// No item is split between pages: an item that does not fit into the rest of a page starts at offset 0 of
// the next page. A set holds byte c when bit c mod 8 (least significant first) of byte c div 8 is 1.
//
// Text key (68 bytes):
//
//   Offset Width Content
//   0      1     1
//   1      2     field number, big-endian
//   3      61    the word, upper-cased by the table's locale, padded with 0
//   64     4     the record's row id as a key integer
//
// Adding words: a text's words go into the slot's TTextKeyBuffer (one entry per distinct key head in a hash
// table, one posting per word and record in arrival order), not into the tree. Merge, called by the index
// file before the slot is read or its pages written, groups the postings by word (a counting sort), orders
// the words by the slot's comparison, and hands the keys to the tree as one sorted run, so each leaf is
// visited once per merge instead of once per key.
// clang-format on
#include "engine/index/text_index.h"

#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/base/records_bitmap.h"
#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"
#include "platform/locale.h"

namespace vdb {

TTextIndexParams TTextIndexParams::Defaults() {
  TTextIndexParams p;
  p.StopWords = DefaultStopWords();
  p.SpaceChars = DefaultSpaceChars();
  p.IncludeChars = DefaultIncludeChars();
  return p;
}

TTextIndexParams TTextIndexParams::ForCreate(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                                             const TCharSet& IncludeChars) {
  TTextIndexParams p = Defaults();
  if (StopWords) p.StopWords = *StopWords;
  if (!SpaceChars.IsEmpty()) p.SpaceChars = SpaceChars;
  if (!IncludeChars.IsEmpty()) p.IncludeChars = IncludeChars;
  return p;
}

namespace {

// Reads items from a parameter chain, page by page, checking every page and every length.
class TParamReader {
 public:
  TParamReader(TIndexFile& File, TCursorLink* Link) : File_(File), Link_(Link) {}
  void Start() { Load(File_.FirstParameterPage(kTextSlot)); }
  void Item(uint8_t* Out, int32_t Count) {
    if (Offset_ + Count > kPageDataSize) Load(Page_->NextPage);
    std::memcpy(Out, Page_->ParameterData() + Offset_, Count);
    Offset_ += Count;
  }
  int32_t Int() {
    uint8_t b[4];
    Item(b, 4);
    return GetLE32(b);
  }
  // The whole chain is read: its last page leaves the cache as well.
  void Finish() { Leave(); }

 private:
  // Gives back the page read last and drops it from the cache: the parameters are read once per cursor, and
  // a page kept for them would cost a server 4 KB per open table. A page with changes not yet written stays.
  void Leave() {
    if (!Page_) return;
    const int32_t n = Page_->PageNumber;
    Page_.Reset();
    File_.DropCleanPage(kTextSlot, n);
  }
  void Load(int32_t n) {
    // A chain that runs off its last page, leaves the file or comes back on itself is corrupt.
    if (n <= 0 || n >= File_.PageCount() || ++Pages_ > File_.PageCount()) File_.Fail(kErrIndexCorrupt);
    Leave();
    Page_ = TPageRef(&File_, File_.GetPage(kTextSlot, n, false, Link_));
    if (Page_->PageType != ptParameterPage) File_.Fail(kErrIndexCorrupt);
    Offset_ = 0;
  }
  TIndexFile& File_;
  TCursorLink* Link_;
  TPageRef Page_;
  int32_t Offset_ = 0;
  int32_t Pages_ = 0;
};

}  // namespace

void LoadTextIndexParams(TIndexFile& File, TCursorLink* Link, TTextIndexParams& Params) {
  if (File.FirstParameterPage(kTextSlot) == 0) {
    Params = TTextIndexParams::Defaults();
    return;
  }
  TParamReader in(File, Link);
  TTextIndexParams p;
  in.Start();
  const int32_t n = in.Int();
  if (n < 0 || n > 1000000) File.Fail(kErrIndexCorrupt);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t len = in.Int();
    if (len < 0 || len > 255) File.Fail(kErrIndexCorrupt);
    std::string w(len, '\0');
    if (len > 0) in.Item(reinterpret_cast<uint8_t*>(w.data()), len);
    p.StopWords.push_back(std::move(w));
  }
  for (TCharSet* set : {&p.SpaceChars, &p.IncludeChars}) {
    if (in.Int() != 32) File.Fail(kErrIndexCorrupt);
    in.Item(set->Bytes, 32);
  }
  in.Finish();
  Params = std::move(p);
}

void SaveTextIndexParams(TIndexFile& File, TCursorLink* Link, const TTextIndexParams& Params) {
  TPageRef page;
  int32_t first = File.FirstParameterPage(kTextSlot);
  auto fresh = [&](TPageRef& ref) {
    ref->PageType = ptParameterPage;
    ref->NextPage = ref->PrevPage = 0;
    std::memset(ref->ParameterData(), 0, kPageDataSize);
    ref->Modified = true;
  };
  if (first) {
    page = TPageRef(&File, File.GetPage(kTextSlot, first, false, Link));
    if (page->PageType != ptParameterPage) File.Fail(kErrIndexCorrupt);
  } else {
    page = TPageRef(&File, File.NewPage(kTextSlot, Link));
    fresh(page);
    File.SetFirstParameterPage(kTextSlot, page->PageNumber);
  }
  std::memset(page->ParameterData(), 0, kPageDataSize);
  page->Modified = true;
  int32_t offset = 0, pages = 1;
  auto item = [&](const uint8_t* data, int32_t count) {
    if (offset + count > kPageDataSize) {
      int32_t next = page->NextPage;
      TPageRef np;
      if (next) {
        if (next >= File.PageCount() || ++pages > File.PageCount()) File.Fail(kErrIndexCorrupt);
        np = TPageRef(&File, File.GetPage(kTextSlot, next, false, Link));
        if (np->PageType != ptParameterPage) File.Fail(kErrIndexCorrupt);
        std::memset(np->ParameterData(), 0, kPageDataSize);
        np->Modified = true;
      } else {
        np = TPageRef(&File, File.NewPage(kTextSlot, Link));
        fresh(np);
        page->NextPage = np->PageNumber;
        page->Modified = true;
      }
      page = std::move(np);
      offset = 0;
    }
    std::memcpy(page->ParameterData() + offset, data, count);
    offset += count;
  };
  auto integer = [&](int32_t v) {
    uint8_t b[4];
    PutLE32(b, v);
    item(b, 4);
  };
  integer(static_cast<int32_t>(Params.StopWords.size()));
  for (const std::string& w : Params.StopWords) {
    int32_t len = static_cast<int32_t>(std::min<size_t>(w.size(), 255));
    integer(len);
    if (len > 0) item(reinterpret_cast<const uint8_t*>(w.data()), len);
  }
  for (const TCharSet* set : {&Params.SpaceChars, &Params.IncludeChars}) {
    integer(32);
    item(set->Bytes, 32);
  }
}

void BuildTextKey(uint8_t* Key, uint16_t FieldNumber, std::string_view Word, int32_t RowId, uint32_t LocaleId) {
  std::memset(Key, 0, kTextKeyLength);
  Key[0] = 1;
  Key[1] = static_cast<uint8_t>(FieldNumber >> 8);
  Key[2] = static_cast<uint8_t>(FieldNumber);
  size_t n = std::min(Word.size(), kMaxTextWordLength);
  std::memcpy(Key + 3, Word.data(), n);
  uint32_t locale = (LocaleId & 0xFFFF) == 0 ? platform::kLocaleUsEnglish : LocaleId;
  if (n) platform::MapUpper(locale, reinterpret_cast<char*>(Key + 3), n);
  PutKeyInt(Key + 64, RowId, 4);
}

// ---- pending text keys

// A hash of the head's field and word, eight bytes at a time (the bytes after the word are zero).
uint32_t TTextKeyBuffer::HashOf(const uint8_t* Head, size_t Length) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < 3 + Length; i += 8) {
    uint64_t x;
    std::memcpy(&x, Head + i, 8);
    h = (h ^ x) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

TTextKeyBuffer::TWordEntry& TTextKeyBuffer::Word(const uint8_t* Head, size_t Length, uint32_t hash) {
  const size_t used = 3 + Length;
  const bool longHead = used > sizeof(TWordEntry::Short);
  if (Table_.empty()) Table_.assign(4096, TWordEntry{});
  const size_t mask = Table_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    TWordEntry& e = Table_[i];
    if (e.Word1 == 0) {
      e.Hash = hash;
      e.Word1 = static_cast<uint32_t>(++Words_);
      e.Stamp = 0;
      e.Stop = longHead ? kLongHead : 0;
      std::memcpy(e.Short, Head, sizeof e.Short);
      Heads_.insert(Heads_.end(), Head, Head + 64);
      if (Words_ * 2 > Table_.size()) {
        const uint32_t word = e.Word1;
        Grow();
        VDB_INVARIANT(Words_ * 2 <= Table_.size(), "the word table is at most half full");
        for (size_t j = hash & (Table_.size() - 1);; j = (j + 1) & (Table_.size() - 1))
          if (Table_[j].Word1 == word) return Table_[j];
      }
      VDB_INVARIANT(Heads_.size() == Words_ * 64, "every word keeps one 64-byte key head");
      return e;
    }
    if (e.Hash == hash && std::memcmp(e.Short, Head, sizeof e.Short) == 0 && ((e.Stop & kLongHead) != 0) == longHead &&
        (!longHead || std::memcmp(this->Head(e.Word1 - 1) + 16, Head + 16, 48) == 0))
      return e;
  }
}

void TTextKeyBuffer::Grow() {
  std::vector<TWordEntry> old(Table_.size() * 2, TWordEntry{});
  old.swap(Table_);
  const size_t mask = Table_.size() - 1;
  for (const TWordEntry& e : old) {
    if (e.Word1 == 0) continue;
    size_t i = e.Hash & mask;
    while (Table_[i].Word1 != 0) i = (i + 1) & mask;
    Table_[i] = e;
  }
}

void TTextKeyBuffer::Clear() {
  std::vector<uint8_t>().swap(Heads_);
  std::vector<TWordEntry>().swap(Table_);
  Words_ = 0;
  Log_.clear();
}

void TTextKeyBuffer::Truncate(size_t Keep) {
  if (Keep < Log_.size()) Log_.resize(Keep);
}

void TTextKeyBuffer::Merge(TIndexFile& File) {
  // The buffer is empty from here on, also when an insert fails.
  // The vectors keep their room for the next merge (Log_ gets it back at the end).
  std::vector<TPosting> log;
  log.swap(Log_);
  if (log.empty()) return;
  const size_t words = Words_;
  // Postings grouped by word, in arrival order within a word.
  std::vector<uint32_t>& start = Start_;
  start.assign(words + 1, 0);
  for (const TPosting& p : log) ++start[p.Word + 1];
  std::vector<uint32_t> used;
  for (size_t w = 0; w < words; ++w) {
    if (start[w + 1] != 0) used.push_back(static_cast<uint32_t>(w));
    start[w + 1] += start[w];
  }
  std::vector<TPosting>& byWord = ByWord_;
  byWord.resize(log.size());
  {
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (const TPosting& p : log) byWord[at[p.Word]++] = p;
  }
  log.clear();
  const TIndexKeyDef& def = Def_;
  // Whole keys with the row-id part 0 compare as their words do.
  std::vector<uint8_t> heads(used.size() * kTextKeyLength, 0);
  for (size_t i = 0; i < used.size(); ++i) std::memcpy(heads.data() + i * kTextKeyLength, Head(used[i]), 64);
  std::vector<uint32_t> rank(used.size());
  for (size_t i = 0; i < rank.size(); ++i) rank[i] = static_cast<uint32_t>(i);
  auto head = [&](uint32_t r) { return heads.data() + size_t(r) * kTextKeyLength; };
  std::sort(rank.begin(), rank.end(), [&](uint32_t a, uint32_t b) { return def.CompareKeys(head(a), head(b)) < 0; });
  TIndexTree tree(File, def, nullptr);
  auto insert = [&](const uint8_t* key, int32_t record) { tree.InsertSortedKey(key, record); };
  uint8_t key[kTextKeyLength];
  std::vector<uint8_t> keys;
  std::vector<int32_t> records;
  std::vector<uint32_t> order;
  for (size_t i = 0; i < rank.size();) {
    // Words the order holds equal (a locale may) form one group.
    size_t j = i + 1;
    while (j < rank.size() && def.CompareKeys(head(rank[j]), head(rank[i])) == 0) ++j;
    if (j == i + 1) {
      // One word: its keys ascend with the row ids (descend for a descending slot), as they mostly come.
      const uint32_t w = used[rank[i]];
      bool sorted = true;
      for (uint32_t k = start[w] + 1; k < start[w + 1] && sorted; ++k)
        sorted = def.Descending ? byWord[k - 1].RowId > byWord[k].RowId : byWord[k - 1].RowId < byWord[k].RowId;
      if (sorted) {
        std::memcpy(key, head(rank[i]), kTextKeyLength);
        for (uint32_t k = start[w]; k < start[w + 1]; ++k) {
          PutKeyInt(key + 64, byWord[k].RowId, 4);
          insert(key, byWord[k].Record);
        }
        i = j;
        continue;
      }
    }
    keys.clear();
    records.clear();
    for (size_t g = i; g < j; ++g) {
      const uint32_t w = used[rank[g]];
      for (uint32_t k = start[w]; k < start[w + 1]; ++k) {
        const size_t at = keys.size();
        keys.resize(at + kTextKeyLength);
        std::memcpy(keys.data() + at, head(rank[g]), kTextKeyLength);
        PutKeyInt(keys.data() + at + 64, byWord[k].RowId, 4);
        records.push_back(byWord[k].Record);
      }
    }
    auto keyAt = [&](uint32_t k) { return keys.data() + size_t(k) * kTextKeyLength; };
    order.resize(records.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return def.CompareKeys(keyAt(a), keyAt(b)) < 0; });
    for (uint32_t k : order) insert(keyAt(k), records[k]);
    i = j;
  }
  tree.EndSortedInsert();
  if (byWord.size() >= kMaxPending) {
    // A merge for room: more keys are coming, the vectors keep their room for them.
    if (Log_.empty()) Log_.swap(log);
  } else {
    // A merge for a read or a flush: nothing of the batch's size is kept.
    std::vector<TPosting>().swap(ByWord_);
    std::vector<uint32_t>().swap(Start_);
  }
  // The word table is kept for the next keys unless it has grown large.
  if (words > (size_t(1) << 16)) Clear();
}

// ---- the indexer

void TTextIndexer::Words(std::string_view Text, TWordList& Out) const {
  Rule_.SplitWords(Text.data(), Text.size(), false, Out);
}

TTextKeyBuffer& TTextIndexer::Buffer() {
  TIndexFile& file = Tree_.File();
  const TIndexKeyDef& d = Tree_.Def();
  auto* buffer = dynamic_cast<TTextKeyBuffer*>(file.PendingKeys(d.Slot));
  if (buffer) {
    // Keys are sorted by the definition they were added with: another one starts a buffer of its own.
    const TIndexKeyDef& b = buffer->Def();
    if (b.Slot == d.Slot && b.KeyLength == d.KeyLength && b.LocaleId == d.LocaleId && b.Descending == d.Descending &&
        b.Compression == d.Compression && b.Unique == d.Unique && b.NoKeyCounts == d.NoKeyCounts &&
        b.IndexName == d.IndexName)
      return *buffer;
  }
  auto fresh = std::make_unique<TTextKeyBuffer>(d);
  buffer = fresh.get();
  file.SetPendingKeys(d.Slot, std::move(fresh));  // merges what the old buffer held
  return *buffer;
}

void TTextIndexer::AddWords(uint16_t FieldNumber, std::string_view Text, int32_t RowId, int32_t RecordNumber) {
  TTextKeyBuffer& buffer = Buffer();
  if (buffer.Count() >= TTextKeyBuffer::kMaxPending) Tree_.File().MergePendingKeys(Tree_.Def().Slot);
  buffer.NewText();
  // Room for a word of 61 bytes and the eight-byte reads of its hash.
  uint8_t head[72] = {1, static_cast<uint8_t>(FieldNumber >> 8), static_cast<uint8_t>(FieldNumber)};
  if (Rule_.FoldsToBytes()) {
    // Language 0: the folded word is the key's word, and equal folded words are one word.
    const uint64_t serial = Rule_.Serial();
    // Words are looked up a few behind the splitting, their table entries asked for when they are split.
    struct TSplitWord {
      uint8_t Head[64];
      size_t Length;
      uint32_t Hash;
    };
    constexpr unsigned kAhead = 4;
    TSplitWord ring[kAhead];
    unsigned split = 0, done = 0;
    auto lookUp = [&](const TSplitWord& s) {
      TTextKeyBuffer::TWordEntry& word = buffer.Word(s.Head, s.Length, s.Hash);
      if (!buffer.FirstInText(word)) return;
      int stop = buffer.StopAnswer(word, serial);
      if (stop < 0) {
        stop = Rule_.IsFoldedStopWord(std::string_view(reinterpret_cast<const char*>(s.Head + 3), s.Length)) ? 1 : 0;
        buffer.SetStopAnswer(word, stop != 0);
      }
      if (!stop) buffer.Add(word, RowId, RecordNumber);
    };
    size_t last = 0;  // bytes of the previous word in head
    Rule_.ForEachFoldedWord(Text.data(), Text.size(), head + 3, [&](size_t n) {
      if (last > n) std::memset(head + 3 + n, 0, last - n);
      last = n;
      if (split - done == kAhead) lookUp(ring[done++ % kAhead]);
      TSplitWord& s = ring[split++ % kAhead];
      std::memcpy(s.Head, head, 64);
      s.Length = n;
      s.Hash = TTextKeyBuffer::HashOf(head, n);
      buffer.Prefetch(s.Hash);
    });
    while (done != split) lookUp(ring[done++ % kAhead]);
    return;
  }
  Words(Text, A_);
  uint8_t key[72] = {};
  for (const TTextWord& w : A_) {
    if (Rule_.IsStopWord(w.Text)) continue;
    BuildTextKey(key, FieldNumber, w.Text, RowId, Rule_.LocaleId());
    std::memset(key + 64, 0, 8);
    size_t n = 61;
    while (n > 0 && key[3 + n - 1] == 0) --n;
    TTextKeyBuffer::TWordEntry& word = buffer.Word(key, n);
    if (buffer.FirstInText(word)) buffer.Add(word, RowId, RecordNumber);
  }
}

void TTextIndexer::RemoveWords(uint16_t FieldNumber, std::string_view Text, int32_t RowId) {
  Words(Text, A_);
  uint8_t key[kTextKeyLength];
  for (const TTextWord& w : A_) {
    if (Rule_.IsStopWord(w.Text)) continue;
    BuildTextKey(key, FieldNumber, w.Text, RowId, Rule_.LocaleId());
    Tree_.DeleteKey(key);
  }
}

bool TTextIndexer::ChangeWords(uint16_t FieldNumber, std::string_view NewText, int32_t NewRowId,
                               std::string_view OldText, int32_t OldRowId, int32_t RecordNumber) {
  Words(NewText, A_);
  Words(OldText, B_);
  std::vector<bool> keepNew(A_.size(), false), keepOld(B_.size(), false);
  if (NewRowId == OldRowId) {
    // Both lists are sorted by the rule's comparison: one merge pass finds the common words.
    size_t i = 0, j = 0;
    while (i < A_.size() && j < B_.size()) {
      int c = Rule_.CompareWords(A_[i].Text, B_[j].Text);
      if (c < 0) {
        ++i;
      } else if (c > 0) {
        ++j;
      } else {
        keepNew[i++] = keepOld[j++] = true;
      }
    }
  }
  bool changed = false;
  uint8_t key[kTextKeyLength];
  for (size_t j = 0; j < B_.size(); ++j) {
    if (keepOld[j] || Rule_.IsStopWord(B_[j].Text)) continue;
    BuildTextKey(key, FieldNumber, B_[j].Text, OldRowId, Rule_.LocaleId());
    Tree_.DeleteKey(key);
    changed = true;
  }
  for (size_t i = 0; i < A_.size(); ++i) {
    if (keepNew[i] || Rule_.IsStopWord(A_[i].Text)) continue;
    BuildTextKey(key, FieldNumber, A_[i].Text, NewRowId, Rule_.LocaleId());
    Tree_.InsertKey(key, RecordNumber);
    changed = true;
  }
  return changed;
}

void TTextIndexer::LookupWord(uint16_t FieldNumber, std::string_view Word, TRecordsBitmap& Bitmap) {
  int32_t prefix = 0;
  if (!Word.empty() && Word.back() == '*') {
    Word.remove_suffix(1);
    prefix = static_cast<int32_t>(std::min(Word.size(), kMaxTextWordLength));
  }
  uint8_t low[kTextKeyLength], high[kTextKeyLength];
  BuildTextKey(low, FieldNumber, Word, 0, Rule_.LocaleId());
  std::memcpy(high, low, kTextKeyLength);
  const TIndexKeyDef& def = Tree_.Def();
  const int32_t kept = prefix > 0 ? prefix + 1 : 64;
  def.PadKeyLow(low, kept);
  def.PadKeyHigh(high, kept);
  if (Word.empty()) {
    // An empty word matches no key.
    Bitmap.Clear();
    return;
  }
  Tree_.ScanRange(low, high, Bitmap);
}

}  // namespace vdb

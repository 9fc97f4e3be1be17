// The full-text index (slot 32, "Sys Text"): its parameters and their stored form, text keys, and keeping the
// keys of one field's text in step as records are added, changed and deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/invariant.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/word_rule.h"

namespace vdb {

class TIndexFile;
class TIndexTree;
class TRecordsBitmap;
class TCursorLink;

// Text-index parameters of a table. The text-indexed fields are slot 32's IndexFields (in the descriptor).
struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;

  // The defaults: the 22 stop words and the default sets.
  static TTextIndexParams Defaults();
  // Table creation: start from the defaults; a given stop-word list replaces the default one (an empty list
  // gives none), a given set replaces the default unless it is all zero.
  static TTextIndexParams ForCreate(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                                    const TCharSet& IncludeChars);
};

// Reads the parameter chain of slot 32; without one the defaults. 8965 for a malformed chain. A page read that
// finds the table changed throws EStartAgain (Params untouched): the caller starts again.
void LoadTextIndexParams(TIndexFile& File, TCursorLink* Link, TTextIndexParams& Params);
// Writes the parameters into the chain (new pages appended as needed; a longer old chain stays linked).
void SaveTextIndexParams(TIndexFile& File, TCursorLink* Link, const TTextIndexParams& Params);

// The 68-byte key of Word in field FieldNumber for the record with RowId; the word is cut to 61 bytes and
// upper-cased by the locale (1033 for language 0).
void BuildTextKey(uint8_t* Key, uint16_t FieldNumber, std::string_view Word, int32_t RowId, uint32_t LocaleId);

// TTextKeyBuffer: text keys waiting for slot 32's tree (the slot's TPendingKeys, owned by the index file).
// AddWords puts keys here; the file merges them, sorted, before anything reads the slot or its pages are
// written, so what a reader or the file sees always holds every word added. Words are kept once each
// (their 64-byte key heads in a hash table); the postings (word, row id, record) are a log in arrival order,
// so a failed post can be cut off again.
class TTextKeyBuffer final : public TPendingKeys {
 public:
  // Keys beyond this many are merged before a text adds more (about 12 bytes each).
  static constexpr size_t kMaxPending = size_t(1) << 20;

  explicit TTextKeyBuffer(const TIndexKeyDef& Def) : Def_(Def) {}
  const TIndexKeyDef& Def() const { return Def_; }
  size_t Count() const override { return Log_.size(); }
  void Merge(TIndexFile& File) override;
  void Truncate(size_t Keep) override;

  // One entry of the word table: a word's hash, number, the text that last put it, its stop-word answer,
  // and the first 16 bytes of its key (the whole head of a word of up to 13 bytes).
  struct TWordEntry {
    uint32_t Hash;
    uint32_t Word1;  // the word's number + 1; 0 for an empty entry
    uint32_t Stamp;
    uint32_t Stop;  // bit 31: the head is longer than Short; bit 30: a stop word; bits 0-29: its rule
    uint8_t Short[16];
  };
  // The entry of the word whose key head (bytes 0 to 63, the word Length bytes from byte 3, zeros after it)
  // is Head, added when new. Hash is HashOf(Head, Length); Prefetch asks for its entry ahead of the lookup.
  TWordEntry& Word(const uint8_t* Head, size_t Length, uint32_t Hash);
  TWordEntry& Word(const uint8_t* Head, size_t Length) { return Word(Head, Length, HashOf(Head, Length)); }
  static uint32_t HashOf(const uint8_t* Head, size_t Length);
  void Prefetch(uint32_t Hash) const {
    if (!Table_.empty()) __builtin_prefetch(&Table_[Hash & (Table_.size() - 1)]);
  }
  // One add of a text: a word met again in it is put once (FirstInText false on its second and later times).
  void NewText() {
    if (++Stamp_ == 0) {
      for (TWordEntry& w : Table_) w.Stamp = 0;
      Stamp_ = 1;
    }
  }
  bool FirstInText(TWordEntry& Word) {
    if (Word.Stamp == Stamp_) return false;
    Word.Stamp = Stamp_;
    return true;
  }
  // The word's stop-word answer for the rule with RuleSerial: 1 or 0, -1 when not known yet.
  int StopAnswer(const TWordEntry& Word, uint64_t RuleSerial) {
    if (RuleSerial != RuleSerial_) {
      RuleSerial_ = RuleSerial;
      Rule_ = (Rule_ + 1) & kRuleBits;
      if (Rule_ == 0) {  // the numbers came round: forget every answer
        for (TWordEntry& w : Table_) w.Stop &= kLongHead;
        Rule_ = 1;
      }
    }
    return (Word.Stop & kRuleBits) == Rule_ ? int(Word.Stop >> 30 & 1) : -1;
  }
  void SetStopAnswer(TWordEntry& Word, bool Stop) {
    Word.Stop = (Word.Stop & kLongHead) | (Stop ? 1u << 30 : 0) | Rule_;
  }
  void Add(const TWordEntry& Word, int32_t RowId, int32_t RecordNumber) {
    VDB_INVARIANT(Word.Word1 >= 1 && Word.Word1 <= Words_, "a posting names a word of the table");
    Log_.push_back({Word.Word1 - 1, RowId, RecordNumber});
  }

 private:
  static constexpr uint32_t kLongHead = 1u << 31;
  static constexpr uint32_t kRuleBits = (1u << 30) - 1;
  struct TPosting {
    uint32_t Word;
    int32_t RowId;
    int32_t Record;
  };
  const uint8_t* Head(uint32_t Word) const { return Heads_.data() + size_t(Word) * 64; }
  void Grow();
  void Clear();
  TIndexKeyDef Def_;
  std::vector<uint8_t> Heads_;     // 64 bytes per word: bytes 0 to 63 of its keys
  std::vector<TWordEntry> Table_;  // open addressing, at most half full
  size_t Words_ = 0;
  std::vector<TPosting> Log_;
  std::vector<TPosting> ByWord_;  // room kept between merges
  std::vector<uint32_t> Start_;
  uint32_t Stamp_ = 0;
  uint64_t RuleSerial_ = 0;
  uint32_t Rule_ = 0;
};

// Keeps the text keys of one field of one record in step. The tree is slot 32 of the table's index file; the
// rule carries the table's locale, sets and stop words.
class TTextIndexer {
 public:
  TTextIndexer(TIndexTree& Tree, const TWordRule& Rule) : Tree_(Tree), Rule_(Rule) {}

  // Inserts a key per distinct word of Text that is not a stop word. The keys wait in the slot's
  // TTextKeyBuffer until the file merges them (any read of the slot, FlushPages).
  void AddWords(uint16_t FieldNumber, std::string_view Text, int32_t RowId, int32_t RecordNumber);
  // RemoveWords and ChangeWords work on the tree itself (the file merges the waiting keys first).
  // Deletes the keys of Text's words; a missing key raises 8965.
  void RemoveWords(uint16_t FieldNumber, std::string_view Text, int32_t RowId);
  // Replaces the keys of OldText by those of NewText; with equal row ids the words in both stay untouched.
  // True when any key was deleted or inserted.
  bool ChangeWords(uint16_t FieldNumber, std::string_view NewText, int32_t NewRowId, std::string_view OldText,
                   int32_t OldRowId, int32_t RecordNumber);
  // Bitmap := the records whose field contains Word, or with a trailing "*" a word with that beginning.
  // Callers leave stop words out.
  void LookupWord(uint16_t FieldNumber, std::string_view Word, TRecordsBitmap& Bitmap);

 private:
  void Words(std::string_view Text, TWordList& Out) const;
  TTextKeyBuffer& Buffer();
  TIndexTree& Tree_;
  const TWordRule& Rule_;
  TWordList A_, B_;
};

}  // namespace vdb

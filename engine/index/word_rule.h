// The word rule: how a text becomes words, shared by the full-text index and
// the record-by-record TEXTSEARCH / TEXTOCCURS of the filter language.
//
// A text is read byte by byte. A byte in the space set ends the current word
// (with wildcards on, "*" never does); a byte in the include set (or "*" with
// wildcards on) is appended while the word has fewer than kMaxTextWordLength
// characters; any other byte is dropped without ending the word, so with "'"
// in neither set "bed's" is the word "beds". Words compare, sort and match by
// the table's locale with case ignored: for locale 0 both sides are upper-cased
// with the US English map and compared byte by byte.
//
// Everything that splits text into words calls TWordRule; nothing else in the
// engine re-implements it, so that an index answer and a record test agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vdb {

// A word keeps at most this many characters; longer runs are cut.
inline constexpr std::size_t kMaxTextWordLength = 61;
// Occurrence counts of a word list stop at this value.
inline constexpr std::uint32_t kMaxTextWordCount = 65535;

// A set of byte values stored as 32 bytes: value c is in the set when bit
// (c mod 8), least significant first, of byte (c div 8) is 1. This is also the
// stored form of the space and include sets.
struct TCharSet {
  std::uint8_t Bytes[32] = {};

  bool Contains(std::uint8_t C) const { return (Bytes[C >> 3] >> (C & 7)) & 1; }
  void Add(std::uint8_t C) { Bytes[C >> 3] |= std::uint8_t(1u << (C & 7)); }
  void Remove(std::uint8_t C) { Bytes[C >> 3] &= std::uint8_t(~(1u << (C & 7))); }
  void AddRange(std::uint8_t First, std::uint8_t Last);  // inclusive
  bool IsEmpty() const;
  bool operator==(const TCharSet& Other) const;
};

// Defaults of a table without stored text-index parameters.
TCharSet DefaultSpaceChars();
TCharSet DefaultIncludeChars();
// The 22 default stop words, in their stored order ("A", "AN", ... "WILL").
const std::vector<std::string>& DefaultStopWords();

// One entry of a word list: the first spelling met and its occurrence count.
struct TTextWord {
  std::string Text;
  std::uint32_t Count = 0;  // 1 .. kMaxTextWordCount
};

// A word list: distinct words (locale, case ignored), sorted by the same
// comparison. SplitWords fills it; its storage is reused between calls.
using TWordList = std::vector<TTextWord>;

// The word rule of one table: locale, space and include sets, stop words.
// Immutable after construction; safe to share between threads for reading.
class TWordRule {
 public:
  // Defaults: locale 0, default sets, default stop words.
  TWordRule();
  // LocaleId is sort * 65536 + language; 0 for the engine's default ordering.
  TWordRule(std::uint32_t LocaleId, const TCharSet& SpaceChars, const TCharSet& IncludeChars,
            std::vector<std::string> StopWords);
  ~TWordRule();
  TWordRule(const TWordRule&);
  TWordRule& operator=(const TWordRule&);

  std::uint32_t LocaleId() const { return LocaleId_; }
  // Distinct for every construction and assignment: a cache made for one
  // rule can tell when the parameters behind the same object changed.
  std::uint64_t Serial() const { return Serial_; }
  const TCharSet& SpaceChars() const { return SpaceChars_; }
  const TCharSet& IncludeChars() const { return IncludeChars_; }
  // The stop words as given (duplicates removed), sorted by CompareWords.
  const std::vector<std::string>& StopWords() const { return StopWords_; }

  // Fills Words (cleared first) from Length bytes of Text. Wildcards keeps
  // "*" in words: the search-text form of the rule.
  void SplitWords(const char* Text, std::size_t Length, bool Wildcards, TWordList& Words) const;

  // Locale comparison with case ignored: -1, 0 or 1.
  int CompareWords(std::string_view A, std::string_view B) const;
  // True when the first Prefix.size() characters of Word equal Prefix
  // (locale, case ignored). An empty prefix matches nothing.
  bool HasPrefix(std::string_view Word, std::string_view Prefix) const;
  bool IsStopWord(std::string_view Word) const;

  // True for language 0, where a word's upper-cased form (FoldKey) decides equality: the form in which
  // ForEachFoldedWord hands out words.
  bool FoldsToBytes() const { return Plain_; }
  // Language 0 only: calls Emit(std::size_t Length) for every word of Length bytes of Text in text order,
  // repeats included, once its characters, upper-cased by the US English map, stand in Word[0, Length)
  // (Word has room for kMaxTextWordLength; bytes after Length are left from longer words before). These are
  // SplitWords' words before sorting and merging (its list holds each distinct folded form once).
  template <class TEmit>
  void ForEachFoldedWord(const char* Text, std::size_t Length, std::uint8_t* Word, TEmit&& Emit) const;
  // Language 0: Folded (a word as FoldKey gives it) is a stop word.
  bool IsFoldedStopWord(std::string_view Folded) const;

  // The word upper-cased by the table's locale (language 0: the US English
  // map). For language 0 two words are equal for CompareWords exactly when
  // their folded forms are equal bytes; other locales compare by collation,
  // so equal folded forms imply equal words but not the reverse.
  void FoldKey(std::string_view Word, std::string& Key) const;

 private:
  friend class TTextMatcher;
  void Prepare();

  std::uint32_t LocaleId_ = 0;
  std::uint64_t Serial_ = 0;
  TCharSet SpaceChars_;
  TCharSet IncludeChars_;
  std::vector<std::string> StopWords_;
  std::vector<std::string> StopKeys_;  // folded stop words (language 0: sorted bytewise)
  // Byte classes: 0 separator, 1 include, 2 dropped; [0] without wildcards,
  // [1] with.
  std::uint8_t Class_[2][256];
  bool Plain_ = true;
  std::uint8_t Fold_[256];  // language 0: the US English upper-case map
};

template <class TEmit>
void TWordRule::ForEachFoldedWord(const char* Text, std::size_t Length, std::uint8_t* Word, TEmit&& Emit) const {
  const std::uint8_t* Class = Class_[0];
  std::size_t Len = 0;
  const std::uint8_t* P = reinterpret_cast<const std::uint8_t*>(Text);
  const std::uint8_t* End = P + Length;
  for (; P < End; ++P) {
    const std::uint8_t C = *P;
    switch (Class[C]) {
      case 0:  // separator
        if (Len != 0) {
          Emit(Len);
          Len = 0;
        }
        break;
      case 1:  // include
        if (Len < kMaxTextWordLength) Word[Len++] = Fold_[C];
        break;
      default:  // dropped
        break;
    }
  }
  if (Len != 0) Emit(Len);
}

// The rule of these parameters, shared by everyone who asks for equal ones while it lives: every table of
// the same locale, sets and stop words (every browser session's book table) uses one immutable rule, not a
// copy each. Equal means the same locale, the same sets and the same stop-word list in the same order.
// Thread-safe; the rule goes when its last holder lets it go.
std::shared_ptr<const TWordRule> SharedWordRule(std::uint32_t LocaleId, const TCharSet& SpaceChars,
                                                const TCharSet& IncludeChars,
                                                const std::vector<std::string>& StopWords);

// A search text split once (wildcards on) and matched against many record
// texts without allocating per record: TEXTSEARCH and TEXTOCCURS. Holds
// scratch state: one thread at a time; the rule must outlive it.
class TTextMatcher {
 public:
  TTextMatcher(const TWordRule& Rule, const char* SearchText, std::size_t Length);
  ~TTextMatcher();
  TTextMatcher(const TTextMatcher&) = delete;
  TTextMatcher& operator=(const TTextMatcher&) = delete;

  // TEXTSEARCH: every search word that is not a stop word occurs in the text
  // (a word ending in "*" as a prefix of some word). Texts count up to their
  // first zero byte or Length, whichever comes first.
  bool Matches(const char* Text, std::size_t Length) const;
  // TEXTOCCURS: the sum over the search words of their occurrence counts.
  std::uint32_t Occurrences(const char* Text, std::size_t Length) const;

  // Language 0: the include bytes that fold to a search word's first
  // character (a word equal to it starts with one of them) and, when the
  // two-character filter applies, to its second (SecondCount 0: it does not).
  struct TTermFilter {
    std::uint8_t First[8] = {};
    int FirstCount = 0;
    std::uint8_t Second[4] = {};
    int SecondCount = 0;
  };

 private:
  struct TTerm;
  bool FindTerm(const TTerm& Term, const char* Text, std::size_t Length) const;
  const TWordRule* Rule_;
  TWordList Search_;
  std::vector<TTerm> Terms_;  // the words that must occur (stop words left out)
  bool Never_ = false;        // a term that cannot match ("*" alone)
  mutable std::vector<std::uint8_t> Found_;
  mutable TWordList Scratch_;
};

}  // namespace vdb

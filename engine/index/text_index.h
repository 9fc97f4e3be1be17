// The full-text index (slot 32, "Sys Text"): its parameters and their stored form, text keys, and keeping the
// keys of one field's text in step as records are added, changed and deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Reads the parameter chain of slot 32; without one the defaults. 8965 for a malformed chain.
// Returns false (and Params untouched) when a page read found the table changed: the caller starts again.
bool LoadTextIndexParams(TIndexFile& File, TCursorLink* Link, TTextIndexParams& Params);
// Writes the parameters into the chain (new pages appended as needed; a longer old chain stays linked).
// Returns false on a restart.
bool SaveTextIndexParams(TIndexFile& File, TCursorLink* Link, const TTextIndexParams& Params);

// The 68-byte key of Word in field FieldNumber for the record with RowId; the word is cut to 61 bytes and
// upper-cased by the locale (1033 for language 0).
void BuildTextKey(uint8_t* Key, uint16_t FieldNumber, std::string_view Word, int32_t RowId, uint32_t LocaleId);

// Keeps the text keys of one field of one record in step. The tree is slot 32 of the table's index file; the
// rule carries the table's locale, sets and stop words.
class TTextIndexer {
 public:
  TTextIndexer(TIndexTree& Tree, const TWordRule& Rule) : Tree_(Tree), Rule_(Rule) {}

  // Inserts a key per distinct word of Text that is not a stop word.
  void AddWords(uint16_t FieldNumber, std::string_view Text, int32_t RowId, int32_t RecordNumber);
  // Deletes the keys of Text's words; a missing key raises 8965.
  void RemoveWords(uint16_t FieldNumber, std::string_view Text, int32_t RowId);
  // Replaces the keys of OldText by those of NewText; with equal row ids the words in both stay untouched.
  // True when any key was deleted or inserted.
  bool ChangeWords(uint16_t FieldNumber, std::string_view NewText, int32_t NewRowId, std::string_view OldText,
                   int32_t OldRowId, int32_t RecordNumber);
  // Bitmap := the records whose field contains Word, or with a trailing "*" a word with that beginning.
  // Callers leave stop words out. Returns the restart flag.
  bool LookupWord(uint16_t FieldNumber, std::string_view Word, TRecordsBitmap& Bitmap);

 private:
  void Words(std::string_view Text, TWordList& Out) const;
  TIndexTree& Tree_;
  const TWordRule& Rule_;
  TWordList A_, B_;
};

}  // namespace vdb

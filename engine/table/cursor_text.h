// TCursorText: the full-text index of a cursor's table as the cursor's other
// parts use it: which fields are text-indexed, word lookups into records
// bitmaps, keeping a record's words in step when it is added, changed or
// removed (memo words from the cursor's open blob buffers), the table's
// text-index parameters and the word rule made from them.
//
// The word rule is loaded on first use and shared by every table with the
// same parameters; it is forgotten when the parameters change, the cursor
// closes, or another session changed the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/text_index.h"
#include "engine/index/word_rule.h"

namespace vdb {

class TCursorBlobs;
class TCursorContext;
class TCursorIndex;
class TRecordsBitmap;

class TCursorText {
 public:
  TCursorText(const TCursorContext& Context, TCursorIndex& Index, TCursorBlobs& Blobs)
      : Context_(Context), Index_(Index), Blobs_(Blobs) {}
  TCursorText(const TCursorText&) = delete;
  TCursorText& operator=(const TCursorText&) = delete;

  bool IsTextIndexed(int FieldNumber) const;
  // Bitmap := the records whose field holds Word (a trailing "*": a word
  // with that beginning).
  void LookupWord(int FieldNumber, const std::string& Word, TRecordsBitmap& Bitmap);

  // Maintenance of a record image's words (new, changed, deleted, stored).
  void AddWords(const uint8_t* Image);
  bool ChangeWords(const uint8_t* NewBuffer, const uint8_t* OldImage);
  void RemoveWords(const uint8_t* Image);
  void IndexStoredText(const uint8_t* Image);

  // The table's text-index parameters (loaded on first use).
  TTextIndexParams Params() const;
  // Replaces them; they are stored when the cursor closes.
  void SetParams(const std::vector<std::string>& StopWords, const TCharSet& SpaceChars, const TCharSet& IncludeChars);
  const TWordRule& WordRule();
  void ForgetWordRule() { WordRule_.reset(); }

 private:
  std::vector<uint16_t> TextFields() const;
  template <class F>
  void ForTextFields(F&& Op);

  const TCursorContext& Context_;
  TCursorIndex& Index_;
  TCursorBlobs& Blobs_;
  std::shared_ptr<const TWordRule> WordRule_;  // the table's word rule (shared), loaded on first use
};

// The text keys a post adds wait in the index file until the slot is read or
// the pages are flushed. A post that fails before that takes them back: made
// before the words are added, this forgets them unless Done was called.
class TTextPostGuard {
 public:
  explicit TTextPostGuard(const TCursorContext& Context);
  ~TTextPostGuard();
  TTextPostGuard(const TTextPostGuard&) = delete;
  TTextPostGuard& operator=(const TTextPostGuard&) = delete;
  void Done() { File_ = nullptr; }

 private:
  TIndexFile* File_;
  TIndexFile::TPendingMark Mark_;
};

}  // namespace vdb

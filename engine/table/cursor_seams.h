// Services of the cursor's other roles that the update, filter and navigation
// code reaches through one narrow set of calls: the selected index slot and
// its keys, the B-tree range operations, the text index, expression
// evaluation and the session's lock protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/index_key.h"
#include "engine/index/text_index.h"
#include "engine/index/word_rule.h"

namespace vdb {

class TDataCursor;
class TExpToken;
class TFileHandler;
class TRecordsBitmap;

int CursorSelectedSlot(TDataCursor& C);
void CursorSelectSlot(TDataCursor& C, int Slot);
// The key layout of the selected slot (slots 0 to 31).
const TIndexKeyDef& CursorKeyDef(TDataCursor& C);
int64_t CursorCountKeys(TDataCursor& C, const uint8_t* Low, const uint8_t* High);
// False when a page read saw another session's change (the caller restarts).
bool CursorScanRange(TDataCursor& C, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap);
// Sets (Set) or clears the bits of the records whose keys lie in [Low, High],
// leaving the other bits as they are; false as CursorScanRange.
bool CursorMarkRange(TDataCursor& C, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap, bool Set);
bool CursorLookupWord(TDataCursor& C, int FieldNumber, const std::string& Word, TRecordsBitmap& Bitmap);
bool CursorIsTextIndexed(TDataCursor& C, int FieldNumber);
const TWordRule& CursorWordRule(TDataCursor& C);
// Evaluates N against Record (null: an expression of constants only); the
// caller gives the result back to the node pool.
TExpToken* CursorEvaluate(TDataCursor& C, const TExpToken* N, const uint8_t* Record);
// A boolean expression tested against Record.
bool CursorTest(TDataCursor& C, const TExpToken* N, const uint8_t* Record);
// Converts Constant to the given type when the value survives the round trip
// unchanged; false (Constant untouched) otherwise.
bool ConvertConstantExactly(TExpToken* Constant, uint8_t DataType, uint8_t SubType, int32_t Size, uint8_t Scale);
// The key layout of any slot (0 to 32), without selecting it. The layout is
// kept by the cursor and built again when the slot's descriptor, its fields
// or the locale changed; the reference stays valid while the cursor lives.
const TIndexKeyDef& CursorSlotKeyDef(TDataCursor& C, int Slot);
// After slot descriptors changed: the selected slot's layout read again.
void CursorRefreshSelectedSlot(TDataCursor& C);

// Text index maintenance of a record image (new, changed, deleted, stored).
void CursorAddTextWords(TDataCursor& C, const uint8_t* Image);
bool CursorChangeTextWords(TDataCursor& C, const uint8_t* NewBuffer, const uint8_t* OldImage);
void CursorRemoveTextWords(TDataCursor& C, const uint8_t* Image);
void CursorIndexStoredText(TDataCursor& C, const uint8_t* Image);
// The text keys a post adds wait in the index file until the slot is read or
// the pages are flushed. A post that fails before that takes them back: made
// before the words are added, this forgets them unless Done was called.
class TTextPostGuard {
 public:
  explicit TTextPostGuard(TDataCursor& C);
  ~TTextPostGuard();
  TTextPostGuard(const TTextPostGuard&) = delete;
  TTextPostGuard& operator=(const TTextPostGuard&) = delete;
  void Done() { File_ = nullptr; }

 private:
  TIndexFile* File_;
  TIndexFile::TPendingMark Mark_;
};

// The table's text-index parameters (loaded on first use).
TTextIndexParams CursorTextParams(TDataCursor& C);
// Replaces them; they are stored when the cursor closes.
void CursorSetTextParams(TDataCursor& C, const std::vector<std::string>& StopWords, const TCharSet& SpaceChars,
                         const TCharSet& IncludeChars);

// The index file's handler (for copies to and from its backup) and deleting
// a file of the table's kind by name.
TFileHandler& IndexFileHandler(TDataCursor& C);
void DeleteFileByName(TDataCursor& C, const std::string& FileName);

// The session's lock protocol is optimistic (edits lock only while posting).
bool CursorOptimisticLocking(TDataCursor& C);

}  // namespace vdb
